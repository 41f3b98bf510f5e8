/*
 * Checks the shared widgets and style presets by mounting them in an offscreen harness and reading
 * back geometry, colours, texts and recorded handler calls. Elements are found by key paths such
 * as "row/subject", so the keys the widgets set are part of what is tested. Most tests change a
 * signal, call Flush so that the view catches up, and then look again. Expected colours are
 * resolved through the theme, except in the checks that pin exact values.
 */
#include "app/common/views/widgets.h"

#include <gtest/gtest.h>

#include <QComboBox>

#include <string>
#include <vector>

#include "ui/controls/choice.h"
#include "ui/controls/native.h"
#include "ui/controls/buttons.h"
#include "ui/testing/harness.h"
#include "ui/theme.h"

namespace ostrel::render {
namespace {

using ui::Color;
using ui::Role;

const char* kIconSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><circle cx="8" cy="8" r="6"/></svg>)";

// Resolves against the theme in force at the moment of the call, so the result must not be kept
// across a theme change.
ui::Rgba resolve(const ui::ColorRef& c) { return ui::CurrentTheme().Resolve(c); }

TEST(SharedValues, FixedColoursAndOptionLists) {
  // Indexed in step with HeatColors, as is hex below, so a new heat colour needs an entry in both
  // lists.
  const std::vector<uint8_t> alpha = {0, 115, 153, 179, 204, 230};
  const std::vector<const char*> hex = {"", "#eed7b4", "#edbd83", "#eaa055", "#ee8936", "#e87120"};
  ui::Theme t = ui::Theme::Light();
  for (size_t i = 0; i < HeatColors.size(); ++i) {
    ui::Rgba c = t.Resolve(HeatColors[i]);
    EXPECT_EQ(c.a, alpha[i]) << i;
    // Entry 0 is fully transparent, so its colour does not matter and its hex is an empty
    // placeholder that must not be parsed.
    if (i > 0) {
      // The opacity was checked above. Here it is replaced by 0xff so that only red, green and
      // blue are compared with the opaque hex colour.
      EXPECT_EQ((ui::Rgba{c.r, c.g, c.b, 0xff}), *ui::ParseHex(hex[i])) << i;
    }
  }
  EXPECT_EQ(t.Resolve(WhiteColor), (ui::Rgba{0xff, 0xff, 0xff, 0xff}));
  EXPECT_EQ(MatchOptions(), (std::vector<Option<bool>>{{false, "Cualquiera de las condiciones"},
                                                        {true, "Todas las condiciones"}}));
  EXPECT_EQ(ExplorePeriods(), (std::vector<Option<ExplorePeriod>>{{0, "Cualquier fecha"},
                                                                   {1, "Últimos 7 días"},
                                                                   {2, "Últimos 30 días"},
                                                                   {3, "Último año"}}));
}

// A mismatch is a programming mistake, so Options ends the process instead of dropping an entry.
// The expected text is matched against what the dying process prints.
TEST(SharedValues, OptionListsOfDifferentLengthsStopTheProgram) {
  // Runs the statement in a freshly started process rather than a plain fork, which is unreliable
  // once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(Options<int>({1, 2}, {"uno"}), "2 option values but 1 labels");
}

// Plain values become getters that return fixed text, with numbers and booleans written out.
TEST(SharedValues, StringOfGivesAGetter) {
  EXPECT_EQ(stringOf("texto")(), "texto");
  EXPECT_EQ(stringOf(std::string("otro"))(), "otro");
  EXPECT_EQ(stringOf(42)(), "42");
  EXPECT_EQ(stringOf(int64_t{-7})(), "-7");
  EXPECT_EQ(stringOf(true)(), "true");
  // A getter is kept, so it goes on following its source.
  ui::Signal<std::string> s{"antes"};
  // Taken before the signal changes, so reading "después" proves that the getter was not turned
  // into a fixed copy.
  ui::Getter<std::string> g = stringOf(s.Reader());
  s.Set("después");
  EXPECT_EQ(g(), "después");
}

TEST(Presets, ToolButtonSizesIconAndThemeChange) {
  ui::Harness h;
  ui::Calls calls;
  ui::Svg icon = ui::Svg::FromData(kIconSvg);
  h.Mount([&] { ToolButton("archive", icon, "Archivar & guardar (E)").OnClick(calls.Fn("archive")); });
  EXPECT_EQ(h.Rect("archive").w, 30);
  EXPECT_EQ(h.Rect("archive").h, 28);
  EXPECT_EQ(h.Rect("archive/icon").w, 16);
  EXPECT_EQ(h.Rect("archive/icon").h, 16);
  // The icon sits in the middle of the button.
  EXPECT_EQ(h.Rect("archive/icon").x - h.Rect("archive").x, 7);
  // Centred offsets: (30 - 16) / 2 = 7 across and (28 - 16) / 2 = 6 down.
  EXPECT_EQ(h.Rect("archive/icon").y - h.Rect("archive").y, 6);
  // The text colour at 75 percent: 0.75 * 255 = 191.25, which becomes 191.
  EXPECT_EQ(h.Foreground("archive/icon").a, 191);
  EXPECT_EQ(h.Foreground("archive/icon"), resolve(Color(Role::Text, 75)));
  EXPECT_EQ(h.Tooltip("archive"), "Archivar & guardar (E)");
  EXPECT_EQ(h.AccessibleName("archive"), "Archivar & guardar (E)");
  // Read before the pointer arrives; the button has no background of its own until it is hovered.
  EXPECT_EQ(h.Background("archive").a, 0);
  h.Hover("archive");
  EXPECT_EQ(h.Background("archive"), resolve(Color(Role::Text, 7)));
  h.Click("archive");
  EXPECT_EQ(calls.Log(), std::vector<std::string>{"archive"});

  // Roles are resolved when painting: the same element takes the dark colours.
  ui::Element* before = h.Find("archive/icon");
  h.SetTheme(ui::Theme::Dark());
  // The same address shows that the theme change repainted the icon instead of rebuilding the
  // view.
  EXPECT_EQ(h.Find("archive/icon"), before);
  EXPECT_EQ(h.Foreground("archive/icon"), ui::Theme::Dark().Resolve(Color(Role::Text, 75)));
}

TEST(Presets, SelectedKeepTheirColourUnderThePointerAndConditionalOnesComeAndGo) {
  // The styles are held by pointer, so they must be objects that outlive the table, as the shared
  // presets do. The colours are unresolved roles, looked up when compared.
  struct Case {
    const char* name;
    const ui::Style* base;
    const ui::Style* over;
    ui::ColorRef plain, plainHover, selected;
  };
  const std::vector<Case> cases = {
      {"list", &ListRowStyle, &ListRowSelectedStyle, Color(Role::Transparent), Color(Role::Text, 5),
       Color(Role::Accent)},
      {"sidebar", &SidebarRowStyle, &SidebarRowSelectedStyle, Color(Role::Transparent), Color(Role::Text, 5),
       Color(Role::Text, 10)},
      {"panel", &PanelItemStyle, &PanelItemCurrentStyle, Color(Role::Transparent), Color(Role::Text, 6),
       Color(Role::Accent, 12)},
  };
  // A new harness per case, so no hover or selection carries over from the one before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui::Harness h;
    ui::Signal<bool> on{true};
    h.Mount([&] {
      ui::Box(*c.base, [] { ui::Text("Fila"); }).StyleIf(on.Reader(), *c.over).Key("row");
    });
    EXPECT_EQ(h.Background("row"), resolve(c.selected));
    h.Hover("row");
    // Hovering must not replace the selection colour, although the base style has a hover colour.
    EXPECT_EQ(h.Background("row"), resolve(c.selected));
    // Deselected while the pointer is still on the row, so the hover colour has to appear without
    // any new pointer movement. Only after the pointer leaves does the plain colour return.
    on.Set(false);
    h.Flush();
    EXPECT_EQ(h.Background("row"), resolve(c.plainHover));
    h.Hover("row", false);
    EXPECT_EQ(h.Background("row"), resolve(c.plain));
    // Selecting again shows that the conditional style can be put back after it was removed.
    on.Set(true);
    h.Flush();
    EXPECT_EQ(h.Background("row"), resolve(c.selected));
  }
}

