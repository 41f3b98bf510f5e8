// Text inputs, areas, the search field, date and time inputs and shortcuts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCalendarWidget>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QKeySequence>
#include <QDragEnterEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QUrl>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <QToolButton>

#include "ui/controls/key_names.h"
#include "ui/controls.h"
#include "ui/testing/harness.h"

namespace ostrel::ui {
namespace {

// The path must exist, as the result of Find is dereferenced at once. An editor of another type
// gives null, which callers can assert on.
QLineEdit* lineOf(Harness& h, std::string_view path) { return qobject_cast<QLineEdit*>(EditorOf(*h.Find(path))); }

TEST(Inputs, TextInputIsTwoWayAndReportsOnlyUserEdits) {
  Harness h;
  Signal<std::string> name{"Ana"};
  Calls calls;
  h.Mount([&] {
    TextInput(name, {.placeholder = "Tu nombre", .label = "Nombre", .onChange = calls.Arg<std::string>("change"),
                     .onSubmit = calls.Arg<std::string>("submit")})
        .Key("name");
  });
  QLineEdit* ed = lineOf(h, "name");
  ASSERT_NE(ed, nullptr);
  EXPECT_EQ(ed->text().toStdString(), "Ana");
  EXPECT_EQ(ed->placeholderText().toStdString(), "Tu nombre");
  EXPECT_EQ(h.AccessibleName("name"), "Nombre");
  // The typed character goes in after the text already there: "Ana" becomes "Ana!", and the signal
  // holds it without a Flush.
  h.Type("name", "!");
  EXPECT_EQ(name.Peek(), "Ana!");
  h.Press("name", 0, kKeyEnter);
  // Set from outside: shown, never reported as an edit.
  name.Set("<b>Luis & Eva</b>");
  h.Flush();
  EXPECT_EQ(ed->text().toStdString(), "<b>Luis & Eva</b>");
  // Exactly two entries: the typed edit and Enter. The later Set changes what is shown but adds no
  // "change".
  EXPECT_EQ(calls.Log(), (std::vector<std::string>{"change:Ana!", "submit:Ana!"}));
}

TEST(Inputs, MaskedFramelessAndFocusOnOpen) {
  Harness h;
  Signal<std::string> pw, subject;
  h.Mount([&] {
    Column(Style().Gap(6), [&] {
      TextInput(subject, {.frameless = true}).Key("subject");
      TextInput(pw, {.masked = true, .focusOnOpen = true}).Key("pw");
    });
  });
  EXPECT_EQ(lineOf(h, "pw")->echoMode(), QLineEdit::Password);
  // pw is mounted after subject, so being first in the column cannot be what gives it the focus.
  EXPECT_EQ(h.Root().window()->focusWidget(), lineOf(h, "pw"));
  // A frameless field leaves the border width unset rather than zero, so its absence is what gets
  // checked.
  EXPECT_FALSE(h.Style("subject").borderWidth.has_value());
  EXPECT_TRUE(h.Style("pw").borderWidth.has_value());
}

TEST(Inputs, SearchFieldFocusBindingKeyHandlerAndEscape) {
  Harness h;
  Signal<std::string> query{"hola"};
  Signal<bool> focus{false};
  Signal<bool> suggest{true};
  Calls calls;
  h.Mount([&] {
    Column(Style().Gap(6), [&] {
      Button("otro", [] {}).Key("other");
      SearchField(query, {.placeholder = "Buscar", .onChange = calls.Arg<std::string>("change"),
                          .onKey = [&](const KeyPress& k) {
                            // True consumes the key before the field acts on it. That happens only
                            // for a plain Escape while suggest is on, and it turns suggest off, so
                            // the next Escape falls through to the field.
                            if (k.key == kKeyEscape && k.mods == 0 && suggest.Peek()) {
                              suggest.Set(false);
                              return true;
                            }
                            return false;
                          },
                          .focus = focus})
          .Key("search");
    });
  });
  QLineEdit* ed = lineOf(h, "search");
  QWidget* win = h.Root().window();
  // The focus signal works both ways: setting it moves the focus into the editor, and later moves
  // of the focus are written back to it.
  focus.Set(true);
  h.Flush();
  EXPECT_EQ(win->focusWidget(), ed);
  // The handler consumes the first Escape; the next clears; the last leaves the field.
  h.Press("search", 0, kKeyEscape);
  EXPECT_FALSE(suggest.Peek());
  EXPECT_EQ(query.Peek(), "hola");
  h.Press("search", 0, kKeyEscape);
  EXPECT_EQ(query.Peek(), "");
  // Clearing by Escape counts as an edit by the user, so it is reported, with the empty text as
  // its argument. The first Escape left no entry.
  EXPECT_EQ(calls.Log(), (std::vector<std::string>{"change:"}));
  // Clearing keeps the focus in the field; only an Escape on a field already empty gives it up and
  // sets the signal to false.
  EXPECT_TRUE(focus.Peek());
  h.Press("search", 0, kKeyEscape);
  EXPECT_FALSE(focus.Peek());
  EXPECT_NE(win->focusWidget(), ed);
  // Focus moved by a person is reported back.
  ed->setFocus();
  h.Flush();
  EXPECT_TRUE(focus.Peek());
  h.Find("other")->setFocus();
  h.Flush();
  EXPECT_FALSE(focus.Peek());
}

TEST(Inputs, TextAreaHeightFollowsLinesWithinLimits) {
  Harness h;
  Signal<std::string> sig{"uno"};
  Signal<std::string> src{"From: a\nTo: b"};
  Calls calls;
  h.Mount([&] {
    Column(Style().Width(300).Gap(6), [&] {
      // The text sets the height only between three and six lines: one line measures as three,
      // five lines as five, and nine or eleven as six.
      TextArea(sig, {.minLines = 3, .maxLines = 6, .onChange = calls.Arg<std::string>("change")}).Key("sig");
      TextArea(src, {.minLines = 2, .maxLines = 2, .readOnly = true, .monospace = true}).Key("src");
    });
  });
  float h3 = h.Rect("sig").h;
  sig.Set("1\n2\n3\n4\n5");
  h.Flush();
  float h5 = h.Rect("sig").h;
  sig.Set("1\n2\n3\n4\n5\n6\n7\n8\n9");
  h.Flush();
  float h9 = h.Rect("sig").h;
  EXPECT_GT(h5, h3);
  EXPECT_GT(h9, h5);
  sig.Set("1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11");
  h.Flush();
  EXPECT_EQ(h.Rect("sig").h, h9);  // held at six lines
  sig.Set("");
  h.Flush();
  // Empty text falls back to the minimum, the same height "uno" had, so the area shrinks as well
  // as grows.
  EXPECT_EQ(h.Rect("sig").h, h3);
  // The four Sets above came from the program, so none of them is reported.
  EXPECT_TRUE(calls.Log().empty());

  auto* area = qobject_cast<QPlainTextEdit*>(EditorOf(*h.Find("src")));
  ASSERT_NE(area, nullptr);
  EXPECT_TRUE(area->isReadOnly());
  EXPECT_TRUE(AccessibleState(h.Find("src")).readOnly);
  EXPECT_EQ(area->toPlainText().toStdString(), "From: a\nTo: b");
  // QFontInfo tells about the font really in use, while QFont would only repeat what was asked
  // for.
  EXPECT_TRUE(QFontInfo(area->font()).fixedPitch());
  QTextCursor c = area->textCursor();
  c.setPosition(7);
  // The anchor stays at 7 and the caret moves back to 3, a selection made backwards. The start
  // must be the lower end, 3, not the place where selecting began.
  c.setPosition(3, QTextCursor::KeepAnchor);
  area->setTextCursor(c);
  EXPECT_EQ(SelectionStart(*h.Find("src")), 3);

  auto* edit = qobject_cast<QPlainTextEdit*>(EditorOf(*h.Find("sig")));
  edit->setFocus();
  h.Type("sig", "x");
  EXPECT_EQ(sig.Peek(), "x");
  EXPECT_EQ(calls.Log(), (std::vector<std::string>{"change:x"}));
}

TEST(Inputs, TextAreaTakesDroppedFilesAtTheSelectionStart) {
  Harness h;
  Signal<std::string> md{"hola mundo"};
  Signal<bool> over{false};
  std::vector<std::string> got;
  // -1 is no position in a text, so the 5 checked below can only come from the callback.
  int at = -1;
  h.Mount([&] {
    TextArea(md, {.onDropFiles = [&](const std::vector<std::string>& f, int i) { got = f; at = i; },
                  .fileDragOver = over})
        .Key("md");
  });
  auto* area = qobject_cast<QPlainTextEdit*>(EditorOf(*h.Find("md")));
  QTextCursor c = area->textCursor();
  c.setPosition(9);
  // Selects backwards from 9 to 5, the letters "mund". The reported position must be 5, the lower
  // end, whichever way the selection was made.
  c.setPosition(5, QTextCursor::KeepAnchor);
  area->setTextCursor(c);
  // A scroll area in Qt gets its mouse and drag events through the viewport, so they are sent
  // there and not to the editor.
  QWidget* vp = area->viewport();
  // Both events keep only a pointer to this object, so it has to outlive them.
  QMimeData md1;
  md1.setUrls({QUrl::fromLocalFile("/tmp/a b.pdf")});
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &md1, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(vp, &enter);
  EXPECT_TRUE(enter.isAccepted());
  EXPECT_TRUE(over.Peek());
  // The drop point lies near the top left corner, yet the callback gets 5: the selection decides
  // the position, not the pointer. The drop also ends the drag, so over goes back to false.
  QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &md1, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(vp, &drop);
  EXPECT_FALSE(over.Peek());
  // The path arrives decoded, with its space, and not as a URL with "%20".
  EXPECT_EQ(got, (std::vector<std::string>{"/tmp/a b.pdf"}));
  EXPECT_EQ(at, 5);
  EXPECT_EQ(md.Peek(), "hola mundo");  // nothing typed into the text
}

TEST(Inputs, DateAndTimeKeepTheOtherHalf) {
  Harness h;
  auto madrid = base::Zone::Load("Europe/Madrid");
  // The next line dereferences the zone, so a system without zone data must stop the test here.
  ASSERT_TRUE(madrid);
  Signal<base::Time> date{base::Time::Date(2026, 3, 28, 21, 45, 0, 0, *madrid)};
  // A fixed offset of 3600 seconds, and 30 seconds past the minute that the input does not show.
  Signal<base::Time> time{base::Time::DateOffset(2026, 3, 29, 9, 15, 30, 0, 3600)};
  h.Mount([&] {
    Row(Style().Gap(6), [&] {
      DateInput(date).Key("date");
      TimeInput(time).Key("time");
    });
  });
  auto* de = qobject_cast<QDateEdit*>(EditorOf(*h.Find("date")));
  auto* te = qobject_cast<QTimeEdit*>(EditorOf(*h.Find("time")));
  EXPECT_EQ(de->date(), QDate(2026, 3, 28));
  EXPECT_EQ(te->time(), QTime(9, 15));
  // Across the spring change: the wall-clock time of day stays 21:45 in Madrid.
  de->setDate(QDate(2026, 3, 30));
  h.Flush();
  EXPECT_EQ(date.Peek().Day(), 30);
  EXPECT_EQ(date.Peek().Hour(), 21);
  EXPECT_EQ(date.Peek().Minute(), 45);
  // Madrid goes from 3600 to 7200 on 29 March 2026. The offset is therefore worked out again for
  // the new day; keeping the old one would shift the moment by an hour.
  EXPECT_EQ(date.Peek().Offset(), 7200);
  te->setTime(QTime(18, 5));
  h.Flush();
  // A new time of day keeps the date and the offset but starts at the full minute: 9:15:30 becomes
  // 18:05:00.
  EXPECT_EQ(time.Peek(), base::Time::DateOffset(2026, 3, 29, 18, 5, 0, 0, 3600));
  // From outside.
  date.Set(base::Time::Date(2027, 1, 2, 8, 0, 0, 0, *madrid));
  h.Flush();
  EXPECT_EQ(de->date(), QDate(2027, 1, 2));
}

TEST(Shortcuts, OwnedByAnElementAndGoneWithIt) {
  Harness h;
  Signal<bool> shown{true};
  Signal<std::string> text;
  Calls calls;
  h.Mount([&] {
    Column(Style().Gap(6), [&] {
      TextInput(text).Key("field");
      Show(shown.Reader(), [&] {
        Element& owner = Box(Style().Size(10, 10)).Key("owner");
        // Letters are numbered in a row from kKeyA, so R is kKeyA + 17.
        Shortcut(owner, kModPrimary, kKeyA + ('R' - 'A'), calls.Fn("reply"));
        Shortcut(owner, 0, kKeyBackspace, calls.Fn("delete"));
        // Key number 0 must never fire: "never" is in none of the logs below.
        Shortcut(owner, 0, 0, calls.Fn("never"));
      });
    });
  });
  h.Press("", kModPrimary, kKeyA + ('R' - 'A'));
  h.Press("", 0, kKeyBackspace);
  EXPECT_EQ(calls.Log(), (std::vector<std::string>{"reply", "delete"}));
  // A plain key types in a focused field instead; Ctrl+R still fires there.
  calls.Clear();
  // With the field focused Backspace belongs to the text, so "delete" must be missing from the
  // next log, although the same key fired it above.
  h.Press("field", 0, kKeyBackspace);
  EXPECT_EQ(h.Focused(), "field");
  h.Press("field", kModPrimary, kKeyA + ('R' - 'A'));
  // Ctrl+C belongs to the field.
  bool copy = false;
  // Added after mounting, to an element already in place. The focused field has its own use for
  // Ctrl+C, so it takes precedence and copy stays false.
  Shortcut(*h.Find("owner"), kModPrimary, kKeyA + ('C' - 'A'), [&] { copy = true; });
  h.Press("field", kModPrimary, kKeyA + ('C' - 'A'));
  EXPECT_FALSE(copy);
  EXPECT_EQ(calls.Log(), (std::vector<std::string>{"reply"}));
  // Gone with its owner.
  calls.Clear();
  // Hiding the content removes owner, and its shortcuts go with it. The field stays and the same
  // Ctrl+R is pressed there, so only the missing owner can explain the silence.
  shown.Set(false);
  h.Flush();
  h.Press("field", kModPrimary, kKeyA + ('R' - 'A'));
  EXPECT_TRUE(calls.Log().empty());
}

TEST(Shortcuts, WaitWhileAModalDialogCoversTheirOwner) {
  Harness h;
  Signal<bool> open{false};
  int under = 0, inside = 0;
  h.Mount([&] {
    Element& owner = Box(Style().Size(10, 10)).Key("owner");
    // The owner lies beneath the dialog, so this shortcut must rest while the dialog is open:
    // under stays at 1 after the second Ctrl+R.
    Shortcut(owner, kModPrimary, kKeyA + ('R' - 'A'), [&] { ++under; });
    Modal(open, [&] {
      Element& b = Button("Guardar", [] {}).Key("save");
      // Owned by a button inside the dialog, so it works while the one beneath is held back.
      Shortcut(b, kModPrimary, kKeyA + ('S' - 'A'), [&] { ++inside; });
    });
  });
  h.Press("", kModPrimary, kKeyA + ('R' - 'A'));
  EXPECT_EQ(under, 1);
  open.Set(true);
  h.Flush();
  h.Press("save", kModPrimary, kKeyA + ('R' - 'A'));
  h.Press("save", kModPrimary, kKeyA + ('S' - 'A'));
  EXPECT_EQ(under, 1);
  EXPECT_EQ(inside, 1);
  open.Set(false);
  h.Flush();
  // Closing is enough to wake the first shortcut; nothing is registered again.
  h.Press("", kModPrimary, kKeyA + ('R' - 'A'));
  EXPECT_EQ(under, 2);
}

TEST(Shortcuts, ShiftedSymbolsMatchTheirKeyAndAConditionLetsTheKeyThrough) {
  Harness h;
  Calls calls;
  bool listen = true;
  std::vector<std::string> reached;
  h.Mount([&] {
    Element& owner = Box(Style().Size(10, 10)).Key("owner");
    Shortcut(owner, kModShift, kKey0 + 1, calls.Fn("junk"));
    Shortcut(owner, kModShift, kKey0 + 3, calls.Fn("trash"));
    Shortcut(owner, kModShift, kKeySlash, calls.Fn("help"));
    Shortcut(owner, 0, kKeySlash, calls.Fn("search"));
    // The condition is asked at the time of each press, so changing listen later works without
    // mounting again.
    Shortcut(owner, 0, kKeyEnter, calls.Fn("open"), [&] { return listen; });
    // Records the keys that no shortcut took. It must stay empty through the first five presses
    // and receive only the Enter whose condition is false.
    OnKey(owner, [&](const KeyPress& k) {
      reached.push_back(k.text);
      return true;
    });
  });
  h.Press("owner", kModShift, kKey0 + 1);
  h.Press("owner", kModShift, kKey0 + 3);
  h.Press("owner", kModShift, kKeySlash);
  h.Press("owner", 0, kKeySlash);
  h.Press("owner", 0, kKeyEnter);
  EXPECT_EQ(calls.Log(), (std::vector<std::string>{"junk", "trash", "help", "search", "open"}));
  EXPECT_TRUE(reached.empty());
  // The Qt key of a shifted symbol is read back as its key.
  QKeyEvent bang(QEvent::KeyPress, Qt::Key_Exclam, Qt::ShiftModifier, "!");
  // Shift+"!" is read as the key 1 with Shift held, the form in which the shortcut above was
  // registered.
  KeyPress k = FromQt(bang);
  EXPECT_EQ(k.key, kKey0 + 1);
  EXPECT_EQ(k.mods, kModShift);
  QKeyEvent plain(QEvent::KeyPress, Qt::Key_Exclam, Qt::NoModifier, "!");
  // Without Shift, "!" has no key of its own in this numbering, so the result is no key rather
  // than a guess at 1.
  EXPECT_EQ(FromQt(plain).key, kKeyNone);
  // A false condition passes the key on to the focused widget.
  calls.Clear();
  listen = false;
  h.Press("owner", 0, kKeyEnter);
  EXPECT_TRUE(calls.Log().empty());
  EXPECT_EQ(reached, (std::vector<std::string>{"\r"}));
}

// The key events of Spanish, German and US keyboards as Qt reports them
// (xcb, and Windows where AltGr arrives as Ctrl+Alt): a single-character
// shortcut follows the character typed, one with Ctrl or Alt the key.
TEST(Shortcuts, SingleCharactersFollowTheTextOnEveryLayout) {
  Harness h;
  Calls calls;
  h.Mount([&] {
    Element& owner = Box(Style().Size(10, 10)).Key("owner");
    // Each shortcut logs the character it stands for, so a case can compare its expected text
    // directly with the log.
    Shortcut(owner, kModShift, kKey0 + 1, calls.Fn("!"));
    Shortcut(owner, kModShift, kKey0 + 3, calls.Fn("#"));
    Shortcut(owner, kModShift, kKeySlash, calls.Fn("?"));
    Shortcut(owner, 0, kKeySlash, calls.Fn("/"));
    Shortcut(owner, 0, kKeyA + ('E' - 'A'), calls.Fn("e"));
    Shortcut(owner, kModShift, kKeyA + ('I' - 'A'), calls.Fn("I"));
    Shortcut(owner, kModCtrl | kModAlt, kKeyA + ('I' - 'A'), calls.Fn("ctrl-alt-i"));
    Shortcut(owner, kModCtrl, kKey0 + 7, calls.Fn("ctrl-7"));
    Box(Style().Size(10, 10), [&] { TextInput(Signal<std::string>(""), {}).Key("field"); }).Key("box");
  });
  const Qt::KeyboardModifiers shift = Qt::ShiftModifier, none = Qt::NoModifier,
                              ctrlAlt = Qt::ControlModifier | Qt::AltModifier;
  // One key event as Qt would deliver it, with the shortcut expected to answer.
  struct Case {
    const char* what;
    int key;
    Qt::KeyboardModifiers mods;
    QString text;
    std::string fired;  // "" for none
  };
  const std::vector<Case> cases = {
      {"es Shift+7", Qt::Key_Slash, shift, "/", "/"},
      {"es AltGr+3", Qt::Key_NumberSign, none, "#", "#"},
      {"es AltGr+3 on Windows", Qt::Key_NumberSign, ctrlAlt, "#", "#"},
      {"es Shift+1", Qt::Key_Exclam, shift, "!", "!"},
      {"es Shift+'", Qt::Key_Question, shift, "?", "?"},
      {"es Shift+0 types =", Qt::Key_Equal, shift, "=", ""},
      {"de #", Qt::Key_NumberSign, none, "#", "#"},
      {"de Shift+7", Qt::Key_Slash, shift, "/", "/"},
      {"de Shift+ß", Qt::Key_Question, shift, "?", "?"},
      {"de Shift+3 types §", Qt::Key_section, shift, "§", ""},
      {"us /", Qt::Key_Slash, none, "/", "/"},
      {"us Shift+/", Qt::Key_Question, shift, "?", "?"},
      {"us Shift+3", Qt::Key_NumberSign, shift, "#", "#"},
      {"e", Qt::Key_E, none, "e", "e"},
      {"Shift+i", Qt::Key_I, shift, "I", "I"},
      {"i alone names no shortcut", Qt::Key_I, none, "i", ""},
      {"Ctrl+Alt+I by key on xcb", Qt::Key_I, ctrlAlt, "\t", "ctrl-alt-i"},
      {"Ctrl+Alt+I by key on Windows", Qt::Key_I, ctrlAlt, "", "ctrl-alt-i"},
      {"Ctrl+7 by key, not as /", Qt::Key_7, Qt::ControlModifier, "", "ctrl-7"},
  };
  QWidget* owner = h.Find("owner");
  owner->setFocusPolicy(Qt::StrongFocus);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    calls.Clear();
    owner->setFocus();
    // Built by hand because Press takes the program's own key numbers, while these cases depend on
    // Qt's key code and the text that comes with it.
    QKeyEvent press(QEvent::KeyPress, c.key, c.mods, c.text);
    QApplication::sendEvent(owner, &press);
    h.Flush();
    EXPECT_EQ(calls.Log(), c.fired.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.fired});
  }
  // AltGr's "#" typed in a field is text there, not a shortcut.
  calls.Clear();
  QWidget* field = h.Find("field");
  // The keyed element may only wrap the line edit, so the search goes on to the widget that really
  // receives the typing.
  for (QWidget* w : field->findChildren<QLineEdit*>()) field = w;
  field->setFocus();
  // The same event fired "#" when sent to owner, in the Spanish case on Windows. Only the widget
  // that has the focus differs.
  QKeyEvent hash(QEvent::KeyPress, Qt::Key_NumberSign, ctrlAlt, "#");
  QApplication::sendEvent(field, &hash);
  h.Flush();
  EXPECT_TRUE(calls.Log().empty());
}

