/*
 * Turns accelerator texts and menu descriptions into Qt menus, and ties top-level windows to the
 * views mounted in them. A Window owns an Impl that pairs a Qt widget with a Mount; event filters
 * pass resizes to the root element, schedule geometry saves and decide whether a close goes
 * through. Parent and child Impls point at each other with raw pointers, so destruction cuts these
 * links and drops the views before the widgets are deleted. InstallMenuBar builds the bar once and
 * fills the id table that SetEnabled and Enabled search, while lookups by path walk the menus
 * themselves.
 */
#include "ui/controls/windows.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include <algorithm>

#include "ui/controls/native.h"
#include "ui/theme.h"
#include "ui/window.h"

namespace ostrel::ui {

namespace {

// Qt reads "[*]" in a window title as the modified marker; a doubled one is literal.
QString plainTitle(const std::string& t) { return QString::fromStdString(t).replace("[*]", "[*][*]"); }

// A rectangle that touches a screen's available area is kept unchanged, even if partly outside.
// Otherwise it is shrunk to fit the primary screen and centred there: 800x600 on an available area
// of 1920x1080 at the origin lands at (559, 239).
QRect ontoScreen(QRect r) {
  for (QScreen* s : QGuiApplication::screens())
    if (s->availableGeometry().intersects(r)) return r;
  QScreen* primary = QGuiApplication::primaryScreen();
  if (!primary) return r;
  QRect avail = primary->availableGeometry();
  QSize size = r.size().boundedTo(avail.size());
  return QRect(avail.center() - QPoint(size.width() / 2, size.height() / 2), size);
}

// An "about" item with its own run is kept, since it has something to do; the other roles here are
// left out even with one.
bool isMacOnlyRole(const NativeItem& it) {
  const std::string& r = it.role;
  return (r == "about" && !it.run) || r == "services" || r == "hide" || r == "hideOthers" || r == "unhide" ||
         r == "front";
}

// Window roles act on win, except close, which prefers the active window, such as a dialog in
// front of it. Any other role is invoked by name as a slot on the focused widget; a widget without
// that slot makes the call fail and nothing else happens.
void runRole(const std::string& role, QWidget* win) {
  if (role == "quit") {
    QCoreApplication::quit();
  } else if (role == "close") {
    if (QWidget* w = QApplication::activeWindow() ? QApplication::activeWindow() : win) w->close();
  } else if (role == "minimize") {
    win->showMinimized();
  } else if (role == "zoom") {
    win->isMaximized() ? win->showNormal() : win->showMaximized();
  } else if (role == "togglefullscreen") {
    win->isFullScreen() ? win->showNormal() : win->showFullScreen();
  } else if (QWidget* f = QApplication::focusWidget()) {
    // Editors (line edits, text edits) have these as slots.
    const char* slot = role == "selectAll" ? "selectAll" : role.c_str();
    QMetaObject::invokeMethod(f, slot);
  }
}

}  // namespace

std::string ParseAccelerator(std::string_view acc) {
  if (acc.empty()) return {};
  std::vector<std::string> parts;
  size_t start = 0;
  // The <= admits one more round when the text ends in "+". "Ctrl+" thus gives "Ctrl" and an empty
  // key, which is rejected below, while "Ctrl++" gives "Ctrl" and "+".
  while (start <= acc.size()) {
    size_t plus = acc.find('+', start);
    // A trailing "+" after a "+" is the plus key itself.
    if (plus == start && plus + 1 == acc.size()) {
      parts.emplace_back("+");
      break;
    }
    if (plus == std::string_view::npos) {
      parts.emplace_back(acc.substr(start));
      break;
    }
    parts.emplace_back(acc.substr(start, plus - start));
    start = plus + 1;
  }
  QString out;
  // All parts but the last must be modifiers, and an unknown one rejects the whole text.
  // "CmdOrCtrl+Shift+P" becomes "Ctrl+Shift+P".
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string& m = parts[i];
    if (m == "CmdOrCtrl" || m == "CommandOrControl" || m == "Ctrl" || m == "Control" || m == "Cmd") out += "Ctrl+";
    else if (m == "Alt" || m == "Option") out += "Alt+";
    else if (m == "Shift") out += "Shift+";
    else if (m == "Super" || m == "Meta") out += "Meta+";
    else return {};
  }
  std::string key = parts.back();
  if (key == "Plus") key = "+";
  if (key.empty()) return {};
  QKeySequence seq = QKeySequence::fromString(out + QString::fromStdString(key), QKeySequence::PortableText);
  if (seq.isEmpty() || seq[0].key() == Qt::Key_unknown) return {};
  return seq.toString(QKeySequence::PortableText).toStdString();
}

