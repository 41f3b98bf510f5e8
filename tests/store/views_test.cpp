#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "store/fixture.h"
#include "store/internal.h"

namespace ostrel::store::testing {
namespace {

class Views : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    acct = addAccount(s());
    acct2 = addAccount(s(), "other@example.com");
    auto f = setFolders(s(), acct,
                        {{"INBOX", "inbox"}, {"All", "all"}, {"Trash", "trash"}, {"Junk", "junk"}, {"Drafts", "drafts"}});
    inbox = f["INBOX"].ID;
    all = f["All"].ID;
    trash = f["Trash"].ID;
    junk = f["Junk"].ID;
    drafts = f["Drafts"].ID;
    inbox2 = setFolders(s(), acct2, {{"INBOX", "inbox"}})["INBOX"].ID;
  }
  int64_t add(int64_t folder, std::string id, std::string subject, base::Time date, bool seen = true,
              std::string inReplyTo = "") {
    auto m = message(folder == inbox2 ? acct2 : acct, folder, ++uid, std::move(id), std::move(subject), date);
    m.Seen = seen;
    m.InReplyTo = std::move(inReplyTo);
    return addOne(s(), m);
  }
  void saveBody(int64_t id, std::string text) {
    store::Body body;
    body.MessageID = id;
    body.Text = std::move(text);
    ASSERT_TRUE(s().SaveBody(body));
  }
  std::vector<store::ThreadSummary> threads(const store::View& v, int n) {
    auto t = s().Threads(base::Context::Background(), v, n);
    EXPECT_TRUE(t) << t.error().Text();
    return t ? *t : std::vector<store::ThreadSummary>{};
  }
  int64_t count(const store::View& v) {
    auto n = s().CountThreads(base::Context::Background(), v);
    EXPECT_TRUE(n) << n.error().Text();
    return n ? *n : -1;
  }
  // What read gives with a file store's date order of its rows off, then
  // built and on: both must be the same.
  template <class F>
  static auto bothWays(Store& st, F read, const std::string& what) {
    DateOrderKeeper* k = dateOrderKeeper(st);
    if (!k) return read();
    k->Use(false);
    auto want = read();
    k->Use(true);
    EXPECT_TRUE(k->WaitBuilt(std::chrono::seconds(30))) << what;
    auto got = read();
    EXPECT_EQ(got, want) << what << " (the rows' date order against the date index)";
    return got;
  }
  // Each conversation's newest row, count and unread count.
  static std::vector<std::string> described(const base::Result<std::vector<store::ThreadSummary>>& list) {
    EXPECT_TRUE(list) << list.error().Text();
    std::vector<std::string> out;
    if (!list) return out;
    for (auto& t : *list) {
      out.push_back(t.Latest.MessageID + " " + std::to_string(t.Latest.ID) + " " + std::to_string(t.Count) + "/" +
                    std::to_string(t.Unread));
    }
    return out;
  }
  static std::vector<std::string> subjects(const std::vector<store::ThreadSummary>& list) {
    std::vector<std::string> out;
    for (auto& t : list) out.push_back(t.Latest.Subject);
    return out;
  }
  // A search with many hits pages from the store's newest rows; its pages
  // must be those the hit list gives (alternatives of the same words, with
  // a word no row has, are walked from the hit set), and its count theirs,
  // whether the newest rows fill the page or not, with dates shared at the
  // page's edge, replies, matches only in a copy's body and matches only
  // outside the view.
  // Mail stored by date, newest first in batches of 100 (as a first sync
  // stores it), or in batches whose order has nothing to do with their
  // dates (folders or accounts synced one after another).
  enum class Stored { ByDate, NewestFirst, Scattered };
  void manyHitPagesAreTheListsPages(Stored stored);
  int64_t acct = 0, acct2 = 0, inbox = 0, all = 0, trash = 0, junk = 0, drafts = 0, inbox2 = 0;
  uint32_t uid = 0;
};

// A page's tags are those of every message of its threads, the rows outside
// the view included, by name, whether the page or the tagged mail is the
// smaller side to read them from.
TEST_P(Views, PageTagsFromEitherSide) {
  add(inbox, "<r@x>", "Raíz", day(2026, 5, 10));
  int64_t reply = add(all, "<r2@x>", "Re: Raíz", day(2026, 5, 11), true, "<r@x>");
  for (int i = 0; i < 5; ++i) add(inbox, "<o" + std::to_string(i) + "@x>", "Otro", day(2026, 5, 1 + i));
  auto thread = s().Messages({reply});
  ASSERT_TRUE(thread && thread->size() == 1u);
  for (std::string name : {"Zeta", "Alfa"}) {
    auto tag = s().SaveTag({0, name, "#336699"});
    ASSERT_TRUE(tag);
    ASSERT_TRUE(s().SetThreadTag((*thread)[0].ThreadID, *tag, true));
  }
  store::View v;
  v.Kind = "role";
  v.Role = "inbox";
  // Six rows listed against four tag links, then one row against four.
  for (int n : {10, 1}) {
    auto list = threads(v, n);
    ASSERT_EQ(list.size(), static_cast<size_t>(std::min(n, 6))) << n;
    EXPECT_EQ(list[0].Latest.Subject, "Raíz") << n;
    std::vector<std::string> names;
    for (const auto& t : list[0].Tags) names.push_back(t.Name);
    EXPECT_EQ(names, (std::vector<std::string>{"Alfa", "Zeta"})) << n;
    for (size_t i = 1; i < list.size(); ++i) EXPECT_TRUE(list[i].Tags.empty()) << n << " " << i;
  }
}

TEST_P(Views, PagesNewestFirstWithCopiesCountedOnce) {
  // One conversation of two messages, the second filed in the inbox and in
  // the all-mail folder, both unread.
  add(inbox, "<a1@x>", "Plan", day(2026, 3, 1));
  add(inbox, "<a2@x>", "Re: Plan", day(2026, 3, 5), false, "<a1@x>");
  add(all, "<a2@x>", "Re: Plan", day(2026, 3, 5), false, "<a1@x>");
  add(inbox, "<b@x>", "Cena", day(2026, 3, 3));
  add(inbox, "<c@x>", "Viaje", day(2026, 3, 2));
  add(trash, "<d@x>", "Basura", day(2026, 3, 9));

  store::View everything;
  auto page = threads(everything, 10);
  ASSERT_EQ(subjects(page), (std::vector<std::string>{"Re: Plan", "Cena", "Viaje"}));
  EXPECT_EQ(page[0].Count, 2);
  EXPECT_EQ(page[0].Unread, 1);
  EXPECT_EQ(count(everything), 3);
  // The first two; the boundary is the second conversation's newest date.
  EXPECT_EQ(subjects(threads(everything, 2)), (std::vector<std::string>{"Re: Plan", "Cena"}));
  EXPECT_TRUE(threads(everything, 0).empty());

  store::View unread;
  unread.Unread = true;
  EXPECT_EQ(subjects(threads(unread, 10)), (std::vector<std::string>{"Re: Plan"}));
  store::View bin;
  bin.Kind = "role";
  bin.Role = "trash";
  EXPECT_EQ(subjects(threads(bin, 10)), (std::vector<std::string>{"Basura"}));
  store::View folder;
  folder.Kind = "folder";
  folder.FolderID = all;
  auto inAll = threads(folder, 10);
  ASSERT_EQ(subjects(inAll), (std::vector<std::string>{"Re: Plan"}));
  EXPECT_EQ(inAll[0].Count, 1);
}

TEST_P(Views, TiedBoundaryDatesStayWithinTheLimit) {
  int64_t first = add(inbox, "<t1@x>", "Uno", day(2026, 3, 5));
  int64_t second = add(inbox, "<t2@x>", "Dos", day(2026, 3, 5));
  add(inbox, "<t3@x>", "Tres", day(2026, 3, 4));
  auto page = threads(store::View{}, 1);
  ASSERT_EQ(page.size(), 1u);
  // Equal dates: the higher message id first.
  EXPECT_EQ(page[0].Latest.ID, std::max(first, second));
  EXPECT_EQ(threads(store::View{}, 2).size(), 2u);
}

