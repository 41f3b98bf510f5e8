/*
 * Builds Qt editors inside NativeElements and keeps each in step with a signal, both ways. An
 * Effect copies the signal into the editor when the two differ, and a Qt handler writes the user's
 * edits back. Each kind stops the echo in its own way: line inputs listen to textEdited, text
 * areas compare with the signal's current text, and date and time inputs block Qt's signals while
 * they are set. TextInput and SearchField share lineInput, and event filters see keys, focus
 * changes and file drops before the editor does.
 */
#include "ui/controls/inputs.h"

#include <QDateEdit>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTimeEdit>
#include <QTimer>

#include <algorithm>

#include "ui/controls/access.h"
#include "ui/theme.h"

namespace ostrel::ui {

namespace {

// Keys first to the handler, focus changes to the binding.
class EditorFilter : public QObject {
 public:
  EditorFilter(QObject* parent, std::function<bool(const KeyPress&)> key, std::optional<Signal<bool>> focus)
      : QObject(parent), key_(std::move(key)), focus_(std::move(focus)) {}

 protected:
  // Returning true keeps a key from the editor. Focus events are only noted and passed on, since
  // the editor needs them for its caret.
  bool eventFilter(QObject*, QEvent* e) override {
    switch (e->type()) {
      case QEvent::KeyPress:
        return key_ && key_(FromQt(*static_cast<QKeyEvent*>(e)));
      case QEvent::FocusIn:
        if (focus_) focus_->Set(true);
        return false;
      case QEvent::FocusOut:
        if (focus_) focus_->Set(false);
        return false;
      default:
        return false;
    }
  }

 private:
  std::function<bool(const KeyPress&)> key_;
  std::optional<Signal<bool>> focus_;
};

// Empty for no data, no URLs or remote URLs only, which callers take as "not a file drop". A mixed
// drop keeps just its local files.
std::vector<std::string> droppedFiles(const QMimeData* md) {
  std::vector<std::string> out;
  if (!md || !md->hasUrls()) return out;
  for (const QUrl& u : md->urls())
    if (u.isLocalFile()) out.push_back(u.toLocalFile().toStdString());
  return out;
}

// File drops on a text editor's viewport; anything else is left to the editor.
class FileDrop : public QObject {
 public:
  FileDrop(QObject* parent, QPlainTextEdit* area, std::function<void(const std::vector<std::string>&, int)> fn,
           std::optional<Signal<bool>> over)
      : QObject(parent), area_(area), fn_(std::move(fn)), over_(std::move(over)) {}

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    switch (e->type()) {
      case QEvent::DragEnter:
      // Moves are answered as well as the entry, because Qt asks again while the drag goes on.
      // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both.
      case QEvent::DragMove: {
        auto* de = static_cast<QDragMoveEvent*>(e);
        if (droppedFiles(de->mimeData()).empty()) return false;
        de->acceptProposedAction();
        if (over_) over_->Set(true);
        return true;
      }
      case QEvent::DragLeave:
        if (over_) over_->Set(false);
        return false;
      case QEvent::Drop: {
        auto* de = static_cast<QDropEvent*>(e);
        auto files = droppedFiles(de->mimeData());
        if (files.empty()) return false;
        de->acceptProposedAction();
        // Qt sends no DragLeave after a drop, so the flag has to be lowered here too.
        if (over_) over_->Set(false);
        QTextCursor c = area_->textCursor();
        // The files go to the start of the selection, not to the point under the mouse: anchor 9
        // and caret 4 give 4.
        if (fn_) fn_(files, std::min(c.anchor(), c.position()));
        return true;
      }
      default:
        return false;
    }
  }

