// The real web view, over Qt WebEngine (Chromium). Qt WebEngine 6.4 is fit
// only for trusted content as shipped; these views make every page a
// trusted one: page scripts, plugins, the PDF viewer, WebGL, DNS prefetch,
// hyperlink auditing, local file access, window opening and cookies are off,
// frames never load, and the pages are served through our own scheme with
// an opaque origin.
#pragma once

#include <QWidget>

#include "base/error.h"
#include "ui/webview/webview.h"

namespace ostrel::ui {

// The scheme our pages are served through ("ostrel-page:<token>").
inline constexpr const char* kPageScheme = "ostrel-page";

// Must run in main before the QApplication exists, once (later calls do
// nothing): only when the process runs as root, turns Chromium's sandbox off
// (Chromium refuses to start as root with it). Fails when the application
// object already exists. The engine itself, our page scheme and the OpenGL
// context its views share come with the first web view: the module
// libostrel-webview, beside the program or else where the build put it.
base::Status PrepareWebViews();

// A web view, as a widget without a parent until an element hosts it. UI
// thread only; the first one loads the module, a pause of its own.
// Fails when PrepareWebViews did not run before the application object was
// made, there is no application object, or the module cannot be loaded.
base::Result<WebViewPtr> NewWebView(const WebViewOptions& opts);

}  // namespace ostrel::ui