TEST_P(Views, KindsAccountsFlaggedTagsAndFilters) {
  int64_t a = add(inbox, "<a@x>", "Factura", day(2026, 3, 1));
  add(inbox2, "<b@x>", "Otra cuenta", day(2026, 3, 2));
  auto flagged = message(acct, inbox, ++uid, "<f@x>", "Marcado", day(2026, 3, 3));
  flagged.Flagged = true;
  addOne(s(), flagged);
  auto junkFlagged = message(acct, junk, ++uid, "<j@x>", "Spam marcado", day(2026, 3, 4));
  junkFlagged.Flagged = true;
  addOne(s(), junkFlagged);

  store::View role;
  role.Kind = "role";
  role.Role = "inbox";
  EXPECT_EQ(count(role), 3);
  role.AccountID = acct2;
  EXPECT_EQ(subjects(threads(role, 10)), (std::vector<std::string>{"Otra cuenta"}));
  store::View star;
  star.Kind = "role";
  star.Role = "flagged";
  EXPECT_EQ(subjects(threads(star, 10)), (std::vector<std::string>{"Marcado"}));
  // AccountID narrows only role views.
  store::View mail;
  mail.AccountID = acct2;
  EXPECT_EQ(count(mail), 3);

  auto tag = s().SaveTag({0, "Trabajo", "#336699"});
  ASSERT_TRUE(tag);
  ASSERT_TRUE(s().SetThreadTag(a, *tag, true));
  store::View tagged;
  tagged.Kind = "tag";
  tagged.TagID = *tag;
  auto list = threads(tagged, 10);
  ASSERT_EQ(subjects(list), (std::vector<std::string>{"Factura"}));
  ASSERT_EQ(list[0].Tags.size(), 1u);
  EXPECT_EQ(list[0].Tags[0].Name, "Trabajo");

  store::Filter f;
  f.Name = "Facturas";
  f.Conditions = {{"subject", "  FACT "}};
  auto fid = s().SaveFilter(f);
  ASSERT_TRUE(fid);
  store::View byFilter;
  byFilter.Kind = "filter";
  byFilter.FilterID = *fid;
  EXPECT_EQ(subjects(threads(byFilter, 10)), (std::vector<std::string>{"Factura"}));
  store::Filter blank;
  blank.Name = "Vacío";
  blank.Conditions = {{"from", "   "}};
  byFilter.FilterID = *s().SaveFilter(blank);
  EXPECT_TRUE(threads(byFilter, 10).empty());
  byFilter.FilterID = 999;
  auto gone = s().Threads(base::Context::Background(), byFilter, 10);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(base::Is(gone.error(), ErrNotFound));
}

TEST_P(Views, SearchRanksFragmentsAndSelections) {
  int64_t a = add(inbox, "<a@x>", "Presupuesto anual", day(2026, 3, 1), false);
  int64_t b = add(inbox, "<b@x>", "Reunión", day(2026, 3, 2), false);
  add(all, "<b@x>", "Reunión", day(2026, 3, 2), false);
  saveBody(b, "Hola equipo, mañana repasamos juntos el presupuesto del proyecto nuevo y las cuentas del trimestre.");

  store::View v;
  v.Query = "presupuesto";
  auto top = s().TopThreads(base::Context::Background(), v, 3);
  ASSERT_TRUE(top) << top.error().Text();
  // The subject weighs more than the body.
  ASSERT_EQ(subjects(*top), (std::vector<std::string>{"Presupuesto anual", "Reunión"}));
  EXPECT_EQ((*top)[1].Count, 1);
  v.Query = "is:unread";
  EXPECT_TRUE(s().TopThreads(base::Context::Background(), v, 3)->empty());

  auto frags = s().SearchFragments(base::Context::Background(), {a, b}, "presupuesto");
  ASSERT_TRUE(frags) << frags.error().Text();
  // A match in the subject only gives no fragment.
  EXPECT_EQ(frags->count(a), 0u);
  ASSERT_EQ(frags->count(b), 1u);
  EXPECT_EQ(frags->at(b), "…repasamos juntos el \x02presupuesto\x03 del proyecto nuevo y las cuentas del trimestre.");

  store::View only;
  only.Query = "-presupuesto";
  EXPECT_TRUE(threads(only, 10).empty());

  store::View unread;
  auto ids = s().UnreadMessageIDs(unread);
  ASSERT_TRUE(ids);
  EXPECT_EQ(std::set<int64_t>(ids->begin(), ids->end()).size(), 3u);
  auto inThread = s().ThreadMessageIDs(b, store::View{});
  ASSERT_TRUE(inThread);
  EXPECT_EQ(inThread->size(), 2u);
  store::View folder;
  folder.Kind = "folder";
  folder.FolderID = inbox;
  folder.Query = "nada";
  EXPECT_EQ(s().ThreadMessageIDs(b, folder)->size(), 1u);
}

// The best-ranked conversations of a view: a row counts with the score of
// the copy that holds the words, wherever that copy is filed, and rows
// outside the view count for nothing.
TEST_P(Views, BestRankedTakeTheScoreOfTheCopyThatMatchesAndOnlyRowsOfTheView) {
  int64_t a = add(inbox, "<a@x>", "Presupuesto anual", day(2026, 3, 1));
  add(trash, "<t@x>", "Presupuesto presupuesto urgente", day(2026, 3, 2));
  int64_t b = add(inbox, "<b@x>", "Reunión", day(2026, 3, 3));
  int64_t bCopy = add(all, "<b@x>", "Reunión", day(2026, 3, 3));
  saveBody(bCopy, "El presupuesto, el presupuesto y otra vez el presupuesto.");
  int64_t d = add(inbox, "<d@x>", "Nota", day(2026, 3, 4));
  saveBody(d, "Una línea larga sobre el presupuesto entre muchas otras palabras que no dicen nada de nada.");
  add(all, "<e@x>", "Presupuesto", day(2026, 3, 5));  // outside the inbox, with no copy in it
  store::View v;
  v.Kind = "role";
  v.Role = "inbox";
  v.Query = "presupuesto";
  struct Case {
    int limit;
    std::vector<int64_t> want;
  };
  for (const Case& c : std::vector<Case>{{2, {a, b}}, {3, {a, b, d}}, {5, {a, b, d}}}) {
    auto top = s().TopThreads(base::Context::Background(), v, c.limit);
    ASSERT_TRUE(top) << top.error().Text();
    std::vector<int64_t> got;
    for (auto& t : *top) got.push_back(t.Latest.ID);
    EXPECT_EQ(got, c.want) << c.limit;
  }
  v.Kind = "folder";
  v.FolderID = all;
  auto top = s().TopThreads(base::Context::Background(), v, 3);
  ASSERT_TRUE(top) << top.error().Text();
  std::vector<std::string> names = subjects(*top);
  EXPECT_EQ(names, (std::vector<std::string>{"Presupuesto", "Reunión"}));
}

// With more matches than are scored, the scored ones are the newest by
// date, also where row ids run against dates (a first sync stores the
// newest mail first, in batches of 100).
TEST_P(Views, BestRankedOfManyMatchesAreAmongTheNewestByDate) {
  constexpr int kRows = 1500;
  auto at = [](int64_t i) { return base::Time::Unix(1700000000 + i * 60); };
  for (bool newestFirst : {false, true}) {
    std::map<int, int64_t> ids;
    for (int b = 0; b < kRows / 100; ++b) {
      int from = 100 * (newestFirst ? kRows / 100 - 1 - b : b) + 1;
      std::vector<store::Message> batch;
      for (int i = from; i < from + 100; ++i) {
        std::string subject = i == 1      ? "Informe informe informe 1"
                              : i == 1400 ? "Informe informe 1400"
                                          : "Informe " + std::to_string(i);
        batch.push_back(message(newestFirst ? acct2 : acct, newestFirst ? inbox2 : inbox, ++uid,
                                "<" + std::to_string(newestFirst) + "-" + std::to_string(i) + "@x>", subject, at(i)));
      }
      mustAdd(s(), batch);
      for (int k = 0; k < 100; ++k) ids[from + k] = batch[static_cast<size_t>(k)].ID;
    }
    store::View v;
    v.Kind = "folder";
    v.FolderID = newestFirst ? inbox2 : inbox;
    v.Query = "informe";
    auto top = s().TopThreads(base::Context::Background(), v, 3);
    ASSERT_TRUE(top) << top.error().Text();
    std::vector<int64_t> got;
    for (auto& t : *top) got.push_back(t.Latest.ID);
    // The oldest row, the best match of all, is not among the newest 1000.
    EXPECT_EQ(got, (std::vector<int64_t>{ids[1400], ids[1500], ids[1499]})) << newestFirst;
  }
  // New mail after such a sync: the newest rows hold the highest ids again,
  // the rows below them still run against dates.
  std::vector<store::Message> batch;
  for (int i = 1; i <= 10; ++i) {
    batch.push_back(message(acct2, inbox2, ++uid, "<new-" + std::to_string(i) + "@x>", "Informe n" + std::to_string(i),
                            at(kRows + i)));
  }
  mustAdd(s(), batch);
  store::View v;
  v.Kind = "folder";
  v.FolderID = inbox2;
  v.Query = "informe";
  auto top = s().TopThreads(base::Context::Background(), v, 3);
  ASSERT_TRUE(top) << top.error().Text();
  ASSERT_EQ(top->size(), 3u);
  EXPECT_EQ(subjects(*top), (std::vector<std::string>{"Informe informe 1400", "Informe n10", "Informe n9"}));
}

