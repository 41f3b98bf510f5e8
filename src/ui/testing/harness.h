// The test harness for views: mounts a builder offscreen, flushes the
// reactive queue, Qt events and background fetches, finds elements by key
// path, reads what a person would see and acts like one (click, hover, type,
// drop files, open context menus as data). Time is a fake clock moved by
// Advance, beside a calendar clock for views' Now props. Tests run with
// QT_QPA_PLATFORM=offscreen.
#pragma once

#include <QImage>
#include <QPointer>
#include <QSize>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "ui/controls/shortcuts.h"
#include "ui/controls/windows.h"
#include "ui/core/style.h"
#include "ui/element.h"
#include "ui/menu.h"
#include "ui/window.h"

namespace ostrel::ui {

// Records calls of a props record's callbacks: "name" or "name:arg".
class Calls {
 public:
  std::function<void()> Fn(std::string name) {
    return [this, name] { log_.push_back(name); };
  }
  template <class T>
  std::function<void(const T&)> Arg(std::string name) {
    return [this, name](const T& v) { log_.push_back(name + ":" + toText(v)); };
  }
  const std::vector<std::string>& Log() const { return log_; }
  void Clear() { log_.clear(); }

 private:
  template <class T>
  static std::string toText(const T& v) {
    if constexpr (std::is_convertible_v<T, std::string>) {
      return std::string(v);
    } else if constexpr (std::is_same_v<T, bool>) {
      return v ? "true" : "false";
    } else if constexpr (std::is_arithmetic_v<T>) {
      return std::to_string(v);
    } else {
      return "?";
    }
  }
  std::vector<std::string> log_;
};

// Creates the process's QApplication when none exists (offscreen unless
// QT_QPA_PLATFORM names another platform, with the installed DejaVu Sans
// font and Qt's Spanish texts, see InstallSpanish); it lives for the process.
// For tests and benchmarks.
void EnsureApp();

// A text the mounted tree shows or can show, with where it comes from.
struct SeenText {
  std::string path;  // the keys of its keyed elements from the root ("card-3/reply")
  // "text" (drawn, or a native field's content), "tooltip", "label" (an
  // accessible name other than the texts it draws), "placeholder",
  // "option" (of a select) or "menu" (an item of a menu the element opens).
  std::string kind;
  std::string text;
  bool operator==(const SeenText&) const = default;
};

class Harness {
 public:
  // Creates the application when none exists, sets a fake clock, the light
  // theme and the installed DejaVu Sans font, so measurements are the same
  // on every machine.
  Harness();
  ~Harness();
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  // Builds build into a new window of the given size (dropping an earlier
  // mount) and flushes.
  Element& Mount(const Builder& build, QSize size = QSize(800, 600));
  Element& Root();
  void Resize(QSize size);
  // Drives the content of a window made elsewhere (the program's own
  // windows) in place of a mount; until the next Attach or Mount, or until
  // that content is gone.
  void Attach(Window& w);

  // Runs what is pending until the UI is quiet: posted functions, Qt events,
  // deferred deletions, layouts, and background fetches (waited for, up to
  // 10 s). Returns false when it did not get quiet in time.
  bool Flush();
  // Moves the fake clock and the calendar, runs the timers due, moves the
  // animation frame, flushes.
  void Advance(std::chrono::milliseconds d);
  base::FakeClock& Clock() { return *clock_; }
  // The calendar clock to give views as their Now prop: it reads the time
  // SetNow set (at first Monday 5 January 2026, 10:00 in the local zone) and
  // moves with Advance.
  NowFunc Now();
  void SetNow(base::Time t);

  void SetTheme(const Theme& t);

  // The first element, depth-first in layout order, with the key path's last
  // key, under elements with the earlier keys ("card-7/header/reply"). "" is
  // the root. nullptr when there is none.
  Element* Find(std::string_view path);
  bool Exists(std::string_view path) { return Find(path) != nullptr; }
  // Keys of an element's children in layout order (unkeyed ones as "").
  std::vector<std::string> ChildKeys(std::string_view path);

