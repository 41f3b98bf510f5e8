// The web view: message bodies and other foreign HTML shown in an embedded
// browser behind a small handle, so that views are built and tested with a
// stand-in (testing/webview_standin.h) and the real one (qt.h) is made only
// by the application.
//
// Every page is treated as foreign: its own scripts never run, it cannot
// navigate the view or open windows (those requests go to the caller), it is
// served with an opaque origin that reaches nothing by relative or
// scheme-relative references, and what it may load from the network is
// decided by its Content-Security-Policy, the load types a mail page can
// need (images, style sheets, fonts, media) and the content rules.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ui/core/content_rules.h"
#include "ui/element.h"

namespace ostrel::ui {

struct WebViewOptions {
  std::string background = "#ffffff";  // "#rrggbb"; behind the page until it paints
  ContentRulesPtr rules;               // none: no content rules
  bool passWheel = true;               // wheel turns over the page scroll the view around it
  bool reportHeight = true;            // run HeightScript once the document is parsed and after every load
};

class WebView {
 public:
  virtual ~WebView() = default;

  // Shows a page of any size. It behaves as a page with the base address
  // "about:blank": relative, scheme-relative ("//host/…", "\\host\…") and
  // root-relative references resolve to nothing that loads.
  virtual void LoadHTML(std::string html) = 0;
  // Runs script in our isolated world (the page's own scripts stay off but
  // see the same document); done gets the script's value as JSON text
  // ("null" for undefined, a thrown error or a value that is not JSON). done
  // runs on the UI thread, and never once the view is gone.
  virtual void Evaluate(std::string script, std::function<void(std::string)> done) = 0;
  // "#rrggbb"; a malformed colour is ignored.
  virtual void SetBackground(std::string_view hex) = 0;

  // Handlers, called on the UI thread; each replaces the earlier one.
  // The page's title, whenever it changes (it is never shown anywhere).
  virtual void OnTitle(std::function<void(const std::string&)> fn) = 0;
  // After each page load, with whether it loaded.
  virtual void OnLoadFinished(std::function<void(bool ok)> fn) = 0;
  // A navigation of the page's main frame; user is true when a click started
  // it. Returning true lets it go ahead, which only "about:" and "data:"
  // addresses can: network and other addresses never load in the view
  // whatever the handler says. Without a handler nothing loads. Frames
  // inside the page never load.
  virtual void OnNavigate(std::function<bool(const std::string& url, bool user)> fn) = 0;
  // A request of the page for a new window (a link with a target); no
  // window is ever opened.
  virtual void OnNewWindow(std::function<void(const std::string& url)> fn) = 0;

  // Printing the page shown, one print at a time (a second one asked while
  // one runs fails at once). done runs on the UI thread, and never once the
  // view is gone.
  // Writes the page as a PDF file at path (A4, portrait); done(false) when
  // the file could not be written.
  virtual void PrintToPDF(std::string path, std::function<void(bool ok)> done) = 0;
  // Lets the person choose a printer in the platform's print dialog, then
  // prints there; done(false) when they cancel or printing fails.
  virtual void Print(std::function<void(bool ok)> done) = 0;

  // The widget that shows the page; the web view element hosts it. Owned by
  // the handle: destroying the handle destroys it (on the UI thread).
  virtual QWidget* Widget() = 0;

  // The options of a view made with opts, for the pages loaded from now on
  // (a view made ahead, before its page's options were known: WebViewPool).
  virtual void SetOptions(const WebViewOptions& opts) = 0;
  // Stops what the page is loading and refuses every load from now on, its
  // address's included: the view stays as it is, inert, until destroyed (a
  // view let go of that WebViewPool destroys later).
  virtual void Stop() = 0;
};

using WebViewPtr = std::shared_ptr<WebView>;

// The script that reports the page's content height through its title, as
// "ostrel-height:" and a whole number of pixels: the larger of the body's
// box height and its scroll height times the document's CSS zoom, rounded
// up; at once, on every size change of the body and on every window resize.
extern const char* const kHeightScript;
inline constexpr std::string_view kHeightTitle = "ostrel-height:";
// The height a title reports: "ostrel-height:" and a decimal 1..1000000,
// nothing for any other title.
std::optional<int> HeightFromTitle(std::string_view title);

// Whether a navigation that the caller allowed may load in a view: only
// "about:" and "data:" addresses can.
bool NavigationCanLoad(std::string_view url);

// Hosts a web view's widget in the element tree, sized to the element's
// content box and clipped to its radius. The element keeps the handle alive
// while it exists; a new view is a new element (Dynamic on the handle).
class WebViewElement : public Element {
  Q_OBJECT

 public:
  explicit WebViewElement(QWidget* parent = nullptr);
  ~WebViewElement() override;
  void SetView(WebViewPtr view);
  const WebViewPtr& View() const { return view_; }

  bool IsLeaf() const override { return true; }
  // As wide as offered and 0 high: the caller sets the height (the page's
  // reported height).
  std::optional<SizeF> MeasureContent(std::optional<float> width) override;
  void LaidOut(SizeF size) override;

 private:
  void release();
  WebViewPtr view_;
};

// Adds an element showing view (none: an empty element).
WebViewElement& Web(WebViewPtr view, const ui::Style& s = NoStyle());

}  // namespace ostrel::ui