// The best-ranked of a search come from its newest matches by date, so
// they do not depend on the order the mail was stored in: a store filled
// newest first (as a first sync), one filled in batches unrelated to dates
// and both after new mail rank as the store filled by date does. Matches
// sparse among the newest rows or dense, fewer than are scored, just as
// many or one more, a phrase or several words; each search's best matches
// of all lie among its oldest, one just past the newest scored.
TEST_P(Views, BestRankedDoNotDependOnTheOrderMailWasStoredIn) {
  constexpr int kRows = 6000;
  auto at = [](int64_t i) { return base::Time::Unix(1700000000 + i * 60); };
  struct Case {
    std::string line;
    bool (*has)(int);
    std::set<int> boosted;  // the words again in place of the padding
    std::string best;       // the first of the store filled by date
  };
  const std::vector<Case> cases = {
      {"alfa", [](int i) { return i % 4 == 0; }, {8, 2000, 2100}, "<2100@x>"},
      {"\"beta gamma\"", [](int i) { return i % 3 == 0; }, {3, 3000, 3105}, "<3105@x>"},
      {"delta epsilon", [](int i) { return i % 2 == 0; }, {2, 4000, 4102}, "<4102@x>"},
      {"kappa", [](int i) { return i % 5 != 0; }, {1, 4201, 5501}, "<5501@x>"},
      {"zeta", [](int i) { return i > 4400 && i % 2 == 0; }, {4402}, "<4402@x>"},
      {"eta", [](int i) { return i % 1500 == 7; }, {}, "<4507@x>"},
      // With the copies below, as many rows as are scored, then one more.
      {"theta", [](int i) { return i % 6 == 0 && i > 36; }, {42}, "<42@x>"},
      {"iota", [](int i) { return (i % 6 == 0 && i > 36) || i == 1; }, {1, 48}, "<48@x>"},
  };
  // Every subject holds as many words, so that rows matching alike score
  // alike and the newest comes first.
  auto subject = [&](int i) {
    std::string out = "Asunto", pad = " relleno relleno relleno relleno";
    for (const Case& c : cases) {
      std::string words = c.line;
      words.erase(std::remove(words.begin(), words.end(), '"'), words.end());
      bool pair = words.find(' ') != std::string::npos;
      if (c.has(i)) {
        out += " " + words;
      } else if (c.line[0] == '"' && i % 3 == 1) {
        out += " gamma beta";  // the words, not the phrase
      } else {
        out += pair ? " nada nada" : " nada";
      }
      if (c.boosted.count(i)) pad = " " + words + " " + words + (pair ? "" : " " + words + " " + words);
    }
    return out + pad + " " + std::to_string(i);
  };
  enum class Order { ByDate, NewestFirst, Scattered };
  struct Filled {
    std::unique_ptr<Store> store;
    int64_t account = 0, inbox = 0;
  };
  auto fill = [&](Order order, const std::string& name) {
    Filled out;
    out.store = mustOpen(GetParam() == "memory" ? std::string(":memory:") : dir_.file(name));
    if (!out.store) return out;
    int64_t a = out.account = addAccount(*out.store);
    auto f = setFolders(*out.store, a, {{"INBOX", "inbox"}, {"All", "all"}, {"Trash", "trash"}});
    out.inbox = f["INBOX"].ID;
    uint32_t next = 0;
    const int batches = kRows / 100;
    for (int n = 0; n < batches; ++n) {
      int b = order == Order::ByDate ? n : order == Order::NewestFirst ? batches - 1 - n : (n * 37) % batches;
      std::vector<store::Message> batch;
      for (int i = 100 * b + 1; i <= 100 * b + 100; ++i) {
        auto m = message(a, i % 11 == 0 ? f["Trash"].ID : out.inbox, ++next, "<" + std::to_string(i) + "@x>",
                         subject(i), at(i));
        m.Seen = i % 5 != 0;
        batch.push_back(m);
        // Filed again elsewhere: scored rows with a copy.
        if (i % 9 == 0 && i > 5900) {
          m.FolderID = f["All"].ID;
          m.UID = ++next;
          batch.push_back(m);
        }
      }
      mustAdd(*out.store, batch);
    }
    return out;
  };
  std::vector<Filled> stores;
  stores.push_back(fill(Order::ByDate, "by-date.db"));
  stores.push_back(fill(Order::NewestFirst, "newest-first.db"));
  stores.push_back(fill(Order::Scattered, "scattered.db"));
  for (const Filled& f : stores) ASSERT_TRUE(f.store);
  auto best = [](Filled& f, const std::string& line, bool unread) {
    store::View v;
    v.Kind = "role";
    v.Role = "inbox";
    v.Query = line;
    v.Unread = unread;
    std::vector<std::string> out;
    auto top = f.store->TopThreads(base::Context::Background(), v, 3);
    EXPECT_TRUE(top) << top.error().Text();
    if (top) {
      for (auto& t : *top) out.push_back(t.Latest.MessageID);
    }
    return out;
  };
  auto compare = [&](const std::string& when) {
    for (const Case& c : cases) {
      for (bool unread : {false, true}) {
        std::vector<std::string> want = best(stores[0], c.line, unread);
        if (!unread) {
          ASSERT_EQ(want.size(), 3u) << when << " " << c.line;
          if (when == "first") {
            EXPECT_EQ(want[0], c.best) << c.line;
          }
        }
        for (size_t k = 1; k < stores.size(); ++k) {
          EXPECT_EQ(best(stores[k], c.line, unread), want)
              << when << " " << c.line << (unread ? " unread" : "") << " #" << k;
        }
      }
    }
  };
  compare("first");
  // New mail: the newest rows hold the highest ids again.
  for (Filled& f : stores) {
    std::vector<store::Message> batch;
    for (int i = kRows + 1; i <= kRows + 10; ++i) {
      batch.push_back(message(f.account, f.inbox, static_cast<uint32_t>(100000 + i), "<" + std::to_string(i) + "@x>",
                              subject(i), at(i)));
    }
    mustAdd(*f.store, batch);
  }
  compare("new mail");
}

