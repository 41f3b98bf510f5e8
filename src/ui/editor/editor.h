// The rich-text editor over QTextDocument. A RichDocument is the application's
// (it outlives editors built over it: the composer drops and rebuilds the
// editor when it switches to Markdown); RichEditor shows it. Positions are in
// code points of the document's text (paragraph breaks count one), never
// Qt's UTF-16 units. All of it belongs to the UI thread.
#pragma once

#include <QImage>
#include <QPointer>
#include <QTextCursor>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "ui/controls/native.h"
#include "ui/core/reactive.h"
#include "ui/editor/positions.h"
#include "ui/menu.h"

class QTextDocument;
class QTextEdit;

namespace ostrel::ui {

enum class ListKind { None = 0, Bulleted = 1, Numbered = 2 };

// What typing at the caret would get (collapsed selection) or the format at
// the selection's caret end.
struct Formatting {
  bool bold = false, italic = false, underline = false, strike = false;
  std::string link;  // empty: none
  ListKind list = ListKind::None;
  int quoteLevel = 0;  // 0: not a quote
  bool quote() const { return quoteLevel > 0; }
  bool operator==(const Formatting&) const = default;
};

struct Selection {
  int anchor = 0, caret = 0;
  int start() const { return anchor < caret ? anchor : caret; }
  int end() const { return anchor < caret ? caret : anchor; }
  bool empty() const { return anchor == caret; }
  bool operator==(const Selection&) const = default;
};

// A run of characters with one format, as the document stores it.
struct Run {
  int start = 0, length = 0;  // in code points
  std::string text;
  std::string link;
  std::vector<std::string> tags;
  std::string image;  // an inline image's address ("cid:..."); its text is U+FFFC
  bool paragraphStart = false;  // the first run of its paragraph
};

// A paragraph with its runs (none when it is empty).
struct Paragraph {
  int start = 0;  // in code points
  std::string text;
  int quoteLevel = 0;  // 0: not a quote
  std::vector<Run> runs;
};

class RichDocument {
 public:
  RichDocument();
  ~RichDocument();
  RichDocument(const RichDocument&) = delete;
  RichDocument& operator=(const RichDocument&) = delete;

  // ---- Reactive reads: each makes the reader depend on the document.
  Formatting Format() const;
  Selection GetSelection() const;
  // Grows by one on every change of the content (not of the selection).
  uint64_t Version() const;

  // ---- Selection.
  // Both clamped to the document's length.
  void Select(int anchor, int caret);
  void SelectAll();
  // The selected characters of Text().
  std::string SelectedText() const;
  // Removes the selected characters; nothing when the selection is empty.
  void RemoveSelection();

  // ---- Formatting of the selection (or of what typing at the caret gets).
  void ToggleBold();
  void ToggleItalic();
  void ToggleUnderline();
  void ToggleStrike();
  // kind 1 bulleted, 2 numbered: the selected paragraphs become (or, when
  // already of that kind, stop being) list items; other kinds do nothing.
  void ToggleList(int kind);
  // The selected paragraphs become a quote of level 1, or stop being quotes.
  void ToggleQuote();
  // Applies the address to the selection or, when it is collapsed, to the
  // link around the caret (nothing when there is none). Empty removes it.
  void SetLink(std::string_view url);

  // ---- Content. Setters replace everything, clear the undo history and put
  // the caret at the end.
  void SetHTML(std::string_view html);
  // HTML of the body content: paragraphs and headings (with their
  // alignment), <blockquote> per quote level, <ul>/<ol> nested by indent,
  // <pre>, <b> <i> <u> <s> <code> <a href> <img src alt>, <br>, and a <span>
  // for colour, background, size and family; no Qt markup ("qrichtext", -qt-
  // properties). Tables come out as their cells' paragraphs.
  std::string HTML() const;
  // Markdown in: CommonMark with GFM (Qt's reader; image alternative texts
  // kept). Out: ours, with ~~ for strikethrough, fenced code and task items;
  // underline, colours and sizes have no Markdown and are dropped.
  void SetMarkdown(std::string_view md);
  std::string Markdown() const;
  // The characters [from, to) alone as Markdown (clamped to the document).
  std::string MarkdownOf(int from, int to) const;
  // The characters [from, to) alone as HTML() writes them (clamped).
  std::string HTMLOf(int from, int to) const;
  void SetText(std::string_view text);
  // Plain text: paragraphs joined by "\n", an image as U+FFFC.
  std::string Text() const;
  // In code points, paragraph breaks included.
  int Length() const;

