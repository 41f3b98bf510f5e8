/*
 * Drives a view in tests as a user would and reads back what it shows. A test mounts a builder or
 * attaches to a window, then names elements by key paths such as "form/save", which are resolved
 * anew on each call. Input methods send synthetic Qt events straight to the element or its inner
 * control, then call Flush, which runs queued work, events and layout until the view is quiet.
 * Time comes from fake clocks that Advance moves. Most lookups record a test failure when the path
 * is missing and then return an empty result.
 */
#include "ui/testing/harness.h"

#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QDateTimeEdit>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEnterEvent>
#include <QFont>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QUrl>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "ui/core/async.h"
#include "ui/controls/buttons.h"
#include "ui/controls/native.h"
#include "ui/controls/shortcuts.h"
#include "ui/core/dispatch.h"
#include "ui/theme.h"

namespace ostrel::ui {
namespace {

// A scroll element's children are those of its content, so the walks below pass through it like
// any other container.
std::vector<Element*> kids(Element* e) {
  if (auto* s = qobject_cast<ScrollElement*>(e)) return s->Content().Children();
  return e->Children();
}

// Depth first: a child is tried, then everything below it, before its next sibling. A key may thus
// sit under any number of unkeyed wrappers, and the first of several equal keys wins.
Element* findKey(Element* e, std::string_view key) {
  for (Element* k : kids(e)) {
    if (k->KeyName() == key) return k;
    if (Element* f = findKey(k, key)) return f;
  }
  return nullptr;
}

// What a native control holds, and what it shows when empty.
struct NativeText {
  QString text, placeholder;
  bool found = false;
};

// found separates a control that is empty from a widget that is no text control at all; both have
// an empty text.
NativeText nativeText(QWidget* w) {
  if (auto* le = qobject_cast<QLineEdit*>(w)) return {le->text(), le->placeholderText(), true};
  if (auto* cb = qobject_cast<QComboBox*>(w)) return {cb->currentText(), cb->placeholderText(), true};
  if (auto* de = qobject_cast<QDateTimeEdit*>(w)) return {de->text(), {}, true};
  if (auto* pe = qobject_cast<QPlainTextEdit*>(w)) return {pe->toPlainText(), pe->placeholderText(), true};
  if (auto* te = qobject_cast<QTextEdit*>(w)) return {te->toPlainText(), te->placeholderText(), true};
  return {};
}

// The native control an element hosts: its widget, or the first control
// inside it (a field inside a frame).
NativeText nativeOf(Element* e) {
  auto* n = qobject_cast<NativeElement*>(e);
  if (!n || !n->Widget()) return {};
  NativeText t = nativeText(n->Widget());
  if (t.found) return t;
  for (QWidget* w : n->Widget()->findChildren<QWidget*>()) {
    t = nativeText(w);
    if (t.found) return t;
  }
  return {};
}

// Joins the texts below e with spaces, in child order. With shown set it takes the text as
// displayed, and the placeholder of an empty control; otherwise it takes the stored text. A text
// element or native control ends the descent.
void collectText(Element* e, std::string& out, bool shown) {
  auto add = [&](const std::string& t) {
    if (t.empty()) return;
    if (!out.empty()) out += " ";
    out += t;
  };
  if (e->IsTextLike()) {
    auto* t = static_cast<TextElement*>(e);
    if (!out.empty()) out += " ";
    out += shown ? t->Shown() : t->Text();
    return;
  }
  NativeText n = nativeOf(e);
  if (n.found) {
    add((shown && n.text.isEmpty() ? n.placeholder : n.text).toStdString());
    return;
  }
  for (Element* k : kids(e)) collectText(k, out, shown);
}

// The keys of w's keyed elements from root down, "a/b"; nullopt when w is
// not inside root.
std::optional<std::string> keyPath(QWidget* w, Element* root) {
  // Filled from w upward and read backwards: "save" then "form" gives "form/save". The root is
  // tested before its key is taken, so its own key is never part of a path. A null w gives
  // nullopt.
  std::vector<std::string> keys;
  for (; w; w = w->parentWidget()) {
    if (w == root) {
      std::string out;
      for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
        if (!out.empty()) out += "/";
        out += *it;
      }
      return out;
    }
    if (auto* e = qobject_cast<Element*>(w); e && !e->KeyName().empty()) keys.push_back(e->KeyName());
  }
  return std::nullopt;
}

// Entries of submenus carry the path of the element that owns the menu, not a path through the
// labels.
void menuTexts(const std::vector<MenuItem>& items, const std::string& path, std::vector<SeenText>& out) {
  for (const MenuItem& it : items) {
    if (it.kind == MenuItem::Kind::Separator) continue;
    if (!it.label.empty()) out.push_back({path, "menu", it.label});
    if (!it.subtitle.empty()) out.push_back({path, "menu", it.subtitle});
    menuTexts(it.items, path, out);
  }
}

// Collects what a person could read on or about an element: texts, placeholders, tooltips,
// accessible names, combo box options and menu entries. An unkeyed element reports the path of its
// nearest keyed ancestor.
void walkTexts(Element* e, Element* root, std::vector<SeenText>& out) {
  // Visibility is judged relative to the root, so the walk also works while the root itself is not
  // shown. A hidden element drops its whole subtree.
  if (e != root && !e->isVisibleTo(root)) return;
  std::string path = keyPath(e, root).value_or("");
  auto add = [&](const char* kind, const QString& t) {
    if (!t.isEmpty()) out.push_back({path, kind, t.toStdString()});
  };
  if (e->IsTextLike()) {
    std::string drawn = static_cast<TextElement*>(e)->Text();
    if (!drawn.empty()) out.push_back({path, "text", drawn});
  }
  NativeText n = nativeOf(e);
  if (n.found) {
    add("text", n.text);
    add("placeholder", n.placeholder);
  }
  if (std::string tip = e->TooltipText(); !tip.empty()) out.push_back({path, "tooltip", tip});
  QString name = e->accessibleName();
  // The element's own name comes first, then that of its native widget, then the first non-empty
  // one among the widget's descendants.
  if (auto* ne = qobject_cast<NativeElement*>(e); name.isEmpty() && ne && ne->Widget()) {
    QWidget* w = ne->Widget();
    name = w->accessibleName();
    for (QWidget* c : w->findChildren<QWidget*>())
      if (name.isEmpty()) name = c->accessibleName();
  }
  // A name that only repeats what the element draws adds nothing to check.
  std::string all;
  collectText(e, all, false);
  if (!name.isEmpty() && name.toStdString() != all) add("label", name);
  if (auto* ne = qobject_cast<NativeElement*>(e); ne && ne->Widget())
    if (auto* cb = qobject_cast<QComboBox*>(ne->Widget()))
      for (int i = 0; i < cb->count(); ++i) add("option", cb->itemText(i));
  // The menu is filled just to read its labels; no item is run.
  if (auto fill = e->MenuFiller()) {
    Menu m;
    fill(m);
    menuTexts(m.Items(), path, out);
  }
  if (!n.found)
    for (Element* k : kids(e)) walkTexts(k, root, out);
}

// Climbs from e itself through its layout parents, so a click on a label inside a button reaches
// the button.
Element* clickable(Element* e) {
  for (; e; e = e->LayoutParent())
    if (e->Clickable()) return e;
  return nullptr;
}

Qt::KeyboardModifiers qtMods(uint8_t mods) {
  Qt::KeyboardModifiers m;
  if (mods & kModShift) m |= Qt::ShiftModifier;
  if (mods & kModCtrl) m |= Qt::ControlModifier;
  if (mods & kModAlt) m |= Qt::AltModifier;
  if (mods & kModMeta) m |= Qt::MetaModifier;
  return m;
}

// Sends to the centre of e directly, without hit testing, so the event arrives even if another
// widget covers that point.
void sendMouse(Element* e, QEvent::Type type, Qt::MouseButton button, uint8_t mods = 0) {
  QPointF local(e->width() / 2.0, e->height() / 2.0);
  QPointF global = e->mapToGlobal(local);
  // A release reports no held buttons, because the button is already up at that moment; a press or
  // double click includes its own.
  Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
  QMouseEvent ev(type, local, global, button, buttons, qtMods(mods));
  QApplication::sendEvent(e, &ev);
}

// Where a person's keys for an element go: the editor inside it, else the
// element (or what it hands its focus to).
QWidget* keyTarget(Element* e) {
  // The order matters: a focus proxy set on the native widget wins, then the widget itself if it
  // takes focus, then its first focusable descendant. Only after these does the element's own
  // proxy count.
  if (auto* n = qobject_cast<NativeElement*>(e); n && n->Widget()) {
    QWidget* w = n->Widget();
    if (w->focusProxy()) return w->focusProxy();
    if (w->focusPolicy() != Qt::NoFocus) return w;
    for (QWidget* c : w->findChildren<QWidget*>())
      if (c->focusPolicy() != Qt::NoFocus) return c;
  }
  return e->focusProxy() ? e->focusProxy() : e;
}

// The text a key types without Ctrl, Alt or Meta, as a keyboard sends it.
QString keyText(uint8_t mods, uint16_t key) {
  // With Ctrl, Alt or Meta held the key is a command and must carry no text, or an editor could
  // insert a letter as well.
  if (mods & (kModCtrl | kModAlt | kModMeta)) return {};
  bool shift = mods & kModShift;
  if (key >= kKeyA && key <= kKeyZ) {
    QChar c(static_cast<char16_t>(u'a' + (key - kKeyA)));
    return shift ? QString(c.toUpper()) : QString(c);
  }
  if (key >= kKey0 && key < kKey0 + 10) {
    // The string is indexed by digit, in US layout: Shift with 2 gives "@", with 0 gives ")".
    if (shift) return QString(QChar(static_cast<char16_t>(u")!@#$%^&*("[key - kKey0])));
    return QString(QChar(static_cast<char16_t>(u'0' + (key - kKey0))));
  }
  switch (key) {
    case kKeyEnter: return QStringLiteral("\r");
    case kKeyTab: return QStringLiteral("\t");
    case kKeySpace: return QStringLiteral(" ");
    case kKeyBackspace: return QStringLiteral("\b");
    case kKeyEscape: return QString(QChar(0x1b));
    case kKeyMinus: return QStringLiteral("-");
    case kKeyEqual: return QStringLiteral("=");
    case kKeyComma: return QStringLiteral(",");
    case kKeyPeriod: return QStringLiteral(".");
    case kKeySlash: return shift ? QStringLiteral("?") : QStringLiteral("/");
    default: return {};
  }
}

// The caller owns the result. Drag and drop events only point to it, so it must outlive their
// delivery.
QMimeData* filesData(const std::vector<std::string>& files) {
  auto* md = new QMimeData();
  QList<QUrl> urls;
  for (auto& f : files) urls << QUrl::fromLocalFile(QString::fromStdString(f));
  md->setUrls(urls);
  return md;
}

}  // namespace

