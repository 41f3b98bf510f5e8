// The thread list's rows, hidden removals, kept excerpts, and the
// application's view switching, list key and titles, without a window.
#include <gtest/gtest.h>

#include "app/app_fixture.h"

namespace ostrel::app::testing {
namespace {

store::ThreadSummary thread(int64_t id) {
  store::ThreadSummary s;
  s.Latest.ID = id * 10;
  s.Latest.ThreadID = id;
  s.Latest.AccountID = 1;
  s.Latest.FolderID = 2;
  s.Latest.UID = static_cast<uint32_t>(id);
  s.Latest.UIDValidity = 1;
  s.Count = 1;
  return s;
}

// A page of the threads with their group labels, the best results first.
PagePtr page(const std::vector<std::pair<int64_t, std::string>>& threads, std::vector<int64_t> top = {},
             int64_t total = -1, std::string query = "") {
  auto m = std::make_shared<data::Mailbox>();
  for (const auto& [id, group] : threads) {
    m->Threads.push_back(thread(id));
    model::ListThread card;
    card.ID = id;
    card.Group = group;
    card.Message.Name = "N" + std::to_string(id);
    card.Message.Subject = "S" + std::to_string(id);
    m->Rows[id] = card;
  }
  m->Top = std::move(top);
  m->Paged = static_cast<int>(threads.size());
  m->Total = total < 0 ? static_cast<int64_t>(threads.size()) : total;
  m->TextSearch = !query.empty();
  data::MailboxKey k;
  k.View.Query = query;
  return std::make_shared<const MailboxPage>(MailboxPage{k, m});
}

// The rows as short texts: "#label(count)" headers, "t<id>" threads,
// "m<id>" message rows.
std::vector<std::string> shape(const std::vector<ListRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) {
    if (!r.Header.empty())
      out.push_back("#" + r.Header + "(" + std::to_string(r.Count) + ")" + (r.Folded ? "-" : ""));
    else if (r.Key.msg)
      out.push_back("m" + std::to_string(r.Key.msg));
    else
      out.push_back("t" + std::to_string(r.Key.thread) + (r.Open ? "+" : ""));
  }
  return out;
}

using Shape = std::vector<std::string>;

TEST(ThreadRows, BestResultsOnceThenDateGroupsInPageOrder) {
  ThreadList l;
  EXPECT_TRUE(l.rows.Peek().empty());
  EXPECT_EQ(l.total.Peek(), 0);

  // 5 and 2 are ranked best; 9 is not on the page and is skipped.
  l.page.Set(page({{1, "Hoy"}, {2, "Hoy"}, {3, "Ayer"}, {4, "Hoy"}, {5, "Ayer"}}, {5, 9, 2}, -1, "x"));
  EXPECT_EQ(shape(l.rows.Peek()),
            (Shape{"#Mejores resultados(2)", "t5", "t2", "#Hoy(1)", "t1", "#Ayer(1)", "t3", "#Hoy(1)", "t4"}));
  EXPECT_EQ(l.rowOfKey(threadKey(3)), 6);
  EXPECT_EQ(l.rowOfKey(threadKey(9)), -1);

  // Folding keeps the header and its count, and hides only that group.
  l.folded.Add("Mejores resultados");
  l.folded.Add("Hoy");
  EXPECT_EQ(shape(l.rows.Peek()),
            (Shape{"#Mejores resultados(2)-", "#Hoy(1)-", "#Ayer(1)", "t3", "#Hoy(1)-"}));
  l.folded.Clear();

  // An expanded conversation gets its message rows, newest first, once they came.
  l.open.Add(3);
  EXPECT_EQ(shape(l.rows.Peek())[6], "t3+");
  EXPECT_EQ(shape(l.rows.Peek())[7], "#Hoy(1)");
  ListSubthread sub;
  sub.messages.resize(2);
  sub.messages[0].ID = 32;
  sub.messages[1].ID = 31;
  sub.cards[32].Preview = "último";
  l.subs.Set({{3, sub}});
  Shape rows = shape(l.rows.Peek());
  EXPECT_EQ(Shape(rows.begin() + 6, rows.begin() + 9), (Shape{"t3+", "m32", "m31"}));
  EXPECT_EQ(l.rows.Peek()[7].Msg->Preview, "último");
  EXPECT_EQ(*l.rows.Peek()[8].Msg, model::ListMessage{});  // no card: an empty one
  ASSERT_NE(l.subMessage(3, 31), nullptr);
  EXPECT_EQ(l.subMessage(3, 33), nullptr);
  EXPECT_EQ(l.subMessage(4, 31), nullptr);
}

TEST(ThreadRows, NoBestResultsGroupWithoutTopOnThePage) {
  ThreadList l;
  l.page.Set(page({{1, "Hoy"}, {2, "Hoy"}}, {7, 8}));
  EXPECT_EQ(shape(l.rows.Peek()), (Shape{"#Hoy(2)", "t1", "t2"}));
}

TEST(ThreadRows, AnEmptyGroupLabelFallsBackToTheDate) {
  ThreadList l;
  base::Time now = base::Time::Date(2026, 3, 12, 12, 0, 0, 0, nullptr);
  l.now = [now] { return now; };
  PagePtr p = page({{1, ""}});
  const_cast<data::Mailbox&>(*p->mailbox).Threads[0].Latest.Date = now.AddDate(0, 0, -1);
  l.page.Set(p);
  EXPECT_EQ(shape(l.rows.Peek()), (Shape{"#Ayer(1)", "t1"}));
}

TEST(ThreadRows, PendingRemovalsHideAtOnceUntilTheNextPage) {
  ThreadList l;
  l.page.Set(page({{1, "Hoy"}, {2, "Hoy"}, {3, "Hoy"}}, {}, 40));
  EXPECT_EQ(l.total.Peek(), 40);
  l.markDeleting({2}, +1);
  EXPECT_EQ(shape(l.rows.Peek()), (Shape{"#Hoy(2)", "t1", "t3"}));
  EXPECT_EQ(l.total.Peek(), 39);
  // Done, but still hidden: only a later page shows it again.
  l.markDeleting({2}, -1);
  EXPECT_EQ(l.deleting.Peek().at(2), 0);
  EXPECT_EQ(l.threads.Peek().size(), 2u);
}

TEST(ThreadRows, RowsShowThePageOwnRecordsAndAnEqualReloadKeepsThem) {
  ThreadList l;
  PagePtr first = page({{1, "Hoy"}, {2, "Hoy"}});
  l.page.Set(first);
  const std::vector<ListRow>* shown = &l.rows.Peek();
  ASSERT_EQ(shape(*shown), (Shape{"#Hoy(2)", "t1", "t2"}));
  // Held once: the rows point at the page's records rather than copies.
  EXPECT_EQ(&*(*shown)[1].Card, &*first->mailbox->Rows.at(1));
  EXPECT_EQ(&*(*shown)[2].Card, &*first->mailbox->Rows.at(2));
  // Another page with equal records, each made anew: the rows stay as they were.
  l.page.Set(page({{1, "Hoy"}, {2, "Hoy"}}));
  EXPECT_EQ(&l.rows.Peek(), shown);
  // A changed record shows.
  PagePtr changed = page({{1, "Hoy"}, {2, "Hoy"}});
  model::ListThread two = *changed->mailbox->Rows.at(2);
  two.Message.Subject = "Otro asunto";
  const_cast<data::Mailbox&>(*changed->mailbox).Rows[2] = two;
  l.page.Set(changed);
  EXPECT_EQ(l.rows.Peek()[2].Card->Message.Subject, "Otro asunto");
  EXPECT_EQ(l.rows.Peek()[1].Card->Message.Subject, "S1");
}

TEST(ThreadRows, RowLabels) {
  ListRow header;
  header.Header = "Hoy";
  ListRow t;
  t.Card = model::ListThread{.Message = {.Name = "Ana", .Subject = "Cena"}};
  ListRow m;
  m.Key.msg = 3;
  m.Msg = model::ListMessage{.Name = "Luis", .Preview = "Vale"};
  EXPECT_EQ(listRowLabel(header), "Hoy");
  EXPECT_EQ(listRowLabel(t), "Ana, Cena");
  EXPECT_EQ(listRowLabel(m), "Luis, Vale");
}

TEST(ThreadRows, ExcerptsKeptOnlyForTheSameStoredCopy) {
  ThreadList l;
  l.page.Set(page({{1, "Hoy"}, {2, "Hoy"}, {3, "Hoy"}, {4, "Hoy"}}, {}, -1, "x"));
  model::Match hit{"a\x02" "b\x03", {{"a", false}, {"b", true}}};
  l.matches.Set({{10, hit}, {20, hit}, {30, hit}, {40, model::Match{}}});
  std::vector<store::ThreadSummary> next = {thread(1), thread(2), thread(3), thread(4), thread(5)};
  next[1].Latest.UID = 99;          // moved: another copy
  next[2].Latest.ID = 31;           // a newer latest message
  auto kept = l.retainMatches(next);
  ASSERT_EQ(kept.size(), 1u);       // 40 had no text: asked again
  EXPECT_EQ(kept.at(10), hit);
}

TEST(QuickFilters, TermsJoinEveryAlternative) {
  struct Case {
    std::string text;
    std::array<bool, 4> filters;
    std::string want;
  } cases[] = {
      {"  hola  ", {}, "hola"},
      {"", {true, false, false, false}, "is:unread"},
      {"a | b ", {false, true, true, false}, "a is:starred has:attachment | b is:starred has:attachment"},
      {"ana", {false, false, false, true}, "ana to:me"},
  };
  for (const auto& c : cases) EXPECT_EQ(filteredQuery(c.text, c.filters), c.want) << c.text;
}

store::View role(std::string r, int64_t account = 0, bool unread = false) {
  store::View v;
  v.Kind = std::string(store::ViewRole);
  v.Role = std::move(r);
  v.AccountID = account;
  v.Unread = unread;
  return v;
}

store::View kind(std::string_view k, int64_t id) {
  store::View v;
  v.Kind = std::string(k);
  if (k == store::ViewFolder) v.FolderID = id;
  if (k == store::ViewFilter) v.FilterID = id;
  if (k == store::ViewTag) v.TagID = id;
  return v;
}

TEST(ViewTitle, FirstRuleThatApplies) {
  Fixture f;
  App& a = f.make();
  store::Account acc;
  acc.ID = 4;
  acc.Email = "ana@example.com";
  a.accounts.Set({acc});
  store::Folder junk, plain, sent;
  junk.ID = 11, junk.Role = "junk", junk.Name = "Spam";
  plain.ID = 12, plain.Name = "Facturas";
  sent.ID = 13, sent.Role = "important", sent.Name = "Importante";
  a.folders.Set({{4, {junk, plain, sent}}});
  store::Filter filter;
  filter.ID = 5, filter.Name = "Jefes";
  a.filters.Set({filter});
  store::Tag tag;
  tag.ID = 6, tag.Name = "Viajes";
  a.tags.Set({tag});

  struct Case {
    store::View view;
    int scope;
    std::string want;
  } cases[] = {
      {role("inbox"), 0, "Todas las bandejas de entrada"},
      {role("inbox", 0, true), 0, "No leídos"},
      {role("inbox", 4), 0, "ana@example.com"},
      {role("inbox", 99), 0, "Todas las bandejas de entrada"},
      {role("sent"), 0, "Enviados"},
      {role("flagged"), 0, "Destacados"},
      {kind(store::ViewFolder, 11), 0, "Correo no deseado"},
      {kind(store::ViewFolder, 12), 0, "Facturas"},
      {kind(store::ViewFolder, 13), 0, "Importante"},
      {kind(store::ViewFolder, 77), 0, "Correo"},
      {kind(store::ViewFilter, 5), 0, "Jefes"},
      {kind(store::ViewFilter, 8), 0, "Correo"},
      {kind(store::ViewTag, 6), 0, "Viajes"},
      {kind("all", 0), 0, "Correo"},
  };
  for (const auto& c : cases) {
    a.view.Set(c.view);
    a.mailList->search.scope.Set(c.scope);
    EXPECT_EQ(a.mailList->viewTitle(), c.want) << c.view.Kind << " " << c.view.Role << " " << c.view.FolderID;
  }
  // A search of all mail names itself; in this folder, the folder does.
  store::View searched = kind(store::ViewFolder, 12);
  searched.Query = "factura";
  a.view.Set(searched);
  a.mailList->search.scope.Set(1);
  EXPECT_EQ(a.mailList->viewTitle(), "Resultados en todo el correo");
  a.mailList->search.scope.Set(0);
  EXPECT_EQ(a.mailList->viewTitle(), "Facturas");
}

TEST(SetView, KeepsTheSearchInThisFolderAndDropsOneOfAllMail) {
  Fixture f;
  App& a = f.make();
  store::View folder = kind(store::ViewFolder, 12);
  folder.Query = "ignored";  // a row's own query is never used

  struct Case {
    int scope;
    std::string wantQuery, wantField;
  } cases[] = {{0, "ana", "ana"}, {1, "", ""}};
  for (const auto& c : cases) {
    store::View start = role("inbox");
    start.Query = "ana";
    a.view.Set(start);
    a.mailList->search.query.Set("ana");
    a.mailList->search.scope.Set(c.scope);
    a.mailList->list.selection.Add(threadKey(3));
    a.mailList->list.lead.Set(threadKey(3));
    a.mailList->list.limit.Set(3000);

    a.mailList->setView(folder);
    EXPECT_EQ(a.view.Peek().Query, c.wantQuery) << c.scope;
    EXPECT_EQ(a.view.Peek().FolderID, 12);
    EXPECT_EQ(a.mailList->search.query.Peek(), c.wantField) << c.scope;
    EXPECT_EQ(a.mailList->list.selection.Size(), 0u);
    EXPECT_EQ(a.mailList->list.lead.Peek(), RowKey{});
    EXPECT_EQ(a.mailList->list.limit.Peek(), 1000);
  }
}

TEST(CurrentMailbox, AllMailWhileSearchingItAndRecipientsInSent) {
  Fixture f;
  App& a = f.make();
  store::View sent = role("sent", 4);
  sent.Query = "ana";
  a.view.Set(sent);
  a.mailList->search.filters.Set({true, false, false, false});
  a.mailList->list.limit.Set(2000);

  data::MailboxKey k = a.mailList->currentMailbox();
  EXPECT_EQ(k.View, ([] {
              store::View v = role("sent", 4);
              v.Query = "ana is:unread";
              return v;
            }()));
  EXPECT_EQ(k.Limit, 2000);
  EXPECT_EQ(k.TopMin, 6);
  EXPECT_TRUE(k.ShowRecipients);

  a.mailList->search.scope.Set(1);
  k = a.mailList->currentMailbox();
  store::View all;
  all.Kind = "all";
  all.Query = "ana is:unread";
  EXPECT_EQ(k.View, all);
  EXPECT_TRUE(k.ShowRecipients);  // from the view, before the search widened it

  // Without a query the scope changes nothing.
  a.view.Set(role("inbox"));
  a.mailList->search.filters.Set({});
  k = a.mailList->currentMailbox();
  EXPECT_EQ(k.View, role("inbox"));
  EXPECT_FALSE(k.ShowRecipients);
}

TEST(SyncState, SyncingAndTheLastFailingAccount) {
  Fixture f;
  App& a = f.make();
  store::Account one, two, three;
  one.ID = 1, one.Email = "uno@example.com";
  two.ID = 2, two.Email = "dos@example.com";
  three.ID = 3, three.Email = "tres@example.com";
  a.accounts.Set({one, two, three});
  auto st = [](int64_t id, std::string state, std::string err = "") {
    engine::Status s;
    s.AccountID = id;
    s.State = std::move(state);
    s.Error = std::move(err);
    return s;
  };
  struct Case {
    std::map<int64_t, engine::Status> status;
    render::SyncState want;
  } cases[] = {
      {{}, {false, ""}},
      {{{1, st(1, "idle")}}, {false, ""}},
      {{{2, st(2, "connecting")}}, {true, ""}},
      {{{1, st(1, "syncing")}, {3, st(3, "idle")}}, {true, ""}},
      {{{1, st(1, "error", "sin red")}, {2, st(2, "sign-in", "contraseña")}, {3, st(3, "syncing")}},
       {true, "dos@example.com: contraseña"}},
      {{{1, st(1, "sign-in", "x")}}, {false, "uno@example.com: x"}},
      // A status of an account no longer listed counts for nothing.
      {{{9, st(9, "error", "y")}}, {false, ""}},
  };
  for (const auto& c : cases) {
    a.status.Set(c.status);
    EXPECT_EQ(a.mainWindow->syncState(), c.want) << c.want.Failing;
  }
}

TEST(SelectionText, CountsAndSuffixes) {
  struct Case {
    int threads, messages;
    std::string want;
  } cases[] = {
      {0, 0, "0 conversaciones"},
      {1, 0, "1 conversación"},
      {3, 0, "3 conversaciones"},
      {2, 1, "2 conversaciones y 1 mensaje"},
      {1, 2, "1 conversación y 2 mensajes"},
      {0, 1, "1 mensaje"},
      {0, 4, "4 mensajes"},
  };
  for (const auto& c : cases) EXPECT_EQ(selectionText(c.threads, c.messages), c.want);
}

TEST(SameAccount, OneAccountAndTheFoldersOwn) {
  EXPECT_TRUE(sameAccount({}));
  EXPECT_TRUE(sameAccount({3, 3, 3}));
  EXPECT_FALSE(sameAccount({3, 4}));
  EXPECT_TRUE(sameAccount({}, 5));
  EXPECT_TRUE(sameAccount({5, 5}, 5));
  EXPECT_FALSE(sameAccount({5, 5}, 6));
  EXPECT_FALSE(sameAccount({6, 5}, 6));
}

TEST(Selection, SummaryOfThreadsAndMessageRows) {
  Fixture f;
  App& a = f.make();
  PagePtr p = page({{1, "Hoy"}, {2, "Hoy"}, {3, "Hoy"}});
  auto& threads = const_cast<data::Mailbox&>(*p->mailbox).Threads;
  threads[0].Unread = 1;
  threads[1].Flagged = true;
  threads[2].Flagged = true;
  threads[2].Latest.FolderID = 9;
  a.mailList->list.page.Set(p);

  a.mailList->list.selection.Assign({threadKey(2), threadKey(3)});
  SelectionState s = a.mailList->selection();
  EXPECT_EQ(s.label, "2 conversaciones");
  EXPECT_FALSE(s.unread);
  EXPECT_FALSE(s.unstarred);
  EXPECT_TRUE(s.sameAccount);
  EXPECT_EQ(s.accountID, 1);
  EXPECT_EQ(s.folderID, 0);  // two folders

  a.mailList->list.selection.Assign({threadKey(1), threadKey(2)});
  s = a.mailList->selection();
  EXPECT_TRUE(s.unread);
  EXPECT_TRUE(s.unstarred);
  EXPECT_EQ(s.folderID, 2);

  threads[2].Latest.AccountID = 7;
  a.mailList->list.page.Set(std::make_shared<const MailboxPage>(*p));
  a.mailList->list.selection.Assign({threadKey(2), threadKey(3)});
  EXPECT_FALSE(a.mailList->selection().sameAccount);
  EXPECT_EQ(a.mailList->selection().accountID, 7);  // the last in list order

  // A message row counts as a message, and only for the flags.
  a.mailList->list.open.Add(1);
  ListSubthread sub;
  sub.messages.resize(1);
  sub.messages[0].ID = 15;
  sub.messages[0].ThreadID = 1;
  sub.cards[15].Unread = true;
  a.mailList->list.subs.Set({{1, sub}});
  a.mailList->list.selection.Assign({threadKey(2), RowKey{"", 1, 15}});
  s = a.mailList->selection();
  EXPECT_EQ(s.label, "1 conversación y 1 mensaje");
  EXPECT_TRUE(s.messages);
  EXPECT_TRUE(s.unread);
  EXPECT_TRUE(s.sameAccount);
}

TEST(SelectedTarget, WhatTheSelectionDesignates) {
  Fixture f;
  App& a = f.make();
  a.mailList->list.page.Set(page({{1, "Hoy"}, {2, "Hoy"}}));
  ListSubthread sub;
  sub.messages.resize(1);
  sub.messages[0].ID = 15;
  sub.messages[0].ThreadID = 1;
  a.mailList->list.subs.Set({{1, sub}});
  struct Case {
    std::set<RowKey> sel;
    SelectedTarget want;
  } cases[] = {
      {{}, {0, 0, true}},
      {{threadKey(2)}, {2, 0, true}},
      {{RowKey{"", 1, 15}}, {1, 15, true}},
      {{RowKey{"", 1, 16}}, {0, 0, false}},  // no longer loaded
      {{RowKey{"Hoy", 0, 0}}, {0, 0, false}},
      {{threadKey(1), threadKey(2)}, {0, 0, false}},
  };
  for (const auto& c : cases) {
    a.mailList->list.selection.Assign(c.sel);
    EXPECT_EQ(a.mailList->selectedTarget(), c.want) << c.sel.size();
  }
  a.mailList->list.selection.Assign({threadKey(2), RowKey{"", 1, 15}, RowKey{"Hoy", 0, 0}});
  EXPECT_EQ(a.mailList->selectedThreads(), std::vector<int64_t>{2});
}

}  // namespace
}  // namespace ostrel::app::testing