TEST(Presets, SelectedRowTextAndStrongCountAndRing) {
  ui::Harness h;
  ui::Signal<bool> strong{false}, ring{false};
  h.Mount([&] {
    // Here the selection is joined to the base with Then, so it is fixed. The text sets no colour
    // and must take the one meant for use on the accent.
    ui::Box(ListRowStyle.Then(ListRowSelectedStyle), [] { ui::Text("Asunto").Key("subject"); }).Key("row");
    ui::Text("12", CountStyle).StyleIf(strong.Reader(), CountStrongStyle).Key("count");
    ui::Row({}, [&] {
      ui::Box(AvatarRingStyle, [] { ui::Box(ui::Style().Size(28, 28)); })
          .StyleIf(ring.Reader(), AvatarRingOnStyle)
          .Key("ring");
    });
  });
  EXPECT_EQ(h.Foreground("row/subject"), resolve(Color(Role::OnAccent)));
  EXPECT_EQ(h.Foreground("count"), resolve(Color(Role::SecondaryText)));
  EXPECT_EQ(h.Style("count").fontSize, 12);
  EXPECT_EQ(h.Style("count").tabular, true);
  EXPECT_EQ(h.Style("count").lines, 1);
  // Checked first so that the 700 further down is known to come from the strong style.
  EXPECT_NE(h.Style("count").weight, 700);
  strong.Set(true);
  h.Flush();
  EXPECT_EQ(h.Style("count").weight, 700);
  // Strong changes both weight and colour; turning it off must bring the secondary colour back.
  EXPECT_EQ(h.Foreground("count"), resolve(Color(Role::Accent)));
  strong.Set(false);
  h.Flush();
  EXPECT_EQ(h.Foreground("count"), resolve(Color(Role::SecondaryText)));

  // The ring is there but invisible until it is turned on; its size does not change.
  EXPECT_EQ(h.Rect("ring").w, 28 + 2 * 2 + 2 * 2);
  // The border exists with an opacity of 0, which is why the optional colour can be read before
  // the ring is on.
  EXPECT_EQ(resolve(*h.Style("ring").borderColor).a, 0);
  ring.Set(true);
  h.Flush();
  EXPECT_EQ(resolve(*h.Style("ring").borderColor), resolve(Color(Role::Accent)));
  EXPECT_EQ(h.Rect("ring").w, 28 + 2 * 2 + 2 * 2);
}