void EnsureApp() {
  // Only one QApplication may exist in a process, so later calls return here.
  if (qApp) return;
  // Tests never need a display; keep a platform the caller chose.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // QApplication keeps references to argc and argv for its whole life, so they cannot be locals.
  static int argc = 1;
  static char name[] = "ostrel-tests";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);  // lives for the process
  QApplication::setFont(QFont("DejaVu Sans"));
  InstallSpanish();
}

// The application must exist before the dispatcher is hooked to Qt. There are two fake times:
// clock_ is installed as the toolkit's clock, while calendar_ is the time of day that views read
// through Now.
Harness::Harness() {
  EnsureApp();
  Dispatcher::UI().Reopen();
  InstallQtDispatch();
  clock_ = std::make_unique<base::FakeClock>();
  SetClock(*clock_);
  calendar_ = std::make_shared<base::FakeWallClock>(
      base::Time::Date(2026, 1, 5, 10, 0, 0, 0, base::Zone::Local()));
  SetThemeSource([] { return Theme::Light(); });
}

// The view goes first and Flush lets its pending work and deletions finish while the fake clock is
// still installed. The global clock must be put back before clock_ is destroyed, or it would refer
// to a dead object.
Harness::~Harness() {
  mount_.reset();
  Flush();
  SetClock(base::SystemClock());
  SetThemeSource(nullptr);
}

