/*
 * Mounts the bulk actions for selected mail in a test harness and checks them in two forms: inside
 * a panel, and in a toolbar row whose tooltips also carry the selection text. Each test builds its
 * own fixture, whose signals feed the view. A test mounts one form, changes signals, flushes the
 * harness and then reads texts, tooltips and enabled state by key path. Clicks land in the
 * fixture's call log, so their order is checked along with the fact that they arrived.
 */
#include "app/mail/views/selection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/common/views/mail_fixture.h"
#include "app/mail/views/mail_views.h"
#include "app/shell/views/keys.h"
#include "ui/testing/harness.h"

namespace ostrel::render {
namespace {

// The defaults stand for three whole, unread, unstarred conversations of one account, a state in
// which moving is allowed.
struct SelectionFixture {
  ui::Harness h;
  ui::Calls calls;
  ui::Signal<std::string> text{"3 conversaciones"};
  ui::Signal<bool> messages{false}, same{true}, unread{true}, unstarred{true};
  // The view gets readers of the signals rather than their values, so a later Set reaches a view
  // that is already mounted.
  SelectionView view(bool toolbar) {
    SelectionView v{.Toolbar = toolbar,
                    .Text = text.Reader(),
                    .Messages = messages.Reader(),
                    .SameAccount = same.Reader(),
                    .Unread = unread.Reader(),
                    .Unstarred = unstarred.Reader(),
                    .Archive = calls.Fn("archive"),
                    .Read = calls.Fn("read"),
                    .Star = calls.Fn("star"),
                    .Delete = calls.Fn("delete"),
                    .Junk = calls.Fn("junk"),
                    .MoveMenu = [](ui::Menu& m) { m.Item("Archivo", {}); }};
    // Each action gets an icon number of its own; 8 is used for the panel's own icon in mount.
    v.ArchiveIcon = testing::numberedIcon(1);
    v.MoveIcon = testing::numberedIcon(2);
    v.ReadIcon = testing::numberedIcon(3);
    v.UnreadIcon = testing::numberedIcon(4);
    v.StarIcon = testing::numberedIcon(5);
    v.DeleteIcon = testing::numberedIcon(6);
    v.JunkIcon = testing::numberedIcon(7);
    return v;
  }
  // The builder captures the fixture by pointer, so the fixture has to stay in place as long as
  // the tree may be rebuilt.
  void mount(bool toolbar) {
    h.Mount(
        [this, toolbar] {
          SelectionView v = view(toolbar);
          if (toolbar) {
            // v is copied because it is a local of the outer builder; a reference would dangle if
            // the inner one ran after that returned.
            ui::Row(ui::Style(), [v] { SelectionActions(v); }).Key("bar");
          } else {
            SelectionPanel(testing::numberedIcon(8), text.Reader(), [v] { SelectionActions(v); });
          }
        },
        QSize(700, 500));
  }
  // The same button has a different path in each form: "bar/move" in the toolbar,
  // "selection/actions/move" in the panel.
  std::string prefix(bool toolbar) { return toolbar ? "bar/" : "selection/actions/"; }
};

TEST(SelectionActions, PanelButtonsTextsAndClicks) {
  SelectionFixture f;
  f.mount(false);
  EXPECT_EQ(f.h.Text("selection/text"), "3 conversaciones");
  // The panel shows no junk button, although the view supplies its callback and icon in both
  // forms.
  EXPECT_EQ(f.h.ChildKeys("selection/actions"),
            (std::vector<std::string>{"archive", "move", "read", "star", "delete"}));
  struct Case {
    std::string key, text, tip;
  };
  // A panel tooltip is the label plus the shortcut in brackets; an action without a shortcut just
  // repeats its label.
  for (const Case& c : std::vector<Case>{{"archive", "Archivar", "Archivar (E)"},
                                         {"move", "Mover a…", "Mover a…"},
                                         {"read", "Marcar como leído", "Marcar como leído"},
                                         {"star", "Destacar", "Destacar (S)"},
                                         {"delete", "Eliminar", "Eliminar (Retroceso)"}}) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(f.h.Text("selection/actions/" + c.key), c.text);
    EXPECT_EQ(f.h.Tooltip("selection/actions/" + c.key), c.tip);
  }
  f.unread.Set(false);
  f.unstarred.Set(false);
  f.h.Flush();
  EXPECT_EQ(f.h.Text("selection/actions/read"), "Marcar como no leído");
  EXPECT_EQ(f.h.Tooltip("selection/actions/read"), "Marcar como no leído");
  EXPECT_EQ(f.h.Text("selection/actions/star"), "Quitar destacado");
  EXPECT_EQ(f.h.Tooltip("selection/actions/star"), "Quitar destacado (S)");
  // Move is left out of the clicks because it opens a menu instead of calling back; the outline
  // below checks what MoveMenu filled in.
  for (const char* key : {"archive", "read", "star", "delete"}) f.h.Click(std::string("selection/actions/") + key);
  EXPECT_EQ(f.calls.Log(), (std::vector<std::string>{"archive", "read", "star", "delete"}));
  EXPECT_EQ(f.h.ContextMenu("selection/actions/move").Outline(), "Archivo\n");
}

TEST(SelectionActions, ToolbarTooltipsJoinLabelTextAndHint) {
  SelectionFixture f;
  f.mount(true);
  EXPECT_EQ(f.h.ChildKeys("bar"), (std::vector<std::string>{"archive", "move", "read", "star", "delete", "junk"}));
  struct Case {
    std::string key, tip;
  };
  // The parts join as label, " · ", selection text, then the shortcut: "Destacar", "3
  // conversaciones" and "(S)" give "Destacar · 3 conversaciones (S)".
  for (const Case& c : std::vector<Case>{{"archive", "Archivar · 3 conversaciones (E)"},
                                         {"move", "Mover a… · 3 conversaciones"},
                                         {"read", "Marcar como leído · 3 conversaciones"},
                                         {"star", "Destacar · 3 conversaciones (S)"},
                                         {"delete", "Eliminar · 3 conversaciones (Retroceso)"},
                                         {"junk", "No deseado · 3 conversaciones"}}) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(f.h.Tooltip("bar/" + c.key), c.tip);
    EXPECT_EQ(f.h.AccessibleName("bar/" + c.key), c.tip);
  }
  // The read button is rebuilt with the other icon and label; one at a time.
  f.unread.Set(false);
  f.unstarred.Set(false);
  f.text.Set("1 conversación");
  f.h.Flush();
  // The order is compared again because a rebuilt read button that was appended would end up after
  // junk.
  EXPECT_EQ(f.h.ChildKeys("bar"), (std::vector<std::string>{"archive", "move", "read", "star", "delete", "junk"}));
  EXPECT_EQ(f.h.Tooltip("bar/read"), "Marcar como no leído · 1 conversación");
  EXPECT_EQ(f.h.Tooltip("bar/star"), "Quitar destacado · 1 conversación (S)");
  for (const char* key : {"archive", "read", "star", "delete", "junk"}) f.h.Click(std::string("bar/") + key);
  EXPECT_EQ(f.calls.Log(), (std::vector<std::string>{"archive", "read", "star", "delete", "junk"}));
}

