/*
 * Checks the sender identities, signatures and templates kept by the store. Two accounts are
 * created for each test, so that rules within one account can be told from those between accounts.
 * Identities come from two sources, typed by hand or imported from Gmail's send-as list, and the
 * tests show which one wins when they meet. Refused saves are followed by a read to show that they
 * changed nothing.
 */
#include <gtest/gtest.h>

#include "store/fixture.h"

namespace ostrel::store::testing {
namespace {

class IdentitiesTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    acct = addAccount(s(), "me@example.com");
    other = addAccount(s(), "otra@example.net");
  }
  store::Identity identity(std::string email, std::string name = "Yo") {
    store::Identity i;
    i.AccountID = acct;
    i.Email = std::move(email);
    i.Name = std::move(name);
    return i;
  }
  // Saves a new signature, as its ID is 0, and returns the ID it was given, or 0 after a recorded
  // failure.
  int64_t signature(int64_t account, std::string name, bool defNew = false, bool defReply = false) {
    auto id = s().SaveSignature({0, account, std::move(name), "<p>--</p>", defNew, defReply});
    EXPECT_TRUE(id) << id.error().Text();
    return id ? *id : 0;
  }
  int64_t acct = 0, other = 0;
};

TEST_P(IdentitiesTest, ValidationRefusesWithSpanishTexts) {
  // Belongs to the second account, so the last case can try to use it from the first.
  int64_t foreign = signature(other, "Otra");
  struct Case {
    std::string email, replyTo;
    std::optional<int64_t> sig;
    std::string want;
  } cases[] = {
      {"", "", {}, "escribe una dirección de correo válida"},
      {"   ", "", {}, "escribe una dirección de correo válida"},
      {"no es correo", "", {}, "escribe una dirección de correo válida"},
      {"Ana <ana@example.com>", "", {}, "escribe una dirección de correo válida"},
      {"<ana@example.com>", "", {}, "escribe una dirección de correo válida"},
      {"ana@example.com", "nada de nada", {}, "escribe una dirección de respuesta válida"},
      {"ME@Example.COM", "", {}, "la dirección principal ya está disponible"},
      {"ana@example.com", "", foreign, "la firma pertenece a otra cuenta"},
  };
  for (const auto& c : cases) {
    auto i = identity(c.email);
    i.ReplyTo = c.replyTo;
    i.SignatureID = c.sig;
    auto r = s().SaveIdentity(i);
    ASSERT_FALSE(r) << c.email;
    EXPECT_EQ(r.error().Text(), c.want) << c.email;
  }
  EXPECT_TRUE(s().Identities(acct)->empty());
}

TEST_P(IdentitiesTest, SavesTrimmedUpdatesAndRefusesDuplicates) {
  int64_t sig = signature(acct, "Firma");
  // The spaces and the tab around the address must be gone when it is read back.
  auto i = identity("  ventas@example.com \t");
  i.ReplyTo = "Soporte <soporte@example.com>";
  i.SignatureID = sig;
  auto id = s().SaveIdentity(i);
  ASSERT_TRUE(id) << id.error().Text();
  auto list = s().Identities(acct);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].Email, "ventas@example.com");
  EXPECT_EQ((*list)[0].ReplyTo, "Soporte <soporte@example.com>");
  EXPECT_EQ((*list)[0].Source, "manual");
  EXPECT_EQ((*list)[0].SignatureID, sig);

  // The same address in capitals counts as a duplicate within the account.
  auto dup = s().SaveIdentity(identity("VENTAS@example.com"));
  EXPECT_FALSE(dup);

  // Deleting the signature leaves the identity without one.
  ASSERT_TRUE(s().DeleteSignature(sig));
  EXPECT_FALSE(s().Identities(acct)->at(0).SignatureID);

  // The copy keeps its ID, which makes the save an update instead of a duplicate address.
  auto upd = s().Identities(acct)->at(0);
  upd.Name = "Ventas";
  ASSERT_TRUE(s().SaveIdentity(upd));
  EXPECT_EQ(s().Identities(acct)->at(0).Name, "Ventas");

  // An identity of another account is not touched through this one.
  upd.AccountID = other;
  upd.Name = "Intruso";
  EXPECT_FALSE(s().SaveIdentity(upd));
  EXPECT_EQ(s().Identities(acct)->at(0).Name, "Ventas");

  auto missing = identity("x@example.com");
  // No account has this ID, so the save must fail.
  missing.AccountID = 9999;
  EXPECT_FALSE(s().SaveIdentity(missing));

  ASSERT_TRUE(s().DeleteIdentity(*id));
  EXPECT_TRUE(s().Identities(acct)->empty());
}