// The best conversations and their hits are the same whether the store's
// ids follow dates (the newest rows by id are scored, each looked up) or
// run against them (the newest matches by date are scored, then looked up
// best first until the conversations are certain). Each conversation has
// rows far apart in date, so its newest hit may score worse than the rows
// that placed it; scores come in tied levels, the best rows sit mostly in
// the bin or are read, some with a copy filed in the inbox.
TEST_P(Views, BestRankedAndTheirHitsMatchWhateverTheIdOrder) {
  constexpr int kRows = 3000, kThreads = 400;
  auto at = [](int64_t i) { return base::Time::Unix(1700000000 + i * 60); };
  struct Case {
    std::string line;
    bool unread;
    bool (*has)(int);
    int (*extra)(int);  // the words again
  };
  const std::vector<Case> cases = {
      {"alfa", false, [](int) { return true; }, [](int i) { return (i % 97 == 0) * 3 + (i % 89 == 0) * 2; }},
      {"alfa", true, [](int) { return true; }, [](int i) { return (i % 97 == 0) * 3 + (i % 89 == 0) * 2; }},
      {"\"beta gamma\"", false, [](int i) { return i % 3 != 1; }, [](int i) { return (i % 101 == 0) * 2; }},
      {"\"beta gamma\"", true, [](int i) { return i % 3 != 1; }, [](int i) { return (i % 101 == 0) * 2; }},
      {"delta omega", false, [](int i) { return i % 2 == 0; }, [](int i) { return (i % 61 == 0) + (i % 7 == 0); }},
      {"delta omega", true, [](int i) { return i % 2 == 0; }, [](int i) { return (i % 61 == 0) + (i % 7 == 0); }},
      // Fewer matches than are scored.
      {"kappa", false, [](int i) { return i % 8 == 0; }, [](int i) { return (i % 97 == 0) * 2; }},
  };
  // In the bodies, which only one row of a copy set holds: the copy in the
  // inbox of a best row in the bin is a hit through that row alone.
  const std::vector<Case> inBodies = {
      {"lambda", false, [](int i) { return i % 2 == 0; }, [](int i) { return (i % 97 == 0) * 3 + (i % 61 == 0); }},
      {"lambda", true, [](int i) { return i % 2 == 0; }, [](int i) { return (i % 97 == 0) * 3 + (i % 61 == 0); }},
  };
  auto text = [&](int i) {
    std::string out = "Cuerpo";
    if (inBodies[0].has(i)) {
      for (int k = 0; k <= inBodies[0].extra(i); ++k) out += " lambda";
    }
    for (int k = 0; k < i % 3; ++k) out += " relleno";
    return out;
  };
  auto subject = [&](int i) {
    std::string out = "Asunto";
    std::set<std::string> seen;
    for (const Case& c : cases) {
      std::string words = c.line;
      words.erase(std::remove(words.begin(), words.end(), '"'), words.end());
      if (!seen.insert(words).second) continue;
      if (!c.has(i)) {
        out += words.find(' ') != std::string::npos ? " gamma beta" : " nada";
        continue;
      }
      for (int k = 0; k <= c.extra(i); ++k) out += " " + words;
    }
    for (int k = 0; k < i % 4; ++k) out += " relleno";
    return out + " " + std::to_string(i);
  };
  struct Filled {
    std::unique_ptr<Store> store;
    int64_t inbox = 0;
    std::string path;
  };
  auto fill = [&](bool byDate, const std::string& name) {
    Filled out;
    out.path = GetParam() == "memory" ? std::string(":memory:") : dir_.file(name);
    out.store = mustOpen(out.path);
    if (!out.store) return out;
    int64_t a = addAccount(*out.store);
    auto f = setFolders(*out.store, a, {{"INBOX", "inbox"}, {"All", "all"}, {"Trash", "trash"}});
    out.inbox = f["INBOX"].ID;
    uint32_t next = 0;
    const int batches = kRows / 100;
    for (int n = 0; n < batches; ++n) {
      int b = byDate ? n : batches - 1 - n;
      std::vector<store::Message> batch;
      std::vector<std::string> texts;  // each row's body, empty for copies
      for (int i = 100 * b + 1; i <= 100 * b + 100; ++i) {
        bool best = i % 97 == 0 || i % 89 == 0 || i % 101 == 0 || i % 61 == 0;
        bool binned = i % 11 == 0 || (best && i % 3 != 0);
        auto m = message(a, binned ? f["Trash"].ID : out.inbox, ++next, "<" + std::to_string(i) + "@x>", subject(i),
                         at(i));
        if (int root = (i - 1) % kThreads + 1; root != i) m.References = {"<" + std::to_string(root) + "@x>"};
        m.Seen = best ? i % 4 != 0 : i % 5 != 0;
        batch.push_back(m);
        texts.push_back(text(i));
        if (i % 9 == 0 || (binned && best && i % 2 == 0)) {
          m.FolderID = binned ? out.inbox : f["All"].ID;
          m.UID = ++next;
          batch.push_back(m);
          texts.push_back("");
        }
      }
      mustAdd(*out.store, batch);
      std::vector<store::Body> bodies;
      for (size_t k = 0; k < batch.size(); ++k) {
        if (texts[k].empty()) continue;
        store::Body bd;
        bd.MessageID = batch[k].ID;
        bd.Text = texts[k];
        bodies.push_back(bd);
      }
      auto saved = out.store->SaveBodies(bodies);
      EXPECT_TRUE(saved) << saved.error().Text();
    }
    return out;
  };
  Filled byDate = fill(true, "by-date.db"), against = fill(false, "against.db");
  ASSERT_TRUE(byDate.store && against.store);
  // The inbox searched for the case.
  auto inboxView = [](const Case& c) {
    store::View v;
    v.Kind = "role";
    v.Role = "inbox";
    v.Query = c.line;
    v.Unread = c.unread;
    return v;
  };
  auto best = [&](Filled& f, const Case& c) {
    store::View v = inboxView(c);
    std::vector<std::string> out;
    auto top = f.store->TopThreads(base::Context::Background(), v, 3);
    EXPECT_TRUE(top) << top.error().Text();
    if (!top) return out;
    for (auto& t : *top) {
      out.push_back(t.Latest.MessageID + " " + std::to_string(t.Count) + "/" + std::to_string(t.Unread));
    }
    return out;
  };
  // The search's words, and a word of every subject, as alternatives.
  auto alternatives = [](Case c) {
    std::string words = c.line;
    words.erase(std::remove(words.begin(), words.end(), '"'), words.end());
    c.line = words + " | relleno " + words;
    return c;
  };
  // The list's page of a search.
  auto page = [&](Filled& f, const Case& c) {
    return described(f.store->Threads(base::Context::Background(), inboxView(c), 40));
  };
  auto counted = [&](Filled& f, const Case& c) {
    auto n = f.store->CountThreads(base::Context::Background(), inboxView(c));
    EXPECT_TRUE(n) << n.error().Text();
    return n ? *n : -1;
  };
  std::vector<Case> all = cases;
  all.insert(all.end(), inBodies.begin(), inBodies.end());
  // Each store with the rows' date order and without it (the date index),
  // as first filled and after each kind of write since.
  auto compare = [&](const std::string& when, bool sameBest) {
    for (const Case& c : all) {
      std::string what = when + " " + c.line + (c.unread ? " unread" : "");
      std::vector<std::string> want = bothWays(*byDate.store, [&] { return best(byDate, c); }, what + " by date");
      if (sameBest) {
        EXPECT_EQ(want.size(), 3u) << what;
        EXPECT_EQ(best(against, c), want) << what;
      }
      bothWays(*against.store, [&] { return best(against, c); }, what + " against");
      for (Filled* f : {&byDate, &against}) {
        Case alt = alternatives(c);
        // Ranking alternatives is slow either way: checked once.
        if (when == "first" && !c.unread) bothWays(*f->store, [&] { return best(*f, alt); }, what + " best OR");
        bothWays(*f->store, [&] { return page(*f, c); }, what + " page");
        bothWays(*f->store, [&] { return page(*f, alt); }, what + " page OR");
        // With a word no row has, the alternatives are tested apart, row by
        // row; as words alone they are one expression.
        Case apart = alt;
        apart.line += " -ninguna";
        EXPECT_EQ(page(*f, alt), page(*f, apart)) << what << " page OR apart";
        EXPECT_EQ(counted(*f, alt), counted(*f, apart)) << what << " count OR apart";
        if (when == "first" && !c.unread) {
          EXPECT_EQ(best(*f, alt), best(*f, apart)) << what << " best OR apart";
        }
      }
    }
  };
  // Every row of a conversation matches the alternatives above or none
  // does: words in only some rows' bodies (and so through their copies),
  // beside a word no row has.
  auto inSomeRows = [&] {
    for (std::string line : {"cuerpo relleno | zeta", "\"cuerpo relleno\" | zeta"}) {
      for (bool unread : {false, true}) {
        Case c{line, unread, nullptr, nullptr}, apart{line + " -ninguna", unread, nullptr, nullptr};
        for (Filled* f : {&byDate, &against}) {
          std::string what = line + (unread ? " unread" : "") + (f == &byDate ? " by date" : " against");
          EXPECT_EQ(page(*f, c), page(*f, apart)) << what;
          EXPECT_EQ(counted(*f, c), counted(*f, apart)) << what;
          EXPECT_EQ(best(*f, c), best(*f, apart)) << what;
        }
      }
    }
  };
  // The order a search reads is the date index's, row for row, with each
  // row's read flag and copy mark.
  auto ordered = [&](Filled& f, const std::string& what) {
    DateOrderKeeper* k = dateOrderKeeper(*f.store);
    if (!k) return;
    ASSERT_TRUE(k->WaitBuilt(std::chrono::seconds(30))) << what;
    auto c = rawConn(f.path);
    ASSERT_TRUE(c);
    std::vector<std::tuple<int64_t, int64_t, int>> got, want;
    auto read = readTx(*c, [&]() -> base::Status {
      auto o = k->Current(*c);
      if (!o) return base::Fail(o.error());
      if (*o) {
        for (size_t i = 0; i < (*o)->ids.size(); ++i) got.emplace_back((*o)->ids[i], (*o)->dates[i], (*o)->marks[i]);
      }
      auto st = c->query(
          "SELECT id, date, (seen = 0) * 1 + (copied = 1) * 2 FROM messages INDEXED BY messages_date ORDER BY date DESC");
      if (!st) return base::Fail(st.error());
      return st->each([&](sql::Stmt& row) { want.emplace_back(row.i64(0), row.i64(1), static_cast<int>(row.i64(2))); });
    });
    ASSERT_TRUE(read) << read.error().Text();
    EXPECT_FALSE(got.empty()) << what;
    EXPECT_EQ(got, want) << what;
  };
  compare("first", true);
  inSomeRows();
  // Writes to the best rows and around them in each store: new mail, some
  // of it older than the newest; the best row gone, another moved to the
  // bin and back, a third filed again elsewhere.
  std::vector<int> fresh = {kRows + 1, kRows + 2, 1500, kRows + 3, 7};
  for (Filled* f : {&byDate, &against}) {
    store::View v;
    v.Kind = "role";
    v.Role = "inbox";
    v.Query = "alfa";
    auto top = f->store->TopThreads(base::Context::Background(), v, 3);
    ASSERT_TRUE(top && top->size() == 3u);
    std::vector<store::Message> batch;
    for (int i : fresh) {
      auto m = message(top->at(0).Latest.AccountID, f->inbox, static_cast<uint32_t>(90000 + i),
                       "<n" + std::to_string(i) + "@x>", subject(i) + " alfa alfa", at(i));
      m.Seen = false;
      batch.push_back(m);
    }
    mustAdd(*f->store, batch);
    ASSERT_TRUE(f->store->DeleteMessages({top->at(0).Latest.ID}));
    auto folders = f->store->Folders(top->at(1).Latest.AccountID);
    ASSERT_TRUE(folders);
    int64_t bin = 0, elsewhere = 0;
    for (const auto& fo : *folders) {
      if (fo.Role == "trash") bin = fo.ID;
      if (fo.Role == "all") elsewhere = fo.ID;
    }
    ASSERT_TRUE(f->store->MoveMessages({top->at(1).Latest.ID}, bin, 0, {}));
    store::Message copy = top->at(2).Latest;
    copy.ID = 0;
    copy.FolderID = elsewhere;
    copy.UID = 95000;
    addOne(*f->store, copy);
  }
  ordered(byDate, "written by date");
  ordered(against, "written against");
  compare("written", false);
  for (Filled* f : {&byDate, &against}) {
    std::vector<int64_t> moved;
    auto ids = f->store->UnreadMessageIDs(store::View{});
    ASSERT_TRUE(ids);
    for (size_t k = 0; k < ids->size() && k < 40; ++k) moved.push_back((*ids)[k]);
    ASSERT_TRUE(f->store->MoveMessages(moved, f->inbox, 0, {}));
  }
  ordered(byDate, "moved back by date");
  ordered(against, "moved back against");
  compare("moved back", false);
  // Read and unread once the order is held: sixty unread rows read, rows
  // spread over the store unread again, so that copies of one message
  // differ.
  for (Filled* f : {&byDate, &against}) {
    auto ids = f->store->UnreadMessageIDs(store::View{});
    ASSERT_TRUE(ids);
    std::vector<int64_t> read(ids->begin(), ids->begin() + std::min<std::ptrdiff_t>(60, std::ssize(*ids))), unread;
    for (int64_t id = 13; id <= kRows; id += 13) unread.push_back(id);
    ASSERT_TRUE(f->store->SetFlag(read, "seen", true));
    ASSERT_TRUE(f->store->SetFlag(unread, "seen", false));
  }
  ordered(byDate, "marked by date");
  ordered(against, "marked against");
  compare("marked", false);
}

