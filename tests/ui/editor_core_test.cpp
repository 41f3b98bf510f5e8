// The rich-text editor: typing and formatting through the harness, the
// reactive formatting state, links, lists, quotes, tags, images, paste,
// marks and the context menu, with positions in code points.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QMenu>
#include <QUrl>
#include <QMimeData>
#include <QMouseEvent>
#include <QTextEdit>

#include "ui/editor/editor.h"
#include "ui/testing/harness.h"

namespace ostrel::ui {
namespace {

// An inline image takes one position in the text, and Text() gives this character for it. It is
// one code point but three bytes, so byte lengths of the strings below don't match document
// positions.
const std::string kObject = "\xEF\xBF\xBC";  // U+FFFC

// Both casts pass null through, so the result is null when the path finds nothing, when the
// element wraps no native widget, or when that widget is not a QTextEdit.
QTextEdit* editOf(Harness& h, std::string_view path) {
  auto* n = qobject_cast<NativeElement*>(h.Find(path));
  return n ? qobject_cast<QTextEdit*>(n->Widget()) : nullptr;
}

TEST(EditorPositions, CodePointsAndUtf16) {
  QString s = QString::fromUtf8("a\xF0\x9F\x98\x80" "b");  // a, an emoji (two units), b
  struct Case {
    int u16, cp;
  } cases[] = {{0, 0}, {1, 1}, {3, 2}, {4, 3}};
  // The emoji takes units 1 and 2, so "b" starts at unit 3 but at code point 2. The table leaves
  // out unit 2, which has no exact code point and is checked on its own below.
  for (const Case& c : cases) {
    EXPECT_EQ(CodePointsBefore(s, c.u16), c.cp) << c.u16;
    EXPECT_EQ(Utf16Offset(s, c.cp), c.u16) << c.cp;
  }
  EXPECT_EQ(CodePointsBefore(s, 2), 2);  // inside the pair: the pair counts as before
  // An offset past the end is clamped to the length, 4 units.
  EXPECT_EQ(Utf16Offset(s, 99), 4);
  EXPECT_EQ(CodePointLength(s), 3);
  // The results come back in the order asked, not sorted: code points 3, 0 and 2 give units 4, 0
  // and 3.
  EXPECT_EQ(Utf16Offsets(s, {3, 0, 2}), (std::vector<int>{4, 0, 3}));
}

TEST(Editor, TypingTakesTheFormatToggledAtTheCaret) {
  Harness h;
  RichDocument doc;
  std::vector<bool> boldSeen;
  h.Mount([&] {
    RichEditor(doc, {.placeholder = "Escribe tu mensaje…", .label = "Mensaje"}).Key("body");
    // The effect reads Format(), so it runs again when the formatting changes. That makes
    // boldSeen.back() the value a reactive toolbar would show, to compare with a direct call to
    // Format().
    Effect([&] { boldSeen.push_back(doc.Format().bold); });
  });
  QTextEdit* ed = editOf(h, "body");
  ASSERT_NE(ed, nullptr);
  EXPECT_EQ(ed->placeholderText().toStdString(), "Escribe tu mensaje…");
  EXPECT_EQ(h.AccessibleName("body"), "Mensaje");
  h.Type("body", "Hola ");
  // With nothing selected the toggle touches no text. It sets the format of what is typed next at
  // the caret, so "Hola " stays plain and "mundo" comes out bold.
  doc.ToggleBold();
  h.Flush();
  EXPECT_TRUE(doc.Format().bold);
  h.Type("body", "mundo");
  EXPECT_EQ(doc.Text(), "Hola mundo");
  EXPECT_EQ(doc.HTML(), "<p>Hola <b>mundo</b></p>");
  EXPECT_EQ(boldSeen.back(), true);
  // Moving the caret to the start drops the bold, because the format there is read from the plain
  // "Hola".
  doc.Select(0, 0);
  h.Flush();
  EXPECT_FALSE(doc.Format().bold);
  EXPECT_EQ(boldSeen.back(), false);
  EXPECT_EQ(doc.GetSelection(), (Selection{0, 0}));

  // Italic, underline and strike over a selection.
  doc.Select(0, 4);
  doc.ToggleItalic();
  doc.ToggleUnderline();
  doc.ToggleStrike();
  EXPECT_EQ(doc.HTML(), "<p><i><u><s>Hola</s></u></i> <b>mundo</b></p>");
  doc.ToggleUnderline();
  EXPECT_FALSE(doc.Format().underline);
  EXPECT_TRUE(doc.Format().italic);

  // A selection made backwards reads its own characters, not the one before it.
  doc.Select(10, 5);
  // Positions 5 to 10 hold "mundo". The caret end is 5, right after a plain space, so reading the
  // character before the caret would wrongly report plain text.
  EXPECT_TRUE(doc.Format().bold);
  EXPECT_FALSE(doc.Format().italic);
  // The whole selection is already bold, so the toggle clears it and the <b> goes from the HTML.
  doc.ToggleBold();
  EXPECT_EQ(doc.HTML(), "<p><i><s>Hola</s></i> mundo</p>");
}

TEST(Editor, RealMenuAndFileDropEvents) {
  Harness h;
  RichDocument doc;
  Calls calls;
  Signal<bool> over{false};
  // An entry is the drop position plus 100 for each file, so one number checks both: two files
  // with the caret at 2 give 202.
  std::vector<int> dropAt;
  h.Mount([&] {
    RichEditor(doc, {.menu = [&](Menu& m) { m.Item("Pegar", calls.Fn("paste")); },
                     .dropFiles = [&](const std::vector<std::string>& files,
                                      int at) { dropAt.push_back(at + static_cast<int>(files.size()) * 100); },
                     .fileDragOver = over})
        .Key("body");
  });
  doc.SetText("hola");
  doc.Select(2, 2);
  QTextEdit* ed = editOf(h, "body");
  QWidget* vp = ed->viewport();

  // The event goes to the viewport, where QTextEdit receives its mouse and menu events, rather
  // than through the harness. This covers the editor's real event handling.
  QContextMenuEvent cm(QContextMenuEvent::Mouse, QPoint(5, 5), vp->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(vp, &cm);
  h.Flush();
  QMenu* shown = nullptr;
  // A popup menu is a top-level widget, so it is found there and not below the editor. The test
  // gets here with the menu still open, which means the editor must not show it with a blocking
  // exec().
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* m = qobject_cast<QMenu*>(w); m && m->isVisible()) shown = m;
  ASSERT_NE(shown, nullptr);
  ASSERT_EQ(shown->actions().size(), 1);
  EXPECT_EQ(shown->actions()[0]->text().toStdString(), "Pegar");
  shown->actions()[0]->trigger();
  shown->close();
  EXPECT_EQ(calls.Log(), (std::vector<std::string>{"paste"}));

  // The drag events hold just a pointer to this data, so it must outlive both of them. The enter
  // event has to come before the drop, as in a real drag, and is what turns the fileDragOver
  // signal on.
  QMimeData md;
  md.setUrls({QUrl::fromLocalFile("/tmp/a.png"), QUrl::fromLocalFile("/tmp/b.txt")});
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &md, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(vp, &enter);
  h.Flush();
  EXPECT_TRUE(over.Peek());
  QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &md, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(vp, &drop);
  h.Flush();
  EXPECT_EQ(dropAt, (std::vector<int>{202}));
  EXPECT_EQ(doc.Text(), "hola") << "file addresses never go into the text";
}

TEST(Editor, PositionsCountAnEmojiAsOneCharacter) {
  Harness h;
  RichDocument doc;
  h.Mount([&] {
    RichEditor(doc, {.marks = [&] {
                       // The result is not used. Reading the version ties the marks to the
                       // document's edits, so they are computed again after typing.
                       doc.Version();
                       // "malo" after the emoji and a space: code points 2 to 6.
                       return std::vector<TextRange>{{2, 4}};
                     }})
        .Key("body");
  });
  // The harness types one UTF-16 unit per key, so the emoji goes in whole.
  doc.InsertText(-1, "\xF0\x9F\x98\x80");
  h.Type("body", " malo bien");
  // One for the emoji and ten for " malo bien" make 11. In UTF-16 units it would be 12.
  EXPECT_EQ(doc.Length(), 11);
  EXPECT_EQ(doc.GetSelection(), (Selection{11, 11}));
  doc.Select(2, 6);
  EXPECT_EQ(doc.SelectedText(), "malo");
  // "malo" starts at code point 2 but at Qt position 3, since the emoji takes two units. The two
  // calls are each other's inverse here.
  EXPECT_EQ(doc.ToQt(2), 3);
  EXPECT_EQ(doc.FromQt(3), 2);
  EXPECT_EQ(ShownMarks(*h.Find("body")), (std::vector<TextRange>{{2, 4}}));
  QTextEdit* ed = editOf(h, "body");
  // Marks are shown as extra selections, which QTextEdit paints over the text without changing the
  // document. The cursor's text proves that the code point range was converted to Qt positions.
  ASSERT_EQ(ed->extraSelections().size(), 1);
  EXPECT_EQ(ed->extraSelections()[0].cursor.selectedText().toStdString(), "malo");

  // A second paragraph: the break counts one.
  doc.SetText("\xF0\x9F\x98\x80\nab");
  auto runs = doc.Runs();
  // The emoji is at 0 and the break at 1, so the second run starts at 2. Counting UTF-16 units
  // would give 3.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].start, 2);
  EXPECT_EQ(runs[1].text, "ab");
  EXPECT_TRUE(runs[1].paragraphStart);
}

TEST(Editor, SetLinkOnSelectionAroundCaretAndRemoval) {
  Harness h;
  RichDocument doc;
  h.Mount([&] { RichEditor(doc).Key("body"); });
  doc.SetText("ver la web hoy");
  doc.Select(7, 10);
  // Blanks around the address are trimmed. The "&" stays as it is in Format().link and becomes
  // "&amp;" in the HTML output.
  doc.SetLink("  https://ostrel.example/a?b=1&c=2 ");
  EXPECT_EQ(doc.Format().link, "https://ostrel.example/a?b=1&c=2");
  EXPECT_FALSE(doc.Format().underline) << "a link's underline is not the user's";
  EXPECT_EQ(doc.HTML(), "<p>ver la <a href=\"https://ostrel.example/a?b=1&amp;c=2\">web</a> hoy</p>");

  // Collapsed inside the link: the whole link changes.
  doc.Select(8, 8);
  EXPECT_EQ(doc.Format().link, "https://ostrel.example/a?b=1&c=2");
  doc.SetLink("https://otro.example/");
  EXPECT_EQ(doc.HTML(), "<p>ver la <a href=\"https://otro.example/\">web</a> hoy</p>");
  // The change covers the whole link, positions 7 to 10, but the caret must stay where the user
  // left it.
  EXPECT_EQ(doc.GetSelection(), (Selection{8, 8}));

  // Collapsed outside any link: nothing.
  doc.Select(1, 1);
  doc.SetLink("https://nada.example/");
  EXPECT_EQ(doc.HTML(), "<p>ver la <a href=\"https://otro.example/\">web</a> hoy</p>");

  // Blank removes it, underline and colour with it.
  doc.Select(9, 9);
  // An address that is empty once trimmed means removal, and the collapsed caret again stands for
  // the whole link around it.
  doc.SetLink("   ");
  EXPECT_EQ(doc.HTML(), "<p>ver la web hoy</p>");
  EXPECT_EQ(doc.Format().link, "");
}

TEST(Editor, ListAndQuoteTogglesFollowTheParagraph) {
  Harness h;
  RichDocument doc;
  std::vector<ListKind> kinds;
  h.Mount([&] {
    RichEditor(doc).Key("body");
    // Keeps the list kinds a reactive reader sees, to compare with the value Format() gives
    // directly.
    Effect([&] { kinds.push_back(doc.Format().list); });
  });
  doc.SetText("uno\ndos\ntres");
  // "dos" covers 4 to 7, so the selection ends inside it. The toggle still takes the whole
  // paragraph, and "tres", from 8 on, stays outside the list.
  doc.Select(0, 5);  // the first two paragraphs
  doc.ToggleList(2);
  EXPECT_EQ(doc.Format().list, ListKind::Numbered);
  EXPECT_EQ(kinds.back(), ListKind::Numbered);
  EXPECT_EQ(doc.HTML(), "<ol><li>uno</li><li>dos</li></ol><p>tres</p>");
  doc.ToggleList(1);  // another kind changes the list's kind
  EXPECT_EQ(doc.Format().list, ListKind::Bulleted);
  EXPECT_EQ(doc.HTML(), "<ul><li>uno</li><li>dos</li></ul><p>tres</p>");
  doc.ToggleList(1);  // the same kind ends it
  EXPECT_EQ(doc.Format().list, ListKind::None);
  EXPECT_EQ(doc.HTML(), "<p>uno</p><p>dos</p><p>tres</p>");
  // 7 matches no list kind, so the call must leave the paragraphs alone.
  doc.ToggleList(7);
  EXPECT_EQ(doc.Format().list, ListKind::None);

  doc.Select(9, 9);
  doc.ToggleQuote();
  EXPECT_TRUE(doc.Format().quote());
  EXPECT_EQ(doc.HTML(), "<p>uno</p><p>dos</p><blockquote><p>tres</p></blockquote>");
  doc.ToggleQuote();
  EXPECT_FALSE(doc.Format().quote());
  EXPECT_EQ(doc.HTML(), "<p>uno</p><p>dos</p><p>tres</p>");
}

TEST(Editor, TagsSurviveTypingInsideAndUndo) {
  Harness h;
  RichDocument doc;
  h.Mount([&] { RichEditor(doc).Key("body"); });
  doc.SetText("Hola");
  // The insert calls return the position after what they put in, so they can be chained: the break
  // after "Hola" ends at 5, and the 13 characters of the two paragraphs end at 18.
  int end = doc.InsertParagraphBreak(-1);
  int after = doc.InsertHTML(end, "<p>-- </p><p>Ana <b>Pérez</b></p>");
  doc.Tag(end, after, "ostrel-signature");
  // A TextRange holds a start and a length, while Tag takes a start and an end. The 13 are "-- "
  // (3), the break (1) and "Ana Pérez" (9).
  EXPECT_EQ(doc.TaggedSpan("ostrel-signature"), (TextRange{5, 13}));
  EXPECT_EQ(doc.Text(), "Hola\n-- \nAna Pérez");

  // Typing inside the tagged run keeps the tag; formatting does too.
  doc.Select(12, 12);
  // Position 12 is right after "Ana", inside the tagged run, so the span grows from 13 to 14.
  h.Type("body", "M");
  EXPECT_EQ(doc.Text(), "Hola\n-- \nAnaM Pérez");
  EXPECT_EQ(doc.TaggedSpan("ostrel-signature"), (TextRange{5, 14}));
  doc.Select(9, 12);
  doc.ToggleBold();
  EXPECT_EQ(doc.TaggedSpan("ostrel-signature"), (TextRange{5, 14}));

  // Removing the span in one edit, then undoing it, brings the tag back.
  doc.Edit([&] {
    // The span is read before the removal, which takes the tag away with the text. Remove wants an
    // end, so start and length are added: 5 + 14 = 19.
    auto span = doc.TaggedSpan("ostrel-signature");
    doc.Remove(span->start, span->start + span->length);
  });
  EXPECT_FALSE(doc.TaggedSpan("ostrel-signature"));
  doc.Undo();
  EXPECT_EQ(doc.TaggedSpan("ostrel-signature"), (TextRange{5, 14}));
  doc.Untag(0, doc.Length(), "ostrel-signature");
  EXPECT_FALSE(doc.TaggedSpan("ostrel-signature"));
}

TEST(Editor, ParagraphsInsertedBeforeAQuoteLeaveItApart) {
  Harness h;
  // No editor is mounted here: the document must do its inserts, tags and undo by itself. The
  // harness is still needed for the Qt application.
  RichDocument doc;
  doc.SetHTML("<blockquote><p>citado</p></blockquote>");
  int end = doc.InsertParagraphs(0, "<p>-- </p><p>Ana</p>");
  // "-- " (3), a break (1) and "Ana" (3) make 7. That is the end of "Ana", not the start of
  // "citado" at 8, so the tag set below leaves the break before the quote out.
  EXPECT_EQ(end, 7);
  doc.Tag(0, end, "ostrel-signature");
  EXPECT_EQ(doc.Text(), "-- \nAna\ncitado");
  EXPECT_EQ(doc.HTML(), "<p>-- </p><p>Ana</p><blockquote><p>citado</p></blockquote>");
  EXPECT_EQ(doc.TaggedSpan("ostrel-signature"), (TextRange{0, 7}));
  // At the end of a paragraph nothing is split.
  EXPECT_EQ(doc.InsertParagraphs(doc.Length(), "<p>fin</p>"), 17);
  // "fin" joins the last paragraph instead of starting its own, so the length goes from 14 to 17.
  // One undo takes the insertion back.
  EXPECT_EQ(doc.Text(), "-- \nAna\ncitadofin");
  doc.Undo();
  EXPECT_EQ(doc.Text(), "-- \nAna\ncitado");
}

TEST(Editor, InlineImagesCarryTheirContentID) {
  Harness h;
  RichDocument doc;
  h.Mount([&] { RichEditor(doc).Key("body"); });
  QImage img(4, 3, QImage::Format_ARGB32);
  img.fill(Qt::red);
  doc.SetText("a\xF0\x9F\x98\x80" "b");
  const std::string cid = "cid:0123456789abcdef0123456789abcdef@ostrel";
  // Position 2 is after "a" and the emoji. The image takes one position, so the call returns 3.
  EXPECT_EQ(doc.InsertImage(2, "imagen.png", cid, img), 3);
  EXPECT_EQ(doc.Text(), "a\xF0\x9F\x98\x80" + kObject + "b");
  EXPECT_EQ(doc.HTML(), "<p>a\xF0\x9F\x98\x80<img src=\"" + cid + "\" alt=\"imagen.png\">b</p>");
  auto runs = doc.Runs();
  // Run is written in full because the test body is a member of a class derived from
  // testing::Test, whose own Run would be found first.
  auto img_run = std::find_if(runs.begin(), runs.end(), [](const ostrel::ui::Run& r) { return !r.image.empty(); });
  ASSERT_NE(img_run, runs.end());
  EXPECT_EQ(img_run->start, 2);
  EXPECT_EQ(img_run->image, cid);
  EXPECT_TRUE(img_run->tags.empty());
  // At the caret (-1), replacing the selection.
  doc.Select(0, 1);
  // The "a" is replaced by one image, hence 1. The "]" in the name would end the alt text in
  // Markdown, so the output leaves it out.
  EXPECT_EQ(doc.InsertImage(-1, "x]y.png", "cid:b@ostrel", img), 1);
  EXPECT_EQ(doc.Markdown(), "![xy.png](cid:b@ostrel)\xF0\x9F\x98\x80![imagen.png](" + cid + ")b\n");
}

TEST(Editor, PasteAsksTheHookFirst) {
  Harness h;
  RichDocument doc;
  bool takeIt = true;
  int asked = 0;
  h.Mount([&] {
    RichEditor(doc, {.paste = [&] {
                       ++asked;
                       // The hook does the insertion itself and returns true, so the clipboard's
                       // text must not be added as well.
                       if (takeIt) doc.InsertImage(-1, "imagen.png", "cid:p@ostrel", QImage(2, 2, QImage::Format_RGB32));
                       return takeIt;
                     }})
        .Key("body");
  });
  QApplication::clipboard()->setText("pegado");
  // The letter key codes follow one another, so V is reached by its distance from A.
  h.Press("body", kModPrimary, kKeyA + ('V' - 'A'));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(doc.Text(), kObject);
  takeIt = false;
  // With false the normal paste goes on, and the text lands after the image from the first round.
  h.Press("body", kModPrimary, kKeyA + ('V' - 'A'));
  EXPECT_EQ(doc.Text(), kObject + "pegado");
  PasteInto(*h.Find("body"));
  h.Flush();
  // PasteInto has to ask the hook too, which makes three calls with the two key presses.
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(doc.Text(), kObject + "pegadopegado");
}

TEST(Editor, LinkKeyMenuAndDropsGoToTheApplication) {
  Harness h;
  RichDocument doc;
  Calls calls;
  std::vector<int> dropAt;
  h.Mount([&] {
    RichEditor(doc, {.linkRequest = calls.Fn("link"),
                     .menu =
                         [&](Menu& m) {
                           // The last argument enables the item. It is worked out when the menu is
                           // built, so the state follows the selection at that moment.
                           m.Item("Copiar", calls.Fn("copy"), "", !doc.GetSelection().empty());
                           m.Item("Seleccionar todo", [&] { doc.SelectAll(); });
                         },
                     .dropFiles = [&](const std::vector<std::string>&, int at) { dropAt.push_back(at); }})
        .Key("body");
  });
  doc.InsertText(-1, "\xF0\x9F\x98\x80");
  h.Type("body", " hola");
  h.Press("body", kModPrimary, kKeyA + ('K' - 'A'));
  EXPECT_EQ(calls.Log(), (std::vector<std::string>{"link"}));
  EXPECT_EQ(doc.Text(), "\xF0\x9F\x98\x80 hola") << "Ctrl+K must not cut the line";

  Menu m = h.ContextMenu("body");
  EXPECT_EQ(m.Outline(), "Copiar (disabled)\nSeleccionar todo\n");
  // Activating a disabled item reports false.
  EXPECT_FALSE(m.Activate("Copiar"));
  EXPECT_TRUE(m.Activate("Seleccionar todo"));
  EXPECT_EQ(doc.GetSelection(), (Selection{0, 6}));
  EXPECT_EQ(doc.SelectedText(), "\xF0\x9F\x98\x80 hola");

  doc.Select(1, 1);
  h.DropFiles("body", {"/tmp/a.png"});
  // The drop position is the caret set just above, 1 in code points, although the emoji before it
  // takes two UTF-16 units.
  EXPECT_EQ(dropAt, (std::vector<int>{1}));
}

TEST(Editor, CtrlClickOpensALinkAndCopyGivesCleanHTML) {
  Harness h;
  RichDocument doc;
  Calls calls;
  h.Mount([&] { RichEditor(doc, {.openLink = calls.Arg<std::string>("open")}).Key("body"); });
  doc.SetHTML("<p>ver <a href=\"https://x.example/\">la web</a></p>");
  QTextEdit* ed = editOf(h, "body");
  QTextCursor c(ed->document());
  // Position 6 is inside "la web", which covers 4 to 10. cursorRect() gives viewport coordinates,
  // so the mouse events below are sent to the viewport.
  c.setPosition(6);
  QPoint at = ed->cursorRect(c).center();
  auto click = [&](Qt::KeyboardModifiers mods) {
    QMouseEvent down(QEvent::MouseButtonPress, at, ed->viewport()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                     mods);
    QApplication::sendEvent(ed->viewport(), &down);
    QMouseEvent up(QEvent::MouseButtonRelease, at, ed->viewport()->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                   mods);
    QApplication::sendEvent(ed->viewport(), &up);
    h.Flush();
  };
  click(Qt::NoModifier);
  EXPECT_TRUE(calls.Log().empty()) << "a plain click only moves the caret";
  click(Qt::ControlModifier);
  EXPECT_EQ(calls.Log(), (std::vector<std::string>{"open:https://x.example/"}));

  doc.SelectAll();
  // This is the widget's own copy, so the clipboard HTML shows whether the editor puts the
  // document's plain markup there instead of Qt's export.
  ed->copy();
  const QMimeData* md = QApplication::clipboard()->mimeData();
  ASSERT_NE(md, nullptr);
  EXPECT_EQ(md->text().toStdString(), "ver la web");
  EXPECT_EQ(md->html().toStdString(), "<p>ver <a href=\"https://x.example/\">la web</a></p>");
}

TEST(Editor, DocumentOutlivesItsEditor) {
  Harness h;
  RichDocument doc;
  Signal<bool> shown{true};
  // Turning the signal off destroys the editor while the document, a local of the test, lives on.
  h.Mount([&] { Show(shown.Reader(), [&] { RichEditor(doc).Key("body"); }); });
  h.Type("body", "hola");
  doc.Select(1, 3);
  shown.Set(false);
  h.Flush();
  EXPECT_FALSE(h.Exists("body"));
  doc.InsertText(-1, "X");  // replaces "ol" without an editor
  EXPECT_EQ(doc.Text(), "hXa");
  // The selection 1 to 3 outlived the editor, and the caret ends up after the inserted "X".
  EXPECT_EQ(doc.GetSelection(), (Selection{2, 2}));
  shown.Set(true);
  h.Flush();
  // The new editor takes up the document's caret at 2, so "Y" goes between "X" and "a".
  h.Type("body", "Y");
  EXPECT_EQ(doc.Text(), "hXYa");
}

TEST(Editor, EditorOutlivingItsDocumentStaysUsable) {
  Harness h;
  auto doc = std::make_unique<RichDocument>();
  RichDocument other;
  h.Mount([&] {
    RichEditor(*doc).Key("a");
    RichEditor(other).Key("b");
  });
  h.Type("a", "uno");
  EXPECT_EQ(doc->Text(), "uno");
  // The document goes first and its editor stays mounted. The other tests end the same way: the
  // document is declared after the harness, so it is destroyed before it.
  doc.reset();
  h.Type("a", "dos");  // types into an empty document of its own
  EXPECT_EQ(editOf(h, "a")->toPlainText().toStdString(), "dos");
  h.Type("b", "tres");
  EXPECT_EQ(other.Text(), "tres");

  // A second editor over a document takes it over; the first one lets go.
  RichDocument shared;
  h.Mount([&] {
    RichEditor(shared).Key("first");
    RichEditor(shared).Key("second");
  });
  h.Type("second", "hola");
  EXPECT_EQ(shared.Text(), "hola");
  // The typed text reaches the shared document through the second editor, and the first one must
  // not mirror it.
  EXPECT_EQ(editOf(h, "first")->toPlainText().toStdString(), "");
}

}  // namespace
}  // namespace ostrel::ui