// Returns the Qt combo box behind a native element, or null if the element is not native or wraps
// another kind of widget. qobject_cast passes a null through, so one check by the caller is
// enough.
QComboBox* comboOf(ui::Harness& h, std::string_view path) {
  auto* n = qobject_cast<ui::NativeElement*>(h.Find(path));
  return n ? qobject_cast<QComboBox*>(n->Widget()) : nullptr;
}

// One select goes through its whole life: a value that matches, one that does not, repeated picks,
// an equal list, a changed list and an empty one. Each part continues from the state the previous
// one left.
TEST(Choice, ShowsPicksAndKeepsAnEqualList) {
  ui::Harness h;
  ui::Calls calls;
  ui::Signal<int> value{2};
  ui::Signal<std::vector<Option<int>>> options{{{1, "Uno"}, {2, "Dos"}, {3, "Tres"}}};
  ui::Element* select = nullptr;
  h.Mount([&] {
    select = &Choice<int>(value.Reader(), options.Reader(), [&](const int& v) {
      // Logs first, then stores, so that the select follows the picked value as it would in a real
      // view.
      calls.Arg<int>("set")(v);
      value.Set(v);
    });
    select->Key("choice");
  });
  EXPECT_EQ(h.Text("choice"), "Dos");

  // A value outside the options shows the first one and stores nothing.
  value.Set(9);
  h.Flush();
  EXPECT_EQ(h.Text("choice"), "Uno");
  EXPECT_TRUE(calls.Log().empty());
  // Showing the first entry is display only; the stored 9 must stay, or opening a view would
  // change a setting by itself.
  EXPECT_EQ(value.Peek(), 9);

  // Picking the entry already shown still calls the setter.
  ui::PickIndex(*select, 0);
  h.Flush();
  ui::PickIndex(*select, 0);
  h.Flush();
  ui::PickIndex(*select, 2);
  h.Flush();
  // The first pick replaces the unknown 9 by 1, the second repeats it with nothing changed, and
  // the third picks index 2, whose value is 3.
  EXPECT_EQ(calls.Log(), (std::vector<std::string>{"set:1", "set:1", "set:3"}));
  EXPECT_EQ(h.Text("choice"), "Tres");

  // An equal list leaves the select as it was: a mark on an entry survives.
  QComboBox* combo = comboOf(h, "choice");
  ASSERT_NE(combo, nullptr);
  // Data attached to an entry is lost when the entries are created again, which makes it a test
  // for a rebuild.
  combo->setItemData(0, "marca");
  options.Set({{1, "Uno"}, {2, "Dos"}, {3, "Tres"}});
  h.Flush();
  EXPECT_EQ(combo->itemData(0).toString(), "marca");
  EXPECT_EQ(h.Text("choice"), "Tres");

  // Changed values under the same labels are followed.
  options.Set({{1, "Uno"}, {2, "Dos"}, {4, "Tres"}});
  h.Flush();
  // The value is still 3, which the new list no longer has, so the first entry is shown although a
  // label "Tres" remains.
  EXPECT_EQ(h.Text("choice"), "Uno");
  value.Set(4);
  h.Flush();
  EXPECT_EQ(h.Text("choice"), "Tres");
  calls.Clear();
  ui::PickIndex(*select, 2);
  h.Flush();
  // The pick must report the new value behind the label, not the 3 it had before.
  EXPECT_EQ(calls.Log(), std::vector<std::string>{"set:4"});

  // No options: no selection, and nothing to pick.
  options.Set({});
  h.Flush();
  EXPECT_EQ(combo->count(), 0);
  EXPECT_EQ(h.Text("choice"), "");
}

