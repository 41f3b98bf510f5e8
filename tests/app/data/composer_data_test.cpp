// What the composer reads: recipient suggestions, signatures and templates,
// and a message parsed for a reply.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/data/mail_fixture.h"

namespace ostrel::data {
namespace {

using ComposerData = testing::MailTest;

// Runs the composer's reads against a store that the fixture fills. Each test saves or puts rows
// first, reads them back through a method of mail, and then provokes a failure. A table stays
// broken once breakTable has run, so the good reads have to come first.
TEST_F(ComposerData, RecipientSuggestionsAsEditableAddresses) {
  auto contact = [&](std::string email, std::string name) {
    store::Contact c;
    c.Email = std::move(email);
    c.Name = std::move(name);
    // ASSERT_TRUE returns from the lambda only, so after a failed save the test itself still goes
    // on.
    ASSERT_TRUE(mail.Store->SaveContact(c));
  };
  contact("ana@ejemplo.es", "Pérez, Ana");
  contact("luis@ejemplo.es", "");
  contact("marta@otro.es", "Marta Ejemplo");
  // Nine fillers that "ejemplo" does not match bring the total to 12, more than the empty query
  // may return.
  for (int i = 0; i < 9; ++i) contact("c" + std::to_string(i) + "@lista.es", "");

  auto got = mail.RecipientSuggestions({}, "ejemplo");
  ASSERT_TRUE(got) << got.error().Text();
  // Sorting leaves the order of suggestions unchecked. In byte order the quote comes before "M",
  // and "M" before "l".
  std::sort(got->begin(), got->end());
  // A name with a comma is quoted, so the field reads back as one address.
  EXPECT_EQ(*got, (std::vector<std::string>{"\"Pérez, Ana\" <ana@ejemplo.es>", "Marta Ejemplo <marta@otro.es>",
                                            "luis@ejemplo.es"}));

  // An empty query matches everyone, but the list stops at 8 of the 12 contacts.
  auto all = mail.RecipientSuggestions({}, "");
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 8u);

  breakTable("contacts");
  EXPECT_FALSE(mail.RecipientSuggestions({}, "ana"));
}

TEST_F(ComposerData, ChoicesKeepWhatCouldBeRead) {
  store::Account a = account("yo@ejemplo.es");
  store::Account b = account("otra@ejemplo.es");
  for (auto [acc, name] : {std::pair{a.ID, "Corta"}, {b.ID, "Ajena"}}) {
    store::Signature s;
    s.AccountID = acc;
    s.Name = name;
    ASSERT_TRUE(mail.Store->SaveSignature(s));
  }
  // Saved in the reverse of the order expected below, so a list in insertion order would fail.
  for (const char* name : {"Seguimiento", "Agradecimiento"}) {
    store::Template t;
    t.Name = name;
    ASSERT_TRUE(mail.Store->SaveTemplate(t));
  }
  auto names = [](const auto& list) {
    std::vector<std::string> out;
    for (const auto& x : list) out.push_back(x.Name);
    return out;
  };

  // The lists and the error come back side by side, which lets one failed read leave the other
  // list usable.
  auto [c, err] = mail.ComposerChoices({}, a.ID);
  EXPECT_FALSE(err);
  EXPECT_EQ(names(c.Signatures), std::vector<std::string>{"Corta"});
  EXPECT_EQ(names(c.Templates), (std::vector<std::string>{"Agradecimiento", "Seguimiento"}));

  breakTable("templates");
  auto [sigsOnly, oneErr] = mail.ComposerChoices({}, a.ID);
  ASSERT_TRUE(oneErr);
  EXPECT_EQ(names(sigsOnly.Signatures), std::vector<std::string>{"Corta"});
  EXPECT_TRUE(sigsOnly.Templates.empty());
  EXPECT_EQ(oneErr->Text().find('\n'), std::string::npos) << oneErr->Text();

  // Templates are still broken from the step above, so now both reads fail.
  breakTable("signatures");
  auto [nothing, both] = mail.ComposerChoices({}, a.ID);
  ASSERT_TRUE(both);
  EXPECT_TRUE(nothing.Signatures.empty());
  // One line per failed read, signatures first.
  const std::string text = both->Text();
  const size_t nl = text.find('\n');
  ASSERT_NE(nl, std::string::npos) << text;
  EXPECT_NE(text.substr(0, nl).find("signatures"), std::string::npos) << text;
  EXPECT_NE(text.substr(nl + 1).find("templates"), std::string::npos) << text;
  EXPECT_EQ(both->Causes().size(), 2u);
}

TEST_F(ComposerData, ParseMessageThroughTheEngine) {
  store::Account a = account("yo@ejemplo.es");
  // The raw text given to put is what makes this message cached; the one below gets none.
  store::Message cached = put(a.ID, store::testing::message(0, 0, 0, ""),
                              "From: Ana <ana@ejemplo.es>\nTo: yo@ejemplo.es\nSubject: Cena\n\nEl viernes a las nueve.\n");
  auto p = mail.ParseMessage(cached);
  ASSERT_TRUE(p) << p.error().Text();
  EXPECT_EQ(base::TrimSpace(p->Text), "El viernes a las nueve.");

  // Not cached, and no worker to fetch it: the engine's error comes back.
  store::Message missing = put(a.ID, store::testing::message(0, 0, 0, ""));
  auto none = mail.ParseMessage(missing);
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().Text().find("is not running"), std::string::npos) << none.error().Text();
}

}  // namespace
}  // namespace ostrel::data
