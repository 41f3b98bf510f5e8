// The main window composed from the views over sample data (sidebar, list
// pane with its toolbar, search bar and list, reader pane with its toolbar
// and an open conversation), at the usual and at the minimum size, in light
// and dark, with a message's context menu grabbed beside it.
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
#include "app/mail/views/sidebar.h"
#include "app/mail/views/toolbar.h"
#include "ui/testing/harness.h"

namespace ostrel::render {
namespace {

// Fills the fields the list rows need and leaves the rest at their defaults. The name is copied
// into both Name and AvatarName, so it must not be moved like the other strings.
model::ListThread thread(int64_t id, std::string name, std::string subject, std::string preview, std::string time,
                         int count, bool unread = false) {
  model::ListThread t;
  t.ID = id;
  t.AccountID = 1;
  t.Count = count;
  t.Message = {.Name = name,
               .AvatarName = name,
               .AvatarAddress = "x@example.org",
               .Subject = std::move(subject),
               .Preview = std::move(preview),
               .Time = std::move(time),
               .Unread = unread};
  return t;
}

// The ids run from 1 to 6 without repeats, because MailList identifies its rows by them. Thread 1
// is the one that the selection and the reader pane below refer to.
std::vector<model::ListThread> threads() {
  std::vector<model::ListThread> v;
  model::ListThread a = thread(1, "Ana Pérez", "Presupuesto del proyecto de renovación",
                               "Te mando las cifras revisadas con los cambios que comentamos", "10:42", 3, true);
  a.Tags = {{"Trabajo", "#2f855a"}};
  a.Message.Flagged = true;
  // Tags and the flag have to be set before this line, since the vector receives a copy.
  v.push_back(a);
  v.push_back(thread(2, "Equipo de soporte", "Tu solicitud #4821 se ha resuelto",
                     "Hemos cerrado la incidencia de la factura", "09:03", 1));
  v.push_back(thread(3, "Lucía Gómez", "Fotos del viaje", "Aquí tienes las fotos de Lisboa", "08:20", 2, true));
  v.push_back(
      thread(4, "Boletín semanal", "Novedades de diciembre", "Cinco artículos que no te puedes perder", "07:00", 1));
  v.push_back(thread(5, "Carlos Ruiz", "Re: Reunión del jueves", "Perfecto, nos vemos a las diez", "lun", 5));
  v.push_back(thread(6, "R&D Iberia", "Informe trimestral", "Adjuntamos el informe del tercer trimestre", "dom", 1));
  return v;
}

// The header of the one message in the open conversation. Its ID, 11, is the same as the one in
// the reader's Items, and its name, subject matter and time follow thread 1 in the list.
model::MessageHeader header() {
  model::MessageHeader h;
  h.ID = 11;
  h.Name = "Ana Pérez";
  h.Address = "ana@example.org";
  h.Preview = "Te mando las cifras revisadas";
  h.Time = "hoy, 10:42";
  h.ShortTime = "10:42";
  h.FullTime = "lunes, 5 de enero de 2026, 10:42";
  h.Recipients = "para mí y Luis";
  h.To = {{.Name = "Luis", .Email = "luis@example.org", .Display = "Luis"}};
  h.Flagged = true;
  return h;
}

// Draws the first letter of the name and the letter after its first space: "Ana Pérez" gives "AP",
// "Equipo de soporte" gives "Ed", and a name without a space gives one letter. substr counts
// bytes, so both letters must be plain ASCII, as they are in the sample names.
void initialsAvatar(const std::string& name, float size) {
  std::string initials = name.substr(0, 1);
  if (auto sp = name.find(' '); sp != std::string::npos) initials += name.substr(sp + 1, 1);
  // The initials are captured by copy because the local string is gone once this function returns.
  Avatar([initials] { return AvatarLook{.Initials = initials, .Color = ui::Hex("#3b82f6")}; }, size);
}

// Holds the signals and sample data behind the window and one method for each part of it. build()
// nests the parts: the sidebar beside the panes, and within those the list beside the reader. Much
// of the view code captures this and reads the members from there.
struct Window {
  Mail m = testing::DrawnIcons();
  ui::Signal<float> sidebarWidth{220}, listWidth{360};
  ui::Signal<std::vector<model::ListThread>> items{threads()};
  ui::SignalSet<int64_t> selection;
  ui::Signal<bool> open{true};
  SearchView search;

  // Selects thread 1, the conversation shown in the reader, and gives the search bar callbacks
  // that report no suggestions and no search in progress, so that it is drawn idle.
  Window() {
    selection.Assign({1});
    search.Suggestions = [] {
      return ui::Getter<std::vector<model::Sender>>([] { return std::vector<model::Sender>{}; });
    };
    search.Searching = [] { return false; };
  }

  // The 52 passed last is the number that ListToolbar also gets and that ReaderToolbar takes as
  // its Height.
  void sidebar() {
    Sidebar(
        m.Mail, [] {}, {},
        [this] {
          // Both sections are given the same open signal, so they share one open state.
          SidebarSection("favorites", "Favoritos", open, m.ChevronR, m.ChevronD, {}, [this] {
            // The inbox is always drawn as selected, and its count of 12 is repeated as text in
            // the list toolbar; neither is derived from the six sample threads.
            SidebarItem(m.ChevronR, m.ChevronD,
                        {.Key = "inbox",
                         .Icon = SidebarIcon(m.Mail),
                         .Label = [] { return std::string("Recibidos"); },
                         .Count = [] { return int64_t{12}; },
                         .Strong = true,
                         .Selected = [] { return true; }});
            SidebarItem(m.ChevronR, m.ChevronD, {.Key = "archive", .Icon = SidebarIcon(m.Archive), .Label = [] {
                                                   return std::string("Archivo");
                                                 }});
            SidebarItem(m.ChevronR, m.ChevronD, {.Key = "trash", .Icon = SidebarIcon(m.Trash), .Label = [] {
                                                   return std::string("Papelera");
                                                 }});
          });
          SidebarSection("tags", "Etiquetas", open, m.ChevronR, m.ChevronD, {}, [this] {
            SidebarItem(
                m.ChevronR, m.ChevronD,
                {.Key = "tag-1", .Icon = [] { TagDot("#2f855a"); }, .Label = [] { return std::string("Trabajo"); }});
          });
        },
        [] { ui::Text("ana@example.org", SecondaryTextStyle); }, 52);
  }