TEST(Shortcuts, InputMethodWidgetsTakeTextUnlessInsideAReadOnlyView) {
  // No Harness here, and Qt needs its application object before the first widget is made.
  EnsureApp();
  QWidget view;
  // Both inner widgets belong to view through their parents and are deleted with it.
  auto* inner = new QWidget(&view);
  auto* deeper = new QWidget(inner);
  QLineEdit edit;
  QWidget label;
  EXPECT_TRUE(TakesText(&edit));
  EXPECT_FALSE(TakesText(&label));
  // This attribute marks a widget that accepts composed text, so it takes text even without being
  // a line edit.
  deeper->setAttribute(Qt::WA_InputMethodEnabled);
  EXPECT_TRUE(TakesText(deeper));
  // Marked after the widget inside was made: it still counts.
  MarkReadOnly(&view);
  // The mark sits two levels up, on view, so the answer depends on the ancestors at the time of
  // asking and not on a value stored in deeper.
  EXPECT_FALSE(TakesText(deeper));
  // Null is a valid argument, as when nothing has the focus, and takes no text.
  EXPECT_FALSE(TakesText(nullptr));
}

TEST(Forms, FieldsAreLabelledAndToolbarsDragTheWindow) {
  Harness h;
  Signal<std::string> name;
  h.Mount([&] {
    Column(Style(), [&] {
      Toolbar(Style().Height(40).Gap(8), [] { Text("Título"); }).Key("bar");
      Form([&] { Field("Nombre", [&] { TextInput(name).Key("name"); }).Key("f-name"); }).Key("form");
    });
  });
  EXPECT_EQ(h.Text("form/f-name/label"), "Nombre");
  // The visible label also names the field for assistive technology, with no label passed to the
  // input itself.
  EXPECT_EQ(h.AccessibleName("form/f-name"), "Nombre");
  EXPECT_EQ(h.Rect("bar").h, 40);
  // The label stands above its input, not beside it, so its top edge has the smaller y.
  EXPECT_LT(h.Rect("form/f-name/label").y, h.Rect("form/f-name/name").y);
}

