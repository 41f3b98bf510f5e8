#include "ui/testing/harness.h"

#include <QApplication>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEnterEvent>
#include <QFont>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>

#include <cstdio>

#include "ui/core/async.h"
#include "ui/core/dispatch.h"
#include "ui/theme.h"

namespace ostrel::ui {
namespace {

std::vector<Element*> kids(Element* e) {
  if (auto* s = qobject_cast<ScrollElement*>(e)) return s->Content().Children();
  return e->Children();
}

Element* findKey(Element* e, std::string_view key) {
  for (Element* k : kids(e)) {
    if (k->KeyName() == key) return k;
    if (Element* f = findKey(k, key)) return f;
  }
  return nullptr;
}

void collectText(Element* e, std::string& out, bool shown) {
  if (e->IsTextLike()) {
    auto* t = static_cast<TextElement*>(e);
    if (!out.empty()) out += " ";
    out += shown ? t->Shown() : t->Text();
    return;
  }
  for (Element* k : kids(e)) collectText(k, out, shown);
}

Element* clickable(Element* e) {
  for (; e; e = e->LayoutParent())
    if (e->Clickable()) return e;
  return nullptr;
}

void sendMouse(Element* e, QEvent::Type type, Qt::MouseButton button) {
  QPointF local(e->width() / 2.0, e->height() / 2.0);
  QPointF global = e->mapToGlobal(local);
  Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
  QMouseEvent ev(type, local, global, button, buttons, Qt::NoModifier);
  QApplication::sendEvent(e, &ev);
}

QMimeData* filesData(const std::vector<std::string>& files) {
  auto* md = new QMimeData();
  QList<QUrl> urls;
  for (auto& f : files) urls << QUrl::fromLocalFile(QString::fromStdString(f));
  md->setUrls(urls);
  return md;
}

}  // namespace

void EnsureApp() {
  if (qApp) return;
  // Tests never need a display; keep a platform the caller chose.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "ostrel-tests";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);  // lives for the process
  QApplication::setFont(QFont("DejaVu Sans"));
}

Harness::Harness() {
  EnsureApp();
  Dispatcher::UI().Reopen();
  InstallQtDispatch();
  clock_ = std::make_unique<base::FakeClock>();
  SetClock(*clock_);
  SetThemeSource([] { return Theme::Light(); });
}

Harness::~Harness() {
  mount_.reset();
  Flush();
  SetClock(base::SystemClock());
  SetThemeSource(nullptr);
}

Element& Harness::Mount(const Builder& build, QSize size) {
  mount_.reset();
  Flush();
  // The pointer stays away from the window: hover comes only from Hover.
  QCursor::setPos(QPoint(-10000, -10000));
  mount_ = std::make_unique<ui::Mount>(build, size);
  mount_->Root().move(100, 100);
  Flush();
  return mount_->Root();
}

Element& Harness::Root() { return mount_->Root(); }

void Harness::Resize(QSize size) {
  Root().resize(size);
  Flush();
}

bool Harness::Flush() {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  Dispatcher& d = Dispatcher::UI();
  int quietRounds = 0;
  while (quietRounds < 2) {
    bool busy = d.Drain() > 0;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    Element* root = mount_ ? &mount_->Root() : nullptr;
    if (root && root->layoutCache.dirty) {
      root->LayoutNow();
      busy = true;
    }
    if (d.Working() > 0) {
      busy = true;
      if (std::chrono::steady_clock::now() > until) return false;
      d.WaitQuiet(std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
    }
    busy = busy || d.Pending();
    quietRounds = busy ? 0 : quietRounds + 1;
  }
  return true;
}

void Harness::Advance(std::chrono::milliseconds d) {
  clock_->Advance(d);
  FlushTimers();
  TickFrame();
  Flush();
}

void Harness::SetTheme(const Theme& t) {
  SetThemeSource([t] { return t; });
  Flush();
}

Element* Harness::Find(std::string_view path) {
  if (!mount_) return nullptr;
  Element* e = &mount_->Root();
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view key = path.substr(0, slash);
    e = findKey(e, key);
    if (!e) return nullptr;
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  }
  return e;
}

Element* Harness::need(std::string_view path) {
  Element* e = Find(path);
  if (!e) std::fprintf(stderr, "harness: no element at %.*s\n", static_cast<int>(path.size()), path.data());
  return e;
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
  return s.background ? CurrentTheme().Resolve(*s.background) : Rgba{};
}

Rgba Harness::Foreground(std::string_view path) {
  Element* e = need(path);
  return e ? CurrentTheme().Resolve(textColor(e)) : Rgba{};
}

RectF Harness::Rect(std::string_view path) {
  Element* e = need(path);
  if (!e) return {};
  QPoint p = e->mapTo(&Root(), QPoint(0, 0));
  return RectF{static_cast<float>(p.x()), static_cast<float>(p.y()), static_cast<float>(e->width()),
               static_cast<float>(e->height())};
}

void Harness::Click(std::string_view path) {
  Element* e = clickable(need(path));
  if (e && e->isEnabled()) {
    QPointer<Element> w(e);
    sendMouse(e, QEvent::MouseButtonPress, Qt::LeftButton);
    // The handler may have rebuilt the view; the element is deleted later, never now.
    if (Element* still = w.data()) sendMouse(still, QEvent::MouseButtonRelease, Qt::LeftButton);
  }
  Flush();
}

void Harness::DoubleClick(std::string_view path) {
  if (Element* e = need(path)) {
    if (e->isEnabled()) sendMouse(e, QEvent::MouseButtonDblClick, Qt::LeftButton);
  }
  Flush();
}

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
  for (QWidget* w : e->findChildren<QWidget*>()) {
    if (w->focusPolicy() != Qt::NoFocus && !qobject_cast<Element*>(w)) {
      target = w;
      break;
    }
  }
  target->setFocus();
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
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, md.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(e, &enter);
    QDropEvent drop(at, Qt::CopyAction, md.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(e, &drop);
  }
  Flush();
}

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

}  // namespace ostrel::ui
