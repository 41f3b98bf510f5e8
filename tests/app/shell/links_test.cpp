// "mailto:" links and thread links over the application.
#include "app/composer/composer.h"
#include "app/shell/links.h"

#include "app/app_fixture.h"

namespace ostrel::app {
namespace {

using testing::Fixture;
using Strings = std::vector<std::string>;

TEST(ParseMailto, ReadsAddressesAndHeaderFieldsAsWritten) {
  struct Case {
    const char* link;
    MailtoFields want;
  };
  const Case cases[] = {
      {"mailto:ana@example.org", {{"ana@example.org"}, {}, {}, "", ""}},
      {"  MAILTO:ana@example.org \t", {{"ana@example.org"}, {}, {}, "", ""}},
      {"MailTo:ana@example.org?SUBJECT=Hola", {{"ana@example.org"}, {}, {}, "Hola", ""}},
      {"ana@example.org", {{"ana@example.org"}, {}, {}, "", ""}},
      {"mailto:ana@example.org, luis@example.org?cc=eva@example.org&subject=Hola+mundo",
       {{"ana@example.org", "luis@example.org"}, {"eva@example.org"}, {}, "Hola+mundo", ""}},
      // Header addresses come after the link's own, in order.
      {"mailto:ana@example.org?to=luis@example.org&to=eva@example.org,%20pia@example.org",
       {{"ana@example.org", "luis@example.org", "eva@example.org", "pia@example.org"}, {}, {}, "", ""}},
      {"mailto:?bcc=ana@example.org&bcc=&cc=,", {{}, {}, {"ana@example.org"}, "", ""}},
      {"mailto:?body=uno%0D%0Ados%0Atres", {{}, {}, {}, "", "uno\ndos\ntres"}},
      // Decoded once: an escaped percent stays a percent.
      {"mailto:?cc=ana%2540example.org", {{}, {"ana%40example.org"}, {}, "", ""}},
      {"mailto:ana%40example.org%2C%20luis@example.org", {{"ana@example.org", "luis@example.org"}, {}, {}, "", ""}},
      {"mailto:a+b@example.org?subject=1%2B1", {{"a+b@example.org"}, {}, {}, "1+1", ""}},
      // A malformed escape keeps the address text; a malformed field is skipped.
      {"mailto:ana%zz@example.org?subject=%zz&body=ok%2", {{"ana%zz@example.org"}, {}, {}, "", ""}},
      {"mailto:ana@example.org?subject=uno;dos&body=tres", {{"ana@example.org"}, {}, {}, "", "tres"}},
      {"mailto:?subject=primero&subject=segundo&body=a&body=b", {{}, {}, {}, "segundo", "b"}},
      {"mailto:?subject&in-reply-to=%3Cx@y%3E&=z&&body=%C3%B1", {{}, {}, {}, "", "ñ"}},
      {"mailto:", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    MailtoFields got = parseMailto(c.link);
    EXPECT_EQ(got.To, c.want.To) << c.link;
    EXPECT_EQ(got.Cc, c.want.Cc) << c.link;
    EXPECT_EQ(got.Bcc, c.want.Bcc) << c.link;
    EXPECT_EQ(got.Subject, c.want.Subject) << c.link;
    EXPECT_EQ(got.Body, c.want.Body) << c.link;
  }
}

TEST(OpenMailto, LinksBeforeTheFirstSidebarDataOpenAfterItInOrder) {
  Fixture f;
  App& a = f.make();
  // A UI context without the main window, whose sidebar would load by itself.
  f.h.Mount([&] { a.core()->attach(ui::PostTo(ui::CurrentScope())); });
  a.OpenMailto("mailto:uno@example.org");
  a.OpenMailto("mailto:dos@example.org");
  f.h.Flush();
  EXPECT_TRUE(f.composed.empty());
  EXPECT_EQ(a.links->pendingMailto, (Strings{"mailto:uno@example.org", "mailto:dos@example.org"}));

  a.events->applySidebar(data::Sidebar{});
  EXPECT_EQ(f.composed, (Strings{"mailto:uno@example.org", "mailto:dos@example.org"}));
  EXPECT_TRUE(a.links->pendingMailto.empty());
  // A second sidebar load opens nothing again; a later link opens at once.
  a.events->applySidebar(data::Sidebar{});
  a.OpenMailto("mailto:tres@example.org");
  f.h.Flush();
  EXPECT_EQ(f.composed, (Strings{"mailto:uno@example.org", "mailto:dos@example.org", "mailto:tres@example.org"}));
  f.h.Mount([] {});
}

}  // namespace
}  // namespace ostrel::app

namespace ostrel::app {
namespace {

// The demo account synced, the main view mounted short enough for the
// inbox list to scroll.
struct Synced {
  Fixture f;
  App* a = nullptr;
  int64_t account = 0;