TEST(Shortcuts, KeyNumbersConvertBothWays) {
  struct Case {
    int qt;
    uint16_t ours;
  };
  // The expected numbers are written out so that a change in the numbering fails here. F1 to F12
  // run from 16 to 27, the digits from 40 to 49 and the letters from 50 to 75.
  const Case cases[] = {{Qt::Key_Return, kKeyEnter}, {Qt::Key_Escape, kKeyEscape}, {Qt::Key_Delete, kKeyDelete},
                        {Qt::Key_Home, 8},           {Qt::Key_Down, 15},           {Qt::Key_F1, 16},
                        {Qt::Key_F12, 27},           {Qt::Key_Minus, 28},          {Qt::Key_Slash, 32},
                        {Qt::Key_0, 40},             {Qt::Key_9, 49},              {Qt::Key_A, 50},
                        {Qt::Key_Z, 75}};
  for (const Case& c : cases) {
    // Made without text, so the conversion has the key code alone to go by.
    QKeyEvent ev(QEvent::KeyPress, c.qt, Qt::ControlModifier | Qt::ShiftModifier);
    KeyPress k = FromQt(ev);
    EXPECT_EQ(k.key, c.ours) << c.qt;
    EXPECT_EQ(k.mods, kModCtrl | kModShift);
    EXPECT_EQ(ToQt(kModCtrl, c.ours), QKeyCombination(Qt::ControlModifier, static_cast<Qt::Key>(c.qt)));
  }
  // A number with no Qt key gives the empty combination, without even the Ctrl.
  EXPECT_EQ(ToQt(kModCtrl, 7), QKeyCombination());
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Enter, Qt::KeypadModifier);
  // The keypad's Enter and Return share one number, so the way back is not unique: the table above
  // gets Key_Return for it.
  EXPECT_EQ(FromQt(enter).key, kKeyEnter);
}

}  // namespace
}  // namespace ostrel::ui