// The old view is torn down and flushed before the new one is built, so its late callbacks cannot
// mix with the new view. Mounting also ends any attachment to a window.
Element& Harness::Mount(const Builder& build, QSize size) {
  attached_ = nullptr;
  mount_.reset();
  Flush();
  // The pointer stays away from the window: hover comes only from Hover.
  QCursor::setPos(QPoint(-10000, -10000));
  mount_ = std::make_unique<ui::Mount>(build, size);
  mount_->Root().move(100, 100);
  Flush();
  return mount_->Root();
}

Element& Harness::Root() { return *root(); }

// An attached window's root hides the mounted one. Null when there is neither, which the public
// Root does not check.
Element* Harness::root() {
  if (attached_) return attached_.data();
  return mount_ ? &mount_->Root() : nullptr;
}

void Harness::Attach(Window& w) {
  // A window without a view clears the attachment, so lookups fall back to the mounted view.
  attached_ = w.HasView() ? &w.Root() : nullptr;
  Flush();
}

void Harness::Resize(QSize size) {
  Root().resize(size);
  Flush();
}

// Repeats dispatcher work, posted events and layout until nothing is left, since each can create
// more of the others. Returns false only when background work is still running after ten seconds.
bool Harness::Flush() {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  Dispatcher& d = Dispatcher::UI();
  // One quiet round is not enough, as events handled late in a round may have queued something
  // new. Any busy round starts the count again.
  int quietRounds = 0;
  while (quietRounds < 2) {
    bool busy = d.Drain() > 0;
    QCoreApplication::sendPostedEvents();
    // Deferred deletions are asked for by name, because without a running event loop Qt would
    // leave them waiting.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    Element* root = this->root();
    if (root && root->layoutCache.dirty) {
      root->LayoutNow();
      busy = true;
    }
    if (d.Working() > 0) {
      busy = true;
      if (std::chrono::steady_clock::now() > until) return false;
      // Waits in slices of at most 50 ms, so events and results that arrive meanwhile are served
      // while other work goes on.
      d.WaitQuiet(std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
    }
    busy = busy || d.Pending();
    quietRounds = busy ? 0 : quietRounds + 1;
  }
  return true;
}

NowFunc Harness::Now() {
  // Shared, so a view that outlives the harness still reads a time.
  return [c = calendar_] { return c->Now(); };
}

void Harness::SetNow(base::Time t) { calendar_->Set(t); }

// Both clocks move before timers and the frame run, so callbacks read the new time. The whole step
// is taken at once: a timer due after 100 ms sees 500 when the test advances by 500.
void Harness::Advance(std::chrono::milliseconds d) {
  clock_->Advance(d);
  calendar_->Advance(d);
  FlushTimers();
  TickFrame();
  Flush();
}

void Harness::SetTheme(const Theme& t) {
  // The source holds its own copy of the theme, so the caller's may go away.
  SetThemeSource([t] { return t; });
  Flush();
}

// Each key is searched for at any depth below the element found for the key before it, so
// "list/row" also matches a row inside unkeyed containers. An empty path is the root. A miss gives
// null without a test failure; need adds that.
Element* Harness::Find(std::string_view path) {
  Element* e = root();
  if (!e) return nullptr;
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view key = path.substr(0, slash);
    e = findKey(e, key);
    if (!e) return nullptr;
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  }
  return e;
}

