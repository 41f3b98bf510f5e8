/*
 * The code shows and edits one rich-text document: EditWidget is the visible control, RichDocument
 * holds the QTextDocument and its caret, and RichEditor joins the two with the application's
 * callbacks. Edits go through QTextCursor. The document's contentsChanged signal then raises the
 * version and calls refresh, which recomputes the selection and format signals that readers see.
 * While a view is attached its caret is the true one, and the stored cursor follows it and takes
 * over when the view goes. Callers speak in code points and Qt in UTF-16 units, so positions are
 * converted on the way in and out. A document has one view at a time, and whichever of the two is
 * destroyed first releases the other.
 */
#include "ui/editor/editor.h"

#include <QApplication>
#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPaintEvent>
#include <QScrollBar>
#include <QFontInfo>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QTextFragment>
#include <QTextList>
#include <QTextTable>
#include <QUrl>

#include <algorithm>
#include <map>
#include <deque>

#include "ui/editor/html.h"

namespace ostrel::ui {
namespace {

constexpr qreal kQuoteIndent = 40;  // what Qt's HTML reader gives a <blockquote>

// A string_view need not end in a zero byte, so the length is passed explicitly.
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// A null list means the paragraph is in no list. Styles other than the three bullets, such as
// decimal, letters or roman, count as numbered.
ListKind kindOf(const QTextList* l) {
  if (!l) return ListKind::None;
  switch (l->format().style()) {
    case QTextListFormat::ListDisc:
    case QTextListFormat::ListCircle:
    case QTextListFormat::ListSquare:
      return ListKind::Bulleted;
    default:
      return ListKind::Numbered;
  }
}

struct Piece {
  int from, to;  // Qt positions
  QTextCharFormat format;
};

// The formatted pieces of [from, to), collected before any is changed:
// changing formats merges and splits fragments under an iterator.
std::vector<Piece> piecesOf(QTextDocument& doc, int from, int to) {
  std::vector<Piece> out;
  for (QTextBlock b = doc.findBlock(from); b.isValid() && b.position() < to; b = b.next()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      QTextFragment f = it.fragment();
      // Clips the fragment to the range: a fragment at 5 to 10 asked for [7, 20) gives the piece
      // [7, 10). Paragraph breaks lie in no fragment, so they are never part of a piece.
      int a = std::max(from, f.position()), z = std::min(to, f.position() + f.length());
      if (a < z) out.push_back(Piece{a, z, f.charFormat()});
    }
  }
  return out;
}

// Applies fn to a copy of each piece's format and writes it back, all as one undo step. Only
// formats change, not lengths, so the positions collected at the start stay right through the
// loop.
void reformat(QTextDocument& doc, int from, int to, const std::function<void(QTextCharFormat&)>& fn) {
  QTextCursor c(&doc);
  c.beginEditBlock();
  for (Piece& p : piecesOf(doc, from, to)) {
    fn(p.format);
    c.setPosition(p.from);
    c.setPosition(p.to, QTextCursor::KeepAnchor);
    // Replaces the whole format instead of merging. A merge could not take away a property that fn
    // cleared.
    c.setCharFormat(p.format);
  }
  c.endEditBlock();
}

// The blocks a cursor's selection touches.
std::vector<QTextBlock> blocksOf(const QTextCursor& c) {
  // The list is complete before the caller changes a block. A collapsed cursor gives its one
  // block, and a selection ending at the very start of a block includes that block.
  std::vector<QTextBlock> out;
  QTextDocument* doc = c.document();
  QTextBlock last = doc->findBlock(c.selectionEnd());
  for (QTextBlock b = doc->findBlock(c.selectionStart()); b.isValid(); b = b.next()) {
    out.push_back(b);
    if (b == last) break;
  }
  return out;
}

// [start, end) of the link at or just before pos, in Qt positions.
std::optional<std::pair<int, int>> linkAround(QTextDocument& doc, int pos) {
  QTextBlock b = doc.findBlock(pos);
  std::vector<QTextFragment> frags;
  for (auto it = b.begin(); !it.atEnd(); ++it) frags.push_back(it.fragment());
  auto href = [&](size_t i) { return frags[i].charFormat().isAnchor() ? frags[i].charFormat().anchorHref() : QString(); };
  std::optional<size_t> at;
  for (size_t i = 0; i < frags.size(); ++i) {
    int a = frags[i].position(), z = a + frags[i].length();
    if (href(i).isEmpty()) continue;
    // A link ending at pos wins over one starting there. With links at [3, 6) and [6, 9), pos 6
    // picks the first: it matches the left test, and the second is refused because at is already
    // set.
    if ((pos > a && pos <= z) || (pos == a && !at)) at = i;
  }
  if (!at) return std::nullopt;
  QString h = href(*at);
  // One link is several fragments when part of it is bold, for example. Neighbours with the same
  // address are joined on both sides, so the caller gets the whole link.
  size_t first = *at, last = *at;
  while (first > 0 && href(first - 1) == h) --first;
  while (last + 1 < frags.size() && href(last + 1) == h) ++last;
  return std::make_pair(frags[first].position(), frags[last].position() + frags[last].length());
}

class EditWidget : public QTextEdit {
 public:
  EditWidget(RichDocument* doc, EditorOptions o) : doc_(doc), o_(std::move(o)) {
    setFrameShape(QFrame::NoFrame);
    setAcceptRichText(true);
    setTabChangesFocus(true);
  }
  ~EditWidget() override {
    // Runs while the QTextEdit part still exists, so detach can read its caret and keep it for the
    // next editor.
    if (doc_) doc_->detach(this);
  }
  // Called when the document lets go of this widget. Afterwards setMarks does nothing and the
  // destructor does not call back into a document that may be gone.
  void orphan() { doc_ = nullptr; }
  RichDocument* doc() const { return doc_; }

