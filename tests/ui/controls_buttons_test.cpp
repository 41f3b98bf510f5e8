// Buttons and choice controls: states follow their getters, callbacks get
// exact arguments, keys and focus behave.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QMenu>

#include "ui/controls.h"
#include "ui/testing/harness.h"

namespace ostrel::ui {
namespace {

// A raw string literal, so the double quotes of the SVG need no escapes.
const char* kDot = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><circle cx="8" cy="8" r="6"/></svg>)";

// Qt names the topmost popup each time, so nested menus close from the inside out and the loop
// ends once none is left. It relies on each close really taking the popup off that stack.
void closePopups() {
  while (QWidget* p = QApplication::activePopupWidget()) p->close();
}

TEST(Buttons, ClicksKeysLabelsAndDisabledStates) {
  Harness h;
  // One log serves all four controls, so the expected list proves the order of the calls as well
  // as that they came.
  Calls calls;
  Signal<bool> busy{false};
  h.Mount([&] {
    Column(Style().Gap(8).Padding(10), [&] {
      Button("Guardar & cerrar", calls.Fn("save")).Key("save");
      PrimaryButton("Enviar", calls.Fn("send")).Key("send").Disabled(busy.Reader());
      IconButton(Svg::FromData(kDot), "Adjuntar archivos… (Ctrl+A)", calls.Fn("attach")).Key("attach");
      Clickable(Style().Padding(4), [] { Text("fila"); }, calls.Fn("row")).Key("row");
    });
  });
  // "&" is user text, never a mnemonic.
  EXPECT_EQ(h.Text("save"), "Guardar & cerrar");
  EXPECT_EQ(h.AccessibleName("save"), "Guardar & cerrar");
  // An icon button has no text of its own, so its second argument serves both as tooltip and as
  // the name a screen reader reads.
  EXPECT_EQ(h.Tooltip("attach"), "Adjuntar archivos… (Ctrl+A)");
  EXPECT_EQ(h.AccessibleName("attach"), "Adjuntar archivos… (Ctrl+A)");
  EXPECT_EQ(AccessibleRole(h.Find("row")), QAccessible::Button);

  h.Click("save");
  h.Click("row/");
  h.Click("send");
  // Space and Enter each activate a button once: the clicks log save, row, send, then Space adds
  // attach and Enter adds save again.
  h.Press("attach", 0, kKeySpace);
  h.Press("save", 0, kKeyEnter);
  EXPECT_EQ(calls.Log(), (std::vector<std::string>{"save", "row", "send", "attach", "save"}));

  calls.Clear();
  busy.Set(true);
  h.Flush();
  EXPECT_FALSE(h.Enabled("send"));
  // A click on the disabled button must log nothing. The same click after busy goes back to false
  // logs "send", so the empty log is not due to a lost handler.
  h.Click("send");
  EXPECT_TRUE(calls.Log().empty());
  busy.Set(false);
  h.Flush();
  h.Click("send");
  EXPECT_EQ(calls.Log(), (std::vector<std::string>{"send"}));
}

TEST(Buttons, ToggleFollowsItsGetterOnly) {
  Harness h;
  Signal<bool> bold{false};
  int clicks = 0;
  h.Mount([&] {
    // The handler only counts and never writes bold, so a button that flipped itself would be
    // caught by the checks after the click.
    ToggleButton("Negrita", bold.Reader(), [&] { ++clicks; }).Key("bold");
  });
  h.Click("bold");
  // The click reports; the state stays what the getter reads.
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(h.Checked("bold"));
  EXPECT_FALSE(AccessibleState(h.Find("bold")).pressed);
  bold.Set(true);
  h.Flush();
  EXPECT_TRUE(h.Checked("bold"));
  EXPECT_TRUE(AccessibleState(h.Find("bold")).pressed);
}

TEST(Buttons, KeepFocusLeavesTheFocusWhereItIs) {
  Harness h;
  Signal<std::string> text;
  h.Mount([&] {
    Column(Style().Gap(8).Padding(10), [&] {
      TextInput(text).Key("field");
      KeepFocus(Button("B", [] {})).Key("b");
    });
  });
  // NoFocus keeps both the mouse and the Tab key from moving the focus to the button, which lets a
  // formatting button act on the text being edited.
  EXPECT_EQ(h.Find("b")->focusPolicy(), Qt::NoFocus);
  // The focus sits on the inner Qt editor, not on the keyed element, so the editor is what must be
  // compared.
  QWidget* editor = EditorOf(*h.Find("field"));
  editor->setFocus();
  h.Click("b");
  // Asked of the window, not of the application, because a window remembers its focus widget even
  // while it is not the active one.
  EXPECT_EQ(h.Root().window()->focusWidget(), editor);
}

TEST(Buttons, MenuButtonsBuildTheirMenuOnOpening) {
  Harness h;
  int fills = 0;
  Calls calls;
  h.Mount([&] {
    MenuButton("Etiquetas", [&](Menu& m) {
      ++fills;
      m.Item("Trabajo & casa", calls.Fn("tag"));
    }).Key("tags");
  });
  // Mounting alone must not run the filler; the first opening runs it once, so fills goes from 0
  // to 1.
  EXPECT_EQ(fills, 0);
  h.Click("tags");
  EXPECT_EQ(fills, 1);
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 1);
  // QMenu takes a single "&" as the mark of a mnemonic, so the item carries it doubled and draws
  // it once. The outline checked further down gives the caller's text back undoubled.
  EXPECT_EQ(menu->actions()[0]->text().toStdString(), "Trabajo && casa");
  closePopups();
  h.Flush();
  // A secondary click offers the same menu.
  Menu m = h.ContextMenu("tags");
  EXPECT_EQ(m.Outline(), "Trabajo & casa\n");
  EXPECT_TRUE(m.Activate("Trabajo & casa"));
  EXPECT_EQ(calls.Log(), (std::vector<std::string>{"tag"}));
}