  // What an element shows; "" when it does not exist. Text joins the texts
  // below a container with " ", native controls included: a line edit's or
  // text area's text, a select's current text, a date or time field's text.
  std::string Text(std::string_view path);
  // With ellipses, as drawn; an empty field shows its placeholder.
  std::string Shown(std::string_view path);
  bool Truncated(std::string_view path);
  std::string Tooltip(std::string_view path);
  std::string AccessibleName(std::string_view path);
  bool Enabled(std::string_view path);
  bool Checked(std::string_view path);
  bool Visible(std::string_view path);
  StyleData Style(std::string_view path);
  Rgba Background(std::string_view path);  // resolved in the current theme, transparent when none
  Rgba Foreground(std::string_view path);  // text colour, inherited
  RectF Rect(std::string_view path);       // in root coordinates

  // Every text of the mounted tree, depth-first in layout order (an
  // element's own before its children's): what each
  // shown element draws in full (not elided), native fields' contents and
  // placeholders, tooltips, accessible names, select options and the item
  // labels and subtitles (submenus too) of each context or drop-down menu an
  // element opens.
  // Hidden elements give none; empty texts are left out.
  std::vector<SeenText> Texts();

  // The key path of the element with the keyboard focus in the mounted
  // window: the keys of its keyed elements from the root ("list/row-3"), so
  // Find reads it back; "" when nothing there has the focus.
  std::string Focused();

  // Acts like a person. Each flushes afterwards. A path that does not exist
  // fails the test with the path in the message and does nothing.
  // A click on an element that has no handler goes to the nearest one above
  // it; a disabled one takes none. mods: kModShift, kModCtrl... (shortcuts.h).
  void Click(std::string_view path, uint8_t mods = 0);
  // Presses and releases mods+key (the toolkit's key numbers, shortcuts.h)
  // with the focus in the element: in its editor when it has one (a text
  // input's field), else in the element itself; shortcuts see it as a
  // person's key. Shift with a digit or "/" arrives as a US keyboard sends
  // it: the symbol's key and text ("!", "?").
  void Press(std::string_view path, uint8_t mods, uint16_t key);
  // Turns the mouse wheel over the element's centre, one event per notch
  // (positive: down, towards the end), flushing after each as a scrolling
  // person gives the view time to load more.
  void Wheel(std::string_view path, int notches);
  void DoubleClick(std::string_view path);
  void Hover(std::string_view path, bool on = true);
  void Type(std::string_view path, std::string_view text);
  void DragFiles(std::string_view path, const std::vector<std::string>& files);  // enter only
  void DragLeave(std::string_view path);
  void DropFiles(std::string_view path, const std::vector<std::string>& files);
  // The context menu the element (or the nearest one above with a menu) would open.
  Menu ContextMenu(std::string_view path);

  QImage Grab();
  // Writes a PNG of the window; returns false when it could not.
  bool Screenshot(const std::string& file);
  // The menu the element at path (or the nearest one above with a menu)
  // opens, drawn open as a person sees it, submenus closed; a null image
  // when it opens none. Menus are popups of their own, outside Grab.
  QImage GrabMenu(std::string_view path);
  // The same with the submenu labelled open drawn open beside it, level with
  // its item, on the window's background; a null image without that submenu.
  QImage GrabMenu(std::string_view path, std::string_view open);
  bool ScreenshotMenu(std::string_view path, const std::string& file);
  // A window as it shows, a main window with its menu bar (the frame is the
  // platform's and not drawn).
  static QImage GrabWindow(Window& w);
  static bool ScreenshotWindow(Window& w, const std::string& file);

 private:
  Element* need(std::string_view path);
  Element* root();  // the attached content, else the mount's; null when neither
  std::unique_ptr<base::FakeClock> clock_;
  std::shared_ptr<base::FakeWallClock> calendar_;
  std::unique_ptr<ui::Mount> mount_;
  QPointer<Element> attached_;
};

}  // namespace ostrel::ui