// Moving needs whole conversations of a single account. When both conditions fail, the reason
// about whole conversations wins, as the {true, false} case shows.
TEST(SelectionActions, MoveRulesDisableAndExplainInBothForms) {
  struct Case {
    bool messages, same;
    std::string panelTip, toolbarTip;
  };
  const std::string whole = "Para mover a una carpeta, elige conversaciones enteras";
  const std::string oneAccount = "Selecciona conversaciones de una misma cuenta para moverlas a una carpeta";
  for (const Case& c : std::vector<Case>{{false, true, "Mover a…", "Mover a… · 3 conversaciones"},
                                         {false, false, oneAccount, oneAccount},
                                         {true, false, whole, whole},
                                         {true, true, whole, whole}}) {
    for (bool toolbar : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.messages << c.same << toolbar);
      SelectionFixture f;
      // Set before mounting, so this covers the state found by the first build, not an update.
      f.messages.Set(c.messages);
      f.same.Set(c.same);
      f.mount(toolbar);
      const std::string move = f.prefix(toolbar) + "move";
      const bool allowed = !c.messages && c.same;
      EXPECT_EQ(f.h.Enabled(move), allowed);
      // Disabled, it still explains itself.
      EXPECT_EQ(f.h.Tooltip(move), toolbar ? c.toolbarTip : c.panelTip);
      // The reason replaces the whole toolbar tooltip, selection text included, but the accessible
      // name goes on naming the action.
      if (toolbar) { EXPECT_EQ(f.h.AccessibleName(move), "Mover a… · 3 conversaciones"); }
    }
  }
}

}  // namespace
}  // namespace ostrel::render