// Once the best-ranked of a store whose ids follow dates have been read,
// later writes are seen: a row stored before a thousand older matches
// (new mail that arrived before a sync's backlog), the same row moved out
// and back, then gone. Every match scores alike but that row, which ranks
// first whenever it is there.
TEST_P(Views, BestRankedFollowWritesMadeAfterASearch) {
  auto at = [](int64_t i) { return base::Time::Unix(1700000000 + i * 60); };
  auto many = [&](const std::string& prefix, int from, int to) {
    std::vector<store::Message> batch;
    for (int i = from; i <= to; ++i) {
      batch.push_back(message(acct, inbox, ++uid, "<" + prefix + std::to_string(i) + "@x>",
                              "Asunto alfa relleno relleno " + std::to_string(i), at(i)));
    }
    mustAdd(s(), batch);
  };
  auto best = [&]() {
    store::View v;
    v.Kind = "role";
    v.Role = "inbox";
    v.Query = "alfa";
    std::vector<std::string> out;
    auto top = s().TopThreads(base::Context::Background(), v, 3);
    EXPECT_TRUE(top) << top.error().Text();
    if (top) {
      for (auto& t : *top) out.push_back(t.Latest.MessageID);
    }
    return out;
  };
  many("a", 1, 3000);
  EXPECT_EQ(best(), (std::vector<std::string>{"<a3000@x>", "<a2999@x>", "<a2998@x>"}));
  int64_t lone = add(inbox, "<solo@x>", "Asunto alfa alfa alfa alfa", at(100000));
  many("b", 3001, 4000);
  std::vector<std::string> want = {"<solo@x>", "<b4000@x>", "<b3999@x>"};
  EXPECT_EQ(best(), want) << "stored before the older mail";
  ASSERT_TRUE(s().MoveMessages({lone}, all, 0, {}));
  ASSERT_TRUE(s().MoveMessages({lone}, inbox, 0, {}));
  EXPECT_EQ(best(), want) << "moved out and back";
  ASSERT_TRUE(s().DeleteMessages({lone}));
  EXPECT_EQ(best(), (std::vector<std::string>{"<b4000@x>", "<b3999@x>", "<b3998@x>"})) << "gone";
}

// A phrase in few rows of a large store whose ids run against dates: the
// newest thousand matches by date are scored while they are found, and
// rank as on the same mail stored by date, where they are the highest ids.
TEST_P(Views, BestRankedOfARarePhraseDoNotDependOnTheOrderMailWasStoredIn) {
  constexpr int kRows = 24000, kBatch = 500;
  auto at = [](int64_t i) { return base::Time::Unix(1700000000 + i * 60); };
  auto fill = [&](bool byDate, const std::string& name) {
    auto st = mustOpen(GetParam() == "memory" ? std::string(":memory:") : dir_.file(name));
    if (!st) return st;
    int64_t a = addAccount(*st);
    int64_t in = setFolders(*st, a, {{"INBOX", "inbox"}})["INBOX"].ID;
    for (int b = 0; b < kRows / kBatch; ++b) {
      int from = (byDate ? b : kRows / kBatch - 1 - b) * kBatch;
      std::vector<store::Message> batch;
      for (int i = from + 1; i <= from + kBatch; ++i) {
        std::string subject = "Nota " + std::to_string(i);
        // The phrase in one row of 23, repeated in some, and its words
        // apart in others.
        if (i % 23 == 0) {
          for (int k = 0; k <= (i % 97 == 0) * 2 + (i % 61 == 0); ++k) subject += " orden del dia";
        } else if (i % 5 == 0) {
          subject += " dia del orden";
        }
        for (int k = 0; k < i % 4; ++k) subject += " relleno";
        batch.push_back(message(a, in, static_cast<uint32_t>(i), "<" + std::to_string(i) + "@x>", subject, at(i)));
      }
      mustAdd(*st, batch);
    }
    return st;
  };
  auto byDate = fill(true, "by-date.db"), against = fill(false, "against.db");
  ASSERT_TRUE(byDate && against);
  auto best = [](Store& st) {
    store::View v;
    v.Kind = "role";
    v.Role = "inbox";
    v.Query = "\"orden del dia\"";
    std::vector<std::string> out;
    auto top = st.TopThreads(base::Context::Background(), v, 3);
    EXPECT_TRUE(top) << top.error().Text();
    if (top) {
      for (auto& t : *top) out.push_back(t.Latest.MessageID);
    }
    return out;
  };
  auto want = bothWays(*byDate, [&] { return best(*byDate); }, "by date");
  EXPECT_EQ(want.size(), 3u);
  EXPECT_EQ(bothWays(*against, [&] { return best(*against); }, "against"), want);
}