  // Out of line: inlined under the QPointer check, g++ 12 sees a null this.
  [[gnu::noinline]] void setMarks(const std::vector<TextRange>& marks) {
    if (!doc_) return;
    QString raw = document()->toRawText();
    // Both ends of every mark go into one list so the text is converted in one call. Marks {0, 4}
    // and {6, 3} give 0, 4, 6, 9, and mark i is then found at 2i and 2i + 1.
    std::vector<int> cps;
    for (const TextRange& r : marks) {
      cps.push_back(r.start);
      cps.push_back(r.start + r.length);
    }
    std::vector<int> at = Utf16Offsets(raw, cps);
    QList<ExtraSelection> sels;
    for (size_t i = 0; i < marks.size(); ++i) {
      ExtraSelection s;
      s.cursor = QTextCursor(document());
      s.cursor.setPosition(at[2 * i]);
      s.cursor.setPosition(at[2 * i + 1], QTextCursor::KeepAnchor);
      s.format.setUnderlineStyle(QTextCharFormat::SpellCheckUnderline);
      s.format.setUnderlineColor(QColor(0xd0, 0x30, 0x30));
      sels.push_back(s);
    }
    // Extra selections are drawn by the view and are no part of the document, so the underlines
    // reach neither the undo history nor the exported HTML. Each call replaces the previous set.
    setExtraSelections(sels);
  }
  // The cursors inside the extra selections move with edits, so this gives where the underlines
  // are now, which can differ from the ranges last passed to setMarks.
  std::vector<TextRange> shownMarks() const {
    std::vector<TextRange> out;
    QString raw = document()->toRawText();
    for (const ExtraSelection& s : extraSelections()) {
      int a = CodePointsBefore(raw, s.cursor.selectionStart());
      out.push_back(TextRange{a, CodePointsBefore(raw, s.cursor.selectionEnd()) - a});
    }
    return out;
  }

  void pasteCommand() {
    if (o_.paste && o_.paste()) return;
    paste();
  }
  void openMenu(const QPoint& pos) {
    if (!o_.menu) return;
    Menu m;
    o_.menu(m);
    if (m.Empty()) return;
    QMenu* qm = ToQMenu(m, this);
    // popup returns at once, while the menu is still open, so the menu has to delete itself when
    // it closes.
    qm->setAttribute(Qt::WA_DeleteOnClose);
    qm->popup(viewport()->mapToGlobal(pos));
  }

  const EditorOptions& options() const { return o_; }

 protected:
  // Quotes show the bar they are sent with, one per level.
  void paintEvent(QPaintEvent* e) override {
    QTextEdit::paintEvent(e);
    QPainter p(viewport());
    p.setPen(QPen(QColor(0xcc, 0xcc, 0xcc), 2));
    QAbstractTextDocumentLayout* layout = document()->documentLayout();
    // The layout works in document coordinates. Subtracting the scroll position turns them into
    // the viewport's, which the painter and the dirty rectangle use.
    const QPointF scroll(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
    const QRect dirty = e->rect();
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
      const int level = QuoteLevel(b.blockFormat());
      if (level <= 0) continue;
      // The empty block Qt keeps right after a table sits beside it.
      if (b.text().isEmpty() && b.previous().isValid() && QTextCursor(b.previous()).currentTable()) continue;
      const QRectF r = layout->blockBoundingRect(b).translated(scroll);
      if (r.bottom() < dirty.top() || r.top() > dirty.bottom()) continue;
      // Each level's share of the indent, the bar at its start.
      const qreal step = std::max<qreal>(4, b.blockFormat().leftMargin() / level);
      for (int l = 0; l < level; ++l) {
        const qreal x = r.left() + l * step + 1;
        p.drawLine(QPointF(x, r.top()), QPointF(x, r.bottom()));
      }
    }
  }

  // What leaves by copy, cut or drag is our HTML, not Qt's export markup.
  QMimeData* createMimeDataFromSelection() const override {
    auto* md = new QMimeData;
    QTextDocumentFragment sel = textCursor().selection();
    // DocumentHTML writes a whole document, so the selection is first put into a temporary one.
    QTextDocument tmp;
    QTextCursor(&tmp).insertFragment(sel);
    md->setText(sel.toPlainText());
    md->setHtml(QString::fromStdString(DocumentHTML(tmp)));
    return md;
  }

