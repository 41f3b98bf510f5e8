/*
 * Mounts the reader's toolbar and the list and reader panes in a UI harness and checks what comes
 * out: child order, tooltips, colours, menus and rectangles. Signals held by the fixture feed the
 * toolbar through their readers, and its buttons write their names to a shared call log. A test
 * changes a signal, flushes the harness and reads the same mounted bar again; it mounts anew only
 * to try a different set of tools.
 */
#include "app/mail/views/toolbar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/common/views/mail_fixture.h"
#include "app/mail/views/mail_views.h"
#include "app/mail/views/selection.h"
#include "app/shell/views/keys.h"
#include "ui/controls/access.h"
#include "ui/testing/harness.h"
#include "ui/theme.h"

namespace ostrel::render {
namespace {

struct ToolbarFixture {
  ui::Harness h;
  ui::Calls calls;
  Mail m = testing::Icons();
  ui::Signal<bool> open{true}, flagged{false}, context{false};
  ui::Signal<std::string> what{"conversación"};
  // Builds a new set on each call, all reading the same signals and writing to the same log, so a
  // test can empty fields of its own copy and mount that. Selection stays unset here.
  ReaderTools tools() {
    return {.Height = 44,
            .What = what.Reader(),
            .Open = open.Reader(),
            .Flagged = flagged.Reader(),
            .ContextOpen = context.Reader(),
            .Reply = calls.Fn("reply"),
            .ReplyAll = calls.Fn("replyall"),
            .Forward = calls.Fn("forward"),
            .ToggleStar = calls.Fn("star"),
            .Archive = calls.Fn("archive"),
            .Delete = calls.Fn("delete"),
            .Junk = calls.Fn("junk"),
            .AI = [] { ui::Box(ui::Style().Size(30, 28)).Key("ai"); },
            .Print = calls.Fn("print"),
            .Unread = calls.Fn("unread"),
            .ToggleContext = calls.Fn("context"),
            .Source = calls.Fn("source"),
            .Save = calls.Fn("save"),
            .Tags = [](ui::Menu& menu) { menu.Check("Trabajo", true, {}); }};
  }
  void mount(const ReaderTools& t) {
    // The builder keeps its own copy of the tools, because callers pass a temporary that is gone
    // once mount returns.
    h.Mount([this, t] { ui::Column(ui::Style().FullWidth(), [&] { m.ReaderToolbar(t); }); }, QSize(900, 100));
  }
};

TEST(ReaderToolbar, ButtonsInOrderWithTooltipsAndClicks) {
  ToolbarFixture f;
  f.mount(f.tools());
  // The two empty strings are children without a key, one between forward and star and one between
  // junk and ai. They count in the comparison, so moving or dropping one fails the test.
  const std::vector<std::string> keys = {"reply", "replyall", "forward", "",     "star",   "archive", "delete", "junk",
                                         "",      "ai",       "print",   "tags", "unread", "context", "more"};
  EXPECT_EQ(f.h.ChildKeys("readerbar"), keys);
  // One row per button that calls straight back. Missing from the table are ai, which is the
  // fixture's own box, and tags and more, which open menus and are checked after the loop.
  struct Case {
    std::string key, tip, call;
  };
  for (const Case& c : std::vector<Case>{
           {"reply", "Responder (" + KeyReply.Text() + ")", "reply"},
           {"replyall", "Responder a todos (" + KeyReplyAll.Text() + ")", "replyall"},
           {"forward", "Reenviar (" + KeyForward.Text() + ")", "forward"},
           {"star", "Destacar (S)", "star"},
           {"archive", "Archivar conversación (E)", "archive"},
           {"delete", "Eliminar conversación (Retroceso)", "delete"},
           {"junk", "No deseado", "junk"},
           {"print", "Imprimir (" + KeyPrint.Text() + ")", "print"},
           {"unread", "Marcar como no leído", "unread"},
           {"context", "Contexto (" + KeyToggleContext.Text() + ")", "context"},
       }) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(f.h.Tooltip("readerbar/" + c.key), c.tip);
    EXPECT_EQ(f.h.AccessibleName("readerbar/" + c.key), c.tip);
    // Emptying the log first makes the one-element comparison below prove that this click ran its
    // own callback, once, and no other.
    f.calls.Clear();
    f.h.Click("readerbar/" + c.key);
    EXPECT_EQ(f.calls.Log(), std::vector<std::string>{c.call});
  }
  EXPECT_EQ(f.h.Tooltip("readerbar/tags"), "Etiquetas");
  EXPECT_EQ(f.h.ContextMenu("readerbar/tags").Outline(), "[x] Trabajo\n");
  ui::Menu more = f.h.ContextMenu("readerbar/more");
  // In an outline a tab separates an item's label from its shortcut; the save item has no
  // shortcut, so no tab.
  EXPECT_EQ(more.Outline(), "Ver código fuente\t" + KeyViewSource.Text() + "\nGuardar como .eml…\n");
  f.calls.Clear();
  EXPECT_TRUE(more.Activate("Ver código fuente"));
  EXPECT_TRUE(more.Activate("Guardar como .eml…"));
  EXPECT_EQ(f.calls.Log(), (std::vector<std::string>{"source", "save"}));