// A search of unread mail walks only the rows it can show: an unread row
// whose words are only in the body of a read copy elsewhere is still a
// hit, however many read rows lie between, and rows read or unread since
// the last search are seen.
TEST_P(Views, AnUnreadPageHoldsRowsMatchedThroughAReadCopy) {
  auto at = [](int64_t i) { return base::Time::Unix(1700000000 + i * 60); };
  std::vector<store::Message> batch;
  std::vector<std::pair<size_t, std::string>> bodies;  // batch index, text
  for (int i = 1; i <= 900; ++i) {
    std::string id = "<" + std::to_string(i) + "@x>";
    auto m = message(acct, inbox, ++uid, id, "Nota " + std::to_string(i), at(i));
    m.Seen = i % 7 != 0;
    batch.push_back(m);
    if (i % 10 == 0) {
      // The copy in the archive holds the body and has been read.
      auto copy = m;
      copy.FolderID = all;
      copy.UID = ++uid;
      copy.Seen = true;
      batch.back().Seen = false;
      batch.push_back(copy);
      bodies.emplace_back(batch.size() - 1, "El plazo vence el viernes.");
    } else if (i % 3 == 0) {
      bodies.emplace_back(batch.size() - 1, "Otro plazo.");
    }
  }
  mustAdd(s(), batch);
  for (auto& [k, text] : bodies) saveBody(batch[k].ID, text);
  store::View v;
  v.Kind = "role";
  v.Role = "inbox";
  v.Unread = true;
  auto pages = [&](const std::string& when) {
    for (int n : {3, 20, 60}) {
      std::string what = when + " " + std::to_string(n);
      v.Query = "plazo";
      auto got = bothWays(s(), [&] { return described(s().Threads(base::Context::Background(), v, n)); }, what);
      v.Query = "plazo -ninguna";
      EXPECT_EQ(got, described(s().Threads(base::Context::Background(), v, n))) << what << " (tested row by row)";
      EXPECT_EQ(got.size(), static_cast<size_t>(n)) << what;
    }
  };
  pages("stored");
  std::vector<int64_t> wasRead, wasUnread;  // in the inbox, oldest first
  for (size_t k = 0; k < batch.size(); ++k) {
    if (batch[k].FolderID == inbox) (batch[k].Seen ? wasRead : wasUnread).push_back(batch[k].ID);
  }
  // The newest unread rows read; older read ones unread, the archive's
  // holders among them.
  std::vector<int64_t> newest(wasUnread.end() - 40, wasUnread.end()), older(wasRead.begin(), wasRead.begin() + 200);
  for (size_t k = 0; k < 100; ++k) {
    if (batch[k].FolderID == all) older.push_back(batch[k].ID);
  }
  ASSERT_TRUE(s().SetFlag(newest, "seen", true));
  ASSERT_TRUE(s().SetFlag(older, "seen", false));
  pages("marked");
}

// A word in most of the mail: the page walks the newest matches and looks
// older rows up one by one, the count builds the matches without their
// copies. Both must list what a narrow search would.
TEST_P(Views, BroadWordPagesAndCountsLikeANarrowOne) {
  constexpr int kRows = kHitWindow + 900;
  auto at = [](int64_t i) { return base::Time::Unix(1700000000 + i * 60); };
  std::vector<store::Message> batch;
  // Among the oldest rows (far below the newest matches), one in the trash
  // whose words are only in the body of its copy in the drafts.
  batch.push_back(message(acct, trash, ++uid, "<old@x>", "Viejo", at(0)));
  batch.push_back(message(acct, drafts, ++uid, "<old@x>", "Viejo", at(0)));
  for (int i = 1; i <= kRows; ++i) {
    // Every tenth message lacks the word.
    std::string subject = (i % 10 == 0 ? "Nota " : "Informe ") + std::to_string(i);
    batch.push_back(message(acct, inbox, ++uid, "<" + std::to_string(i) + "@x>", subject, at(i)));
    if (batch.size() == 200 || i == kRows) {
      mustAdd(s(), batch);
      batch.clear();
    }
  }
  // The newest but one conversation reaches back to the very first
  // message, far below the newest matches; its newest message carries the
  // word only in the body of its all-mail copy.
  int64_t reply = add(inbox, "<r@x>", "Re: algo", at(kRows + 1), true, "<1@x>");
  int64_t copy = add(all, "<r@x>", "Re: algo", at(kRows + 1), true, "<1@x>");
  // And the newest is a message of its own matching the same way.
  int64_t alone = add(inbox, "<s@x>", "Aviso", at(kRows + 2));
  int64_t aloneCopy = add(all, "<s@x>", "Aviso", at(kRows + 2));
  for (int64_t id : {copy, aloneCopy}) saveBody(id, "Te adjunto el informe que faltaba.");
  int64_t oldTrash = 0;
  {
    store::View t;
    t.Kind = "folder";
    t.FolderID = trash;
    auto rows = threads(t, 10);
    ASSERT_EQ(rows.size(), 1u);
    oldTrash = rows[0].Latest.ID;
    auto held = s().Thread(rows[0].Latest.ThreadID);
    ASSERT_TRUE(held);
    for (auto& m : *held) {
      if (m.FolderID == drafts) saveBody(m.ID, "El informe de entonces.");
    }
  }

  store::View v;
  v.Kind = "role";
  v.Role = "inbox";
  v.Query = "informe";
  auto page = threads(v, 30);
  ASSERT_EQ(page.size(), 30u);
  EXPECT_EQ(page[0].Latest.ID, alone);
  EXPECT_EQ(page[1].Latest.ID, reply);
  EXPECT_EQ(page[1].Count, 2);
  std::vector<std::string> want;
  for (int i = kRows; static_cast<int>(want.size()) < 28; --i) {
    if (i % 10 != 0) want.push_back("Informe " + std::to_string(i));
  }
  std::vector<std::string> got = subjects(page);
  EXPECT_EQ(std::vector<std::string>(got.begin() + 2, got.end()), want);
  // The reply joins conversation 1; the other matches each stand alone.
  int64_t matching = kRows - kRows / 10 + 1;
  EXPECT_EQ(count(v), matching);
  v.Query = "informe -nota";
  EXPECT_EQ(count(v), matching);
  EXPECT_EQ(threads(v, 30).size(), 30u);
  v.Query = "nota";
  EXPECT_EQ(count(v), kRows / 10);
  // A long page walks the view testing each row, and each row marked as
  // having copies through them, newest matches from their list, older ones
  // one by one.
  v.Query = "informe";
  auto longPage = threads(v, 1000);
  ASSERT_EQ(longPage.size(), 1000u);
  EXPECT_EQ(longPage[1].Latest.ID, reply);
  store::View t;
  t.Kind = "folder";
  t.FolderID = trash;
  t.Query = "informe";
  auto old = threads(t, 1000);
  ASSERT_EQ(old.size(), 1u);
  EXPECT_EQ(old[0].Latest.ID, oldTrash);
  EXPECT_EQ(count(t), 1);
  // And a word left out through a copy's body leaves the row out.
  t.Query = "viejo -informe";
  EXPECT_EQ(count(t), 0);
  auto top = s().TopThreads(base::Context::Background(), t, 3);
  ASSERT_TRUE(top) << top.error().Text();
  EXPECT_TRUE(top->empty());
  t.Query = "viejo";
  EXPECT_EQ(count(t), 1);
  // Fragments of rows far apart in the index, read in runs: each as when
  // asked alone.
  std::vector<int64_t> asked = {oldTrash, reply, alone};
  auto together = s().SearchFragments(base::Context::Background(), asked, "informe");
  ASSERT_TRUE(together) << together.error().Text();
  EXPECT_EQ(together->size(), 3u);
  for (int64_t id : asked) {
    auto one = s().SearchFragments(base::Context::Background(), {id}, "informe");
    ASSERT_TRUE(one) << one.error().Text();
    ASSERT_EQ(one->count(id), 1u) << id;
    EXPECT_EQ(together->at(id), one->at(id)) << id;
  }

  // Seen from a folder that holds few of the matches: a row there counts
  // through the body its copy outside holds, in a conversation with no
  // match of its own in the folder.
  int64_t held = add(inbox, "<t@x>", "Aviso 2", at(kRows + 3));
  add(all, "<t@x>", "Aviso 2", at(kRows + 3));
  saveBody(held, "Va el informe final.");
  store::View folder;
  folder.Kind = "folder";
  folder.FolderID = all;
  folder.Query = "informe";
  EXPECT_EQ(count(folder), 3);
  // Many conversations of the folder without a match, and one whose row
  // matches through its copy in the inbox.
  for (int i = 1; i <= 700; ++i) {
    batch.push_back(message(acct, junk, ++uid, "<j" + std::to_string(i) + "@x>", "Oferta " + std::to_string(i), at(i)));
  }
  mustAdd(s(), batch);
  add(junk, "<t@x>", "Aviso 2", at(kRows + 3));
  folder.FolderID = junk;
  EXPECT_EQ(count(folder), 1);
  folder.Query = "oferta";
  EXPECT_EQ(count(folder), 700);
}