// ---- Menu bar.

QAction* MenuBar::find(std::string_view path) const {
  if (!bar_) return nullptr;
  QList<QAction*> level = bar_->actions();
  // One round per path part: "File/Export/PDF" looks up File on the bar, Export in its menu and
  // PDF in the submenu. A part before the last that has no menu ends the search with null.
  while (true) {
    size_t slash = path.find('/');
    QString head = QString::fromUtf8(path.substr(0, slash).data(), static_cast<qsizetype>(path.substr(0, slash).size()));
    // Action texts carry a literal ampersand doubled, so the path part is doubled too before they
    // are compared.
    head.replace("&", "&&");
    QAction* hit = nullptr;
    for (QAction* a : level)
      if (!a->isSeparator() && a->text().section('\t', 0, 0) == head) hit = a;
    if (!hit || slash == std::string_view::npos) return hit;
    if (!hit->menu()) return nullptr;
    level = hit->menu()->actions();
    path = path.substr(slash + 1);
  }
}

int MenuBar::SetEnabled(std::string_view id, bool enabled) {
  // Counts real changes, so repeating a call returns 0. Entries that share an id are all switched.
  int n = 0;
  for (auto& [k, a] : ids_)
    if (k == id && a->isEnabled() != enabled) {
      a->setEnabled(enabled);
      ++n;
    }
  return n;
}

bool MenuBar::Enabled(std::string_view id) const {
  // The first entry with the id answers, and an unknown id reads as disabled.
  for (auto& [k, a] : ids_)
    if (k == id) return a->isEnabled();
  return false;
}

bool MenuBar::Trigger(std::string_view path) {
  QAction* a = find(path);
  // A submenu's action has nothing to run itself, so its path is refused like a disabled or
  // unknown one.
  if (!a || !a->isEnabled() || a->menu()) return false;
  a->trigger();
  return true;
}

std::string MenuBar::Accelerator(std::string_view path) const {
  QAction* a = find(path);
  return a ? a->shortcut().toString(QKeySequence::PortableText).toStdString() : std::string();
}

std::string MenuBar::Outline() const {
  std::string out;
  // A std::function so that the lambda can call itself for submenus; each level indents by two
  // spaces.
  std::function<void(const QList<QAction*>&, int)> walk = [&](const QList<QAction*>& acts, int depth) {
    for (QAction* a : acts) {
      out.append(static_cast<size_t>(depth) * 2, ' ');
      if (a->isSeparator()) {
        out += "-\n";
        continue;
      }
      out += a->text().replace("&&", "&").toStdString();
      if (!a->isEnabled()) out += " (disabled)";
      if (!a->shortcut().isEmpty()) out += "\t" + a->shortcut().toString(QKeySequence::PortableText).toStdString();
      out += "\n";
      if (a->menu()) walk(a->menu()->actions(), depth + 1);
    }
  };
  if (bar_) walk(bar_->actions(), 0);
  return out;
}

// ---- Windows.

struct Window::Impl {
  WindowOptions o;
  // Null once Qt has deleted the widget, which for a child window can happen before its Window is
  // destroyed.
  QPointer<QWidget> win;
  QPointer<QWidget> host;
  std::unique_ptr<ui::Mount> mount;
  std::unique_ptr<MenuBar> menu;
  std::shared_ptr<ui::Notices> notices;
  QTimer* saveTimer = nullptr;
  // True from Show until an accepted close or dropView; geometry is saved and onClose called only
  // in between.
  bool open = false;
  bool restoring = false;
  Impl* parent = nullptr;
  std::vector<Impl*> children;

  // A child's view goes before its widgets do: Qt deletes a child window with
  // its parent, and effects of the view must not outlive the widgets they touch.
  void dropView() {
    for (Impl* c : children) {
      c->dropView();
      // Without this, a child Window destroyed later would erase itself from the list of a parent
      // that is gone.
      c->parent = nullptr;
    }
    children.clear();
    open = false;
    mount.reset();
  }

  bool mayClose() const {
    // Depth first, stopping at the first refusal; windows that are not open are not asked, and
    // this window's own canClose comes last.
    for (const Impl* c : children)
      if (c->open && !c->mayClose()) return false;
    return !o.canClose || o.canClose();
  }