// The failure is not fatal and the test runs on, so callers must cope with null.
Element* Harness::need(std::string_view path) {
  Element* e = Find(path);
  if (!e) ADD_FAILURE() << "harness: no element at \"" << path << "\"";
  return e;
}

std::string Harness::Focused() {
  if (!root()) return {};
  // Focus often sits in a native editor without a key; the path then ends at the nearest keyed
  // element around it. No focus, or focus outside the root, gives an empty string.
  return keyPath(Root().window()->focusWidget(), &Root()).value_or("");
}

std::vector<SeenText> Harness::Texts() {
  std::vector<SeenText> out;
  if (root()) walkTexts(&Root(), &Root(), out);
  return out;
}

std::vector<std::string> Harness::ChildKeys(std::string_view path) {
  std::vector<std::string> out;
  if (Element* e = need(path))
    for (Element* k : kids(e)) out.push_back(k->KeyName());
  return out;
}

std::string Harness::Text(std::string_view path) {
  std::string out;
  if (Element* e = need(path)) collectText(e, out, false);
  return out;
}

std::string Harness::Shown(std::string_view path) {
  std::string out;
  if (Element* e = need(path)) collectText(e, out, true);
  return out;
}

bool Harness::Truncated(std::string_view path) {
  Element* e = need(path);
  return e && e->IsTextLike() && static_cast<TextElement*>(e)->Truncated();
}