TEST(Choice, LabelsArePlainTextAndEqualValuesStayApart) {
  ui::Harness h;
  ui::Calls calls;
  ui::Signal<std::string> value{"b"};
  h.Mount([&] {
    // Two entries share the value "b". The setter only logs and does not store, so the value stays
    // "b" throughout.
    Choice<std::string>(value.Reader(), Options<std::string>({"a", "b", "b"}, {"<b>A</b>", "&B", "otra B"}),
                        calls.Arg<std::string>("set"))
        .Key("choice");
  });
  QComboBox* combo = comboOf(h, "choice");
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->count(), 3);
  // The first entry with the value is the one shown.
  EXPECT_EQ(h.Text("choice"), "&B");
  // The markup is kept letter for letter instead of being read as rich text.
  EXPECT_EQ(combo->itemText(0).toStdString(), "<b>A</b>");
  ui::PickIndex(*h.Find("choice"), 2);
  h.Flush();
  // Index 2 reports "b" like index 1 would: the setter receives the value, not the position.
  EXPECT_EQ(calls.Log(), std::vector<std::string>{"set:b"});
}

TEST(SettingsRows, NotesFixedAndFollowed) {
  ui::Harness h;
  // Starts empty, so the live row has to begin without a note and create one later.
  ui::Signal<std::string> note{""};
  ui::Signal<std::string> title{"Sincronizar"};
  h.Mount([&] {
    ui::Column(ui::Style().Width(500), [&] {
      // An empty fixed note makes no element at all, rather than an empty line.
      SettingsRow("plain", "Idioma", "", [] { ui::Text("es").Key("control"); });
      SettingsRow("fixed", "Tamaño", "Del texto de los mensajes", [] {});
      SettingsRow("live", title.Reader(), note.Reader(), [] {});
    });
  });
  EXPECT_FALSE(h.Exists("plain/note"));
  EXPECT_EQ(h.Text("plain/title"), "Idioma");
  EXPECT_EQ(h.Text("fixed/note"), "Del texto de los mensajes");
  EXPECT_EQ(h.Foreground("fixed/note"), resolve(Color(Role::SecondaryText)));
  EXPECT_EQ(h.Style("fixed/note").fontSize, 12);
  // A minimum, not an exact height, because the row may grow with its font.
  EXPECT_GE(h.Rect("plain").h, 48);
  // The control sits at the row's end, inside its padding.
  EXPECT_EQ(h.Rect("plain/control").x + h.Rect("plain/control").w, h.Rect("plain").x + h.Rect("plain").w - 14);

  EXPECT_FALSE(h.Exists("live/note"));
  note.Set("Cada 5 minutos");
  h.Flush();
  EXPECT_EQ(h.Text("live/note"), "Cada 5 minutos");
  note.Set("");
  h.Flush();
  EXPECT_FALSE(h.Exists("live/note"));
  // Title and note may hold text from outside, so tags and ampersands must appear as typed.
  note.Set("<b>Nunca</b> & siempre");
  title.Set("<i>Buzón</i> & más");
  h.Flush();
  EXPECT_EQ(h.Text("live/note"), "<b>Nunca</b> & siempre");
  EXPECT_EQ(h.Text("live/title"), "<i>Buzón</i> & más");
}