TEST(Buttons, SplitButtonDisablesItsMainPartAlone) {
  Harness h;
  Signal<bool> cannot{true};
  // Both parts write to the same log. The menu item is chosen while the main part is still
  // disabled, hence "schedule" comes before "send" at the end.
  Calls calls;
  h.Mount([&] {
    SplitButton({.label = "Enviar",
                 .onClick = calls.Fn("send"),
                 .menu = [&](Menu& m) { m.Item("Programar envío…", calls.Fn("schedule")); },
                 .mainDisabled = cannot.Reader(),
                 .tooltip = "Enviar (Ctrl+Intro)",
                 .primary = true})
        .Key("send");
  });
  EXPECT_FALSE(h.Enabled("send/main"));
  // The main part's getter must not reach the arrow: the other choices stay open while plain
  // sending is blocked.
  EXPECT_TRUE(h.Enabled("send/arrow"));
  EXPECT_EQ(h.Tooltip("send/main"), "Enviar (Ctrl+Intro)");
  h.Click("send/main");
  EXPECT_TRUE(calls.Log().empty());
  h.Click("send/arrow");
  ASSERT_NE(qobject_cast<QMenu*>(QApplication::activePopupWidget()), nullptr);
  closePopups();
  EXPECT_TRUE(h.ContextMenu("send/arrow").Activate("Programar envío…"));
  cannot.Set(false);
  h.Flush();
  h.Click("send/main");
  EXPECT_EQ(calls.Log(), (std::vector<std::string>{"schedule", "send"}));
}

TEST(Choice, SwitchAndCheckboxReportTheOppositeOfTheirGetter) {
  Harness h;
  Signal<bool> on{false};
  Signal<bool> lock{false};
  Calls calls;
  // The two controls share one getter and neither callback writes to it, so a change seen in one
  // of them can only come from the signal.
  h.Mount([&] {
    Column(Style().Gap(8).Padding(10), [&] {
      Switch(on.Reader(), calls.Arg<bool>("switch")).Key("sw").Label("Avisos").Disabled(lock.Reader());
      Checkbox("Recordar <b>esto</b>", on.Reader(), calls.Arg<bool>("check")).Key("cb");
    });
  });
  h.Click("sw");
  // A click on the label counts as a click on the box.
  h.Click("cb/label");
  // Nothing flips by itself: both report !false and still show false.
  EXPECT_EQ(calls.Log(), (std::vector<std::string>{"switch:true", "check:true"}));
  EXPECT_FALSE(h.Checked("sw"));
  // Markup in a label is shown as typed, not rendered.
  EXPECT_EQ(h.Text("cb"), "Recordar <b>esto</b>");
  on.Set(true);
  h.Flush();
  EXPECT_TRUE(h.Checked("sw"));
  EXPECT_TRUE(h.Checked("cb"));
  EXPECT_TRUE(AccessibleState(h.Find("sw")).checked);
  EXPECT_EQ(AccessibleRole(h.Find("cb")), QAccessible::CheckBox);
  calls.Clear();
  // With the getter now true, the report turns round: Space gives "switch:false".
  h.Press("sw", 0, kKeySpace);
  EXPECT_EQ(calls.Log(), (std::vector<std::string>{"switch:false"}));
  lock.Set(true);
  h.Flush();
  calls.Clear();
  h.Click("sw");
  EXPECT_TRUE(calls.Log().empty());
}

