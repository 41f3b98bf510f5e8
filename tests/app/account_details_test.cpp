/*
 * Checks how signature choices are labelled, how a Gmail send-as list is merged into the stored
 * identities, and how changes and imports started from the account dialog report back. The first
 * two parts call plain functions, with an in-memory store where one is needed. The others run an
 * application with a mounted view: a call starts work, Flush or until pumps the UI loop, and the
 * form, the store, the toasts and a reload counter show the outcome.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/account_details.h"
#include "store/fixture.h"
#include "store/store.h"

namespace ostrel::app {
namespace {

// The choice with ID 0 comes first and the signatures keep their order. A name used twice, or
// equal to the first choice, gets its ID appended until it is unique: in the last case ID 3 turns
// "A" into "A (3)", which ID 8 already holds, so it becomes "A (3) (3)", while ID 9 stops at "A
// (9)".
TEST(IdentitySignatureOptions, Labels) {
  using Opts = std::vector<render::Option<int64_t>>;
  struct Case {
    const char* name;
    std::vector<store::Signature> sigs;
    Opts want;
  } cases[] = {
      {"none", {}, {{0, "Firma de la cuenta"}}},
      {"two alike", {{3, 1, "Trabajo"}, {5, 1, "Casa"}, {7, 1, "Trabajo"}},
       {{0, "Firma de la cuenta"}, {3, "Trabajo (3)"}, {5, "Casa"}, {7, "Trabajo (7)"}}},
      {"named like the first choice", {{4, 1, "Firma de la cuenta"}},
       {{0, "Firma de la cuenta"}, {4, "Firma de la cuenta (4)"}}},
      // The appended label is itself taken by another signature's name.
      {"suffix already a name", {{3, 1, "A"}, {8, 1, "A (3)"}, {9, 1, "A"}},
       {{0, "Firma de la cuenta"}, {3, "A (3) (3)"}, {8, "A (3)"}, {9, "A (9)"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(identitySignatureOptions(c.sigs), c.want) << c.name;
}

class ApplySendAs : public ::testing::Test {
 protected:
  void SetUp() override {
    st = store::testing::mustOpen(":memory:");
    // A fatal failure here also skips the test body, which dereferences the store just as the next
    // line does.
    ASSERT_TRUE(st);
    acct = store::testing::addAccount(*st, "me@gmail.com");
  }
  static oauth::SendAs entry(std::string email, std::string name, bool primary = false) {
    oauth::SendAs s;
    s.SendAsEmail = std::move(email);
    s.DisplayName = std::move(name);
    s.IsPrimary = primary;
    s.VerificationStatus = "accepted";
    return s;
  }
  // Gives each identity as "address/source" in the store's order, so the comparisons check order
  // as well as content. The check inside is an EXPECT because ASSERT cannot be used in a function
  // that returns a value.
  std::vector<std::string> emails() {
    std::vector<std::string> out;
    auto ids = st->Identities(acct);
    EXPECT_TRUE(ids);
    if (ids)
      for (const store::Identity& i : *ids) out.push_back(i.Email + "/" + i.Source);
    return out;
  }
  std::unique_ptr<store::Store> st;
  int64_t acct = 0;
};

TEST_F(ApplySendAs, FollowsTheListAndKeepsHandMadeOnes) {
  // Source is left unset and reads back as "manual", which is what keeps this row through the
  // imports below.
  store::Identity manual;
  manual.AccountID = acct;
  manual.Email = "mano@example.com";
  ASSERT_TRUE(st->SaveIdentity(manual));

  oauth::SendAs alias = entry("alias@example.com", "Alias");
  alias.ReplyToAddress = "resp@example.com";
  ASSERT_TRUE(applySendAs(*st, acct, {entry("me@gmail.com", "", true), alias, entry("otro@example.com", "Otro")}));
  EXPECT_EQ(emails(), (std::vector<std::string>{"mano@example.com/manual", "alias@example.com/gmail",
                                                "otro@example.com/gmail"}));
  EXPECT_EQ(st->Identities(acct)->at(1).ReplyTo, "resp@example.com");

  // A dropped alias goes; the primary address alone leaves no imported one.
  ASSERT_TRUE(applySendAs(*st, acct, {entry("otro@example.com", "Otro")}));
  EXPECT_EQ(emails(), (std::vector<std::string>{"mano@example.com/manual", "otro@example.com/gmail"}));
  ASSERT_TRUE(applySendAs(*st, acct, {entry("me@gmail.com", "", true)}));
  EXPECT_EQ(emails(), (std::vector<std::string>{"mano@example.com/manual"}));
}

// The same address is applied three times: an empty name changes nothing, "Ana Gil" fills the
// empty display name, and "Otra" comes too late to replace it.
TEST_F(ApplySendAs, PrimaryNameOnlyWhileTheAccountHasNone) {
  ASSERT_TRUE(applySendAs(*st, acct, {entry("me@gmail.com", "", true)}));
  EXPECT_EQ(st->Account(acct)->DisplayName, "");
  ASSERT_TRUE(applySendAs(*st, acct, {entry("me@gmail.com", "Ana Gil", true)}));
  EXPECT_EQ(st->Account(acct)->DisplayName, "Ana Gil");
  ASSERT_TRUE(applySendAs(*st, acct, {entry("me@gmail.com", "Otra", true)}));
  EXPECT_EQ(st->Account(acct)->DisplayName, "Ana Gil");
}

}  // namespace
}  // namespace ostrel::app

#include <algorithm>
#include <atomic>

#include "app/account_form.h"
#include "app/app.h"
#include "app_fixture.h"

namespace ostrel::app::testing {
namespace {

struct DetailsFixture : Fixture {
  App& start() {
    App& a = make();
    App* p = &a;
    // attach has to run inside the mounted build, because the current scope there is the one that
    // outcomes are posted to.
    h.Mount([p] { p->core()->attach(ui::PostTo(ui::CurrentScope())); });
    a.accountDetails.reload = [this] { reloads++; };
    return a;
  }
  int reloads = 0;
};

TEST(ChangeAccountDetails, GuardsOutcomesAndOpenings) {
  DetailsFixture f;
  App& a = f.start();
  std::shared_ptr<AccountForm> form = a.accountDlg.form;
  // Atomic so that the change may count itself on another thread; done is plain and is read only
  // after the UI loop was pumped.
  std::atomic<int> ran{0};
  int done = 0;

  form->detailsBusy.Set(true);
  changeAccountDetails(a, [&]() -> base::Status { ran++; return {}; }, [&] { done++; });
  f.h.Flush();
  EXPECT_EQ(ran, 0) << "a change while one runs is ignored";
  form->detailsBusy.Set(false);

  changeAccountDetails(a, [&]() -> base::Status { ran++; return base::Fail(base::Error("la firma pertenece a otra cuenta")); },
                       [&] { done++; });
  // The busy flag goes up before the call returns, so waiting for it to drop is a sound way to
  // wait for the outcome.
  EXPECT_TRUE(form->detailsBusy.Peek());
  ASSERT_TRUE(f.until([&] { return !form->detailsBusy.Peek(); }));
  EXPECT_EQ(form->err.Peek(), "la firma pertenece a otra cuenta");
  EXPECT_EQ(done, 0);
  EXPECT_EQ(f.reloads, 0);

  changeAccountDetails(a, [&]() -> base::Status { ran++; return {}; }, [&] { done++; });
  ASSERT_TRUE(f.until([&] { return !form->detailsBusy.Peek(); }));
  EXPECT_EQ(done, 1);
  EXPECT_EQ(f.reloads, 1);

  // The dialog reopened before the outcome: the old form stays as it was.
  changeAccountDetails(a, [&]() -> base::Status { ran++; return {}; }, [&] { done++; });
  // The local pointer keeps the old form alive after the swap. Its busy flag stays up because the
  // outcome that would lower it is dropped, and the new form is left untouched.
  auto reopened = std::make_shared<AccountForm>();
  reopened->generation = form->generation + 1;
  a.accountDlg.form = reopened;
  ASSERT_TRUE(f.until([&] { return ran == 3; }));
  f.h.Flush();
  EXPECT_EQ(done, 1);
  EXPECT_EQ(f.reloads, 1);
  EXPECT_TRUE(form->detailsBusy.Peek());
  EXPECT_FALSE(reopened->detailsBusy.Peek());
}

TEST(ImportIdentities, AppliesTheListAndWarnsOnceOfADisabledAPI) {
  DetailsFixture f;
  App& a = f.start();
  store::Account acc = store::testing::account("me@gmail.com");
  acc.Auth = "google";
  auto id = a.core()->store->SaveAccount(acc);
  ASSERT_TRUE(id);
  acc.ID = *id;
  // The form must carry the stored ID, since the reload is expected only because the dialog is on
  // the imported account.
  a.accountDlg.form->acc = acc;

  oauth::SendAs primary, alias;
  primary.SendAsEmail = "me@gmail.com";
  primary.IsPrimary = true;
  alias.SendAsEmail = "alias@example.com";
  std::atomic<bool> disabled{false};
  a.accountDetails.sendAs = [&](const base::Context&, int64_t) -> base::Result<std::vector<oauth::SendAs>> {
    if (disabled) return base::Fail(base::Error("activa la Gmail API en el proyecto de Google Cloud de Ostrel"));
    return std::vector<oauth::SendAs>{primary, alias};
  };

  importIdentities(a, acc.ID);
  f.h.Flush();
  auto ids = a.core()->store->Identities(acc.ID);
  ASSERT_TRUE(ids);
  ASSERT_EQ(ids->size(), 1u);
  EXPECT_EQ(ids->at(0).Email, "alias@example.com");
  EXPECT_EQ(f.reloads, 1) << "the dialog on that account loads its details again";

  disabled = true;
  importIdentities(a, acc.ID);
  importIdentities(a, acc.ID);
  f.h.Flush();
  EXPECT_EQ(std::count(f.toasts.begin(), f.toasts.end(),
                       "activa la Gmail API en el proyecto de Google Cloud de Ostrel"),
            1);
  EXPECT_TRUE(f.logged("Gmail identities of account"));
  EXPECT_EQ(a.core()->store->Identities(acc.ID)->size(), 1u) << "a failure keeps what was stored";
}

}  // namespace
}  // namespace ostrel::app::testing