  Synced() {
    a = &f.make();
    auto acc = addDemoAccount(*a, *f.srv);
    EXPECT_TRUE(acc) << acc.error().Text();
    if (acc) account = acc->ID;
    f.h.Mount([this] { ui::WithNotices([this] { a->View(); }); }, QSize(1100, 360));
    EXPECT_TRUE(a->Start());
    EXPECT_TRUE(f.until([this] {
      f.advance(150ms);
      PagePtr p = a->mailList->list.page.Peek();
      return p && p->mailbox->Threads.size() >= 7 && !a->folders.Peek().empty();
    }));
  }
  // The view goes before the application it reads.
  ~Synced() { f.h.Mount([] {}); }
  int64_t folderOf(std::string_view role) {
    for (const auto& [acc, list] : a->folders.Peek())
      for (const auto& fo : list)
        if (fo.Role == role) return fo.ID;
    return 0;
  }
  // The conversation whose latest message in the folder has this subject.
  int64_t thread(std::string_view role, std::string_view subject) {
    store::View v;
    v.Kind = std::string(store::ViewFolder);
    v.FolderID = folderOf(role);
    auto ts = a->Store()->Threads(base::Context::Background(), v, 50);
    EXPECT_TRUE(ts);
    if (ts)
      for (const auto& t : *ts)
        if (t.Latest.Subject == subject) return t.Latest.ThreadID;
    ADD_FAILURE() << "no conversation " << subject;
    return 0;
  }
  void open(store::View v, std::string query = "") {
    v.Query = query;
    a->mailList->search.query.Set(query);
    a->mailList->setView(std::move(v));
    EXPECT_TRUE(f.until([&] {
      PagePtr p = a->mailList->list.page.Peek();
      return p && p->key == a->mailList->currentMailbox();
    }));
  }
  std::set<RowKey> selection() { return a->mailList->list.selection.Items(); }
};

TEST(ShowThread, InTheListItIsSelectedAndCentredWithTheViewKept) {
  Synced s;
  App& a = *s.a;
  const store::View before = a.view.Peek();
  const auto& rows = a.mailList->list.rows.Peek();
  // A conversation below the first screen.
  RowKey key;
  for (size_t i = rows.size() / 2; i < rows.size() && key.thread == 0; ++i)
    if (rows[i].Header.empty()) key = rows[i].Key;
  ASSERT_NE(key.thread, 0);
  a.section.Set(Section::Contacts);
  s.f.h.Flush();
  a.links->showThread(key.thread);
  s.f.h.Flush();

  EXPECT_EQ(a.section.Peek(), Section::Mail);
  EXPECT_EQ(a.view.Peek(), before);
  EXPECT_EQ(s.selection(), std::set<RowKey>{key});
  EXPECT_EQ(a.mailList->list.lead.Peek(), key);
  EXPECT_EQ(a.column->shows(), (std::pair<int64_t, int64_t>{key.thread, 0}));
  EXPECT_EQ(a.mailList->list.locate, 0);
  // One read of the weak pointer, so the compiler sees it checked.
  ThreadList::Element* list = a.mailList->list.list.data();
  ASSERT_NE(list, nullptr);
  const int y = list->ScrollY();
  EXPECT_GT(y, 0);
  // Centring again moves nothing: it is centred already.
  a.mailList->list.list->ScrollTo(key, ui::ScrollAlign::Center);
  s.f.h.Flush();
  EXPECT_EQ(a.mailList->list.list->ScrollY(), y);
}

TEST(ShowThread, OutsideTheListItSwitchesToTheInboxElseTheLastMessagesFolder) {
  Synced s;
  App& a = *s.a;
  const int64_t lunch = s.thread("sent", "Re: Lunch this weekend?");  // also in the inbox
  const int64_t notes = s.thread("archive", "Old onboarding notes");  // only archived
  const int64_t archive = s.folderOf("archive");
  store::View junk;
  junk.Kind = std::string(store::ViewFolder);
  junk.FolderID = s.folderOf("junk");
  s.open(junk, "lunch");
  ASSERT_EQ(a.mailList->list.rowOfKey(threadKey(lunch)), -1);

  a.links->showThread(lunch);
  // Selected at once; the view follows once the conversation is known.
  EXPECT_EQ(s.selection(), std::set<RowKey>{threadKey(lunch)});
  ASSERT_TRUE(s.f.until([&] { return a.view.Peek().Kind == store::ViewRole; }));
  EXPECT_EQ(a.view.Peek().Role, store::RoleInbox);
  EXPECT_EQ(a.view.Peek().Query, "");
  EXPECT_EQ(a.mailList->search.query.Peek(), "");
  EXPECT_EQ(s.selection(), std::set<RowKey>{threadKey(lunch)});
  // The row is revealed once the inbox page is committed.
  ASSERT_TRUE(s.f.until([&] { return a.mailList->list.lead.Peek() == threadKey(lunch); }));
  EXPECT_GE(a.mailList->list.rowOfKey(threadKey(lunch)), 0);

  a.links->showThread(notes);
  ASSERT_TRUE(s.f.until([&] { return a.view.Peek().Kind == store::ViewFolder; }));
  EXPECT_EQ(a.view.Peek().FolderID, archive);
  EXPECT_EQ(a.view.Peek().AccountID, 0);
  ASSERT_TRUE(s.f.until([&] { return a.mailList->list.lead.Peek() == threadKey(notes); }));
  EXPECT_EQ(s.selection(), std::set<RowKey>{threadKey(notes)});
}

TEST(ShowThread, MovingOnBeforeTheAnswerOrAFailedLookupLeavesTheView) {
  Synced s;
  App& a = *s.a;
  const int64_t notes = s.thread("archive", "Old onboarding notes");
  const store::View inbox = a.view.Peek();

  a.mailQueries.conversation->InvalidateAll();
  a.links->showThread(notes);
  a.mailList->list.selection.Clear();  // the user picked something else meanwhile
  ASSERT_TRUE(s.f.until([&] { return a.mailList->list.locate == 0; }));
  s.f.h.Flush();
  EXPECT_EQ(a.view.Peek(), inbox);

  // A newer link replaces the lookup under way; an unknown conversation
  // has no messages and changes nothing.
  a.mailQueries.conversation->InvalidateAll();
  a.links->showThread(notes);
  a.links->showThread(987654);
  ASSERT_TRUE(s.f.until([&] { return a.mailList->list.locate == 0; }));
  s.f.h.Flush();
  EXPECT_EQ(a.view.Peek(), inbox);
  EXPECT_EQ(s.selection(), std::set<RowKey>{threadKey(987654)});
}

}  // namespace
}  // namespace ostrel::app

namespace ostrel::app {
namespace {

TEST(ComposeTo, FillsANewComposerFromTheLink) {
  Fixture f;
  App& a = f.make();
  auto acc = addDemoAccount(a, *f.srv);
  ASSERT_TRUE(acc);
  a.accounts.Set({*acc});
  f.h.Mount([&] { a.core()->attach(ui::PostTo(ui::CurrentScope())); });

  a.links->composeTo("mailto:ana@example.org, luis@example.org?cc=eva@example.org&subject=Hola+mundo&body=uno%0D%0Ados");
  a.links->composeTo("mailto:?subject=%zz;");  // nothing usable
  f.h.Flush();
  ASSERT_EQ(a.composers->open.size(), 2u);
  Composer& c = *a.composers->open[0];
  EXPECT_EQ(c.kind, ComposeKind::New);
  EXPECT_EQ(c.to().Peek(), (Strings{"ana@example.org", "luis@example.org"}));
  EXPECT_EQ(c.cc().Peek(), Strings{"eva@example.org"});
  EXPECT_TRUE(c.bcc().Peek().empty());
  EXPECT_TRUE(c.showCc.Peek());
  EXPECT_EQ(c.subject.Peek(), "Hola+mundo");
  ASSERT_TRUE(c.doc);
  EXPECT_EQ(c.doc->Text(), "uno\ndos");
  EXPECT_EQ(c.doc->GetSelection().caret, c.doc->Length());

  Composer& empty = *a.composers->open[1];
  EXPECT_TRUE(empty.to().Peek().empty());
  EXPECT_FALSE(empty.showCc.Peek());
  EXPECT_EQ(empty.subject.Peek(), "");
  a.composers->closeAll();
  f.h.Mount([] {});
}

}  // namespace
}  // namespace ostrel::app