TEST(Choice, SelectReportsEveryPickAndFollowsItsValue) {
  Harness h;
  Signal<std::string> value{"b"};
  Signal<std::vector<SelectOption>> options{{{"a", "Uno & dos"}, {"b", "<i>Dos</i>"}}};
  Calls calls;
  h.Mount([&] {
    Select(value.Reader(), options.Reader(), calls.Arg<std::string>("pick")).Key("sel").Label("Cuenta");
  });
  auto* combo = qobject_cast<QComboBox*>(EditorOf(*h.Find("sel")));
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->currentText().toStdString(), "<i>Dos</i>");
  // The value is "b", already at index 1, yet picking it must still be reported; a handler tied to
  // index changes alone would miss it.
  PickIndex(*h.Find("sel"), 1);  // the shown entry again
  PickIndex(*h.Find("sel"), 0);
  EXPECT_EQ(calls.Log(), (std::vector<std::string>{"pick:b", "pick:a"}));
  value.Set("a");
  h.Flush();
  EXPECT_EQ(combo->currentIndex(), 0);
  // The selection follows the option's value, not its place: "a" was at index 0 and is now at 1,
  // so the text becomes "Uno".
  options.Set({{"c", "Tres"}, {"a", "Uno"}});
  h.Flush();
  EXPECT_EQ(combo->count(), 2);
  EXPECT_EQ(combo->currentText().toStdString(), "Uno");
  // A value matching no option shows the first.
  value.Set("zz");
  h.Flush();
  // The index was 1 before, since "a" was the second option, so 0 here is a real move to the first
  // entry.
  EXPECT_EQ(combo->currentIndex(), 0);
}

TEST(Choice, SegmentedIsBoundToItsSignal) {
  Harness h;
  Signal<int> scope{0};
  h.Mount([&] {
    // Unlike the controls above, this one gets the signal itself and writes the pick into it.
    // Position and value coincide here, so seg-2 is also the value 2.
    Segmented(scope, {{"Recibidos", 0}, {"Enviados", 1}, {"Ambos", 2}}).Key("dir").Label("Dirección");
  });
  EXPECT_TRUE(h.Checked("dir/seg-0"));
  h.Click("dir/seg-2");
  EXPECT_EQ(scope.Peek(), 2);
  EXPECT_TRUE(h.Checked("dir/seg-2"));
  EXPECT_FALSE(h.Checked("dir/seg-0"));
  EXPECT_TRUE(AccessibleState(h.Find("dir/seg-2")).selected);
  h.Press("dir", 0, kKeyLeft);
  EXPECT_EQ(scope.Peek(), 1);
  // From 1 the two presses go to 0 and then stay there; wrapping round would end at 2.
  h.Press("dir", 0, kKeyLeft);
  h.Press("dir", 0, kKeyLeft);  // stops at the first
  EXPECT_EQ(scope.Peek(), 0);
  EXPECT_EQ(h.AccessibleName("dir"), "Dirección");
}

TEST(Choice, ToggleGroupNamesItsButtons) {
  Harness h;
  h.Mount([&] {
    ToggleGroup("Formato", [] {
      // Constant getters hold the two states fixed, so the checks concern the group alone: its
      // name, its role and the order of its children.
      ToggleButton("B", [] { return true; }, [] {}).Key("b");
      ToggleButton("I", [] { return false; }, [] {}).Key("i");
    }).Key("fmt");
  });
  EXPECT_EQ(h.AccessibleName("fmt"), "Formato");
  EXPECT_EQ(AccessibleRole(h.Find("fmt")), QAccessible::Grouping);
  EXPECT_EQ(h.ChildKeys("fmt"), (std::vector<std::string>{"b", "i"}));
  EXPECT_TRUE(h.Checked("fmt/b"));
}

}  // namespace
}  // namespace ostrel::ui
