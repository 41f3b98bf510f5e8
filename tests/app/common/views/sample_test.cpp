// A sample page of the shared widgets, the application's menu bar and the
// shortcut help, drawn to PNG files in light and dark for a person to look at.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>

#include <string>
#include <vector>

#include "app/accounts/views/avatar.h"
#include "app/shell/views/keys.h"
#include "app/shell/views/menu.h"
#include "app/common/views/widgets.h"
#include "ui/controls/buttons.h"
#include "ui/controls/choice.h"
#include "ui/controls/icons.h"
#include "ui/controls/overlays.h"
#include "ui/controls/windows.h"
#include "app/common/views/shots.h"
#include "ui/testing/harness.h"
#include "ui/theme.h"

#ifndef OSTREL_RENDER_SHOT_DIR
#define OSTREL_RENDER_SHOT_DIR "."
#endif

namespace ostrel::render {
namespace {

using ui::Color;
using ui::Role;

// The outline icons here carry their own canvas and stroke settings, so Page can pass them to
// FromData unchanged.
const char* kReplySvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="black" stroke-width="2"><path d="M9 17l-5-5 5-5"/><path d="M20 18v-2a4 4 0 0 0-4-4H4"/></svg>)";
const char* kArchiveSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="black" stroke-width="2"><rect x="2" y="3" width="20" height="5" rx="1"/><path d="M4 8v11a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V8"/><path d="M10 12h4"/></svg>)";
const char* kPlusSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="black" stroke-width="2"><path d="M12 5v14M5 12h14"/></svg>)";
const char* kInfoSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="black" stroke-width="2"><circle cx="12" cy="12" r="10"/><path d="M12 16v-4M12 8h.01"/></svg>)";
const char* kFolderSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="black" stroke-width="2"><path d="M3 6a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v10a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z"/></svg>)";
const char* kChevronSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="black" stroke-width="2"><path d="M6 9l6 6 6-6"/></svg>)";
// Unlike the outline icons, this one has fixed fills, a blue disc with a white figure, and is
// drawn through BrandAvatar instead of as a tool icon.
const char* kMarkSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><circle cx="12" cy="12" r="11" fill="#0a66c2"/><path d="M7 10h2v7H7zM8 6.5a1.2 1.2 0 1 1 0 2.4 1.2 1.2 0 0 1 0-2.4zM11 10h2v1c.5-.8 1.4-1.2 2.4-1.2 1.8 0 2.6 1.1 2.6 3V17h-2v-3.8c0-1-.4-1.6-1.3-1.6S13 12.3 13 13.3V17h-2z" fill="#fff"/></svg>)";
const char* kFilterSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="black" stroke-width="2"><path d="M22 3H2l8 9.46V19l4 2v-8.54z"/></svg>)";

// Stands in for a portrait: the gradient covers the whole square, so no pixel is left
// uninitialized or transparent. That suits the Filled look it is shown with.
QImage photo() {
  QImage img(64, 64, QImage::Format_ARGB32);
  QPainter p(&img);
  QLinearGradient g(0, 0, 64, 64);
  g.setColorAt(0, QColor("#f2994a"));
  g.setColorAt(1, QColor("#7b3fa0"));
  p.fillRect(img.rect(), g);
  p.setBrush(QColor("#ffe0c0"));
  p.setPen(Qt::NoPen);
  p.drawEllipse(QPointF(32, 26), 12, 12);
  // Centred on the bottom edge, so only the upper half shows, from y = 64 - 18 = 46 downwards, as
  // shoulders below the head.
  p.drawEllipse(QPointF(32, 64), 22, 18);
  return img;
}

// An envelope with clear space around it, for the avatar case where the picture does not cover its
// whole area.
QImage logo() {
  QImage img(48, 48, QImage::Format_ARGB32);
  // A new QImage has undefined pixels. Without this the space around the envelope would show
  // garbage.
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor("#d93025"));
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(QRectF(4, 10, 40, 28), 4, 4);
  p.setPen(QPen(Qt::white, 3));
  // This line and the next meet at (24, 27) and form the flap.
  p.drawLine(QPointF(6, 13), QPointF(24, 27));
  p.drawLine(QPointF(42, 13), QPointF(24, 27));
  return img;
}