namespace ostrel::ui {
namespace {

// Qt's own texts read in Spanish: the field's context menu, the calendar of
// a date input and the standard dialog buttons.
TEST(SpanishQt, ContextMenuCalendarAndDialogButtons) {
  Harness h;
  Signal<std::string> text{"hola"};
  Signal<base::Time> day{base::Time::DateOffset(2026, 1, 15, 9, 0, 0, 0, 3600)};
  h.Mount([&] {
    Column(Style().Gap(6), [&] {
      TextInput(text).Key("field");
      DateInput(day).Key("date");
    });
  });
  // Qt takes the calendar's month names from the locale, so a wrong one here would explain a
  // failure further down.
  EXPECT_EQ(QLocale().name().toStdString(), "es_ES");

  auto* ed = qobject_cast<QLineEdit*>(EditorOf(*h.Find("field")));
  ASSERT_NE(ed, nullptr);
  // Qt hands this menu over to the caller, who must delete it.
  std::unique_ptr<QMenu> menu(ed->createStandardContextMenu());
  std::vector<std::string> items;
  // Qt appends the shortcut to the text after a tab; only the part before it is kept, and
  // separators have none.
  for (QAction* a : menu->actions())
    if (!a->isSeparator()) items.push_back(a->text().section('\t', 0, 0).toStdString());
  EXPECT_NE(std::find(items.begin(), items.end(), "&Deshacer"), items.end()) << testing::PrintToString(items);
  EXPECT_NE(std::find(items.begin(), items.end(), "Seleccionar todo"), items.end()) << testing::PrintToString(items);

  auto* date = qobject_cast<QDateEdit*>(EditorOf(*h.Find("date")));
  ASSERT_NE(date, nullptr);
  QCalendarWidget* cal = date->calendarWidget();
  // A date edit has a calendar only when its popup is switched on; otherwise Qt returns null here.
  ASSERT_NE(cal, nullptr);
  std::vector<std::string> months;
  // The month button is found by having a menu, which avoids relying on Qt's internal object
  // names. The menu lists the months in order, so January comes first.
  for (QToolButton* b : cal->findChildren<QToolButton*>())
    if (b->menu())
      for (QAction* a : b->menu()->actions()) months.push_back(a->text().toStdString());
  ASSERT_FALSE(months.empty());
  EXPECT_EQ(months.front(), "enero");

  QDialogButtonBox box(QDialogButtonBox::Cancel | QDialogButtonBox::Save);
  EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text().toStdString(), "Cancelar");
  EXPECT_EQ(box.button(QDialogButtonBox::Save)->text().toStdString(), "Guardar");

