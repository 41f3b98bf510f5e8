// Top-level windows and the native menu bar. A window is named by a geometry
// key; the caller persists its position and size through callbacks (the
// toolkit stores nothing). A child window belongs to another: it stays above
// it and closes with it.
#pragma once

#include <QRect>
#include <QSize>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/controls/overlays.h"
#include "ui/element.h"

class QAction;
class QMenuBar;
class QWidget;

namespace ostrel::ui {

class Mount;

struct WindowOptions {
  Prop<std::string> title;  // plain text, followed as it changes
  std::string geometryKey;  // passed to restore and save
  QSize size{900, 640};     // when nothing is restored
  QSize minSize{};
  // Asked once when the window is made; a rect wholly off every screen is
  // moved back onto the primary one.
  std::function<std::optional<QRect>(const std::string& key)> restore;
  // Called once moves and resizes have settled for saveDelay, and at closing.
  std::function<void(const std::string& key, const QRect& geometry)> save;
  std::chrono::milliseconds saveDelay{300};
  // After the window closed, by the user or by Close.
  std::function<void()> onClose;
  // Asked before the window closes, by the user or by Close; false keeps it
  // open (a composer that is still sending), and a parent window with it.
  // Empty: it always closes.
  std::function<bool()> canClose;
};

struct NativeItem {
  std::string label;
  // "CmdOrCtrl+Shift+R", "CmdOrCtrl+,", "CmdOrCtrl+Plus", "Alt+F4"; empty: none.
  std::string accelerator;
  // A platform behaviour, used while run is empty: "quit", "close",
  // "minimize", "zoom", "togglefullscreen", "undo", "redo", "cut", "copy",
  // "paste", "selectAll". Roles that only macOS has ("about" without run,
  // "services", "hide", "hideOthers", "unhide", "front") leave the item out
  // here. With run the item runs it instead (a quit the program must know of).
  std::string role;
  std::function<void()> run;
  std::string id;  // for SetEnabled; empty: none
  bool separator = false;
  std::vector<NativeItem> items;  // a submenu when not empty
};

struct NativeMenu {
  std::string label;
  std::string role;  // "window", "help": kept for platforms that use them
  std::vector<NativeItem> items;
};

// The window's native menu bar, built once; items keep their identity and
// only their enabled state changes.
class MenuBar {
 public:
  // Sets the enabled state of the items with this id; touches only those
  // whose state differs. Returns how many changed.
  int SetEnabled(std::string_view id, bool enabled);
  // The state of the first item with this id (false when none).
  bool Enabled(std::string_view id) const;
  // Runs the enabled item at a label path ("Mensaje/Responder"); false when
  // there is none or it is disabled.
  bool Trigger(std::string_view path);
  // The shortcut of the item at a label path, in Qt's portable text ("Ctrl+Shift+R").
  std::string Accelerator(std::string_view path) const;
  // The menus and their items, one per line as Menu::Outline writes them.
  std::string Outline() const;
  QMenuBar* Bar() const { return bar_; }

 private:
  friend class Window;
  QAction* find(std::string_view path) const;
  QMenuBar* bar_ = nullptr;
  std::vector<std::pair<std::string, QAction*>> ids_;
};

// The Qt key sequence of an accelerator text; empty when it does not parse.
std::string ParseAccelerator(std::string_view accelerator);

class Window {
 public:
  // Builds the window's content; the window is shown by Show. main: a main
  // window (it can hold a menu bar); parent: makes this a child window.
  Window(WindowOptions o, const Builder& build, Window* parent = nullptr, bool main = false);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  void Show();
  void Raise();
  // Closes as the user would: asks canClose, saves the geometry and calls
  // onClose. False when canClose kept the window open.
  bool Close();
  bool IsOpen() const;
  QWidget* Widget() const;
  // The content's root; only while HasView (a child window loses its view
  // when its parent window is destroyed).
  Element& Root();
  bool HasView() const;
  // The window's transient notices, over its content.
  ui::Notices& Notices();
  // Installs the native menu bar of a main window (once).
  MenuBar& InstallMenuBar(const std::vector<NativeMenu>& menus);
  // The width the title bar's window controls take at the leading edge of
  // the content (0 here: they sit at the right or in the frame).
  static float LeadingInset() { return 0; }
  // Whether windows have a translucent backdrop behind their content (no here).
  static bool TranslucentBackdrop() { return false; }

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

inline std::unique_ptr<Window> MainWindow(WindowOptions o, const Builder& build) {
  return std::make_unique<Window>(std::move(o), build, nullptr, true);
}
inline std::unique_ptr<Window> ChildWindow(Window& parent, WindowOptions o, const Builder& build) {
  return std::make_unique<Window>(std::move(o), build, &parent, false);
}

}  // namespace ostrel::ui
