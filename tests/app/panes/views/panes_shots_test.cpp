// The reader and list toolbars, the selection panel, an open context menu,
// the search bar with its suggestions and the source window, drawn to PNG
// files in light and dark for a person to look at.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/accounts/views/avatar.h"
#include "app/common/views/mail_drawn_icons.h"
#include "app/common/views/shots.h"
#include "app/common/views/widgets.h"
#include "app/mail/views/context_menus.h"
#include "app/mail/views/mail_views.h"
#include "app/mail/views/search.h"
#include "app/mail/views/selection.h"
#include "app/mail/views/toolbar.h"
#include "app/reader/views/source.h"
#include "ui/controls/icons.h"
#include "ui/testing/harness.h"

namespace ostrel::render {
namespace {

// Fixed answers for a selection spanning accounts, with no real command behind them. The toolbar
// flag picks the form: true inside the reader toolbar, false in the selection panel.
SelectionView selectionView(const Mail& m, bool toolbar) {
  SelectionView v{.Toolbar = toolbar,
                  .Text = [] { return std::string("3 conversaciones, 7 mensajes"); },
                  .Messages = [] { return false; },
                  .SameAccount = [] { return false; },
                  .Unread = [] { return true; },
                  .Unstarred = [] { return true; },
                  .Archive = [] {},
                  .MoveMenu = [](ui::Menu& menu) { MenuItem(menu, "Archivo", {}); }};
  v.ArchiveIcon = m.Archive;
  v.MoveIcon = m.Tag;
  v.ReadIcon = m.MailOpen;
  v.UnreadIcon = m.Mail;
  v.StarIcon = m.Star;
  v.DeleteIcon = m.Trash;
  v.JunkIcon = m.Junk;
  return v;
}

// A reader toolbar with a conversation open. The AI callback keeps a reference to m, so the icons
// must live as long as a toolbar built from the result.
ReaderTools tools(const Mail& m) {
  return {.Height = 44,
          .What = [] { return std::string("conversación"); },
          .Open = [] { return true; },
          .Flagged = [] { return true; },
          .ContextOpen = [] { return true; },
          .AI = [&m] { ToolButton("ai", m.More, "Asistente"); },
          .Tags =
              [](ui::Menu& menu) {
                // One tag with true and one with false put both states in the menu, and "R&D"
                // shows how an ampersand in a tag name is drawn.
                TagMenu(menu, {{"R&D", true, {}}, {"Viajes", false, {}}}, {});
              }};
}

// A plain function, so it can be handed to ContextMenu as it is. The commands are left at their
// defaults because the menu is only drawn and no entry is activated.
void selectionMenu(ui::Menu& menu) {
  MessageCommands c;
  SelectionMenu(
      menu, c, true, false, false, {}, {}, {}, {}, {},
      [](ui::Menu& tags) {
        TagMenu(tags, {{"Trabajo", true, {}}}, {});
      },
      [](ui::Menu& move) { MenuItem(move, "Archivo", {}); });
}

TEST(PaneShots, ToolbarsSelectionAndMenuInBothThemes) {
  InBothThemes([](ui::Harness& h, const std::string& dir, const std::string& mode) {
    // Declared before the mounts because their build functions and the callbacks inside them refer
    // to it.
    Mail m = testing::DrawnIcons();
    h.Mount(
        [&] {
          ui::Column(ui::Style().FullSize().Background(ui::Color(ui::Role::Background)).Gap(12), [&] {
            ListToolbar([] { return std::string("Bandeja de entrada"); }, [] { return std::string("1.204"); }, {}, 52);
            ui::Divider();
            m.ReaderToolbar(tools(m));
            ui::Divider();
            // The same toolbar again, now with Selection set, so the selection's actions are drawn
            // in it.
            ReaderTools sel = tools(m);
            sel.Selection = [&m] { SelectionActions(selectionView(m, true)); };
            // This bar and the next get keys of their own, so that "readerbar/more" below can only
            // mean the first one.
            m.ReaderToolbar(sel).Key("selbar");
            ui::Divider();
            // The state with nothing open; the other answers stay as in the first bar, so a
            // difference in the picture comes from Open alone.
            ReaderTools none = tools(m);
            none.Open = [] { return false; };
            m.ReaderToolbar(none).Key("emptybar");
            ui::Divider();
          });
        },
        QSize(900, 240));
    EXPECT_TRUE(h.Screenshot(dir + "/reader-toolbars-" + mode + ".png"));
    EXPECT_TRUE(h.ScreenshotMenu("readerbar/more", dir + "/reader-more-menu-" + mode + ".png"));

    // The harness is mounted again with other content, so the toolbar pictures have to be taken
    // before this point.
    h.Mount(
        [&] {
          ui::Box(ui::Style().FullSize().Background(ui::Color(ui::Role::Surface)),
                  [&] {
                    SelectionPanel(
                        m.Mail, [] { return std::string("3 conversaciones, 7 mensajes"); },
                        [&m] { SelectionActions(selectionView(m, false)); });
                  })
              .ContextMenu(selectionMenu)
              .Key("panel");
        },
        QSize(560, 480));
    EXPECT_TRUE(h.Screenshot(dir + "/selection-panel-" + mode + ".png"));
    EXPECT_TRUE(h.ScreenshotMenu("panel", dir + "/selection-menu-" + mode + ".png"));
  });
}

TEST(PaneShots, SearchAndSourceInBothThemes) {
  InBothThemes([](ui::Harness& h, const std::string& dir, const std::string& mode) {
    SearchView v;
    // Set before mounting, so the first picture already has the query text and the open
    // suggestions.
    v.Query.Set("presupuesto");
    v.ShowSuggest.Set(true);
    v.Scope.Set(1);
    // Two layers: the outer call returns a getter, and that getter returns the rows. The rows
    // cover a normal name, a sender with an empty first field and a very long address, and a name
    // with an ampersand.
    v.Suggestions = [] {
      return ui::Getter<std::vector<model::Sender>>([] {
        return std::vector<model::Sender>{{"Ana Pérez", "Ana Pérez", "ana@example.org", "42"},
                                          {"", "facturas@proveedor-de-servicios-energeticos.example.com",
                                           "facturas@proveedor-de-servicios-energeticos.example.com", "7"},
                                          {"R&D Iberia", "R&D Iberia", "rd@example.org", "3"}};
      });
    };
    v.Searching = [] { return true; };
    v.Count = [] { return 18; };
    v.Milliseconds = [] { return int64_t{12}; };
    v.Avatar = [](const model::Sender& s) {
      // The inner function takes its own copy of s, since the reference may be gone when it runs.
      // substr counts bytes, which gives a whole letter here because the three names begin with
      // ASCII ones: "A", "f" and "R".
      Avatar([s] { return AvatarLook{.Initials = s.Display.substr(0, 1), .Color = ui::Hex("#3b82f6")}; }, 28);
    };
    h.Mount(
        [&] {
          ui::Column(ui::Style().FullSize().Background(ui::Color(ui::Role::Surface)), [&] {
            ListToolbar([] { return std::string("Bandeja de entrada"); }, [] { return std::string("18"); }, {}, 52);
            Search(v);
            ui::Divider();
          });
        },
        QSize(420, 360));
    EXPECT_TRUE(h.Screenshot(dir + "/search-" + mode + ".png"));
    // Changing the signal on the mounted view closes the suggestions without a new mount; the
    // flush applies it before the second picture.
    v.ShowSuggest.Set(false);  // the scope row, under the closed popover
    h.Flush();
    EXPECT_TRUE(h.Screenshot(dir + "/search-scope-" + mode + ".png"));

    // A whole message as text: the headers end at the empty line, and the body follows. The angle
    // brackets and ampersand in the subject must appear as written, not as markup.
    const std::string raw =
        "Return-Path: <ana@example.org>\nReceived: from mx.example.org (mx.example.org [192.0.2.7])\n"
        "From: Ana Pérez <ana@example.org>\nTo: Luis <luis@example.org>\nSubject: R&D: <cifras> revisadas\n"
        "Date: Mon, 5 Jan 2026 10:42:00 +0100\nMIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n\n"
        "Hola Luis,\n\nTe mando las cifras revisadas.\n";
    h.Mount(
        [&] {
          // The size is a fixed label and isn't measured from raw. The getter has its own copy of
          // the text, and the two empty functions stand for actions that a picture never runs.
          Source([&] { SourceMessage([] { return std::string("2,1 KB"); }, [raw] { return raw; }, [] {}, [] {}); });
        },
        QSize(640, 360));
    EXPECT_TRUE(h.Screenshot(dir + "/source-" + mode + ".png"));
  });
}

}  // namespace
}  // namespace ostrel::render