 private:
  // Not owned. TextArea also makes the area this filter's parent, so the pointer holds for as long
  // as the filter does.
  QPlainTextEdit* area_;
  std::function<void(const std::vector<std::string>&, int)> fn_;
  std::optional<Signal<bool>> over_;
};

const Style& fieldLook() {
  static const Style s = Style().Radius(6).Border(1, Color(Role::Border)).Background(Color(Role::Surface))
                             .Padding(1, 4).MinWidth(40);
  return s;
}

// Copies the element's text font to the widget, once per call. With monospace the family, hint and
// pitch are replaced, while size and weight stay the element's.
void applyFont(Element& e, QWidget* w, bool monospace) {
  QFont f = textFont(&e);
  if (monospace) {
    // The platform's own fixed-pitch font; the hint keeps a fixed font when
    // that family is missing.
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setFamilies(fixed.families().isEmpty() ? QStringList{fixed.family()} : fixed.families());
    f.setStyleHint(QFont::Monospace);
    f.setFixedPitch(true);
  }
  w->setFont(f);
}

// The zero timer runs on the next turn of the event loop, after the code that is building the
// element has returned. With w as its context, the call is dropped if w is destroyed first.
void focusLater(QWidget* w) {
  QPointer<QWidget> p(w);
  QTimer::singleShot(0, w, [p] {
    if (p) p->setFocus(Qt::OtherFocusReason);
  });
}

// The signal-to-widget half of the binding; EditorFilter does the other half. The hasFocus checks
// end the loop: FocusIn sets the signal to true, the effect runs again, finds the focus already
// there and does nothing.
void bindFocus(QWidget* w, const std::optional<Signal<bool>>& focus) {
  if (!focus) return;
  Signal<bool> f = *focus;
  Effect([w, f] {
    bool want = f.Get();
    if (want && !w->hasFocus()) focusLater(w);
    if (!want && w->hasFocus()) w->clearFocus();
  });
}

NativeElement& lineInput(Signal<std::string> text, InputOptions o, const ui::Style& s, const Style& look) {
  auto* edit = new QLineEdit();
  NativeElement& e = Native(edit, look);
  e.Style(s);
  applyFont(e, edit, false);
  // The element draws the border and background from its style, so Qt's frame is turned off and
  // the palette's base is made transparent.
  edit->setFrame(false);
  e.FollowTheme(true);
  if (o.masked) edit->setEchoMode(QLineEdit::Password);
  edit->setReadOnly(o.readOnly);
  if (o.readOnly) ReadOnlyState(e);
  Prop<std::string> ph = o.placeholder;
  Effect([edit, ph] { edit->setPlaceholderText(QString::fromStdString(ph.Get())); });
  e.Label(o.label);
  Effect([edit, label = o.label] { edit->setAccessibleName(QString::fromStdString(label.Get())); });
  Effect([edit, text] {
    QString v = QString::fromStdString(text.Get());
    // Each keystroke comes back here through the signal. Setting an equal text would still move
    // the caret to the end and drop the undo history, hence the comparison.
    if (edit->text() != v) edit->setText(v);
  });
  // textEdited: only the user's edits, never our own setText.
  auto edited = std::make_shared<bool>(false);
  QObject::connect(edit, &QLineEdit::textEdited, edit, [text, edited, onChange = o.onChange](const QString& v) {
    std::string t = v.toStdString();
    *edited = true;
    // Set before onChange runs, so a callback that reads the signal finds the new text.
    text.Set(t);
    if (onChange) onChange(t);
  });
  if (o.onCommit) {
    // Enter and the focus leaving both end an edit; Qt may report both.
    QObject::connect(edit, &QLineEdit::editingFinished, edit, [edit, edited, onCommit = o.onCommit] {
      // Text set through the signal does not raise the flag, so passing through an unedited field
      // commits nothing.
      if (!*edited) return;
      *edited = false;
      // The flag is already down, so a callback that moves the focus away, ending the edit a
      // second time, does not commit twice.
      onCommit(edit->text().toStdString());
    });
  }
  // Enter submits whether or not the text was edited, unlike onCommit.
  QObject::connect(edit, &QLineEdit::returnPressed, edit, [edit, onSubmit = o.onSubmit] {
    if (onSubmit) onSubmit(edit->text().toStdString());
  });
  edit->installEventFilter(new EditorFilter(edit, o.onKey, o.focus));
  bindFocus(edit, o.focus);
  if (o.focusOnOpen) focusLater(edit);
  return e;
}

}  // namespace

NativeElement& TextInput(Signal<std::string> text, InputOptions o, const ui::Style& s) {
  static const Style bare = Style().MinWidth(40);
  return lineInput(std::move(text), o, s, o.frameless ? bare : fieldLook());
}