void Views::manyHitPagesAreTheListsPages(Stored stored) {
  constexpr int kRows = 6000;
  auto at = [](int64_t i) { return base::Time::Unix(1700000000 + (i / 8) * 60); };
  std::vector<store::Message> batch;
  std::vector<std::pair<size_t, std::string>> bodies;  // batch index, text
  std::vector<store::Body> saved;
  auto flush = [&] {
    mustAdd(s(), batch);
    for (auto& [k, text] : bodies) {
      store::Body b;
      b.MessageID = batch[k].ID;
      b.Text = text;
      saved.push_back(std::move(b));
    }
    ASSERT_TRUE(s().SaveBodies(saved));
    batch.clear();
    bodies.clear();
    saved.clear();
  };
  // Batches of 100, each oldest first; batch b is the b-th from the oldest.
  std::vector<int> order;
  for (int i = 1; i <= kRows; ++i) {
    int b = (i - 1) / 100, batches = kRows / 100;
    if (stored == Stored::NewestFirst) b = batches - 1 - b;
    if (stored == Stored::Scattered) b = (b * 37) % batches;
    order.push_back(b * 100 + (i - 1) % 100 + 1);
  }
  for (int i : order) {
    std::string id = "<" + std::to_string(i) + "@x>";
    int64_t folder = i % 7 == 0 ? drafts : inbox;
    std::string subject = (i % 4 == 0 ? "Plazo de entrega " : "Nota ") + std::to_string(i);
    auto m = message(acct, folder, ++uid, id, subject, at(i));
    m.Seen = i % 5 != 0;
    if (i % 6 == 0 && i > 50) m.InReplyTo = "<" + std::to_string(i - 50) + "@x>";
    batch.push_back(m);
    if (i % 9 == 0) {
      auto copy = m;
      copy.FolderID = all;
      copy.UID = ++uid;
      batch.push_back(copy);
      if (i % 4 != 0 && i % 2 == 1) bodies.emplace_back(batch.size() - 1, "Recuerda el plazo de entrega del viernes.");
    }
    if (i % 13 == 0) {
      // Matching only outside the inbox, with no copy there.
      auto out = message(acct, all, ++uid, "<o" + std::to_string(i) + "@x>", "Otro " + std::to_string(i), at(i));
      batch.push_back(out);
      bodies.emplace_back(batch.size() - 1, "Otro plazo de entrega.");
    }
    if (stored == Stored::ByDate ? batch.size() >= 300 || i == kRows : i % 100 == 0) flush();
  }
  auto same = [&](store::View v, int n, const std::string& what) {
    std::string line = v.Query;
    auto got = threads(v, n);
    int64_t counted = count(v);
    // The words again as alternatives, one expression; with a word no row
    // has, tested apart row by row.
    for (const std::string& again : {line + " | " + line, line + " | " + line + " -ninguna"}) {
      v.Query = again;
      auto want = threads(v, n);
      std::string which = what + " as " + again;
      EXPECT_EQ(counted, count(v)) << which;
      ASSERT_EQ(got.size(), want.size()) << which;
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].Latest.ID, want[i].Latest.ID) << which << " #" << i;
        EXPECT_EQ(got[i].Count, want[i].Count) << which << " #" << i;
        EXPECT_EQ(got[i].Unread, want[i].Unread) << which << " #" << i;
      }
    }
  };
  auto all_pages = [&](const std::string& when, size_t full) {
    // "nota" is in most rows: its long page tests the newest rows' hits.
    // "otro" matches only rows outside the inbox, with no copy there.
    for (std::string line : {"\"plazo de entrega\"", "plazo", "nota", "otro | \"plazo de entrega\"", "nota | plazo"}) {
      for (bool unread : {false, true}) {
        store::View v;
        v.Kind = "role";
        v.Role = "inbox";
        v.Query = line;
        v.Unread = unread;
        for (int n : {1, 10, 30, 200, 1000}) same(v, n, when + " " + line + " " + std::to_string(n) + (unread ? " unread" : ""));
        v.Kind = "folder";
        v.FolderID = drafts;
        for (int n : {10, 200, 1000}) same(v, n, when + " drafts " + line + " " + std::to_string(n));
      }
    }
    store::View v;
    v.Kind = "role";
    v.Role = "inbox";
    v.Query = "\"plazo de entrega\"";
    EXPECT_EQ(threads(v, 30).size(), full) << when;
  };
  all_pages("newest", 30);
  // A reply through a copy's body at the very top.
  int64_t top = add(inbox, "<t@x>", "Re: algo", at(kRows + 3), true, "<8@x>");
  int64_t topCopy = add(all, "<t@x>", "Re: algo", at(kRows + 3), true, "<8@x>");
  saveBody(topCopy, "El plazo de entrega, otra vez.");
  store::View v;
  v.Kind = "role";
  v.Role = "inbox";
  v.Query = "\"plazo de entrega\"";
  ASSERT_FALSE(threads(v, 1).empty());
  EXPECT_EQ(threads(v, 1)[0].Latest.ID, top);
  // Newer mail without the words: the newest rows no longer reach the page.
  for (int i = 1; i <= 5000; ++i) {
    batch.push_back(message(acct, i % 2 ? inbox : drafts, ++uid, "<n" + std::to_string(i) + "@x>",
                            "Aviso " + std::to_string(i), at(kRows + 3 + i)));
    if (batch.size() == 500) flush();
  }
  all_pages("older", 30);
}

TEST_P(Views, AManyHitPageFromTheNewestRowsIsTheListsPage) { manyHitPagesAreTheListsPages(Stored::ByDate); }

// The same when row ids do not follow dates.
TEST_P(Views, AManyHitPageOfMailStoredNewestFirstIsTheListsPage) {
  manyHitPagesAreTheListsPages(Stored::NewestFirst);
}

TEST_P(Views, AManyHitPageOfMailStoredInAnyOrderIsTheListsPage) { manyHitPagesAreTheListsPages(Stored::Scattered); }

// 80 rows of random words in every column, bodies of any length.
void fillRandomWords(const std::string& path) {
  {
    auto s = mustOpen(path);
    ASSERT_TRUE(s);
    int64_t acct = addAccount(*s);
    int64_t inbox = setFolders(*s, acct, {{"INBOX", "inbox"}})["INBOX"].ID;
    const std::vector<std::string> words = {"informe", "plazo", "de", "entrega", "informes", "nota", "viaje"};
    uint32_t seed = 7;
    auto next = [&] { return seed = seed * 1103515245 + 12345, (seed >> 16) % 32768; };
    auto text = [&](int n) {
      std::string out;
      for (int i = 0; i < n; ++i) out += words[next() % words.size()] + " ";
      return out;
    };
    std::vector<store::Message> batch;
    for (uint32_t i = 1; i <= 80; ++i) {
      auto m = message(acct, inbox, i, "<" + std::to_string(i) + "@x>", text(1 + static_cast<int>(next() % 6)));
      m.From = {text(1), "ana@example.org"};
      batch.push_back(m);
    }
    mustAdd(*s, batch);
    std::vector<store::Body> bodies;
    for (auto& m : batch) {
      store::Body b;
      b.MessageID = m.ID;
      b.Text = text(static_cast<int>(next() % 40));
      bodies.push_back(std::move(b));
    }
    ASSERT_TRUE(s->SaveBodies(bodies));
  }
}

const std::vector<std::string> kOnePhrase = {"\"informe\"", "\"informe\"*", "\"plazo de entrega\"",
                                             "{subject} : \"informe\"*", "{sender} : \"nota\"", "\"de\"",
                                             "\"inf\"*", "{subject body} : \"plazo de\"", "\"nada\""};

// The rank of a one-phrase search is bm25 without the phrase's document
// frequency: for every row the same factor apart, so the same order, with
// the words in any column, repeated, in rows of any length.
TEST(PhraseRank, IsBm25ForOnePhrase) {
  TempDir dir;
  std::string path = dir.file("mail.db");
  fillRandomWords(path);
  auto c = rawConn(path);
  ASSERT_TRUE(c);
  for (std::string match : kOnePhrase) {
    if (match == "\"nada\"") continue;
    auto st = c->query(
        "SELECT rowid, bm25(messages_fts, 10.0, 4.0, 1.0, 1.0, 2.0), phrase_rank(messages_fts, 10.0, 4.0, 1.0, 1.0, "
        "2.0) FROM messages_fts WHERE messages_fts MATCH ?",
        match);
    ASSERT_TRUE(st) << st.error().Text();
    std::vector<std::pair<double, double>> scores;
    auto s = st->each([&](sql::Stmt& row) { scores.emplace_back(row.real(1), row.real(2)); });
    ASSERT_TRUE(s) << s.error().Text();
    ASSERT_GE(scores.size(), 3u) << match;
    double factor = scores[0].first / scores[0].second;
    EXPECT_GT(factor, 0) << match;
    std::set<double> distinct;
    for (auto [bm25, rank] : scores) {
      EXPECT_LT(rank, 0) << match;
      EXPECT_NEAR(bm25 / rank, factor, 1e-9 * factor) << match;
      distinct.insert(rank);
    }
    EXPECT_GT(distinct.size(), 2u) << match;
  }
}

