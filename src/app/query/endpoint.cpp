#include "app/query/endpoint.h"

#include "base/group.h"

namespace ostrel::query::detail {

namespace {

// Counted until the load's body returns, also when it throws.
struct WorkDone {
  ~WorkDone() { ui::Dispatcher::UI().EndWork(); }
};

}  // namespace

void startLoad(std::function<void()> fn) {
  // Loads end by finishing or by cancellation, never by being waited for:
  // the group only counts them.
  static base::TaskGroup loads;
  ui::Dispatcher::UI().BeginWork();
  bool started = loads.Go([fn = std::move(fn)] {
    WorkDone done;
    fn();
  });
  if (!started) ui::Dispatcher::UI().EndWork();
}

}  // namespace ostrel::query::detail