  // The context menu and the "listpane" key sit on the box around the whole pane. The test finds
  // the menu through that key, so renaming it here means renaming it there.
  void list() {
    ui::Box(
        ui::Style().FullSize().Background(ui::Color(ui::Role::Surface)),
        [this] {
          ListPane(
              [] { ListToolbar([] { return std::string("Recibidos"); }, [] { return std::string("12"); }, {}, 52); },
              [this] { Search(search); },
              [this] {
                // Captured by value in the row callback below, because this local ends with the
                // pane's builder while rows may be drawn later.
                ListActions a{
                    .SenderAvatar = [](const std::string& name, const std::string&) { initialsAvatar(name, 32); }};
                MailList<model::ListThread, int64_t>(
                    items, [](const model::ListThread& t) { return t.ID; },
                    [this, a](const ui::ListRow<int64_t>& lr, ui::Getter<model::ListThread> item) {
                      m.ThreadRow(item(), {}, lr.SelectedReader(), false, a);
                    },
                    [](const model::ListThread&) { return false; }, {.Selection = selection});
              });
        })
        .ContextMenu([](ui::Menu& menu) {
          // The menu's state is written by hand to agree with thread 1, which is unread and
          // flagged; it is not read from the selection.
          MessageMenu(menu, {.Seen = false, .Flagged = true, .Sender = "ana@example.org", .Subject = "Presupuesto"});
        })
        .Key("listpane");
  }

  // Shows one conversation with one message. All state comes from getters with fixed answers: the
  // conversation is open and flagged, its context is closed, and the summary slot draws nothing.
  void reader() {
    ReaderPane(
        [this] {
          m.ReaderToolbar({.Height = 52,
                           .What = [] { return std::string("conversación"); },
                           .Open = [] { return true; },
                           .Flagged = [] { return true; },
                           .ContextOpen = [] { return false; },
                           .AI = [this] { ToolButton("ai", m.More, "Asistente"); }});
        },
        [this] {
          m.Reader({.Thread = 1,
                    .Items =
                        [] {
                          // One item, whose 11 is the message id that reaches the Message callback
                          // below.
                          return std::vector<ReaderItem>{{11, 0}};
                        },
                    .Fold =
                        [] {
                          return std::pair<int, int>{0, 0};
                        },
                    .Header =
                        [this] {
                          m.ConversationHeader(
                              [] {
                                return model::ConversationHeader{.AccountID = 1,
                                                                 .Subject = "Presupuesto del proyecto de renovación",
                                                                 .Tags = {{"Trabajo", "#2f855a"}}};
                              },
                              [] { return std::string("Trabajo"); }, [] { return false; }, {});
                        },
                    .Summary = [] {},
                    .Message =
                        [this](int64_t id) {
                          // The id is passed on to the card, but the header is the same whatever
                          // the id, so a second item would show Ana's message again. The card is
                          // open with its details folded.
                          m.MessageCard(id,
                                        {.Header = [] { return header(); },
                                         .Open = [] { return true; },
                                         .Active = [] { return true; },
                                         .Details = [] { return false; },
                                         .Avatar = [] { initialsAvatar("Ana Pérez", 32); },
                                         .Content =
                                             [] {
                                               ui::Text(
                                                   "Hola Luis,\n\nTe mando las cifras revisadas con los cambios "
                                                   "que comentamos el jueves. El total baja un 8 %.\n\nUn saludo,\nAna",
                                                   ui::Style().Padding(8, 16));
                                             }});
                        }});
        },
        {});
  }

  // The two width signals belong to the window, which lets the test choose a list width before
  // anything is mounted.
  void build() {
    Workspace(
        sidebarWidth, [this] { sidebar(); },
        [this] {
          MailPanes(
              listWidth, [this] { list(); }, [this] { reader(); });
        });
  }
};

// Writes one picture for each size and theme, for example main-window-1280x800- followed by the
// mode, plus a menu picture for each theme.
TEST(MainWindowShots, BothSizesInBothThemesWithAMenu) {
  InBothThemes([](ui::Harness& h, const std::string& dir, const std::string& mode) {
    for (QSize size : {QSize(1280, 800), QSize(900, 520)}) {
      // A fresh window for each size, so the narrower list set for the small one does not carry
      // over to another round.
      Window w;
      // At 900 pixels the sidebar takes 220 and a list of 300 leaves about 380 for the reader,
      // against about 320 with the default of 360. It is set before mounting so that the first
      // layout already uses it.
      if (size.width() < 1000) w.listWidth.Set(300);
      h.Mount([&] { w.build(); }, size);
      const std::string name = std::to_string(size.width()) + "x" + std::to_string(size.height());
      EXPECT_TRUE(h.Screenshot(dir + "/main-window-" + name + "-" + mode + ".png"));
      // The menu's file name carries the mode but no size, so grabbing it at both sizes would
      // overwrite the first picture.
      if (size.width() > 1000) {
        EXPECT_TRUE(h.ScreenshotMenu("listpane", dir + "/main-window-menu-" + mode + ".png"));
      }
    }
  });
}

}  // namespace
}  // namespace ostrel::render
