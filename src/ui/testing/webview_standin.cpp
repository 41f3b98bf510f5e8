/*
 * Keeps what is asked of a web view in lists and loads no page. The test plays the page through
 * calls such as SetTitle or Navigate, which run the handlers set before them. Script values come
 * from a table, so SetResult has to come before the Evaluate that reads it. A print stays open
 * until FinishPrint.
 */
#include "ui/testing/webview_standin.h"

namespace ostrel::ui {

WebViewStandIn::WebViewStandIn(WebViewOptions opts) : opts_(std::move(opts)), background_(opts_.background) {}

WebViewStandIn::~WebViewStandIn() {
  // Null when a Qt parent has already deleted the widget.
  if (widget_) widget_->deleteLater();
}

void WebViewStandIn::LoadHTML(std::string html) { loads_.push_back(std::move(html)); }

void WebViewStandIn::Evaluate(std::string script, std::function<void(std::string)> done) {
  // Looked up before the script is moved into the log; done then runs before Evaluate returns.
  auto it = results_.find(script);
  std::string value = it == results_.end() ? "null" : it->second;
  scripts_.push_back(std::move(script));
  if (done) done(std::move(value));
}

void WebViewStandIn::SetBackground(std::string_view hex) {
  // A text that does not parse keeps the earlier background.
  if (ParseHex(hex)) background_ = std::string(hex);
}

void WebViewStandIn::OnTitle(std::function<void(const std::string&)> fn) { onTitle_ = std::move(fn); }
void WebViewStandIn::OnLoadFinished(std::function<void(bool)> fn) { onLoad_ = std::move(fn); }
void WebViewStandIn::OnNavigate(std::function<bool(const std::string&, bool)> fn) { onNavigate_ = std::move(fn); }
void WebViewStandIn::OnNewWindow(std::function<void(const std::string&)> fn) { onWindow_ = std::move(fn); }

QWidget* WebViewStandIn::Widget() {
  if (!widget_) widget_ = new QWidget();
  return widget_;
}

void WebViewStandIn::SetTitle(const std::string& title) {
  if (onTitle_) onTitle_(title);
}

void WebViewStandIn::FinishLoad(bool ok) {
  if (ok && opts_.reportHeight) scripts_.push_back(kHeightScript);
  if (onLoad_) onLoad_(ok);
}

bool WebViewStandIn::Navigate(const std::string& url, bool user) {
  // Without a handler nothing loads; a handler's yes still has to pass NavigationCanLoad.
  bool allowed = onNavigate_ && onNavigate_(url, user);
  return allowed && NavigationCanLoad(url);
}

void WebViewStandIn::RequestWindow(const std::string& url) {
  if (onWindow_) onWindow_(url);
}

void WebViewStandIn::PrintToPDF(std::string path, std::function<void(bool)> done) {
  // A second print fails at once and is not recorded.
  if (printing_) {
    if (done) done(false);
    return;
  }
  prints_.push_back(std::move(path));
  printing_ = true;
  printDone_ = std::move(done);
}

void WebViewStandIn::Print(std::function<void(bool)> done) { PrintToPDF("", std::move(done)); }

void WebViewStandIn::FinishPrint(bool ok) {
  if (!printing_) return;
  printing_ = false;
  // State is cleared before the call, so done can start the next print.
  auto done = std::move(printDone_);
  printDone_ = nullptr;
  if (done) done(ok);
}

void WebViewStandIn::SetOptions(const WebViewOptions& opts) {
  opts_ = opts;
  background_ = opts.background;
}

void WebViewStandIn::SetResult(const std::string& script, std::string json) { results_[script] = std::move(json); }

}  // namespace ostrel::ui