// The rows phrase_rows hands over are the expression's own, in the same
// order, column filters and prefixes included; an expression of more than
// one phrase is refused rather than answered for its first.
TEST(PhraseRows, AreTheRowsOfTheExpression) {
  TempDir dir;
  std::string path = dir.file("mail.db");
  fillRandomWords(path);
  auto c = rawConn(path);
  ASSERT_TRUE(c);
  for (const std::string& match : kOnePhrase) {
    ASSERT_TRUE(onePhrase(match)) << match;
    std::vector<int64_t> want;
    auto st = c->query("SELECT rowid FROM messages_fts WHERE messages_fts MATCH ?", match);
    ASSERT_TRUE(st) << st.error().Text();
    ASSERT_TRUE(st->each([&](sql::Stmt& row) { want.push_back(row.i64(0)); }));
    auto got = matchRows(*c, match);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, want) << match;
    if (match != "\"nada\"") {
      EXPECT_GE(want.size(), 3u) << match;
    }
  }
  for (std::string match : {"\"informe\" AND \"plazo\"", "\"informe\" OR \"nota\""}) {
    EXPECT_FALSE(onePhrase(match));
    std::vector<int64_t> rows;
    auto st = c->prepare(kPhraseRowsSQL);
    ASSERT_TRUE(st) << st.error().Text();
    st->bindPointer(1, &rows, sql::kRowidList);
    st->bind(2, match);
    EXPECT_FALSE(st->run()) << match;
  }
}

TEST(Fragments, Cut) {
  const std::string open = "\x02", close = "\x03";
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    std::string in, want;
  };
  std::string longTail(120, 'x');
  const std::vector<Case> cases = {
      {"sin marca", ""},
      {"corto " + open + "hola" + close + " fin", "corto " + open + "hola" + close + " fin"},
      {"uno dos tres cuatro cinco seis siete " + open + "ocho" + close,
       "…cinco seis siete " + open + "ocho" + close},
      {open + "a" + close + " " + longTail, open + "a" + close + " " + longTail.substr(0, 92) + "…"},
      {open + longTail + close, open + longTail.substr(0, 95) + close + "…"},
      {open + "a" + close + std::string(90, ' ') + "b " + open + "cortado" + close,
       open + "a" + close + " b …"},
      {"  mucho   \n espacio " + open + "x" + close + "  ", "mucho espacio " + open + "x" + close},
      // Counted in characters, not bytes.
      {repeat("cañón ", 5) + open + "x" + close, "…" + repeat("cañón ", 3) + open + "x" + close},
      {open + repeat("é", 120) + close, open + repeat("é", 95) + close + "…"},
      {repeat("ñ", 24) + open + "a" + close, repeat("ñ", 24) + open + "a" + close},
      {repeat("ñ", 25) + open + "a" + close, "…" + repeat("ñ", 24) + open + "a" + close},
      {open + std::string(94, 'x') + close, open + std::string(94, 'x') + close},
      // A broken byte shows as U+FFFD; any Unicode blank is collapsed.
      {"a\xff b " + open + "c" + close, "a\xef\xbf\xbd b " + open + "c" + close},
      {"uno\u00a0\u00a0dos " + open + "x" + close, "uno dos " + open + "x" + close},
  };
  for (const Case& c : cases) EXPECT_EQ(cutFragment(c.in), c.want) << c.in;
}

TEST_P(Views, SidebarCounters) {
  add(inbox, "<u1@x>", "a", day(2026, 3, 1), false);
  add(all, "<u1@x>", "a", day(2026, 3, 1), false);
  add(inbox, "<u2@x>", "b", day(2026, 3, 1), false);
  add(inbox2, "<u3@x>", "c", day(2026, 3, 1), false);
  add(junk, "<j@x>", "d", day(2026, 3, 1), false);
  // The same Message-ID in the other account's inbox, after the junk
  // folder, is one message; a row without one is a message of its own.
  add(inbox2, "<u1@x>", "a", day(2026, 3, 1), false);
  add(junk, "", "g", day(2026, 3, 1), false);
  add(drafts, "<d@x>", "e", day(2026, 3, 1), true);
  auto fl = message(acct, all, ++uid, "<f@x>", "f", day(2026, 3, 1));
  fl.Flagged = true;
  addOne(s(), fl);
  store::Filter f;
  f.Name = "Ana";
  f.Conditions = {{"from", "ANA@"}};
  auto fid = s().SaveFilter(f);
  // All filters are counted in one statement: each keeps its own column
  // and arguments, a filter without a usable condition among them.
  store::Filter none, subject;
  none.Name = "Nada";
  none.Conditions = {{"subject", "  "}};
  subject.Name = "C";
  subject.Conditions = {{"subject", "c"}, {"from", "nadie@"}};
  auto nid = s().SaveFilter(none);
  auto sid = s().SaveFilter(subject);
  ASSERT_TRUE(fid && nid && sid);

  auto c = s().Counts();
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->RoleUnread["inbox"], 3);
  EXPECT_EQ(c->RoleUnread["junk"], 2);
  EXPECT_EQ(c->RoleUnread["drafts"], 1);
  EXPECT_EQ(c->RoleUnread["flagged"], 1);
  EXPECT_EQ(c->AccountUnread[acct], 2);
  EXPECT_EQ(c->AccountUnread[acct2], 2);
  EXPECT_EQ(c->FilterUnread[*fid], 4);
  EXPECT_EQ(c->FilterUnread.count(*nid), 1u);
  EXPECT_EQ(c->FilterUnread[*nid], 0);
  EXPECT_EQ(c->FilterUnread[*sid], 1);
  EXPECT_EQ(c->Outbox, 0);

  // The server holds 10 unread of which 2 are here, not all mail is stored.
  ASSERT_TRUE(s().SetFolderState(inbox, 1, 100, 0, 50));
  ASSERT_TRUE(s().SetFolderUnseen(inbox, 10));
  c = s().Counts();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->RoleUnread["inbox"], 11);
  EXPECT_EQ(c->AccountUnread[acct], 10);
}

// A filter whose stored conditions cannot be read is left out, and the
// other filters and the counters keep working.
TEST_P(Views, DamagedFilterIsSkipped) {
  add(inbox, "<u@x>", "a", day(2026, 3, 1), false);
  store::Filter good;
  good.Name = "Bueno";
  good.Conditions = {{"subject", "a"}};
  auto gid = s().SaveFilter(good);
  auto bid = s().SaveFilter(store::Filter{0, "Roto", {}, false, 0});
  ASSERT_TRUE(gid && bid);
  if (GetParam() == "memory") return;  // the damage is written from outside
  auto raw = rawConn(path_);
  ASSERT_TRUE(raw->exec("UPDATE filters SET conditions = '{no json' WHERE id = ?", *bid));
  auto list = s().Filters();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].Name, "Bueno");
  EXPECT_FALSE(s().Filter(*bid));
  auto c = s().Counts();
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->FilterUnread[*gid], 1);
}

TEST_P(Views, ContactsAndSuggestions) {
  ASSERT_TRUE(s().SaveContact({"maria.lopez@empresa.es", "María López", 0, {}}));
  ASSERT_TRUE(s().SaveContact({"juan@otra.org", "Juan Pérez", 0, {}}));
  ASSERT_TRUE(s().SaveContact({"a_b@x.org", "Con Raya", 0, {}}));
  ASSERT_TRUE(s().SaveContact({"MARIA.LOPEZ@empresa.es", "María L.", 0, {}}));
  auto names = [](const base::Result<std::vector<store::Contact>>& r) {
    std::set<std::string> out;
    if (r) {
      for (auto& c : *r) out.insert(c.Email);
    }
    return out;
  };
  using S = std::set<std::string>;
  EXPECT_EQ(names(s().Contacts("", 10)).size(), 3u);
  EXPECT_EQ(names(s().Contacts(" ", 10)), (S{"maria.lopez@empresa.es", "juan@otra.org", "a_b@x.org"}));
  EXPECT_EQ(s().Contacts("maria", 10)->at(0).Name, "María L.");
  EXPECT_EQ(names(s().SuggestSenders("lopez", 6)), S{"maria.lopez@empresa.es"});
  EXPECT_EQ(names(s().SuggestSenders("empresa", 6)), S{"maria.lopez@empresa.es"});
  EXPECT_EQ(names(s().SuggestSenders(" pérez ", 6)), S{"juan@otra.org"});
  EXPECT_EQ(names(s().SuggestSenders("uan", 6)), S{});
  EXPECT_EQ(names(s().SuggestSenders("a_", 6)), S{"a_b@x.org"});
  EXPECT_EQ(names(s().SuggestSenders("a%", 6)), S{});
  EXPECT_EQ(names(s().SuggestSenders("  ", 6)), S{});
  ASSERT_TRUE(s().DeleteContact("JUAN@OTRA.ORG"));
  ASSERT_TRUE(s().DeleteContact("nadie@x.org"));
  EXPECT_EQ(names(s().Contacts("", 10)).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Views, ::testing::ValuesIn(kinds()));

}  // namespace
}  // namespace ostrel::store::testing
