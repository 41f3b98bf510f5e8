// Popovers, modal dialogs and alerts. Each is open exactly while its boolean
// signal is true: its content is built when it opens and disposed when it
// closes. They are layers over the window's root element (not separate
// windows), so they never take the focus from the window and the harness
// finds them by key from the root. None adds anything at the current
// position.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/element.h"

namespace ostrel::ui {

enum class Placement { Below, Above };

struct PopoverOptions {
  std::string key = "popover";
  Placement placement = Placement::Below;
  float offset = 6;             // gap between the anchor and the popover
  bool closeOnOutside = true;   // a press outside it and its anchor sets open to false
  bool matchAnchorWidth = false;
  ui::Style panel = NoStyle();  // over the default panel look (surface, border, radius, shadow-free)
};

// A popover anchored to anchor (which must outlive it or be disposed with
// it), kept inside the window. It takes no focus: clicks inside it leave the
// focus where it was. Escape pressed inside it closes it.
void Popover(Element& anchor, Signal<bool> open, const Builder& content, PopoverOptions o = {});

struct ModalOptions {
  std::string key = "dialog";
  Prop<std::string> label;  // accessible name
  float width = 0;          // 0: as wide as the content
  bool dismissable = true;  // Escape and a click beside the panel set open to false
};

// A modal dialog: a dimmed layer over the window with the panel centred
// (key "panel"); shortcuts of elements under it wait until it closes. The
// focus moves to the panel's first focusable control when it opens and goes
// back where it was when it closes.
void Modal(Signal<bool> open, const Builder& content, ModalOptions o = {});

struct AlertButton {
  std::string label;  // plain text; also the button's key
  std::function<void()> action;  // may be empty
  bool destructive = false;      // drawn in the danger colour
};

struct AlertProps {
  Prop<std::string> title;
  Prop<std::string> message;
  std::vector<AlertButton> buttons;  // in order, left to right
  std::string key = "alert";
};

// An alert. The default button (primary look, Enter) is the last one that is
// not destructive. A button click first closes the alert (open becomes
// false), then runs its action; Escape closes it with no action.
void Alert(Signal<bool> open, AlertProps p);

// ---- Transient notices (toasts).

enum class NoticeKind { Default, Success, Warning, Error };

inline constexpr std::chrono::milliseconds kNoticeDuration{4000};

struct Notice {
  std::string id;           // also the notice's key under "notices"
  std::string title;        // plain text
  std::string description;  // plain text; empty: none
  NoticeKind kind = NoticeKind::Default;
  std::chrono::milliseconds duration{0};  // 0 (or less): kNoticeDuration
  std::string actionLabel;        // a button (key "action") when not empty
  std::function<void()> action;   // the button closes the notice, then runs this
  std::function<void()> onClose;  // once the notice has gone, however it went
};

// The notices of one window: a stack at its bottom-left corner over the
// content (layer key "notices"), newest last, each with a close button (key
// "close"). Each goes when its time on the UI clock is up, or when closed.
// UI thread only.
class Notices {
 public:
  // Shows n; a notice whose id is shown is replaced in place and its time
  // starts again.
  void Show(Notice n);
  // Closes the notice with this id, if shown (onClose runs).
  void Close(std::string_view id);
  // The ids shown, oldest first.
  std::vector<std::string> Shown() const;

  struct State;

 private:
  friend std::shared_ptr<Notices> WithNotices(const Builder& content);
  std::shared_ptr<State> st_;
};

// Builds content with a notice layer over it, in the window's root, and
// provides the notices to everything built below (CurrentNotices). Window
// does this for every window's content.
std::shared_ptr<Notices> WithNotices(const Builder& content);
// The notices of the view being built (found from the current owner);
// nullptr outside WithNotices.
std::shared_ptr<Notices> CurrentNotices();

}  // namespace ostrel::ui