TEST(SettingsRows, SwitchRowSetsTheValueAndCallsItsHandler) {
  ui::Harness h;
  ui::Calls calls;
  // Three roles: on is switched by clicks, bare belongs to a row without a handler, and locked
  // turns the first row off later.
  ui::Signal<bool> on{false}, bare{true}, locked{false};
  h.Mount([&] {
    ui::Column({}, [&] {
      // The disabled condition follows a signal here, while the second row gets a fixed true.
      SettingsSwitchRow("notify", "Avisos", "Al llegar correo", on, ui::Prop<bool>(locked.Reader()),
                        calls.Arg<bool>("change"));
      SettingsSwitchRow("bare", "Sin conexión", "", bare, true);
    });
  });
  EXPECT_EQ(h.AccessibleName("notify/switch"), "Avisos");
  EXPECT_FALSE(h.Checked("notify/switch"));
  h.Click("notify/switch");
  EXPECT_TRUE(on.Peek());
  EXPECT_TRUE(h.Checked("notify/switch"));
  h.Click("notify/switch");
  EXPECT_FALSE(on.Peek());
  // The handler receives the new value, once per click.
  EXPECT_EQ(calls.Log(), (std::vector<std::string>{"change:true", "change:false"}));

  locked.Set(true);
  h.Flush();
  EXPECT_FALSE(h.Enabled("notify/switch"));
  h.Click("notify/switch");
  EXPECT_FALSE(on.Peek());
  // The click on the disabled switch added no call to the two made before, and the value did not
  // move either.
  EXPECT_EQ(calls.Log().size(), 2u);

  // A fixed disabled condition holds from the start.
  EXPECT_FALSE(h.Enabled("bare/switch"));
  EXPECT_TRUE(h.Checked("bare/switch"));
}

TEST(SettingsRows, GroupAndNotice) {
  ui::Harness h;
  ui::Calls calls;
  ui::Svg icon = ui::Svg::FromData(kIconSvg);
  h.Mount([&] {
    ui::Column(ui::Style().Width(480).Gap(10), [&] {
      SettingsGroup("Cuenta", "Los datos del servidor", [] { SettingsRow("host", "Servidor", "", [] {}); });
      // With no title there is no named group to look under, so the test finds this box from the
      // row inside it.
      SettingsGroup("", "", [] { SettingsRow("other", "Otro", "", [] {}); });
      SettingsNotice(icon, "Los avisos están desactivados", Color(Role::Warning), 14,
                     [&] { ui::Button("Activar", calls.Fn("enable")).Key("enable"); })
          .Key("notice");
    });
  });
  EXPECT_EQ(h.Text("Cuenta/title"), "Cuenta");
  EXPECT_EQ(h.Style("Cuenta/title").weight, 700);
  EXPECT_EQ(h.Text("Cuenta/note"), "Los datos del servidor");
  EXPECT_TRUE(h.Exists("Cuenta/rows/host"));
  EXPECT_EQ(h.Background("Cuenta/rows"), resolve(Color(Role::Surface)));
  EXPECT_EQ(h.Style("Cuenta/rows").borderWidth, 1);
  EXPECT_EQ(h.Style("Cuenta/rows").clip, true);
  // An untitled group has only its box.
  ui::Element* rows = h.Find("other")->LayoutParent();
  EXPECT_EQ(rows->KeyName(), "rows");
  // The rows box is the group's only child, so the empty title and note left no elements that
  // would take up space.
  EXPECT_EQ(rows->LayoutParent()->Children().size(), 1u);

  EXPECT_EQ(h.Background("notice"), resolve(Color(Role::Warning, 14)));
  // The icon takes the colour at full strength, while the background uses it at 14 percent.
  EXPECT_EQ(h.Foreground("notice/icon"), resolve(Color(Role::Warning)));
  EXPECT_EQ(h.Text("notice/text"), "Los avisos están desactivados");
  h.Click("notice/enable");
  EXPECT_EQ(calls.Log(), std::vector<std::string>{"enable"});
}

