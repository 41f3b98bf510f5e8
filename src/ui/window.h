// Mounting a view, the UI clock and timers.
#pragma once

#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

#include "base/clock.h"
#include "base/time.h"
#include "base/timer_queue.h"
#include "ui/core/dispatch.h"
#include "ui/core/reactive.h"
#include "ui/element.h"

namespace ostrel::ui {

// Makes Dispatcher::UI() drain on the Qt event loop of this process,
// follows palette changes for the system theme and installs the Spanish texts
// (InstallSpanish). Idempotent; Mount calls it.
void InstallQtDispatch();

// Makes Spanish (es_ES) the default locale and installs Qt's own Spanish
// texts (the "qtbase_es" translation, from Qt's translations folder or a
// "translations" folder beside the program), so an input's context menu, a
// date input's calendar and standard dialog buttons read in Spanish. Once per
// application; false when the translation was not found (Qt's texts then stay
// English, and that is logged once).
bool InstallSpanish();

// A view built into a root element: a top-level window of the given size,
// or a child filling host. Owns the scope of everything built and the root;
// destroying the Mount disposes the scope, then deletes the widgets.
class Mount {
 public:
  explicit Mount(const Builder& build, QSize size = QSize(800, 600), QWidget* host = nullptr);
  ~Mount();
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;

  Element& Root() { return *root_; }
  const Scope& scope() const { return scope_; }
  // A post function to this view: dropped once the view is gone.
  PostFunc Post() const;

 private:
  Scope scope_;
  QPointer<Element> root_;
};

// The clock of timers and animations: the system clock unless a test sets
// a fake one (which must outlive its use). Setting it starts a new timer queue.
void SetClock(const base::Clock& clock);
const base::Clock& UIClock();

// The calendar time for views that show "today" or "tomorrow at 8:00": their
// props carry one as Now, so tests set the day. The program passes SystemNow
// (the system's time in the local zone).
using NowFunc = std::function<base::Time()>;
NowFunc SystemNow();

// Runs fn on the UI thread once the UI clock has moved d on; cancelled when
// the current scope is disposed first.
void After(std::chrono::milliseconds d, std::function<void()> fn);

// Moves the animation frame to the clock's current time (a real clock does
// this by itself about 60 times a second while an animation runs).
void TickFrame();
// Runs the timers due at the clock's current time and posts their callbacks.
void FlushTimers();

}  // namespace ostrel::ui
