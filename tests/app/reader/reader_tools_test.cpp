// The reader's toolbar and menus over the demo account: what the toolbar
// acts on, the tag menu, and the card menu's commands.
#include <gtest/gtest.h>

#include "app/composer/composer.h"
#include "app/mail_fixture_reader.h"
#include "app/reader/bodies.h"
#include "app/reader/reader_tools.h"
#include "store/store.h"

namespace ostrel::app {
namespace {

using testing::ReaderMail;

TEST(ReaderTools, TagMenuTicksCarriedTagsAndProposesTheNextColour) {
  ReaderMail r({});
  App& a = *r.app;
  store::Message m = r.message("Lunch this weekend?");
  ASSERT_NE(m.ThreadID, 0);
  std::vector<store::Tag> tags;
  for (int i = 0; i < 9; ++i) {
    store::Tag t;
    t.ID = i + 1;
    t.Name = "Etiqueta " + std::to_string(i + 1);
    tags.push_back(t);
  }
  a.tags.Set(tags);
  ui::Menu menu;
  a.tools->threadTagMenu(menu, {m.ThreadID}, {tags[2]});
  ASSERT_EQ(menu.Items().size(), 11u);  // nine tags, a separator, the new tag
  EXPECT_TRUE(menu.Find("Etiqueta 3")->checked);
  EXPECT_FALSE(menu.Find("Etiqueta 1")->checked);
  menu.Find("Nueva etiqueta…")->run();
  EXPECT_TRUE(a.dialogs.tagOpen.Peek());
  EXPECT_EQ(a.dialogs.tag.ID, 0);
  EXPECT_EQ(a.dialogs.tag.Name, "");
  EXPECT_EQ(a.dialogs.tag.Color, "#f2994a");
}

TEST(ReaderTools, UnreadClosesTheReaderAndTheCardMenuMarksOneMessage) {
  ReaderMail r({});
  App& a = *r.app;
  store::Message m = r.message("Old onboarding notes");
  ASSERT_TRUE(m.Seen);
  auto b = r.open(m);
  ASSERT_TRUE(b);
  ASSERT_TRUE(r.f.h.Exists("reader"));

  // The card menu's "Marcar como no leído" changes only that message.
  ui::Menu card;
  a.tools->readerMessageMenu(card, m);
  ASSERT_NE(card.Find("Marcar como no leído"), nullptr);
  card.Find("Marcar como no leído")->run();
  ASSERT_TRUE(r.f.until([&] {
    auto ms = a.Store()->Messages({m.ID});
    return ms && !ms->empty() && !(*ms)[0].Seen;
  }));
  EXPECT_EQ(a.reader.thread.Peek(), m.ThreadID) << "the reader stays";

  a.reader.open(m.ThreadID);
  r.f.h.Flush();
  a.tools->actOnShown(6);
  ASSERT_TRUE(r.f.until([&] {
    auto ms = a.Store()->Messages({m.ID});
    return ms && !ms->empty() && (*ms)[0].Seen;
  }));
  // The toolbar's "Marcar como no leído" leaves the reader closed and the
  // list without selection.
  ASSERT_TRUE(r.f.h.Exists("readerbar/unread")) << "the toolbar shows the open conversation's commands";
  r.f.h.Click("readerbar/unread");
  EXPECT_EQ(a.reader.thread.Peek(), 0);
  EXPECT_EQ(a.mailList->list.selection.Size(), 0u);
  ASSERT_TRUE(r.f.until([&] {
    auto ms = a.Store()->Messages({m.ID});
    return ms && !ms->empty() && !(*ms)[0].Seen;
  }));
}

// The card menu's moves take that one message, with undo, and the
// conversation stays open in the reader with its other messages.
TEST(ReaderTools, TheCardMenuMovesOneMessageAndKeepsTheConversation) {
  struct Case {
    const char* item;
    const char* undo;
  } cases[] = {{"Archivar mensaje", "Archivado"}, {"No deseado", "Marcado como no deseado"},
               {"Eliminar mensaje", "Movido a la papelera"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    ReaderMail r({});
    App& a = *r.app;
    const store::Message first = r.message("Re: Q3 roadmap review");
    const int64_t inbox = first.FolderID;
    auto folderOf = [&](int64_t id) {
      auto ms = a.Store()->Messages({id});
      return ms && !ms->empty() ? (*ms)[0].FolderID : int64_t{0};
    };
    a.reader.open(first.ThreadID);
    ASSERT_TRUE(r.f.until([&] { return a.reader.messages.Peek().size() == 4; }));
    store::Message m;
    for (const store::Message& x : a.reader.messages.Peek())
      if (x.FolderID == inbox && x.ID != a.reader.messages.Peek().back().ID) m = x;
    ASSERT_NE(m.ID, 0);
    ui::Menu card;
    a.tools->readerMessageMenu(card, m);
    ASSERT_TRUE(card.Activate(c.item)) << card.Outline();
    ASSERT_TRUE(r.f.until([&] { return folderOf(m.ID) != inbox && folderOf(m.ID) != 0; }));
    ASSERT_TRUE(r.f.until([&] { return a.mailActions->lastUndo && a.mailActions->lastUndo->what == c.undo; }))
        << (a.mailActions->lastUndo ? a.mailActions->lastUndo->what : "no undo");
    r.f.h.Flush();
    EXPECT_EQ(a.reader.thread.Peek(), first.ThreadID) << "the conversation stays open";
    EXPECT_EQ(a.reader.only.Peek(), 0);
    a.mailActions->undoLast();
    ASSERT_TRUE(r.f.until([&] { return folderOf(m.ID) == inbox; })) << "undone";
  }
}

TEST(ReaderTools, TheContactPanelFitsByTheRoomTheSidebarAndTheListLeave) {
  ReaderMail r({}, {}, false, {{"contextPanel", "on"}});
  App& a = *r.app;
  r.f.h.Resize(QSize(1600, 900));
  a.reader.open(r.message("Q3 roadmap review").ThreadID);
  ASSERT_TRUE(r.f.until([&] { return r.f.h.Exists("reader/conversation"); }));
  // The reader keeps 1600 less both panes and two dividers; the panel needs
  // 301 of it beside the 480 a line of mail reads well in: the panes may
  // take 817 together.
  struct Case {
    float sidebar, list;
    bool fits;
  };
  for (const Case& c : {Case{250, 400, true}, Case{250, 600, false}, Case{450, 400, false}, Case{250, 567, true},
                        Case{250, 568, false}, Case{417, 400, true}, Case{418, 400, false}}) {
    a.sidebarWidth.Set(c.sidebar);
    a.listWidth.Set(c.list);
    EXPECT_TRUE(r.f.until([&] { return r.f.h.Exists("context-panel/header") == c.fits; }))
        << c.sidebar << " + " << c.list;
    EXPECT_EQ(r.f.h.Enabled("readerbar/context"), c.fits) << c.sidebar << " + " << c.list;
    EXPECT_EQ(r.f.h.Checked("readerbar/context"), c.fits) << c.sidebar << " + " << c.list;
  }
}

TEST(ReaderTools, ReplyReplyAllAndForwardOpenComposersOnTheMessage) {
  ReaderMail r({});
  App& a = *r.app;
  store::Message m = r.message("Old onboarding notes");
  ASSERT_TRUE(r.open(m));
  r.f.h.Click("readerbar/reply");
  ASSERT_TRUE(r.f.until([&] { return a.composers->open.size() == 1; }));
  EXPECT_EQ(a.composers->open[0]->kind, ComposeKind::Reply);
  EXPECT_EQ(a.composers->open[0]->original, m.ID);
  EXPECT_EQ(a.composers->open[0]->subject.Peek(), "Re: Old onboarding notes");

  // The card menu's commands answer the message they belong to.
  ui::Menu card;
  a.tools->readerMessageMenu(card, m);
  ASSERT_NE(card.Find("Reenviar"), nullptr);
  card.Find("Reenviar")->run();
  ASSERT_TRUE(r.f.until([&] { return a.composers->open.size() == 2; }));
  EXPECT_EQ(a.composers->open[1]->kind, ComposeKind::Forward);
  EXPECT_EQ(a.composers->open[1]->original, m.ID);
  a.mailActions->replyWith(2, m);
  ASSERT_TRUE(r.f.until([&] { return a.composers->open.size() == 3; }));
  EXPECT_EQ(a.composers->open[2]->kind, ComposeKind::ReplyAll);
  a.mailActions->replyWith(7, m);  // no such kind
  r.f.h.Flush();
  EXPECT_EQ(a.composers->open.size(), 3u);
}

}  // namespace
}  // namespace ostrel::app
