// The search field over the synced demo account: the words it completes,
// the delayed commit on the fake clock, the sender popover and searching a
// sender's mail.
#include <gtest/gtest.h>

#include "app/mail/search_bar.h"
#include "app/mail_fixture_list.h"
#include "ui/core/async.h"

namespace ostrel::app::testing {
namespace {

const std::string kMaya = "maya.chen@northwind.example";

TEST(SearchWords, LastWordSplitsOffTheWordBeingTyped) {
  struct Case {
    std::string text, head, word;
  } cases[] = {
      {"", "", ""},
      {"informe ", "informe ", ""},
      {"ana", "", "ana"},
      {"informe ana", "informe ", "ana"},
      {"a | b", "a | ", "b"},
      // The five prefixes in any case stay with the head.
      {"from:ma", "from:", "ma"},
      {"x FROM:ma", "x FROM:", "ma"},
      {"De:lu", "De:", "lu"},
      {"tO:", "tO:", ""},
      {"PARA:pri", "PARA:", "pri"},
      {"informe cC:tom", "informe cC:", "tom"},
      {"fromage", "", "fromage"},
      // Operators, negations and phrases have nothing to complete.
      {"x is:unread", "x is:unread", ""},
      {"x -ma", "x -ma", ""},
      {"\"ma", "\"ma", ""},
      {"José Álv", "José ", "Álv"},
  };
  for (const auto& c : cases) {
    auto [head, word] = lastWord(c.text);
    EXPECT_EQ(head, c.head) << c.text;
    EXPECT_EQ(word, c.word) << c.text;
  }
}

TEST(SearchWords, APageSearchesWhenItsQueryHasMoreThanTheQuickFiltersTerms) {
  using Filters = std::array<bool, 4>;
  const Filters none{}, unread{true, false, false, false}, both{true, true, false, false};
  struct Case {
    std::string text;
    Filters filters;
    bool want;
  } cases[] = {
      {"", none, false},
      {"", unread, false},
      {"", both, false},
      {"informe", none, true},
      {"informe", unread, true},
      {"a | b", both, true},
      // Typed operators are a search text even when a filter adds the same.
      {"is:unread", none, true},
      {"is:unread", unread, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(searchesText(filteredQuery(c.text, c.filters), c.filters), c.want) << c.text;
  // A page made under other filters than the current ones still has its text.
  EXPECT_TRUE(searchesText(filteredQuery("informe", unread), none));
  EXPECT_FALSE(searchesText("  ", none));
}

TEST(SearchWords, SenderWordBeginsAPartOfTheNameOrAddress) {
  struct Case {
    std::string word, email, name;
    bool want;
  } cases[] = {
      {"maya", kMaya, "Maya Chen", true},
      {"CHEN", kMaya, "Maya Chen", true},
      {"northw", kMaya, "Maya Chen", true},  // after the "@"
      {"example", kMaya, "", true},          // after a "."
      {"hen", kMaya, "Maya Chen", false},    // inside a part
      {"maya.chen", kMaya, "Maya Chen", false},
      {"-maya", kMaya, "Maya Chen", false},
      {"from:maya", kMaya, "Maya Chen", false},
      {"\"maya", kMaya, "Maya Chen", false},
      {"|", "a@b.example", "| x", false},
      {"álv", "jose@x.example", "José Álvarez", true},
      {"JOSÉ", "jose@x.example", "José", true},
      {"jose", "pp@x.example", "José", false},  // accents are letters, not folded
      {"info2", "info2024@x.example", "", true},
      {"2024", "info2024@x.example", "", false},
      {"o'b", "ob@x.example", "Ann O'Brien", false},  // the apostrophe splits parts
  };
  for (const auto& c : cases) EXPECT_EQ(senderWord(c.word, c.email, c.name), c.want) << c.word << " " << c.name;
}

TEST(SearchWords, ChooseSenderReplacesWhatWasTypedOfTheSender) {
  const std::string want = "from:" + kMaya + " ";
  struct Case {
    std::string text, want;
  } cases[] = {
      {"ma", want},
      {"Maya ch", want},                                 // the first name goes too
      {"informe maya ch", "informe " + want},            // an ordinary word stays
      {"informe -spam maya ch", "informe -spam " + want},
      {"a | maya ch", "a | " + want},
      {"from:ma", "from:" + kMaya + " "},
      {"informe DE:ma", "informe DE:" + kMaya + " "},    // completes the operator
      {"hola  ", "hola " + want},
      {"", want},
  };
  for (const auto& c : cases) EXPECT_EQ(chooseSender(c.text, kMaya, "Maya Chen"), c.want) << c.text;
  EXPECT_EQ(chooseSender("José Álv", "jose@x.example", "José Álvarez"), "from:jose@x.example ");
}

// Counts what reaches the view's query.
struct Commits {
  ui::Scope scope = ui::Scope::Root();
  std::vector<std::string> seen;
  explicit Commits(App& a) {
    scope.Run([&] {
      ui::Watch<std::string>([&a] { return a.view.Get().Query; }, [this](const std::string& q) { seen.push_back(q); });
    });
    seen.clear();
  }
  ~Commits() { scope.Dispose(); }
};

const char* const kField = "searchbar/search";

TEST(SearchBar, QuickKeysCommitOnceAfterTheLastAndEnterAtOnce) {
  MailFixture f;
  App& a = f.open();
  ASSERT_TRUE(f.listed(7));
  Commits c(a);
  EXPECT_FALSE(f.h.Exists("scoperow"));
  f.h.Type(kField, "r");
  f.advance(50ms);
  f.h.Type(kField, "o");
  f.advance(50ms);
  f.h.Type(kField, "a");
  f.advance(119ms);
  EXPECT_TRUE(c.seen.empty());
  EXPECT_EQ(a.mailList->search.suggestQuery.Peek(), "");
  f.advance(1ms);
  EXPECT_EQ(c.seen, std::vector<std::string>{"roa"});
  EXPECT_EQ(a.mailList->search.suggestQuery.Peek(), "roa");
  f.advance(500ms);
  EXPECT_EQ(c.seen.size(), 1u);
  EXPECT_TRUE(f.h.Exists("scoperow"));

  // Enter commits the trimmed text at once and drops the delayed commit.
  f.h.Type(kField, "dmap  \n");
  EXPECT_EQ(c.seen, (std::vector<std::string>{"roa", "roadmap"}));
  EXPECT_EQ(a.mailList->search.suggestQuery.Peek(), "");
  f.advance(500ms);
  EXPECT_EQ(c.seen.size(), 2u);
  // The result line follows the loaded page.
  ASSERT_TRUE(f.waitForQuery("roadmap"));
  EXPECT_GT(a.mailList->list.total.Peek(), 0);
  EXPECT_TRUE(f.h.Text("scoperow/result").starts_with(std::to_string(a.mailList->list.total.Peek()) + " · "))
      << f.h.Text("scoperow/result");
}

// Waits for the suggestion load of the text that rested.
bool settled(MailFixture& f) {
  f.advance(120ms);
  bool done = ui::WaitFetches(std::chrono::milliseconds(10000));
  f.h.Flush();
  return done;
}

TEST(SearchBar, SendersAreSuggestedFromTwoLettersAndChoosingOneSearchesTheirMail) {
  MailFixture f;
  App& a = f.open(QSize(1100, 760));
  ASSERT_TRUE(f.listed(7));
  // Letters that open nothing: one letter, an operator, a negation, a
  // phrase, a trailing space.
  for (std::string text : {"m", "is:ma", "-ma", "\"ma", "ma "}) {
    SCOPED_TRACE(text);
    a.mailList->search.query.Set("");
    f.h.Type(kField, text);
    ASSERT_TRUE(settled(f));
    EXPECT_FALSE(a.mailList->search.showSuggest.Peek());
    EXPECT_FALSE(f.h.Exists("suggestions"));
  }
  a.mailList->search.query.Set("");
  f.h.Type(kField, "ma");
  ASSERT_TRUE(f.until([&] {
    settled(f);
    return f.h.Exists("suggestions/" + kMaya);
  }));
  EXPECT_TRUE(a.mailList->search.showSuggest.Peek());
  EXPECT_EQ(f.h.Text("suggestions/" + kMaya + "/name"), "Maya Chen");
  f.shots("search-popover");

  // Another key closes it until the text rests again.
  f.h.Type(kField, "y");
  EXPECT_FALSE(a.mailList->search.showSuggest.Peek());
  ASSERT_TRUE(f.until([&] {
    settled(f);
    return a.mailList->search.showSuggest.Peek();
  }));

  f.h.Click("suggestions/" + kMaya);
  EXPECT_EQ(a.mailList->search.query.Peek(), "from:" + kMaya + " ");
  EXPECT_EQ(a.view.Peek().Query, "from:" + kMaya);
  EXPECT_FALSE(a.mailList->search.showSuggest.Peek());
  ASSERT_TRUE(f.until([&] {
    f.advance(150ms);
    auto p = a.mailList->list.page.Peek();
    return p && p->key.View.Query == "from:" + kMaya && !a.mailList->list.threads.Peek().empty();
  }));
  for (const auto& t : a.mailList->list.threads.Peek()) EXPECT_EQ(t.Latest.From.Email, kMaya) << t.Latest.Subject;
}

TEST(SearchBar, ShownSendersAreAskedAgainWhenTheMailChanges) {
  MailFixture f;
  App& a = f.open(QSize(1100, 760));
  ASSERT_TRUE(f.listed(7));
  const std::string marta = "marta.ruiz@example.org";
  f.h.Type(kField, "ma");
  ASSERT_TRUE(f.until([&] {
    settled(f);
    return f.h.Exists("suggestions/" + kMaya);
  }));
  store::Contact c;
  c.Email = marta;
  c.Name = "Marta Ruiz";
  ASSERT_TRUE(a.Store()->SaveContact(c));

  // Closed, the popover's senders are not asked again: shown again, it
  // holds what it had.
  a.mailList->search.showSuggest.Set(false);
  a.events->invalidateMessageContent();
  ASSERT_TRUE(settled(f));
  a.mailList->search.showSuggest.Set(true);
  f.h.Flush();
  EXPECT_TRUE(f.h.Exists("suggestions/" + kMaya));
  EXPECT_FALSE(f.h.Exists("suggestions/" + marta));

  // Open, they are.
  a.events->invalidateMessageContent();
  EXPECT_TRUE(f.until([&] {
    settled(f);
    return f.h.Exists("suggestions/" + marta);
  }));
  EXPECT_TRUE(f.h.Exists("suggestions/" + kMaya));
}

TEST(SearchBar, QuickFiltersAloneShowNoScopeRow) {
  MailFixture f;
  App& a = f.open();
  ASSERT_TRUE(f.listed(7));
  a.mailList->search.filters.Set({true, false, false, false});
  ASSERT_TRUE(f.waitForQuery("is:unread"));
  f.h.Flush();
  EXPECT_FALSE(a.mailList->list.searched.Peek());
  EXPECT_FALSE(f.h.Exists("scoperow"));
  // With a text the filtered page is a search's.
  f.h.Type(kField, "informe\n");
  ASSERT_TRUE(f.waitForQuery("informe is:unread"));
  f.h.Flush();
  EXPECT_TRUE(a.mailList->list.searched.Peek());
  EXPECT_TRUE(f.h.Exists("scoperow"));
}

TEST(SearchBar, SearchFromSwitchesToAllMailAndKeepsTheUnreadFilter) {
  MailFixture f;
  App& a = f.open();
  ASSERT_TRUE(f.listed(7));
  a.mailList->search.filters.Set({true, false, false, false});
  f.h.Flush();
  EXPECT_EQ(a.mailList->search.scope.Peek(), 0);
  a.searchBar->searchFrom(kMaya);
  f.h.Flush();
  EXPECT_EQ(a.mailList->search.scope.Peek(), 1);
  EXPECT_TRUE(f.h.Checked("scope/seg-1"));
  EXPECT_EQ(f.h.Text(kField), "from:" + kMaya);
  data::MailboxKey k = a.mailList->currentMailbox();
  EXPECT_EQ(k.View.Kind, "all");
  EXPECT_EQ(k.View.Query, "from:" + kMaya + " is:unread");
  ASSERT_TRUE(f.waitForQuery(k.View.Query));
  ASSERT_FALSE(a.mailList->list.threads.Peek().empty());
  for (const auto& t : a.mailList->list.threads.Peek()) EXPECT_GT(t.Unread, 0) << t.Latest.Subject;
}

}  // namespace
}  // namespace ostrel::app::testing