NativeElement& SearchField(Signal<std::string> query, InputOptions o, const ui::Style& s) {
  static const Style look = Style().Radius(8).Background(Color(Role::Text, 6)).Border(1, Color(Role::Border))
                                .Padding(2, 8).MinWidth(60);
  auto userKey = o.onKey;
  auto onChange = o.onChange;
  auto focus = o.focus;
  // Escape is bound after the element exists: it needs the editor.
  auto editor = std::make_shared<QPointer<QLineEdit>>();
  // The caller's handler goes first, and only Escape without modifiers is handled after it. With
  // "abc" in the field the first Escape clears it and the second gives up the focus; both are
  // consumed.
  o.onKey = [userKey, onChange, query, focus, editor](const KeyPress& k) {
    if (userKey && userKey(k)) return true;
    if (k.key != kKeyEscape || k.mods != 0) return false;
    if (!query.Peek().empty()) {
      query.Set("");
      // Clearing through the signal reaches the editor by setText, which emits no textEdited, so
      // onChange has to be called by hand.
      if (onChange) onChange("");
    } else if (QLineEdit* ed = editor->data()) {
      ed->clearFocus();
      if (focus) focus->Set(false);
    }
    return true;
  };
  NativeElement& e = lineInput(query, o, s, look);
  *editor = qobject_cast<QLineEdit*>(e.Widget());
  if (QLineEdit* ed = editor->data()) ed->setClearButtonEnabled(true);
  return e;
}

NativeElement& TextArea(Signal<std::string> text, AreaOptions o, const ui::Style& s) {
  auto* area = new QPlainTextEdit();
  NativeElement& e = Native(area, fieldLook());
  e.Style(s);
  applyFont(e, area, o.monospace);
  area->setFrameShape(QFrame::NoFrame);
  e.FollowTheme(true);
  area->viewport()->setAutoFillBackground(false);
  area->setReadOnly(o.readOnly);
  if (o.readOnly) {
    // Set after setReadOnly, which chooses interaction flags of its own. These let the keyboard
    // select text as well as the mouse.
    area->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    ReadOnlyState(e);
  }
  Effect([area, ph = o.placeholder] { area->setPlaceholderText(QString::fromStdString(ph.Get())); });
  e.Label(o.label);
  Effect([area, label = o.label] { area->setAccessibleName(QString::fromStdString(label.Get())); });
  const int minLines = std::max(1, o.minLines);
  // 0 stands for no limit, and a limit below the minimum is raised to it: minLines 3 with maxLines
  // 2 gives a fixed height of 3.
  const int maxLines = o.maxLines <= 0 ? 0 : std::max(minLines, o.maxLines);
  NativeElement* ep = &e;
  // The height in lines: the text's wrapped line count held between the limits.
  auto fit = [ep, area, minLines, maxLines] {
    int lines = minLines;
    // Equal limits mean a fixed height, so the blocks need no counting.
    if (maxLines != minLines) {
      int n = 0;
      // A block is one paragraph, and one without laid-out lines counts as a single line. With
      // limits 2 and 6, three paragraphs of which one wraps onto two lines give 4; nine short ones
      // are held at 6.
      for (QTextBlock b = area->document()->begin(); b.isValid(); b = b.next())
        n += b.layout() && b.layout()->lineCount() > 0 ? b.layout()->lineCount() : 1;
      lines = std::max(minLines, n);
      if (maxLines) lines = std::min(maxLines, lines);
    }
    const qreal line = QFontMetricsF(area->font()).lineSpacing();
    const qreal margins = 2 * area->document()->documentMargin() + 2 * area->frameWidth();
    // Rounded up so the last line is not cut: spacing 16.5, 3 lines, a document margin of 4 and no
    // frame make 57.5, so 58.
    ep->SetContentHeight(static_cast<float>(std::ceil(line * lines + margins)));
  };
  fit();
  Effect([area, text] {
    QString v = QString::fromStdString(text.Get());
    // setPlainText resets the caret and the undo history, so it must not run for text the user has
    // just typed.
    if (area->toPlainText() != v) area->setPlainText(v);
  });
  if (o.onDropFiles || o.fileDragOver) {
    // Qt delivers drags to the viewport, not to the scroll area around it, so both the filter and
    // the drop flag go there.
    area->viewport()->installEventFilter(new FileDrop(area, area, o.onDropFiles, o.fileDragOver));
    area->viewport()->setAcceptDrops(true);
  }
  QObject::connect(area, &QPlainTextEdit::textChanged, area, [area, text, onChange = o.onChange, fit] {
    // Runs before the check for our own changes, so text set from outside also adjusts the height.
    fit();
    std::string t = area->toPlainText().toStdString();
    if (t == text.Peek()) return;  // our own setPlainText
    text.Set(t);
    if (onChange) onChange(t);
  });
  return e;
}