std::string Harness::Tooltip(std::string_view path) {
  Element* e = need(path);
  return e ? e->TooltipText() : std::string();
}

std::string Harness::AccessibleName(std::string_view path) {
  Element* e = need(path);
  return e ? e->accessibleName().toStdString() : std::string();
}

bool Harness::Enabled(std::string_view path) {
  Element* e = need(path);
  return e && e->isEnabled();
}

bool Harness::Checked(std::string_view path) {
  Element* e = need(path);
  return e && e->IsChecked();
}

// Uses Find rather than need, because an element that does not exist is a valid answer here: it is
// not visible.
bool Harness::Visible(std::string_view path) {
  Element* e = Find(path);
  return e && e->isVisible();
}

StyleData Harness::Style(std::string_view path) {
  Element* e = need(path);
  return e ? e->PaintStyle() : StyleData();
}

Rgba Harness::Background(std::string_view path) {
  Element* e = need(path);
  if (!e) return {};
  StyleData s = e->PaintStyle();
  // An element without a background of its own gives a default Rgba; its parent's colour is not
  // looked up.
  return s.background ? CurrentTheme().Resolve(*s.background) : Rgba{};
}

Rgba Harness::Foreground(std::string_view path) {
  Element* e = need(path);
  return e ? CurrentTheme().Resolve(textColor(e)) : Rgba{};
}

// The position is relative to the root, so rectangles of different elements can be compared
// directly.
RectF Harness::Rect(std::string_view path) {
  Element* e = need(path);
  if (!e) return {};
  QPoint p = e->mapTo(&Root(), QPoint(0, 0));
  return RectF{static_cast<float>(p.x()), static_cast<float>(p.y()), static_cast<float>(e->width()),
               static_cast<float>(e->height())};
}

void Harness::Click(std::string_view path, uint8_t mods) {
  Element* target = need(path);
  // Where nothing handles clicks the press still lands (presses inside an element see it).
  Element* e = clickable(target);
  if (!e) e = target;
  // A disabled click target gets no events, and the click is not passed on to an enabled parent.
  if (e && e->isEnabled()) {
    QPointer<Element> w(e);
    sendMouse(e, QEvent::MouseButtonPress, Qt::LeftButton, mods);
    // The handler may have rebuilt the view; the element is deleted later, never now.
    if (Element* still = w.data()) sendMouse(still, QEvent::MouseButtonRelease, Qt::LeftButton, mods);
  }
  Flush();
}

void Harness::Press(std::string_view path, uint8_t mods, uint16_t key) {
  Element* e = need(path);
  if (!e) return;
  QKeyCombination combo = ToQt(mods, key);
  if (combo.key() == Qt::Key_unknown || combo.toCombined() == 0) {
    ADD_FAILURE() << "harness: no such key " << key;
    return;
  }
  QPointer<QWidget> target(keyTarget(e));
  // Focus is moved first, as a person would have it there before typing; handlers that look at the
  // focused widget depend on it.
  target->setFocus(Qt::OtherFocusReason);
  QString text = keyText(mods, key);
  // A keyboard reports Shift with a digit or "/" as the symbol it types.
  int qtKey = combo.key();
  // Shift with 2 is sent as the key "@" rather than 2, matching the text from keyText. Letters
  // keep their key code, and combinations with Ctrl, Alt or Meta keep the digit.
  if ((mods & kModShift) && !(mods & (kModCtrl | kModAlt | kModMeta)) && text.size() == 1 && !text[0].isLetter() &&
      ((key >= kKey0 && key < kKey0 + 10) || key == kKeySlash))
    qtKey = text[0].unicode();
  QKeyEvent press(QEvent::KeyPress, qtKey, combo.keyboardModifiers(), text);
  QApplication::sendEvent(target, &press);
  // The key may have closed what held the target.
  if (target) {
    QKeyEvent release(QEvent::KeyRelease, qtKey, combo.keyboardModifiers(), text);
    QApplication::sendEvent(target, &release);
  }
  Flush();
}

