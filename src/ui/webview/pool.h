// Web views made ahead for the next pages. A page loaded into a new view
// waits for the view to start: its page in the engine and a renderer
// process of its own (a tenth of a second, whole seconds on a busy machine).
// One loaded into a view that showed another page waits longer still, for
// the old document to go (two to three times a new view's first page with
// Qt WebEngine 6.4). So the pool keeps a few views made and started but
// never loaded, and each view shows one page only: nothing of one page, its
// content or what it was allowed to load, can ever show in the view of
// another.
//
// Spares are made once the pool has been quiet for a while (nothing taken),
// so making them does not compete with the pages being opened; they are
// sized as the view taken last, so a page is laid out at once at the width
// it is shown at. Views let go of are destroyed then too, before the spares:
// tearing a page down holds the UI thread for a few milliseconds, which the
// next conversation's pages would otherwise wait for.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "base/error.h"
#include "ui/webview/webview.h"

namespace ostrel::ui {

class WebViewPool {
 public:
  using Factory = std::function<base::Result<WebViewPtr>(const WebViewOptions&)>;

  // New views come from make; spares of them are kept ready, made once
  // quiet has passed since the last Take (0: on the next turn of the event
  // loop). UI thread only.
  WebViewPool(Factory make, size_t spares, std::chrono::milliseconds quiet);
  ~WebViewPool();
  WebViewPool(const WebViewPool&) = delete;
  WebViewPool& operator=(const WebViewPool&) = delete;

  // A view for a page with opts, hidden and without a parent: a spare with
  // opts set, else a new one from the factory, or the factory's error.
  // Letting go of the handle (on any thread) stops the view (WebView::Stop),
  // hides it and drops its handlers; the pool destroys it once quiet, one a
  // turn, and at once when the pool itself goes. It is never handed out
  // again.
  base::Result<WebViewPtr> Take(const WebViewOptions& opts);

  // How many spares to keep from now on; 0 makes none and drops those kept.
  void SetSpares(size_t n);
  // Spares ready now.
  size_t Spares() const;

 private:
  struct State;
  std::shared_ptr<State> s_;
};

}  // namespace ostrel::ui