// The same banner is measured at two widths to see its actions beside the text and then below it.
TEST(Banner, ActionsAbsentBesideAndWrapped) {
  ui::Harness h;
  ui::Svg icon = ui::Svg::FromData(kIconSvg);
  ui::Signal<std::string> text{"<b>Sin conexión</b> & reintentando"};
  auto view = [&] {
    ui::Column(ui::Style().FullWidth().Padding(10).Gap(10), [&] {
      Banner(icon, "Solo texto").Key("plain");
      Banner(icon, text, [] {
        ui::Button("Reintentar", [] {}).Key("retry");
        ui::Button("Ajustes", [] {}).Key("settings");
      }).Key("banner");
    });
  };
  h.Mount(view, QSize(700, 300));
  // Without an actions builder there is no container for them either.
  EXPECT_FALSE(h.Exists("plain/actions"));
  EXPECT_EQ(h.Text("banner/text"), "<b>Sin conexión</b> & reintentando");
  EXPECT_EQ(h.Background("banner"), resolve(Color(Role::Accent, 10)));
  ui::RectF banner = h.Rect("banner"), body = h.Rect("banner/body"), actions = h.Rect("banner/actions");
  // Wide: the actions share the text's line, at its end.
  EXPECT_LT(actions.y, body.y + body.h);
  // The 12 is the space between the actions and the banner's end; the narrow layout must keep it
  // too.
  EXPECT_EQ(actions.x + actions.w, banner.x + banner.w - 12);
  text.Set("Otro aviso");
  h.Flush();
  EXPECT_EQ(h.Text("banner/text"), "Otro aviso");

  // Narrow: the actions take a line of their own, still at the end.
  h.Resize(QSize(300, 300));
  h.Flush();
  // The rectangles are copies taken before the resize, so they have to be read again.
  banner = h.Rect("banner"), body = h.Rect("banner/body"), actions = h.Rect("banner/actions");
  EXPECT_GE(actions.y, body.y + body.h);
  EXPECT_EQ(actions.x + actions.w, banner.x + banner.w - 12);
}

TEST(Widgets, FormErrorOnlyWhileSetAndSelectable) {
  ui::Harness h;
  ui::Signal<std::string> error{""};
  h.Mount([&] { ui::Column({}, [&] { FormError(error.Reader()); }).Key("form"); });
  EXPECT_FALSE(h.Exists("form/error"));
  error.Set("No se pudo entrar: <i>usuario</i> & contraseña");
  h.Flush();
  // Stops the test here if the element is missing, since the checks after it read its text and
  // style.
  ASSERT_TRUE(h.Exists("form/error"));
  EXPECT_EQ(h.Text("form/error"), "No se pudo entrar: <i>usuario</i> & contraseña");
  // Lets the user copy the message, for example to search for it.
  EXPECT_EQ(h.Style("form/error").selectable, true);
  EXPECT_EQ(h.Foreground("form/error"), resolve(Color(Role::Danger)));
  error.Set("");
  h.Flush();
  EXPECT_FALSE(h.Exists("form/error"));
}

TEST(Widgets, FileNameCutInTheMiddleWithTheFullNameAsTip) {
  ui::Harness h;
  ui::Signal<std::string> name{"informe.pdf"};
  h.Mount([&] { ui::Column({}, [&] { FullTip(FileName(name.Reader(), 140).Key("file")); }); });
  EXPECT_FALSE(h.Truncated("file"));
  EXPECT_EQ(h.Shown("file"), "informe.pdf");
  // The name fits, so a tip would only repeat what is already visible.
  EXPECT_EQ(h.Tooltip("file"), "");

  const std::string longName = "informe-trimestral-de-ventas-del-segundo-semestre & final.pdf";
  name.Set(longName);
  h.Flush();
  EXPECT_TRUE(h.Truncated("file"));
  std::string shown = h.Shown("file");
  // rfind with position 0 looks only at the start, so this means "begins with info".
  EXPECT_EQ(shown.rfind("info", 0), 0u) << shown;
  // Cutting in the middle keeps the extension, which tells the user the kind of file.
  EXPECT_EQ(shown.substr(shown.size() - 4), ".pdf") << shown;
  EXPECT_NE(shown.find("…"), std::string::npos) << shown;
  EXPECT_LE(h.Rect("file").w, 140);
  EXPECT_EQ(h.Tooltip("file"), longName);
}