TEST_P(IdentitiesTest, GmailSendAsListIsKeptInStep) {
  // Saved by hand before the import, to meet the same address in Google's list.
  ASSERT_TRUE(s().SaveIdentity(identity("manual@example.com", "A mano")));
  std::vector<store::Identity> sendAs = {
      {0, 0, "Me@Example.com", "Principal", "", {}, "", 0},
      {0, 0, " uno@example.com ", "Uno", "r@example.com", {}, "", 0},
      {0, 0, "MANUAL@example.com", "Google", "", {}, "", 0},
      {0, 0, "dos@example.com", "Dos", "", {}, "", 0},
  };
  // The first entry is the account's own address and is skipped, and the third leaves the manual
  // identity as it was. Sort is the position in the full list, skipped entries included: 1 for uno
  // and 3 for dos.
  ASSERT_TRUE(s().SyncGmailIdentities(acct, sendAs));
  auto list = s().Identities(acct);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].Email, "manual@example.com");
  EXPECT_EQ((*list)[0].Source, "manual");
  EXPECT_EQ((*list)[0].Name, "A mano");
  EXPECT_EQ((*list)[1].Email, "uno@example.com");
  EXPECT_EQ((*list)[1].Source, "gmail");
  EXPECT_EQ((*list)[1].ReplyTo, "r@example.com");
  EXPECT_EQ((*list)[1].Sort, 1);
  EXPECT_EQ((*list)[2].Email, "dos@example.com");
  EXPECT_EQ((*list)[2].Sort, 3);

  // A signature the user picked for an imported identity survives the next import.
  int64_t sig = signature(acct, "Firma");
  auto uno = (*list)[1];
  uno.SignatureID = sig;
  ASSERT_TRUE(s().SaveIdentity(uno));

  // Drops dos from the list, so its identity must be deleted. The manual one is not in step with
  // the list and stays, which leaves two.
  sendAs.pop_back();
  sendAs[1].Name = "Uno nuevo";
  ASSERT_TRUE(s().SyncGmailIdentities(acct, sendAs));
  list = s().Identities(acct);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].Name, "Uno nuevo");
  EXPECT_EQ((*list)[1].SignatureID, sig);

  EXPECT_FALSE(s().SyncGmailIdentities(9999, sendAs));

  auto all = s().AllIdentities();
  ASSERT_TRUE(all);
  // The result is grouped by account, and an account without identities has no entry, so only the
  // first one appears.
  EXPECT_EQ(all->size(), 1u);
  EXPECT_EQ(all->at(acct).size(), 2u);
}

TEST_P(IdentitiesTest, DisplayNameOnlyFilledWhenEmpty) {
  ASSERT_TRUE(s().SetAccountDisplayNameIfEmpty(acct, "Desde Google"));
  EXPECT_EQ(s().Account(acct)->DisplayName, "Desde Google");
  // The second name is not stored, yet the call succeeds: a name already present is no error.
  ASSERT_TRUE(s().SetAccountDisplayNameIfEmpty(acct, "Otro"));
  EXPECT_EQ(s().Account(acct)->DisplayName, "Desde Google");
}

TEST_P(IdentitiesTest, SignatureDefaultsAreOnePerAccount) {
  int64_t a = signature(acct, "A", true, true);
  int64_t b = signature(acct, "B");
  int64_t o = signature(other, "O", true, true);
  // The second signature in the list is B. Making it the default for new mail takes that mark from
  // A, while A stays the default for replies and the other account keeps both of its marks.
  auto bsig = s().Signatures(acct)->at(1);
  bsig.DefaultNew = true;
  ASSERT_TRUE(s().SaveSignature(bsig));
  auto list = s().Signatures(acct);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].ID, a);
  EXPECT_FALSE((*list)[0].DefaultNew);
  EXPECT_TRUE((*list)[0].DefaultReply);
  EXPECT_EQ((*list)[1].ID, b);
  EXPECT_TRUE((*list)[1].DefaultNew);
  auto theirs = s().Signatures(other);
  ASSERT_EQ(theirs->size(), 1u);
  EXPECT_EQ((*theirs)[0].ID, o);
  EXPECT_TRUE((*theirs)[0].DefaultNew && (*theirs)[0].DefaultReply);

  // A save that finds no row rolls back the marks it cleared.
  store::Signature gone{9999, acct, "X", "", false, true};
  EXPECT_FALSE(s().SaveSignature(gone));
  EXPECT_TRUE(s().Signatures(acct)->at(0).DefaultReply);
}

TEST_P(IdentitiesTest, TemplatesAlwaysInsertAndSortByName) {
  store::Template t{0, "b", "Asunto", "<p>x</p>"};
  auto first = s().SaveTemplate(t);
  auto second = s().SaveTemplate(t);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  // Even with an ID set, saving adds a new template: the first keeps its name "b" and the list
  // grows to three.
  t.ID = *first;
  t.Name = "B";
  ASSERT_TRUE(s().SaveTemplate(t));
  auto list = s().Templates();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].Name, "B");  // byte order: capitals first
  // The two templates named "b" are told apart by ID, the older one first.
  EXPECT_EQ((*list)[1].ID, *first);
  ASSERT_TRUE(s().DeleteTemplate(*first));
  EXPECT_EQ(s().Templates()->size(), 2u);
}

// Runs every test above twice, once on a file and once in memory.
INSTANTIATE_TEST_SUITE_P(Kinds, IdentitiesTest, ::testing::ValuesIn(kinds()));

}  // namespace
}  // namespace ostrel::store::testing