  // Without a linkRequest callback this is false and Ctrl+K keeps Qt's meaning. The keypad flag is
  // ignored, but Shift or Alt held as well makes it another key.
  bool isLinkKey(const QKeyEvent* e) const {
    return o_.linkRequest && e->key() == Qt::Key_K &&
           (e->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier;
  }
  bool event(QEvent* e) override {
    // Qt reads Ctrl+K as "delete to the end of the line"; here it is the link editor.
    if (e->type() == QEvent::ShortcutOverride && isLinkKey(static_cast<QKeyEvent*>(e))) {
      // Accepting the override makes Qt deliver the key as a normal press to keyPressEvent, where
      // the callback runs, instead of firing a shortcut bound to the same keys.
      e->accept();
      return true;
    }
    return QTextEdit::event(e);
  }
  void keyPressEvent(QKeyEvent* e) override {
    if (isLinkKey(e)) {
      o_.linkRequest();
      e->accept();
      return;
    }
    // The hook goes first. When it returns false the key falls through to QTextEdit, which does
    // the paste itself, so the hook is asked once per key press.
    if (e->matches(QKeySequence::Paste) && o_.paste && o_.paste()) {
      e->accept();
      return;
    }
    QTextEdit::keyPressEvent(e);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (o_.openLink && (e->modifiers() & Qt::ControlModifier)) {
      // anchorAt expects viewport coordinates, which is what the event carries. Ctrl+click away
      // from a link gives an empty address and is handled as an ordinary click.
      QString href = anchorAt(e->position().toPoint());
      if (!href.isEmpty()) {
        o_.openLink(href.toStdString());
        e->accept();
        return;
      }
    }
    QTextEdit::mouseReleaseEvent(e);
  }
  void contextMenuEvent(QContextMenuEvent* e) override {
    // Qt's standard menu appears only when the application gave no menu callback. A callback that
    // adds nothing shows no menu at all.
    if (o_.menu) {
      openMenu(e->pos());
      e->accept();
      return;
    }
    QTextEdit::contextMenuEvent(e);
  }

  // Dropped files go to the element (the application's drop callback), not
  // into the text as their addresses.
  static std::vector<std::string> localFiles(const QMimeData* md) {
    // Addresses that are not local files are skipped. A drop of web links alone therefore gives an
    // empty list and is left to QTextEdit, and a mixed drop delivers just its files.
    std::vector<std::string> out;
    if (!md || !md->hasUrls()) return out;
    for (const QUrl& u : md->urls())
      if (u.isLocalFile()) out.push_back(u.toLocalFile().toStdString());
    return out;
  }
  // Null when the parent widget is not an Element, which is why each caller tests it.
  Element* owner() const { return qobject_cast<Element*>(parentWidget()); }
  void dragEnterEvent(QDragEnterEvent* e) override {
    if (o_.dropFiles && !localFiles(e->mimeData()).empty()) {
      if (Element* el = owner()) el->SetFileDragOver(true);
      e->acceptProposedAction();
      return;
    }
    QTextEdit::dragEnterEvent(e);
  }
  void dragMoveEvent(QDragMoveEvent* e) override {
    // Every move has to be accepted as well. Otherwise the base class would judge the files as
    // text to be inserted.
    if (o_.dropFiles && !localFiles(e->mimeData()).empty()) {
      e->acceptProposedAction();
      return;
    }
    QTextEdit::dragMoveEvent(e);
  }
  void dragLeaveEvent(QDragLeaveEvent* e) override {
    if (Element* el = owner()) el->SetFileDragOver(false);
    QTextEdit::dragLeaveEvent(e);
  }
  void dropEvent(QDropEvent* e) override {
    auto files = localFiles(e->mimeData());
    if (o_.dropFiles && !files.empty()) {
      // The widget does not call o_.dropFiles directly. The element passes the files to the
      // handler RichEditor registers, which adds the caret position.
      if (Element* el = owner()) el->DropFiles(files);
      e->acceptProposedAction();
      return;
    }
    QTextEdit::dropEvent(e);
  }

 private:
  // Not owned, and null once orphan() has been called.
  RichDocument* doc_;
  EditorOptions o_;
};

}  // namespace

RichDocument::RichDocument() : doc_(std::make_unique<QTextDocument>()), cur_(doc_.get()) {
  doc_->setUndoRedoEnabled(true);
  // Qt emits contentsChanged once at the end of an edit block, so a group of edits raises the
  // version once. The batch lets readers see the new version together with the matching selection
  // and format.
  QObject::connect(doc_.get(), &QTextDocument::contentsChanged, doc_.get(), [this] {
    Batch([&] {
      version_.Set(version_.Peek() + 1);
      refresh();
    });
  });
}

RichDocument::~RichDocument() {
  // Comes first, so that nothing done to the view or the document below can call refresh on an
  // object being destroyed.
  QObject::disconnect(doc_.get(), nullptr, nullptr, nullptr);
  if (view_) {
    QTextEdit* v = view_;
    // The pointer is copied above because dropView clears view_. The widget lives on, so it
    // receives an empty document that it owns before doc_ is freed.
    dropView();
    if (auto* e = dynamic_cast<EditWidget*>(v)) e->orphan();
    v->setDocument(new QTextDocument(v));
  }
}

// Only cuts the tie and does not read the view's caret. A caller that needs the caret must save it
// first, as detach does.
void RichDocument::dropView() {
  for (const auto& c : viewConns_) QObject::disconnect(c);
  viewConns_.clear();
  view_ = nullptr;
}

void RichDocument::attach(QTextEdit* view) {
  if (view_ && view_ != view) {
    // One editor at a time: the earlier one gets an empty document of its own.
    QTextEdit* old = view_;
    dropView();
    if (auto* e = dynamic_cast<EditWidget*>(old)) e->orphan();
    old->setDocument(new QTextDocument(old));
  }
  view_ = view;
  view->setDocument(doc_.get());
  // setDocument leaves the view's caret at the start, so the stored one is put back. The signals
  // are connected only after this. Connected earlier, the reset caret would pass through refresh
  // and overwrite cur_.
  view->setTextCursor(cur_);
  auto update = [this] { refresh(); };
  viewConns_ = {QObject::connect(view, &QTextEdit::cursorPositionChanged, view, update),
                QObject::connect(view, &QTextEdit::selectionChanged, view, update),
                QObject::connect(view, &QTextEdit::currentCharFormatChanged, view, update)};
  refresh();
}

void RichDocument::detach(QTextEdit* view) {
  // A widget that is no longer the current view must not disconnect the one that replaced it.
  if (view_ != view) return;
  cur_ = view->textCursor();
  dropView();
}

// Returns a copy. Edits made through it change the document at once, but moving it does not move
// the visible caret until it is passed to setCursor.
QTextCursor RichDocument::cursor() const { return view_ ? view_->textCursor() : cur_; }

void RichDocument::setCursor(const QTextCursor& c) {
  cur_ = c;
  if (view_) view_->setTextCursor(c);
  refresh();
}

// Raw text has one UTF-16 unit per Qt position, paragraph breaks included, so a Qt position is
// also an index into it. Each call builds the whole string, so loops fetch it once and reuse it.
QString RichDocument::raw() const { return doc_->toRawText(); }
// Negative positions count as 0. After one emoji, position 1 here is position 2 in Qt, because the
// emoji takes two UTF-16 units.
int RichDocument::ToQt(int pos) const { return Utf16Offset(raw(), std::max(0, pos)); }
int RichDocument::FromQt(int pos) const { return CodePointsBefore(raw(), pos); }
int RichDocument::Length() const { return CodePointLength(raw()); }

void RichDocument::refresh() {
  if (view_) cur_ = view_->textCursor();
  QTextCursor c = cur_;
  QString r = raw();
  Selection s{CodePointsBefore(r, c.anchor()), CodePointsBefore(r, c.position())};
  Formatting f;
  // With no selection this includes a format that was just toggled and not typed with yet, because
  // the cursor itself carries it.
  QTextCharFormat cf = c.charFormat();
  if (c.hasSelection()) {
    // The selection's own first character, whichever end the caret is at.
    QTextCursor first(doc_.get());
    // charFormat describes the character before a cursor, so the cursor goes one past the start.
    // For a selection of [4, 9) it stands at 5 and reads character 4.
    first.setPosition(c.selectionStart() + 1);
    cf = first.charFormat();
  }
  f.bold = cf.fontWeight() >= QFont::DemiBold;
  f.italic = cf.fontItalic();
  f.link = cf.isAnchor() ? cf.anchorHref().toStdString() : std::string();
  // SetLink underlines its links, so underlining inside a link is taken as part of the link and
  // not reported as the user's own.
  f.underline = cf.fontUnderline() && f.link.empty();
  f.strike = cf.fontStrikeOut();
  f.list = kindOf(c.block().textList());
  f.quoteLevel = QuoteLevel(c.block().blockFormat());
  Batch([&] {
    sel_.Set(s);
    fmt_.Set(f);
  });
}

Formatting RichDocument::Format() const { return fmt_.Get(); }
Selection RichDocument::GetSelection() const { return sel_.Get(); }
uint64_t RichDocument::Version() const { return version_.Get(); }

// The order is kept: from 9 to 4 gives a cursor anchored at 9 with its caret at 4. Select relies
// on this for backward selections.
QTextCursor RichDocument::rangeCursor(int from, int to) const {
  QTextCursor c(doc_.get());
  QString r = raw();
  std::vector<int> at = Utf16Offsets(r, {std::max(0, from), std::max(0, to)});
  c.setPosition(at[0]);
  c.setPosition(at[1], QTextCursor::KeepAnchor);
  return c;
}

void RichDocument::Select(int anchor, int caret) { setCursor(rangeCursor(anchor, caret)); }
void RichDocument::SelectAll() { Select(0, Length()); }

std::string RichDocument::SelectedText() const {
  QTextCursor c = cursor();
  // Plain text differs from raw text by one-for-one replacements, such as a newline for a
  // paragraph break. Qt's positions therefore index it directly.
  QString plain = doc_->toPlainText();
  return plain.mid(c.selectionStart(), c.selectionEnd() - c.selectionStart()).toStdString();
}

void RichDocument::RemoveSelection() {
  QTextCursor c = cursor();
  if (!c.hasSelection()) return;
  c.removeSelectedText();
  setCursor(c);
}

// Merging changes only the properties set in f, so toggling bold leaves italic and links alone.
// With a collapsed caret, both branches store the format on the cursor for the text typed next.
void RichDocument::mergeChar(const QTextCharFormat& f) {
  if (view_) {
    view_->mergeCurrentCharFormat(f);
  } else {
    cur_.mergeCharFormat(f);
  }
  refresh();
}

void RichDocument::ToggleBold() {
  QTextCharFormat f;
  // The new state comes from fmt_, which describes the first selected character. A selection that
  // begins plain and ends bold becomes bold throughout, and a second toggle makes it all plain.
  // The other toggles work the same way.
  f.setFontWeight(Untrack([&] { return fmt_.Peek().bold; }) ? QFont::Normal : QFont::Bold);
  mergeChar(f);
}
void RichDocument::ToggleItalic() {
  QTextCharFormat f;
  f.setFontItalic(!fmt_.Peek().italic);
  mergeChar(f);
}
void RichDocument::ToggleUnderline() {
  QTextCharFormat f;
  f.setFontUnderline(!fmt_.Peek().underline);
  mergeChar(f);
}
void RichDocument::ToggleStrike() {
  QTextCharFormat f;
  f.setFontStrikeOut(!fmt_.Peek().strike);
  mergeChar(f);
}

void RichDocument::ToggleList(int kind) {
  if (kind != 1 && kind != 2) return;
  refresh();
  ListKind want = static_cast<ListKind>(kind);
  QTextCursor c = cursor();
  auto style = want == ListKind::Bulleted ? QTextListFormat::ListDisc : QTextListFormat::ListDecimal;
  c.beginEditBlock();
  // The caret's paragraph decides for the whole selection. When it already has the wanted kind,
  // each selected list item leaves its list and other paragraphs are passed over.
  if (fmt_.Peek().list == want) {
    for (QTextBlock b : blocksOf(c)) {
      QTextList* l = b.textList();
      if (!l) continue;
      l->remove(b);
      // QTextList::remove turns the list's indent into the paragraph's.
      QTextBlockFormat bf = b.blockFormat();
      bf.setIndent(0);
      QTextCursor(b).setBlockFormat(bf);
    }
  } else if (QTextList* l = c.block().textList()) {
    // The caret's paragraph is in a list of the other kind. The style belongs to the list, so all
    // its items change, including those outside the selection.
    QTextListFormat lf = l->format();
    lf.setStyle(style);
    l->setFormat(lf);
  } else {
    QTextListFormat lf;
    lf.setStyle(style);
    lf.setIndent(1);
    c.createList(lf);
  }
  c.endEditBlock();
  refresh();
}

void RichDocument::ToggleQuote() {
  refresh();
  // The caret's paragraph decides for all selected ones. Turning off removes the quote completely,
  // so a level 3 paragraph goes to level 0 and not to level 2.
  bool on = fmt_.Peek().quoteLevel == 0;
  QTextCursor c = cursor();
  c.beginEditBlock();
  for (QTextBlock b : blocksOf(c)) {
    QTextBlockFormat bf = b.blockFormat();
    if (on) {
      // The level marks the paragraph as a quote and the margins indent it. Both are needed, since
      // paintEvent divides the left margin by the level to place the bars.
      bf.setProperty(QTextFormat::BlockQuoteLevel, 1);
      bf.setLeftMargin(kQuoteIndent);
      bf.setRightMargin(kQuoteIndent);
    } else {
      bf.clearProperty(QTextFormat::BlockQuoteLevel);
      bf.setLeftMargin(0);
      bf.setRightMargin(0);
    }
    QTextCursor(b).setBlockFormat(bf);
  }
  c.endEditBlock();
  refresh();
}

void RichDocument::SetLink(std::string_view url) {
  QString u = qs(url).trimmed();
  QTextCursor c = cursor();
  int from = c.selectionStart(), to = c.selectionEnd();
  if (!c.hasSelection()) {
    auto around = linkAround(*doc_, c.position());
    if (!around) return;
    // With a collapsed caret the change covers the whole link, wherever in it the caret stands.
    std::tie(from, to) = *around;
  }
  if (u.isEmpty()) {
    reformat(*doc_, from, to, [](QTextCharFormat& f) {
      // Text in the range that is not a link keeps its own underline and colour. For links, the
      // lines below take back what the other branch sets: address, underline and colour.
      if (!f.isAnchor()) return;
      f.setAnchor(false);
      f.clearProperty(QTextFormat::AnchorHref);
      f.clearProperty(QTextFormat::TextUnderlineStyle);
      f.clearProperty(QTextFormat::ForegroundBrush);
    });
  } else {
    QBrush link = QGuiApplication::palette().link();
    reformat(*doc_, from, to, [&](QTextCharFormat& f) {
      if (f.isImageFormat()) return;
      f.setAnchor(true);
      f.setAnchorHref(u);
      f.setFontUnderline(true);
      f.setForeground(link);
    });
  }
  refresh();
}

void RichDocument::SetHTML(std::string_view html) {
  doc_->setHtml(qs(html));
  doc_->clearUndoRedoStacks();
  QTextCursor c(doc_.get());
  c.movePosition(QTextCursor::End);
  setCursor(c);
}

std::string RichDocument::HTML() const { return DocumentHTML(*doc_); }

void RichDocument::SetMarkdown(std::string_view md) {
  QString src = qs(md);
  doc_->setMarkdown(src, QTextDocument::MarkdownDialectGitHub);
  // Qt's reader drops an image's alternative text; it carries the file name.
  static const QRegularExpression image(R"(!\[((?:[^\]\\]|\\.)*)\]\(\s*<?([^)\s>]+))");
  // Alternative texts are queued per address, because one image may appear several times with
  // different texts. Source order and document order agree, so each image takes the front of its
  // queue.
  std::map<QString, std::deque<QString>> alts;
  for (auto it = image.globalMatch(src); it.hasNext();) {
    auto m = it.next();
    QString alt = m.captured(1);
    // Removes the Markdown escapes. For ![a\]b](cid:1) the first capture is a\]b, which becomes
    // a]b, and the second is the key cid:1.
    alt.replace(QRegularExpression(R"(\\(.))"), "\\1");
    alts[m.captured(2)].push_back(alt);
  }
  if (!alts.empty()) {
    std::vector<Piece> images;
    for (const Piece& p : piecesOf(*doc_, 0, doc_->characterCount()))
      if (p.format.isImageFormat()) images.push_back(p);
    QTextCursor c(doc_.get());
    for (Piece& p : images) {
      auto& q = alts[p.format.toImageFormat().name()];
      // No text is left for this address, so the image stays as Qt read it.
      if (q.empty()) continue;
      p.format.setProperty(QTextFormat::ImageAltText, q.front());
      q.pop_front();
      c.setPosition(p.from);
      c.setPosition(p.to, QTextCursor::KeepAnchor);
      c.setCharFormat(p.format);
    }
  }
  // Has to follow the loop above. Each setCharFormat there is an undoable edit, and the first undo
  // would otherwise strip an alternative text.
  doc_->clearUndoRedoStacks();
  QTextCursor c(doc_.get());
  c.movePosition(QTextCursor::End);
  setCursor(c);
}

std::string RichDocument::Markdown() const { return DocumentMarkdown(*doc_); }

std::unique_ptr<QTextDocument> RichDocument::cloneRange(int from, int to) const {
  // A clone keeps the paragraphs' formats, which a round trip through HTML
  // would not always (an empty first paragraph is dropped).
  std::unique_ptr<QTextDocument> copy(doc_->clone());
  const int len = Length();
  // The end is clamped first and the start then to the end, so a reversed range becomes empty.
  // With length 10, from 8 and to 5 both end up as 5.
  to = std::clamp(to, 0, len);
  from = std::clamp(from, 0, to);
  std::vector<int> at = Utf16Offsets(raw(), {from, to});
  QTextCursor c(copy.get());
  // The tail goes first. To keep [5, 12) of 20 characters, 12 to the end is removed and then 0 to
  // 5. The other order would shift the text and make the end position wrong.
  c.setPosition(at[1]);
  c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
  c.removeSelectedText();
  c.setPosition(0);
  c.setPosition(at[0], QTextCursor::KeepAnchor);
  c.removeSelectedText();
  return copy;
}

std::string RichDocument::MarkdownOf(int from, int to) const { return DocumentMarkdown(*cloneRange(from, to)); }

std::string RichDocument::HTMLOf(int from, int to) const { return DocumentHTML(*cloneRange(from, to)); }

void RichDocument::SetText(std::string_view text) {
  doc_->setPlainText(qs(text));
  doc_->clearUndoRedoStacks();
  QTextCursor c(doc_.get());
  c.movePosition(QTextCursor::End);
  setCursor(c);
}

std::string RichDocument::Text() const { return doc_->toPlainText().toStdString(); }

namespace {
template <class F>
int insertAt(RichDocument& d, int at, QTextCursor caret, QTextDocument* doc, F&& put,
             const std::function<void(const QTextCursor&)>& setCaret) {
  // Carries out every insertion. A position of 0 or more gets a cursor of its own, with values
  // past the end meaning the end. A negative one uses the caret, whose selection the insertion
  // replaces. put must leave c just after the new content, because that becomes the returned
  // position. The caret and its setter are passed in because a free function cannot reach the
  // private cursor() and setCursor().
  QTextCursor c = caret;
  if (at >= 0) {
    c = QTextCursor(doc);
    c.setPosition(d.ToQt(std::min(at, d.Length())));
  }
  put(c);
  if (at < 0) setCaret(c);
  return d.FromQt(c.position());
}
}  // namespace

int RichDocument::InsertText(int at, std::string_view text) {
  return insertAt(*this, at, cursor(), doc_.get(), [&](QTextCursor& c) { c.insertText(qs(text)); },
                  [this](const QTextCursor& c) { setCursor(c); });
}

int RichDocument::InsertHTML(int at, std::string_view html) {
  return insertAt(*this, at, cursor(), doc_.get(),
                  [&](QTextCursor& c) { c.insertFragment(QTextDocumentFragment::fromHtml(qs(html), doc_.get())); },
                  [this](const QTextCursor& c) { setCursor(c); });
}

int RichDocument::InsertParagraphs(int at, std::string_view html) {
  return insertAt(*this, at, cursor(), doc_.get(),
                  [&](QTextCursor& c) {
                    c.beginEditBlock();
                    if (c.hasSelection()) c.removeSelectedText();
                    // At the end of a paragraph no text follows that would have to be kept apart,
                    // so there is no split.
                    if (!c.atBlockEnd()) {
                      // Split first; the text after keeps the paragraph's format,
                      // the new one before it starts plain.
                      QTextBlockFormat bf = c.blockFormat();
                      QTextCharFormat cf = c.charFormat();
                      c.insertBlock(bf, cf);
                      // Goes back before the break just made. In ab|cd the caret ends up after ab,
                      // with cd in a paragraph of its own below. In |cd the paragraph before is
                      // empty, so its copied format is dropped and a quote does not spread to the
                      // new content.
                      c.movePosition(QTextCursor::PreviousBlock);
                      c.movePosition(QTextCursor::EndOfBlock);
                      if (c.block().text().isEmpty()) c.setBlockFormat(QTextBlockFormat());
                    }
                    c.insertFragment(QTextDocumentFragment::fromHtml(qs(html), doc_.get()));
                    c.endEditBlock();
                  },
                  [this](const QTextCursor& c) { setCursor(c); });
}

int RichDocument::InsertParagraphBreak(int at) {
  return insertAt(*this, at, cursor(), doc_.get(), [&](QTextCursor& c) { c.insertBlock(); },
                  [this](const QTextCursor& c) { setCursor(c); });
}

int RichDocument::InsertImage(int at, std::string_view name, std::string_view url, const QImage& image) {
  // The bitmap is registered before the image is inserted, so it is known when the layout first
  // looks it up by address.
  AddImage(url, image);
  QTextImageFormat f;
  // Qt's image name is the address used to find the bitmap. The name parameter becomes the
  // alternative text instead.
  f.setName(qs(url));
  f.setProperty(QTextFormat::ImageAltText, qs(name));
  return insertAt(*this, at, cursor(), doc_.get(), [&](QTextCursor& c) { c.insertImage(f); },
                  [this](const QTextCursor& c) { setCursor(c); });
}

void RichDocument::AddImage(std::string_view url, const QImage& image) {
  doc_->addResource(QTextDocument::ImageResource, QUrl(qs(url)), QVariant(image));
}

void RichDocument::Remove(int from, int to) {
  if (to <= from) return;
  QTextCursor c = rangeCursor(from, to);
  c.removeSelectedText();
  refresh();
}

void RichDocument::Edit(const std::function<void()>& fn) {
  QTextCursor c(doc_.get());
  // Edit blocks nest, so fn may call the other editing methods, which open blocks of their own.
  // One undo reverts all of it, and contentsChanged comes once, when this outer block closes.
  c.beginEditBlock();
  fn();
  c.endEditBlock();
  refresh();
}

void RichDocument::Undo() {
  doc_->undo();
  refresh();
}
void RichDocument::Redo() {
  doc_->redo();
  refresh();
}

void RichDocument::Tag(int from, int to, std::string_view tag) {
  if (to <= from) return;
  QTextCursor c = rangeCursor(from, to);
  QString t = qs(tag);
  // Works piece by piece so each keeps the tags it had. With a on [0, 4), adding b to [2, 6) gives
  // a on [0, 2), both on [2, 4) and b on [4, 6). A tag already present is not added twice.
  reformat(*doc_, c.selectionStart(), c.selectionEnd(), [&](QTextCharFormat& f) {
    QStringList tags = f.property(kTagsProperty).toStringList();
    if (tags.contains(t)) return;
    tags.push_back(t);
    f.setProperty(kTagsProperty, tags);
  });
  refresh();
}

void RichDocument::Untag(int from, int to, std::string_view tag) {
  if (to <= from) return;
  QTextCursor c = rangeCursor(from, to);
  QString t = qs(tag);
  reformat(*doc_, c.selectionStart(), c.selectionEnd(), [&](QTextCharFormat& f) {
    QStringList tags = f.property(kTagsProperty).toStringList();
    if (!tags.removeAll(t)) return;
    if (tags.isEmpty()) {
      // Clearing the property, rather than storing an empty list, makes the format equal to that
      // of text never tagged, so Qt can join the fragments again.
      f.clearProperty(kTagsProperty);
    } else {
      f.setProperty(kTagsProperty, tags);
    }
  });
  refresh();
}

namespace {
void appendRuns(const QTextBlock& b, const QString& r, std::vector<Run>& out) {
  bool first = true;
  for (auto it = b.begin(); !it.atEnd(); ++it) {
    QTextFragment f = it.fragment();
    QTextCharFormat cf = f.charFormat();
    Run run;
    run.start = CodePointsBefore(r, f.position());
    // Qt's fragment length counts UTF-16 units, so the length is the difference of two converted
    // positions. A fragment holding one emoji has Qt length 2 and run length 1.
    run.length = CodePointsBefore(r, f.position() + f.length()) - run.start;
    run.text = f.text().toStdString();
    if (cf.isAnchor()) run.link = cf.anchorHref().toStdString();
    for (const QString& t : cf.property(kTagsProperty).toStringList()) run.tags.push_back(t.toStdString());
    if (cf.isImageFormat()) run.image = cf.toImageFormat().name().toStdString();
    run.paragraphStart = first;
    first = false;
    out.push_back(std::move(run));
  }
}
}  // namespace

std::vector<Run> RichDocument::Runs() const {
  std::vector<Run> out;
  QString r = raw();
  // An empty paragraph has no fragments and so adds no run. Paragraphs() is the one that lists
  // those too.
  for (QTextBlock b = doc_->begin(); b.isValid(); b = b.next()) appendRuns(b, r, out);
  return out;
}

std::vector<Paragraph> RichDocument::Paragraphs() const {
  std::vector<Paragraph> out;
  QString r = raw();
  for (QTextBlock b = doc_->begin(); b.isValid(); b = b.next()) {
    Paragraph p;
    p.start = CodePointsBefore(r, b.position());
    p.text = b.text().toStdString();
    p.quoteLevel = QuoteLevel(b.blockFormat());
    appendRuns(b, r, p.runs);
    out.push_back(std::move(p));
  }
  return out;
}

std::optional<TextRange> RichDocument::TaggedSpan(std::string_view tag) const {
  std::optional<int> from;
  int to = 0;
  for (const Run& r : Runs()) {
    // Untagged text between tagged runs counts as part of the span: tagged runs at [2, 4) and [8,
    // 10) give start 2 and length 8.
    if (std::find(r.tags.begin(), r.tags.end(), tag) == r.tags.end()) continue;
    if (!from) from = r.start;
    to = r.start + r.length;
  }
  if (!from) return std::nullopt;
  return TextRange{*from, to - *from};
}

NativeElement& RichEditor(RichDocument& doc, EditorOptions o, const ui::Style& s) {
  auto* edit = new EditWidget(&doc, o);
  NativeElement& n = Native(edit, s);
  n.FollowTheme(false);
  if (!o.fontFamily.empty() || o.fontSize > 0) {
    QFont f = edit->font();
    if (!o.fontFamily.empty()) f.setFamily(QString::fromStdString(o.fontFamily));
    // Never smaller than the rest of the window's text.
    const int least = QFontInfo(edit->font()).pixelSize();
    // Rounds to whole pixels and keeps the lower limit. With a limit of 15, a size of 12 gives 15
    // and 16.5 gives 17. When only a family is set, the size 0 also ends at the limit.
    f.setPixelSize(std::max(least, static_cast<int>(o.fontSize + 0.5f)));
    edit->setFont(f);
    // The document lays out its text with its own default font, so it needs the same one as the
    // widget.
    doc.Document()->setDefaultFont(f);
  }
  doc.attach(edit);
  // The effects below can run after the widget is destroyed. The guarded pointer is null by then
  // and they do nothing.
  QPointer<EditWidget> guard(edit);
  if (o.placeholder.Reactive() || !o.placeholder.Get().empty()) {
    Effect([guard, p = o.placeholder] {
      std::string text = p.Get();
      if (guard) guard->setPlaceholderText(qs(text));
    });
  }
  if (o.label.Reactive() || !o.label.Get().empty()) {
    n.Label(o.label);
    Effect([guard, l = o.label] {
      std::string text = l.Get();
      if (guard) guard->setAccessibleName(qs(text));
    });
  }
  if (o.marks) {
    Effect([guard, marks = o.marks] {
      std::vector<TextRange> m = marks();
      if (guard) guard->setMarks(m);
    });
  }
  if (o.menu) n.ContextMenu(o.menu);
  if (o.dropFiles) {
    RichDocument* d = &doc;
    n.OnDropFiles([d, fn = o.dropFiles](const std::vector<std::string>& files) {
      // The caret is read without tracking, so a drop does not make whatever runs this handler
      // depend on the selection. The raw pointer d relies on the document outliving the editor.
      fn(files, Untrack([&] { return d->GetSelection().caret; }));
    });
  }
  if (o.fileDragOver) n.OnFileDrag(*o.fileDragOver);
  return n;
}

void PasteInto(Element& editor) {
  auto* n = qobject_cast<NativeElement*>(&editor);
  // Does nothing for an element that does not hold one of these editors.
  if (auto* e = n ? dynamic_cast<EditWidget*>(n->Widget()) : nullptr) e->pasteCommand();
}

std::vector<TextRange> ShownMarks(Element& editor) {
  auto* n = qobject_cast<NativeElement*>(&editor);
  auto* e = n ? dynamic_cast<EditWidget*>(n->Widget()) : nullptr;
  return e ? e->shownMarks() : std::vector<TextRange>{};
}

}  // namespace ostrel::ui