  void saveNow() {
    // A delayed save still pending would only repeat this one.
    if (saveTimer) saveTimer->stop();
    QWidget* w = win.data();
    if (o.save && w && !restoring) o.save(o.geometryKey, w->geometry());
  }
  void moved() {
    if (restoring || !o.save) return;
    if (o.saveDelay.count() <= 0) {
      saveNow();
      return;
    }
    // Starting a running timer restarts it, so a drag with many moves ends in one save, made once
    // the window has been still for saveDelay.
    saveTimer->start(static_cast<int>(o.saveDelay.count()));
  }
};

namespace {

// fn returns true to stop the event.
class WindowWatch : public QObject {
 public:
  WindowWatch(QObject* parent, std::function<bool(QEvent*)> fn) : QObject(parent), fn_(std::move(fn)) {}

 protected:
  bool eventFilter(QObject*, QEvent* e) override { return fn_(e); }

 private:
  std::function<bool(QEvent*)> fn_;
};

}  // namespace

// The order counts. The geometry is restored before the filters exist, so it is not taken for a
// move by the user; the host gets its size before the view is built at that size; and the title
// effect runs in the mount's scope, so it ends with the view.
Window::Window(WindowOptions o, const Builder& build, Window* parent, bool main) : d_(std::make_unique<Impl>()) {
  InstallQtDispatch();
  d_->o = std::move(o);
  QWidget* parentWidget = parent ? parent->Widget() : nullptr;
  if (parent) {
    d_->parent = parent->d_.get();
    d_->parent->children.push_back(d_.get());
  }
  QWidget* host = nullptr;
  if (main) {
    auto* mw = new QMainWindow(parentWidget);
    host = new QWidget();
    mw->setCentralWidget(host);
    d_->win = mw;
  } else {
    d_->win = new QWidget(parentWidget, Qt::Window);
    host = d_->win;
  }
  d_->host = host;
  QWidget* win = d_->win;
  if (!d_->o.minSize.isEmpty()) win->setMinimumSize(d_->o.minSize);
  win->resize(d_->o.size);
  if (d_->o.restore) {
    if (std::optional<QRect> r = d_->o.restore(d_->o.geometryKey)) {
      d_->restoring = true;
      win->setGeometry(ontoScreen(*r));
      d_->restoring = false;
    }
  }
  d_->saveTimer = new QTimer(win);
  d_->saveTimer->setSingleShot(true);
  Impl* d = d_.get();
  QObject::connect(d_->saveTimer, &QTimer::timeout, win, [d] { d->saveNow(); });
  // A central widget has no layout size before the main window is shown, so it is given one for
  // the first build; the filter below follows later resizes.
  host->resize(main ? d_->o.size : win->size());
  d_->mount = std::make_unique<ui::Mount>([d = d_.get(), &build] { d->notices = WithNotices(build); }, host->size(),
                                          host);
  QPointer<Element> root(&d_->mount->Root());
  root->show();
  // In a plain window host and win are one widget carrying both filters. This one answers false
  // throughout, so it takes no event from the rest.
  host->installEventFilter(new WindowWatch(host, [root, host](QEvent* e) {
    if (e->type() == QEvent::Resize && root) root->setGeometry(host->rect());
    return false;
  }));
  win->installEventFilter(new WindowWatch(win, [d](QEvent* e) {
    switch (e->type()) {
      case QEvent::Move:
      case QEvent::Resize:
        if (d->open) d->moved();
        break;
      // The whole tree is asked before any child is closed. Once open is false a further close
      // event passes straight through, so onClose does not run twice.
      case QEvent::Close:
        // Child windows close with their parent: one that refuses keeps both open.
        if (d->open && !d->mayClose()) {
          e->ignore();
          return true;
        }
        if (d->open) {
          // Child windows close with their parent.
          for (Impl* c : std::vector<Impl*>(d->children))
            if (c->win) c->win->close();
          // Saved directly, not through the timer, while the widget still has its final geometry.
          d->saveNow();
          d->open = false;
          if (d->o.onClose) d->o.onClose();
        }
        break;
      default:
        break;
    }
    return false;
  }));
  d_->mount->scope().Run([d, win] {
    Prop<std::string> title = d->o.title;
    QPointer<QWidget> w(win);
    Effect([w, title] {
      std::string t = title.Get();
      if (w) w->setWindowTitle(plainTitle(t));
    });
  });
}