TEST(Widgets, DropHighlightWhileFilesHover) {
  ui::Harness h;
  ui::Calls calls;
  h.Mount([&] {
    ui::Column(ui::Style().FullSize().Padding(20).Background(Color(Role::Background)), [&] {
      showFileDrag(ui::Box(ui::Style().Size(200, 100)).Key("drop").OnDropFiles([&](const std::vector<std::string>& f) {
        calls.Arg<std::string>("drop")(f.front());
      }));
    });
  });
  // Reads one pixel of a fresh grab, at an offset from the box's corner. The highlight is checked
  // in the picture itself, so the test sees what is painted and not just which style is set.
  auto pixel = [&](float dx, float dy) {
    ui::RectF r = h.Rect("drop");
    QColor c = h.Grab().pixelColor(static_cast<int>(r.x + dx), static_cast<int>(r.y + dy));
    return ui::Rgba{static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()), static_cast<uint8_t>(c.blue()),
                    static_cast<uint8_t>(c.alpha())};
  };
  // The centre is sampled before any drag and serves as the reference for the unmarked box.
  const ui::Rgba accent = resolve(Color(Role::Accent)), plain = pixel(100, 50);
  EXPECT_NE(pixel(0, 50), accent);

  h.DragFiles("drop", {"/tmp/a.txt"});
  EXPECT_EQ(pixel(0, 50), accent);
  EXPECT_EQ(pixel(1, 0), accent);
  // The last pixel of the 200 by 100 box, so the outline reaches the far corner and stays inside
  // the box.
  EXPECT_EQ(pixel(199, 99), accent);
  EXPECT_NE(pixel(100, 50), plain);  // the light fill
  EXPECT_NE(pixel(100, 50), accent);

  h.DragLeave("drop");
  // The edge returns to the reference colour as well, so nothing of the outline is left.
  EXPECT_EQ(pixel(0, 50), plain);
  EXPECT_EQ(pixel(100, 50), plain);

  h.DragFiles("drop", {"/tmp/a.txt"});
  // No leave is sent this time; the drop alone has to end the highlight, and the handler must
  // still get the path.
  h.DropFiles("drop", {"/tmp/a.txt"});
  EXPECT_EQ(pixel(0, 50), plain);
  EXPECT_EQ(calls.Log(), std::vector<std::string>{"drop:/tmp/a.txt"});
}

TEST(Widgets, SmallButtonsTitleAndFooter) {
  ui::Harness h;
  ui::Calls calls;
  ui::Svg icon = ui::Svg::FromData(kIconSvg);
  h.Mount([&] {
    ui::Column(ui::Style().Width(400), [&] {
      SectionAddButton("Añadir carpeta", icon).Key("add").OnClick(calls.Fn("add"));
      DialogTitle("Nueva carpeta").Key("title");
      DialogFooter([&] {
        ui::Button("Cancelar", calls.Fn("cancel")).Key("cancel");
        ui::PrimaryButton("Crear", calls.Fn("create")).Key("create");
      }).Key("footer");
    });
  });
  EXPECT_EQ(h.Rect("add").w, 18);
  EXPECT_EQ(h.Rect("add/icon").w, 13);
  EXPECT_EQ(h.Foreground("add/icon"), resolve(Color(Role::SecondaryText)));
  EXPECT_EQ(h.Tooltip("add"), "Añadir carpeta");
  EXPECT_EQ(h.AccessibleName("add"), "Añadir carpeta");
  h.Click("add");
  EXPECT_EQ(h.Style("title").fontSize, 17);
  EXPECT_EQ(h.Style("title").weight, 700);
  // The footer's buttons sit at its end, in order.
  EXPECT_EQ(h.Rect("create").x + h.Rect("create").w, h.Rect("footer").x + h.Rect("footer").w);
  // The two buttons are 8 apart, so Cancelar ends 8 before Crear begins.
  EXPECT_EQ(h.Rect("cancel").x + h.Rect("cancel").w + 8, h.Rect("create").x);
  EXPECT_EQ(h.Rect("create").y - h.Rect("footer").y, 8);
  h.Click("create");
  // Cancelar was not clicked, so its absence shows that the clicks reached the right buttons.
  EXPECT_EQ(calls.Log(), (std::vector<std::string>{"add", "create"}));
}

}  // namespace
}  // namespace ostrel::render