// Positive notches scroll down, negative ones up, and zero sends nothing. Each notch is a separate
// event followed by Flush, so scrolling can load or rebuild content in between.
void Harness::Wheel(std::string_view path, int notches) {
  Element* e = need(path);
  if (!e) return;
  // A notch may rebuild the view and delete the element; the remaining notches are then dropped.
  QPointer<Element> el(e);
  int step = notches > 0 ? 1 : -1;
  for (int i = 0; i != notches; i += step) {
    Element* cur = el.data();
    if (!cur) break;
    QPoint centre(cur->width() / 2, cur->height() / 2);
    // The wheel reaches the widget under the pointer first, then each one
    // around it until one takes it, as the platform's wheel does (a sent
    // event is not passed on by Qt itself).
    QWidget* under = cur->childAt(centre);
    QPointF global = cur->mapToGlobal(QPointF(centre));
    for (QWidget* w = under ? under : cur; w; w = w->parentWidget()) {
      // Each receiver gets the same screen point in its own coordinates.
      QPointF at = w->mapFromGlobal(global);
      QWheelEvent ev(at, global, QPoint(), QPoint(0, -120 * step), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                     false);
      QApplication::sendEvent(w, &ev);
      if (ev.isAccepted() || w->isWindow() || w->testAttribute(Qt::WA_NoMousePropagation)) break;
    }
    Flush();
  }
}

// Sends the double click event alone, without the presses around it, and to the named element
// itself rather than to a clickable parent.
void Harness::DoubleClick(std::string_view path) {
  if (Element* e = need(path)) {
    if (e->isEnabled()) sendMouse(e, QEvent::MouseButtonDblClick, Qt::LeftButton);
  }
  Flush();
}

// The real pointer is not moved. An element stays hovered until a call with on set to false sends
// the leave event.
void Harness::Hover(std::string_view path, bool on) {
  if (Element* e = need(path)) {
    if (on) {
      QPointF local(e->width() / 2.0, e->height() / 2.0);
      QEnterEvent ev(local, local, e->mapToGlobal(local));
      QApplication::sendEvent(e, &ev);
    } else {
      QEvent ev(QEvent::Leave);
      QApplication::sendEvent(e, &ev);
    }
  }
  Flush();
}

void Harness::Type(std::string_view path, std::string_view text) {
  Element* e = need(path);
  if (!e) return;
  QWidget* target = e;
  if (e->focusProxy()) target = e->focusProxy();
  // The first focusable descendant that is not an Element, such as a line edit, wins over the
  // focus proxy. Without either, the element gets the keys.
  for (QWidget* w : e->findChildren<QWidget*>()) {
    if (w->focusPolicy() != Qt::NoFocus && !qobject_cast<Element*>(w)) {
      target = w;
      break;
    }
  }
  target->setFocus();
  // Each character is a press and a release without modifiers. "a" is sent with the key code of
  // "A" and the text "a"; "€" lies above Latin-1, so its key is 0 and only the text counts. A
  // newline becomes Return.
  for (QChar c : QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))) {
    // Qt's key codes are the upper-case Latin-1 characters; others carry text only.
    int key = c == '\n' ? Qt::Key_Return : (c.unicode() < 0x100 ? c.toUpper().unicode() : 0);
    QString t = c == '\n' ? QString("\r") : QString(c);
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, t);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, t);
    QApplication::sendEvent(target, &release);
  }
  Flush();
}

// Sends only the enter event, so the element stays in its drag-over state until DragLeave.
void Harness::DragFiles(std::string_view path, const std::vector<std::string>& files) {
  if (Element* e = need(path)) {
    std::unique_ptr<QMimeData> md(filesData(files));
    QDragEnterEvent ev(QPoint(e->width() / 2, e->height() / 2), Qt::CopyAction, md.get(), Qt::LeftButton,
                       Qt::NoModifier);
    QApplication::sendEvent(e, &ev);
  }
  Flush();
}

void Harness::DragLeave(std::string_view path) {
  if (Element* e = need(path)) {
    QDragLeaveEvent ev;
    QApplication::sendEvent(e, &ev);
  }
  Flush();
}