  // Inserts at a position (-1: the caret, replacing the selection); each
  // returns the position after what went in.
  int InsertText(int at, std::string_view text);
  int InsertHTML(int at, std::string_view html);
  int InsertParagraphBreak(int at);
  // Inserts html as paragraphs of their own: when text follows at in its
  // paragraph, that text stays a paragraph apart (with its own format, a
  // quote stays a quote) instead of joining html's last paragraph.
  int InsertParagraphs(int at, std::string_view html);
  // One U+FFFC carrying the image (address "cid:...", shown with the bitmap),
  // with no other attribute; name is its alternative text.
  int InsertImage(int at, std::string_view name, std::string_view url, const QImage& image);
  // Makes url's bitmap known (for images that came in as HTML or Markdown).
  void AddImage(std::string_view url, const QImage& image);
  void Remove(int from, int to);
  // Runs fn as one undoable edit.
  void Edit(const std::function<void()>& fn);
  void Undo();
  void Redo();

  // ---- Custom character properties: tags that stay on characters through
  // typing inside them, formatting and undo (not through HTML or Markdown).
  void Tag(int from, int to, std::string_view tag);
  void Untag(int from, int to, std::string_view tag);
  // From the start of the first tagged character to the end of the last one.
  std::optional<TextRange> TaggedSpan(std::string_view tag) const;
  // Runs paragraph by paragraph, with positions in code points.
  std::vector<Run> Runs() const;
  // Every paragraph in order, empty ones included.
  std::vector<Paragraph> Paragraphs() const;

  // Conversions between our positions and Qt's.
  int ToQt(int pos) const;
  int FromQt(int pos) const;
  QTextDocument* Document() const { return doc_.get(); }

  // Internal: the editor showing the document.
  void attach(QTextEdit* view);
  void detach(QTextEdit* view);
  void refresh();

 private:
  QTextCursor cursor() const;
  void setCursor(const QTextCursor& c);
  void mergeChar(const class QTextCharFormat& f);
  QTextCursor rangeCursor(int from, int to) const;
  // A copy of the document holding only the characters [from, to), clamped.
  std::unique_ptr<QTextDocument> cloneRange(int from, int to) const;
  QString raw() const;
  std::unique_ptr<QTextDocument> doc_;
  QTextCursor cur_;
  void dropView();
  QPointer<QTextEdit> view_;
  std::vector<QMetaObject::Connection> viewConns_;
  Signal<uint64_t> version_{0};
  Signal<Selection> sel_;
  Signal<Formatting> fmt_;
};

struct EditorOptions {
  // The text's font; the size is never below the editor's own (empty, 0: its own).
  std::string fontFamily;
  float fontSize = 0;
  Prop<std::string> placeholder;
  Prop<std::string> label;  // accessible name
  // Ctrl+click on a link (the editor itself never navigates).
  std::function<void(const std::string& url)> openLink;
  // The primary modifier with K in the editor: the application's link editor.
  std::function<void()> linkRequest;
  // The primary modifier with V and the paste command: called first; true
  // means it handled the paste (an image went in), else the editor pastes.
  std::function<bool()> paste;
  // Misspelled words to underline, in code points of Text(); re-read when
  // what it reads changes (use Version() to follow edits).
  Getter<std::vector<TextRange>> marks;
  // Filled when the context menu opens.
  std::function<void(Menu&)> menu;
  // Dropped local files, with the caret position at the drop.
  std::function<void(const std::vector<std::string>& files, int at)> dropFiles;
  std::optional<Signal<bool>> fileDragOver;
};

// Adds an editor over doc at the current position. doc must outlive it.
NativeElement& RichEditor(RichDocument& doc, EditorOptions o = {}, const ui::Style& s = NoStyle());

// The document's paste as the editor's own paste would run (after the hook).
void PasteInto(Element& editor);
// The marks an editor underlines now, in code points.
std::vector<TextRange> ShownMarks(Element& editor);

}  // namespace ostrel::ui