  // The tooltips follow What.
  f.what.Set("mensaje");
  f.h.Flush();
  EXPECT_EQ(f.h.Tooltip("readerbar/archive"), "Archivar mensaje (E)");
  EXPECT_EQ(f.h.Tooltip("readerbar/delete"), "Eliminar mensaje (Retroceso)");
}

TEST(ReaderToolbar, StarAndContextAreTogglesFollowingTheirState) {
  ToolbarFixture f;
  f.mount(f.tools());
  for (const char* key : {"readerbar/star", "readerbar/context"}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(ui::AccessibleState(f.h.Find(key)).checkable);
    EXPECT_FALSE(f.h.Checked(key));
  }
  // Taken while the context is closed, so the later inequality shows that the checked colour
  // differs from the resting one.
  const ui::Rgba plain = f.h.Background("readerbar/context");
  f.flagged.Set(true);
  f.context.Set(true);
  f.h.Flush();
  EXPECT_TRUE(f.h.Checked("readerbar/star"));
  EXPECT_TRUE(f.h.Checked("readerbar/context"));
  EXPECT_EQ(f.h.Foreground("readerbar/star/icon"), ui::CurrentTheme().Resolve(ui::Hex("#f2b01e")));
  EXPECT_EQ(f.h.Background("readerbar/context"), ui::CurrentTheme().Resolve(ui::Color(ui::Role::Accent, 16)));
  EXPECT_NE(f.h.Background("readerbar/context"), plain);
  EXPECT_TRUE(ui::AccessibleState(f.h.Find("readerbar/star")).pressed);

  // Without the getters they are plain buttons.
  ReaderTools t = f.tools();
  // The flagged signal still holds true from above, so a star that went on following it would show
  // up checked and golden.
  t.Flagged = {};
  t.ContextOpen = {};
  f.mount(t);
  f.flagged.Set(true);
  f.h.Flush();
  EXPECT_FALSE(ui::AccessibleState(f.h.Find("readerbar/star")).checkable);
  EXPECT_FALSE(f.h.Checked("readerbar/star"));
  EXPECT_NE(f.h.Foreground("readerbar/star/icon"), ui::CurrentTheme().Resolve(ui::Hex("#f2b01e")));
}

TEST(ReaderToolbar, NothingOpenIsAnEmptyBarAndSelectionWins) {
  ToolbarFixture f;
  f.open.Set(false);
  f.mount(f.tools());
  EXPECT_TRUE(f.h.ChildKeys("readerbar").empty());
  // The bar keeps the height it was given even with nothing in it.
  EXPECT_FLOAT_EQ(f.h.Rect("readerbar").h, 44);
  f.open.Set(true);
  f.h.Flush();
  EXPECT_TRUE(f.h.Exists("readerbar/reply"));
  f.open.Set(false);
  f.h.Flush();
  EXPECT_FALSE(f.h.Exists("readerbar/reply"));

  ReaderTools t = f.tools();
  t.Open = {};
  t.AI = {};  // not called while no buttons are drawn
  // With a selection to draw, the bar holds only that content, and none of the message buttons
  // appear.
  t.Selection = [] { ui::Box(ui::Style().Size(30, 28)).Key("sel"); };
  f.mount(t);
  EXPECT_EQ(f.h.ChildKeys("readerbar"), std::vector<std::string>{"sel"});
}

TEST(Panes, ListAndReaderColumnsHoldTheirParts) {
  ui::Harness h;
  // Long enough to overflow the 300-wide list pane, which the truncation check below depends on.
  ui::Signal<std::string> title{"Bandeja de entrada de la cuenta de trabajo con un nombre muy largo"};
  h.Mount(
      [&] {
        ui::Row(ui::Style().FullSize(), [&] {
          ui::Box(ui::Style().Width(300).Height(ui::Pct(100)), [&] {
            ListPane(
                [&] {
                  ListToolbar(
                      title.Reader(), [] { return std::string("12"); }, {}, 52);
                },
                [] { ui::Box(ui::Style().Height(30)).Key("search"); },
                [] { ui::Box(ui::Style().Grow(1)).Key("list"); });
          }).Key("listpane");
          ui::Box(ui::Style().Grow(1).Height(ui::Pct(100)), [&] {
            ReaderPane([] { ui::Box(ui::Style().Height(44)).Key("bar"); },
                       [] { ui::Box(ui::Style().Grow(1)).Key("reader"); },
                       [] { ui::Box(ui::Style().Width(200).Height(ui::Pct(100))).Key("side"); });
          }).Key("readerpane");
        });
      },
      QSize(900, 500));
  EXPECT_FLOAT_EQ(h.Rect("listbar").h, 52);
  EXPECT_TRUE(h.Truncated("listbar/title"));
  // The cut title still offers its full text as the tooltip.
  EXPECT_EQ(h.Tooltip("listbar/title"), title.Peek());
  EXPECT_EQ(h.Text("listbar/count"), "12");
  EXPECT_LT(h.Rect("listbar").y, h.Rect("search").y);
  EXPECT_LT(h.Rect("search").y, h.Rect("list").y);
  // Of the 500 height, the toolbar's 52 and the search box's 30 leave at most 418, so passing 300
  // shows that the list grew into the free space.
  EXPECT_GT(h.Rect("list").h, 300);
  // The side panel sits at the right of the reader, under the bar.
  EXPECT_GT(h.Rect("side").x, h.Rect("reader").x);
  // The bar is 44 high, so a reader right below it starts at bar.y + 44; comparing with 43 leaves
  // a pixel for rounding.
  EXPECT_GT(h.Rect("reader").y, h.Rect("bar").y + 43);
  EXPECT_FLOAT_EQ(h.Rect("side").w, 200);
}

}  // namespace
}  // namespace ostrel::render
