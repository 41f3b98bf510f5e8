// A stand-in web view for tests of views and features: it records what is
// asked of it and lets the test play the page's part (title changes,
// navigations, new-window requests, load notices, script results).
#pragma once

#include <QPointer>

#include <map>
#include <string>
#include <vector>

#include "ui/webview/webview.h"

namespace ostrel::ui {

class WebViewStandIn : public WebView {
 public:
  explicit WebViewStandIn(WebViewOptions opts = {});
  ~WebViewStandIn() override;

  void LoadHTML(std::string html) override;
  void Evaluate(std::string script, std::function<void(std::string)> done) override;
  void SetBackground(std::string_view hex) override;
  void OnTitle(std::function<void(const std::string&)> fn) override;
  void OnLoadFinished(std::function<void(bool ok)> fn) override;
  void OnNavigate(std::function<bool(const std::string& url, bool user)> fn) override;
  void OnNewWindow(std::function<void(const std::string& url)> fn) override;
  void PrintToPDF(std::string path, std::function<void(bool ok)> done) override;
  void Print(std::function<void(bool ok)> done) override;
  QWidget* Widget() override;
  void SetOptions(const WebViewOptions& opts) override;
  void Stop() override { stopped_ = true; }

  // What was asked.
  const WebViewOptions& Options() const { return opts_; }
  const std::vector<std::string>& Loads() const { return loads_; }
  const std::vector<std::string>& Scripts() const { return scripts_; }
  const std::string& Background() const { return background_; }
  bool Stopped() const { return stopped_; }
  // Each print asked: the PDF's path, or "" for a printer.
  const std::vector<std::string>& Prints() const { return prints_; }

  // The page's part. Each calls the handler as the real view would.
  void SetTitle(const std::string& title);
  void FinishLoad(bool ok = true);
  // Whether the navigation would load (the handler's answer, limited as in WebView).
  bool Navigate(const std::string& url, bool user);
  void RequestWindow(const std::string& url);
  // Ends the print that runs, as the real view would (false: it failed).
  void FinishPrint(bool ok = true);
  // The value later Evaluate calls report for a script ("null" when none set).
  void SetResult(const std::string& script, std::string json);

 private:
  WebViewOptions opts_;
  std::string background_;
  std::vector<std::string> loads_, scripts_, prints_;
  std::function<void(bool)> printDone_;
  bool printing_ = false;
  bool stopped_ = false;
  std::map<std::string, std::string> results_;
  std::function<void(const std::string&)> onTitle_;
  std::function<void(bool)> onLoad_;
  std::function<bool(const std::string&, bool)> onNavigate_;
  std::function<void(const std::string&)> onWindow_;
  QPointer<QWidget> widget_;
};

}  // namespace ostrel::ui
