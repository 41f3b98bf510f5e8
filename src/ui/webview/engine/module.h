// Between the program and the web view module (libostrel-webview), which
// alone links Qt WebEngine: the program loads it when it makes its first web
// view, so a start that shows no message body never maps the browser engine
// or makes the OpenGL context the engine needs. The module calls back into
// the program only through WebViewHost, so it carries no second copy of the
// program's own code.
#pragma once

#include <QColor>
#include <QWidget>

#include <string>
#include <string_view>

#include "ui/core/content_rules.h"
#include "ui/webview/webview.h"

namespace ostrel::ui {

struct WebViewHost {
  ContentDecision (*match)(const ContentRules& rules, const ContentRequest& req);
  std::string (*styleSheet)(const ContentRules& rules, std::string_view documentURL);
  std::string (*canonicalHost)(std::string_view host);
  bool (*navigationCanLoad)(std::string_view url);
  // s as a JSON string literal.
  std::string (*jsonString)(const std::string& s);
  // False for a malformed colour.
  bool (*parseColor)(std::string_view hex, QColor* out);
  void (*markReadOnly)(QWidget* w);
  const char* heightScript;
};

// Called once, on the UI thread, with the application object made: keeps the
// host and registers the page scheme. Null, or what failed.
using WebViewModuleInit = const char* (*)(const WebViewHost* host);
inline constexpr const char* kWebViewModuleInit = "ostrelWebViewModuleInit";
// A new view, or null with *err set. UI thread only; the caller deletes it
// on the UI thread.
using WebViewModuleNew = WebView* (*)(const WebViewOptions* opts, std::string* err);
inline constexpr const char* kWebViewModuleNew = "ostrelWebViewModuleNew";

}  // namespace ostrel::ui