void Harness::DropFiles(std::string_view path, const std::vector<std::string>& files) {
  if (Element* e = need(path)) {
    std::unique_ptr<QMimeData> md(filesData(files));
    QPointF at(e->width() / 2.0, e->height() / 2.0);
    // The enter event comes first, as in a real drag, so the element can prepare. The drop follows
    // whatever the enter handler answered.
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, md.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(e, &enter);
    QDropEvent drop(at, Qt::CopyAction, md.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(e, &drop);
  }
  Flush();
}

// The nearest element with a menu, from the target outward, fills it, even if the result is empty.
// No popup opens, so tests can inspect or activate items directly.
Menu Harness::ContextMenu(std::string_view path) {
  Menu m;
  for (Element* e = need(path); e; e = e->LayoutParent()) {
    if (auto fill = e->MenuFiller()) {
      fill(m);
      break;
    }
  }
  return m;
}

QImage Harness::Grab() {
  Flush();
  return Root().grab().toImage();
}

bool Harness::Screenshot(const std::string& file) { return Grab().save(QString::fromStdString(file), "PNG"); }

QImage Harness::GrabMenu(std::string_view path) { return GrabMenu(path, {}); }

// Opens the real popup and takes its picture. With open set to a top-level label, that submenu is
// shown too and drawn to the right of the menu. No menu, an empty one, or no submenu with items
// under that label gives a null image.
QImage Harness::GrabMenu(std::string_view path, std::string_view open) {
  Element* e = need(path);
  for (; e; e = e->LayoutParent())
    if (e->MenuFiller()) break;
  if (!e) return {};
  Menu m;
  e->MenuFiller()(m);
  if (m.Empty()) return {};
  // The popup may be deleted while events run, so it is held weakly and tested after Flush and
  // again before closing.
  QPointer<QMenu> qm(PopupMenu(*e, m));
  Flush();
  if (!qm) return {};
  QImage img;
  if (open.empty()) {
    img = qm->grab().toImage();
  } else {
    // Action texts have "&" doubled, so they are turned back before comparing with the label the
    // test gives.
    QAction* item = nullptr;
    for (QAction* a : qm->actions())
      if (a->menu() && a->text().replace("&&", "&").toStdString() == open) item = a;
    if (item && !item->menu()->actions().isEmpty()) {
      QMenu* sub = item->menu();
      const QRect at = qm->actionGeometry(item);
      // As Qt opens it: its first item level with the item it hangs from.
      const int top = std::max(0, at.top() - sub->actionGeometry(sub->actions().first()).top());
      sub->popup(qm->mapToGlobal(QPoint(qm->width(), top)));
      Flush();
      QImage main = qm->grab().toImage();
      QImage side = sub->grab().toImage();
      sub->close();
      // Wide enough for both and tall enough for the lower edge: a menu 100 high with an 80 high
      // submenu starting at 56 needs 136.
      img = QImage(main.width() + side.width(), std::max(main.height(), top + side.height()), QImage::Format_ARGB32);
      // On what the window draws, which follows the theme as its palette does not.
      const QImage back = Root().grab(QRect(0, 0, 1, 1)).toImage();
      img.fill(back.isNull() ? QColor(Qt::white) : back.pixelColor(0, 0));
      QPainter p(&img);
      p.drawImage(0, 0, main);
      p.drawImage(main.width(), top, side);
    }
  }
  if (qm) qm->close();
  Flush();
  return img;
}

// A null image means no menu was there to draw, so nothing is written and the result is false.
bool Harness::ScreenshotMenu(std::string_view path, const std::string& file) {
  QImage img = GrabMenu(path);
  return !img.isNull() && img.save(QString::fromStdString(file), "PNG");
}

// Works on any window, attached or not. It delivers posted events and lays out the view but does
// not run Flush, so work waiting in the dispatcher is not awaited; call Flush first when the
// picture depends on it.
QImage Harness::GrabWindow(Window& w) {
  QWidget* widget = w.Widget();
  if (!widget) return {};
  QCoreApplication::sendPostedEvents();
  if (w.HasView()) w.Root().LayoutNow();
  return widget->grab().toImage();
}

bool Harness::ScreenshotWindow(Window& w, const std::string& file) {
  QImage img = GrabWindow(w);
  return !img.isNull() && img.save(QString::fromStdString(file), "PNG");
}

}  // namespace ostrel::ui