int SelectionStart(Element& el) {
  auto* n = qobject_cast<NativeElement*>(&el);
  auto* area = n ? qobject_cast<QPlainTextEdit*>(n->Widget()) : nullptr;
  if (!area) return 0;
  QTextCursor c = area->textCursor();
  // QTextCursor counts UTF-16 units, not the bytes of the UTF-8 text in the signal: after "ñ" the
  // position is 1, but the byte offset is 2.
  return std::min(c.anchor(), c.position());
}

namespace {

base::Time withDate(const base::Time& t, int y, int m, int d) {
  if (t.IsZero()) return base::Time::Date(y, m, d, 0, 0, 0, 0, base::Zone::Local());
  // A time with a zone passes on the zone rather than its present offset, as the offset may differ
  // on the new date (summer time). Only a time without a zone keeps its fixed offset.
  if (const base::Zone* z = t.Location()) return base::Time::Date(y, m, d, t.Hour(), t.Minute(), t.Second(), t.Nanosecond(), z);
  return base::Time::DateOffset(y, m, d, t.Hour(), t.Minute(), t.Second(), t.Nanosecond(), t.Offset());
}

base::Time withClock(const base::Time& t0, int h, int mi) {
  // A zero time has no date to keep, so the clock is set on today's local date.
  base::Time t = t0.IsZero() ? base::Time::Now().Local() : t0;
  if (const base::Zone* z = t.Location()) return base::Time::Date(t.Year(), t.Month(), t.Day(), h, mi, 0, 0, z);
  return base::Time::DateOffset(t.Year(), t.Month(), t.Day(), h, mi, 0, 0, t.Offset());
}

}  // namespace

NativeElement& DateInput(Signal<base::Time> value, const ui::Style& s) {
  auto* edit = new QDateEdit();
  edit->setCalendarPopup(true);
  edit->setDisplayFormat("dd/MM/yyyy");
  NativeElement& e = Native(edit, Style().MinWidth(110));
  e.Style(s);
  e.FollowTheme(false);
  applyFont(e, edit, false);
  Effect([edit, value] {
    base::Time t = value.Get();
    if (t.IsZero()) t = base::Time::Now().Local();
    QDate d(t.Year(), t.Month(), t.Day());
    if (edit->date() != d) {
      // Without the blocker, showing a zero time as today would emit dateChanged and write today
      // into the signal, though nobody picked a date.
      QSignalBlocker quiet(edit);
      edit->setDate(d);
    }
  });
  QObject::connect(edit, &QDateEdit::dateChanged, edit, [value](QDate d) {
    value.Set(withDate(value.Peek(), d.year(), d.month(), d.day()));
  });
  return e;
}

NativeElement& TimeInput(Signal<base::Time> value, const ui::Style& s) {
  auto* edit = new QTimeEdit();
  edit->setDisplayFormat("HH:mm");
  NativeElement& e = Native(edit, Style().MinWidth(70));
  e.Style(s);
  e.FollowTheme(false);
  applyFont(e, edit, false);
  Effect([edit, value] {
    base::Time t = value.Get();
    if (t.IsZero()) t = base::Time::Now().Local();
    // Seconds are left out, so 14:05:37 compares equal to a shown 14:05.
    QTime q(t.Hour(), t.Minute());
    if (edit->time() != q) {
      // Otherwise just showing 14:05:37 would write 14:05:00 back to the signal.
      QSignalBlocker quiet(edit);
      edit->setTime(q);
    }
  });
  QObject::connect(edit, &QTimeEdit::timeChanged, edit, [value](QTime q) {
    value.Set(withClock(value.Peek(), q.hour(), q.minute()));
  });
  return e;
}

QWidget* EditorOf(Element& input) {
  auto* n = qobject_cast<NativeElement*>(&input);
  return n ? n->Widget() : nullptr;
}

}  // namespace ostrel::ui