// Starting values are picked so that one still picture shows several states at once: a switch that
// is on, another that is off, an active filter and a visible error.
struct PageState {
  ui::Signal<bool> notify{true}, offline{false}, fileDrag{false};
  ui::Signal<int> zoom{100};
  // Must not be empty, or FormError would draw nothing.
  ui::Signal<std::string> error{"No se pudo conectar con imap.example.org: tiempo agotado"};
  // One flag per quick filter, in the order of the labels passed to QuickFilters.
  ui::Signal<std::array<bool, 4>> filters{{true, false, false, false}};
};

// Lays out the sample page: a fixed sidebar beside a main column that takes the remaining width.
// The signals live in st, outside the page, so the caller must keep st alive while the page is
// mounted.
void Page(PageState& st) {
  ui::Svg reply = ui::Svg::FromData(kReplySvg), archive = ui::Svg::FromData(kArchiveSvg),
          plus = ui::Svg::FromData(kPlusSvg), info = ui::Svg::FromData(kInfoSvg),
          folder = ui::Svg::FromData(kFolderSvg), chevron = ui::Svg::FromData(kChevronSvg),
          filter = ui::Svg::FromData(kFilterSvg);
  ui::Row(ui::Style().FullSize().Background(Color(Role::Background)).Padding(16).Gap(16), [&] {
    // Sidebar rows and counts.
    ui::Column(ui::Style().Width(220).Shrink(0).Gap(2).Padding(8).Radius(10).Background(Color(Role::Surface)), [&] {
      ui::Row(ui::Style().Row().Center().Gap(6).Padding(4, 8), [&] {
        ui::Icon(chevron, ChevronStyle);
        ui::Text("Cuentas", CaptionStyle.Grow());
        SectionAddButton("Añadir cuenta", plus);
      });
      // An empty count means that no number is drawn. strong selects the emphasized count style.
      struct Folder {
        const char* name;
        const char* count;
        bool selected, strong;
      };
      // The rows cover the cases worth seeing: selected with a strong count, no count, a plain
      // count, and a name too long for the sidebar that also contains an ampersand.
      for (const Folder& f : {Folder{"Bandeja de entrada", "12", true, true}, Folder{"Enviados", "", false, false},
                              Folder{"Borradores", "3", false, false},
                              Folder{"Archivo de proyectos antiguos & notas", "128", false, false}}) {
        ui::Box(SidebarRowStyle.Padding(5, 8), [&] {
          ui::Box(IconBoxStyle, [&] { ui::Icon(folder, ui::Style().Size(16, 16)); });
          // The name may shrink so that the count keeps its place. FullTip offers the whole text
          // when it is cut.
          FullTip(ui::Text(f.name, ui::Style().Lines(1).Ellipsis().Grow().MinWidth(0)));
          // Tests the first character, so "" adds no element. The condition copies strong because
          // f ends with the loop pass while the style condition may be read later.
          if (*f.count) ui::Text(f.count, CountStyle.Shrink(0)).StyleIf([s = f.strong] { return s; }, CountStrongStyle);
        }).StyleIf([s = f.selected] { return s; }, SidebarRowSelectedStyle);
      }
      ui::Box(ui::Style().Height(12));
      ui::Text("Calor de los días", CaptionStyle.Padding(0, 8));
      ui::Row(ui::Style().Gap(4).Padding(4, 8), [&] {
        // The border keeps the first swatch visible, as that heat colour is fully transparent.
        for (const ui::ColorRef& c : HeatColors)
          ui::Box(ui::Style().Size(18, 18).Radius(4).Background(c).Border(1, Color(Role::Border)));
      });
      ui::Box(ui::Style().Height(12));
      ui::Column(PanelItemStyle, [&] {
        ui::Text("Reunión del jueves", ui::Style().Lines(1).Ellipsis());
        ui::Text("hoy, 10:30", CaptionStyle);
      }).Style(PanelItemCurrentStyle);
      ui::Row(PanelRowStyle, [&] {
        ui::Box(AvatarRingStyle.Then(AvatarRingOnStyle), [&] {
          Avatar([] { return AvatarLook{.Initials = "LG", .Color = Color(*ui::ParseHex("#2f855a"))}; }, 24);
        });
        ui::Text("Lucía Gómez", SecondaryTextStyle);
      });
    });

    // Main column: list rows, banner, settings, and a dialog's title, files and footer.
    ui::Column(ui::Style().Grow().MinWidth(0).Gap(12), [&] {
      ui::Row(ui::Style().Gap(2).Center(), [&] {
        ToolButton("reply", reply, Hint("Responder", KeyReply));
        ToolButton("archive", archive, Hint("Archivar", KeyArchive));
        // The lambda tells whether at least one filter is on; with the starting state the first
        // flag already makes it true.
        QuickFilters(filter, {"No leídos", "Destacados", "Con adjuntos", "Para mí"}, st.filters,
                     [f = st.filters] { return f.Get()[0] || f.Get()[1] || f.Get()[2] || f.Get()[3]; }, {}, {});
        ui::Box(ui::Style().Grow());
        Avatar([] { return AvatarLook{.Image = photo(), .Filled = true}; }, 32);
        Avatar([] { return AvatarLook{.Image = logo()}; }, 32);
        BrandAvatar(ui::Svg::FromData(kMarkSvg), 32);
        Avatar([] { return AvatarLook{.Initials = "AP", .Color = Color(*ui::ParseHex("#6b46c1"))}; }, 32);
      });
      ui::Column(ui::Style().Radius(8).Clip().Border(1, Color(Role::Border)), [&] {
        // Index 1 is the selected row; the texts and the style condition all test that same index.
        for (int i = 0; i < 3; ++i) {
          ui::Column(ListRowStyle.Padding(8, 12).Gap(2), [&] {
            ui::Text(i == 1 ? "Ana Pérez" : "Equipo de soporte", ui::Style().Bold().Lines(1));
            ui::Text(i == 1 ? "Presupuesto de marzo (seleccionada)" : "Tu solicitud #4521 se ha resuelto",
                     ui::Style().Lines(1).Ellipsis());
          }).StyleIf([i] { return i == 1; }, ListRowSelectedStyle);
        }
      });
      Banner(info, "Estás sin conexión. Los cambios se enviarán cuando vuelva la red.", [] {
        ui::Button("Reintentar", [] {});
        ui::Button("Ajustes", [] {});
      });
      SettingsGroup("Lectura", "Cómo se muestran los mensajes", [&] {
        // The last argument is the disabled condition: this switch can be used, while the offline
        // one below is drawn disabled.
        SettingsSwitchRow("notify", "Avisos de correo nuevo", "Un aviso del sistema por mensaje", st.notify, false);
        ui::Divider();
        SettingsRow("zoom", "Tamaño del texto", "", [&] {
          // Values and labels are paired by position, and lists of different lengths stop the
          // program. The starting zoom of 100 therefore shows "Normal".
          Choice<int>(st.zoom.Reader(), Options<int>({90, 100, 125}, {"Pequeño", "Normal", "Grande"}),
                      [z = st.zoom](const int& v) { z.Set(v); });
        });
        ui::Divider();
        SettingsSwitchRow("offline", "Trabajar sin conexión", "", st.offline, true);
      });
      SettingsNotice(info, "Los avisos del sistema están desactivados para Ostrel.", Color(Role::Warning), 14,
                     [] { ui::Button("Activar", [] {}); });
      ui::Column(ui::Style().Gap(8).Padding(14).Radius(10).Background(Color(Role::Surface)).Border(
                     1, Color(Role::Border)),
                 [&] {
                   DialogTitle("Adjuntos");
                   ui::Row(ui::Style().Gap(8).Center(), [&] {
                     // The same width limit for a long and a short name, so one is cut in the
                     // middle and the other is shown whole.
                     FullTip(FileName("informe-trimestral-de-ventas-del-segundo-semestre.pdf", 180));
                     FileName("foto.jpg", 180);
                   });
                   // The key set on this box is the one the test drags a file onto, so changing it
                   // means changing the test too.
                   showFileDrag(ui::Box(ui::Style().Height(44).CenterBoth().Radius(6).Border(1, Color(Role::Border)),
                                        [] { ui::Text("Suelta aquí los archivos", SecondaryTextStyle); })
                                    .Key("drop"));
                   FormError(st.error.Reader());
                   DialogFooter([] {
                     ui::Button("Cancelar", [] {});
                     ui::PrimaryButton("Guardar", [] {});
                   });
                 });
    });
  });
}