  // Shortcuts in menus read as the program writes them elsewhere, not as
  // Qt's translation does ("Control+Mayúsculas+R").
  const std::pair<const char*, const char*> keys[] = {
      {"Ctrl+Shift+R", "Ctrl+Mayús+R"}, {"Backspace", "Retroceso"}, {"Del", "Supr"},
      {"Ctrl+Alt+I", "Ctrl+Alt+I"},     {"Shift+Return", "Mayús+Intro"}, {"F5", "F5"}};
  // Names of keys are replaced as well as modifiers, as in "Shift+Return" to "Mayús+Intro"; names
  // already right, such as F5, come through unchanged.
  for (const auto& [seq, shown] : keys)
    EXPECT_EQ(QKeySequence(QString::fromLatin1(seq)).toString(QKeySequence::NativeText).toStdString(), shown) << seq;
  EXPECT_EQ(ShownKeyName("Shift"), "Mayús");
  // Empty means there is no special name to show, as for a plain letter.
  EXPECT_EQ(ShownKeyName("Q"), "");
}

}  // namespace
}  // namespace ostrel::ui

namespace ostrel::ui {
namespace {

TEST(Inputs, CommitComesOncePerEditOnEnterOrLeavingTheField) {
  Harness h;
  Signal<std::string> name{"Ana"};
  Calls calls;
  h.Mount([&] {
    Column(Style().Gap(6), [&] {
      TextInput(name, {.onCommit = calls.Arg<std::string>("commit")}).Key("name");
      Button("otro", [] {}).Key("other");
    });
  });
  // Moves the focus to the button, the way a person leaves a field, and lets the pending work run
  // before the next check.
  auto leave = [&] {
    h.Find("other")->setFocus();
    h.Flush();
  };
  h.Type("name", "!");
  EXPECT_TRUE(calls.Log().empty());  // typing is not committing
  h.Press("name", 0, kKeyEnter);
  leave();  // the same edit: no second commit
  h.Press("name", 0, kKeyEnter);
  h.Type("name", "?");
  leave();
  // Makes sure the focus did leave, as the second commit is expected from leaving and not from
  // Enter.
  EXPECT_FALSE(EditorOf(*h.Find("name"))->hasFocus());
  h.Press("name", 0, kKeyEnter);  // nothing new since
  name.Set("Luis");  // set from outside: not an edit
  h.Flush();
  h.Press("name", 0, kKeyEnter);
  leave();
  // Typing "!" and pressing Enter commits "Ana!"; typing "?" and leaving commits "Ana!?". Repeated
  // Enters, leaving again and the outside change to "Luis" add nothing, because no edit was
  // waiting.
  EXPECT_EQ(calls.Log(), (std::vector<std::string>{"commit:Ana!", "commit:Ana!?"}));
}

TEST(Inputs, ReadOnlyStateFollowsItsGetterInTheEditor) {
  Harness h;
  Signal<std::string> text{"fijo"}, notes{"nota"};
  Signal<bool> locked{true};
  h.Mount([&] {
    Column(Style().Gap(6), [&] {
      // The state is put on a finished element and works the same for a line and for an area, both
      // bound to one getter.
      ReadOnlyState(TextInput(text).Key("field"), locked.Reader());
      ReadOnlyState(TextArea(notes).Key("notes"), locked.Reader());
    });
  });
  QWidget* field = EditorOf(*h.Find("field"));
  QWidget* area = EditorOf(*h.Find("notes"));
  for (QWidget* w : {field, area}) EXPECT_TRUE(AccessibleState(w).readOnly);
  // The keyed element must report the state too, not only the editor inside it.
  EXPECT_TRUE(AccessibleState(h.Find("field")).readOnly);
  // Typing is tried as well as reading the flag: a locked field must keep its signal as it was.
  h.Type("field", "x");
  h.Type("notes", "x");
  EXPECT_EQ(text.Peek(), "fijo");
  EXPECT_EQ(notes.Peek(), "nota");

  locked.Set(false);
  h.Flush();
  for (QWidget* w : {field, area}) EXPECT_FALSE(AccessibleState(w).readOnly);
  EXPECT_FALSE(AccessibleState(h.Find("field")).readOnly);
  h.Type("field", "x");
  h.Type("notes", "x");
  // Here the caret stands at the end of the text, unlike in the area, so the x is appended.
  EXPECT_EQ(text.Peek(), "fijox");
  EXPECT_EQ(notes.Peek(), "xnota");  // the caret starts at the beginning
}

}  // namespace
}  // namespace ostrel::ui