// Unlinks from the parent first, so that it keeps no pointer to a dead Impl. Deleting the widget
// comes last, as it takes the child windows' widgets with it and their views must be gone by then.
Window::~Window() {
  if (d_->parent) {
    auto& sib = d_->parent->children;
    sib.erase(std::remove(sib.begin(), sib.end(), d_.get()), sib.end());
  }
  d_->dropView();
  delete d_->win.data();
}

void Window::Show() {
  if (!d_->win) return;
  // Set before show(), which can deliver move and resize events that the filter ignores while open
  // is false.
  d_->open = true;
  d_->win->show();
}

void Window::Raise() {
  if (!d_->win) return;
  d_->win->raise();
  d_->win->activateWindow();
}

bool Window::Close() {
  // A widget already deleted counts as closed; otherwise the result is false when the close was
  // refused.
  if (!d_->win) return true;
  return d_->win->close();
}

ui::Notices& Window::Notices() { return *d_->notices; }

bool Window::IsOpen() const { return d_->open; }
QWidget* Window::Widget() const { return d_->win; }
Element& Window::Root() { return d_->mount->Root(); }
// False after dropView, for instance once the parent Window has been destroyed; Root() needs a
// view, so it must not be called then.
bool Window::HasView() const { return d_->mount != nullptr; }

MenuBar& Window::InstallMenuBar(const std::vector<NativeMenu>& menus) {
  // The first call decides: later ones return the existing bar and ignore their menus.
  if (d_->menu) return *d_->menu;
  d_->menu = std::make_unique<MenuBar>();
  auto* mw = qobject_cast<QMainWindow*>(d_->win.data());
  QMenuBar* bar = mw ? mw->menuBar() : new QMenuBar(d_->win);
  bar->setPalette(ThemePalette(bar->palette()));
  d_->menu->bar_ = bar;
  MenuBar* mb = d_->menu.get();
  QPointer<QWidget> win = d_->win;
  std::function<void(QMenu*, const std::vector<NativeItem>&)> fill = [&](QMenu* qm,
                                                                          const std::vector<NativeItem>& items) {
    for (const NativeItem& it : items) {
      if (it.separator) {
        qm->addSeparator();
        continue;
      }
      if (isMacOnlyRole(it)) continue;
      if (!it.items.empty()) {
        QMenu* sub = qm->addMenu(NoMnemonic(it.label));
        fill(sub, it.items);
        // The submenu is recorded through its menu action, so SetEnabled can switch the submenu as
        // a whole.
        if (!it.id.empty()) mb->ids_.emplace_back(it.id, sub->menuAction());
        continue;
      }
      QAction* a = qm->addAction(NoMnemonic(it.label));
      std::string seq = ParseAccelerator(it.accelerator);
      if (!seq.empty()) a->setShortcut(QKeySequence::fromString(QString::fromStdString(seq), QKeySequence::PortableText));
      // An item's own run takes precedence over its role. The role handler holds win as a QPointer
      // and does nothing once the window is gone.
      if (!it.role.empty() && !it.run) {
        std::string role = it.role;
        QObject::connect(a, &QAction::triggered, a, [role, win] {
          if (win) runRole(role, win);
        });
      } else {
        auto run = it.run;
        QObject::connect(a, &QAction::triggered, a, [run] {
          if (run) run();
        });
      }
      if (!it.id.empty()) mb->ids_.emplace_back(it.id, a);
    }
  };
  for (const NativeMenu& m : menus) {
    QMenu* qm = bar->addMenu(NoMnemonic(m.label));
    fill(qm, m.items);
    // A separator left first or last, or doubled, by omitted role items is dropped.
    QList<QAction*> acts = qm->actions();
    QAction* prev = nullptr;
    for (QAction* a : acts) {
      // prev is the last entry kept, so leading and doubled separators both fail here. If omitted
      // roles leave separator, separator, Quit, both separators go and Quit stays. acts is a copy,
      // which makes removing during the loop possible.
      if (a->isSeparator() && (!prev || prev->isSeparator())) {
        qm->removeAction(a);
        continue;
      }
      prev = a;
    }
    if (prev && prev->isSeparator()) qm->removeAction(prev);
  }
  // The menus are popups of their own, which the bar's palette does not reach.
  for (QMenu* qm : bar->findChildren<QMenu*>()) qm->setPalette(bar->palette());
  return *d_->menu;
}

}  // namespace ostrel::ui