// Gives the menu harmless handlers. An empty std::function throws when called, so each action
// needs a body even if it does nothing.
MenuActions noActions() {
  MenuActions a;
  // The list holds pointers of one type, so only actions without arguments fit; ZoomMessage takes
  // an int and is set separately.
  for (auto* f : {&a.Archive, &a.Delete, &a.Forward, &a.Junk, &a.NewMessage, &a.OpenOperations, &a.OpenSettings,
                  &a.OpenShortcutHelp, &a.PrintMessage, &a.Reply, &a.ReplyAll, &a.ReplyWithAI, &a.Search,
                  &a.Summarize, &a.SyncNow, &a.ToggleContext, &a.ToggleRead, &a.ToggleStar, &a.ViewSource})
    *f = [] {};
  a.ZoomMessage = [](int) {};
  return a;
}

// Writes five pictures per theme, ten in all. The checks cover only that the pictures could be
// written and that one help line exists; how they look is left to the person.
TEST(Sample, ScreenshotsInLightAndDark) {
  InBothThemes([&](ui::Harness& h, const std::string& dir, const std::string& mode) {
    SCOPED_TRACE(mode);

    // Created anew for each theme, so both pictures start from the same state.
    PageState st;
    h.Mount([&] { Page(st); }, QSize(900, 860));
    // The drag is neither dropped nor taken away, so the drop highlight is still showing in the
    // screenshot.
    h.DragFiles("drop", {"/tmp/informe.pdf"});
    EXPECT_TRUE(h.Screenshot(dir + "/widgets-" + mode + ".png"));
    EXPECT_TRUE(h.ScreenshotMenu("filters", dir + "/filters-menu-" + mode + ".png"));

    // Already true when mounted, so the dialog is open without any click.
    ui::Signal<bool> open{true};
    h.Mount([&] {
      ui::Box(ui::Style().FullSize().Background(Color(Role::Background)));
      ui::Modal(open, ShortcutHelp(open), {.label = "Atajos de teclado"});
    }, QSize(640, 720));
    EXPECT_TRUE(h.Exists("dialog/help/line-20"));
    EXPECT_TRUE(h.Screenshot(dir + "/shortcut-help-" + mode + ".png"));

    ApplicationMenu menu = MainMenu(noActions());
    auto win = ui::MainWindow({.title = "Ostrel", .size = QSize(760, 120)},
                              [] { ui::Box(ui::Style().FullSize().Background(Color(Role::Background))); });
    // The bar is created by the window, and the enabler below needs it, so the menus must be
    // installed first.
    ui::MenuBar& bar = win->InstallMenuBar(menu.Menus);
    // Applied before both menu pictures, so the bar and the opened menu show the same enabled
    // state.
    menu.Enabler(bar)(false, true);
    EXPECT_TRUE(ui::Harness::ScreenshotWindow(*win, dir + "/menubar-" + mode + ".png"));
    // The message menu with its message group disabled, drawn as it opens.
    for (QAction* a : bar.Bar()->actions()) {
      // Menus are found by their visible title, so this text must follow the menu's own wording.
      // Without a match no picture of it is written.
      if (a->text() != "Mensaje") continue;
      QMenu* m = a->menu();
      // popup returns at once, unlike exec, which would block the test until the menu closed. The
      // flush then lets it settle before it is grabbed.
      m->popup(QPoint(0, 0));
      h.Flush();
      EXPECT_TRUE(m->grab().save(QString::fromStdString(dir + "/menu-mensaje-" + mode + ".png"), "PNG"));
      // Closed and flushed so that no popup stays open over the next theme's run.
      m->close();
      h.Flush();
    }
  });
}

}  // namespace
}  // namespace ostrel::render
