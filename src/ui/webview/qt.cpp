#include "ui/webview/qt.h"

#include <QApplication>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <QThread>

#ifdef _WIN32
#include <windows.h>

#include "base/text_win.h"
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <string>

#include "base/format.h"
#include "base/json.h"
#include "ui/controls/shortcuts.h"
#include "ui/core/style.h"
#include "ui/webview/engine/module.h"

// Qt's own, not in its public headers: the context the web engine's views
// share their textures through, which the engine expects to find.
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
QT_END_NAMESPACE

namespace ostrel::ui {
namespace {

bool& prepared() {
  static bool p = false;
  return p;
}

const WebViewHost& host() {
  static const WebViewHost h{
      [](const ContentRules& r, const ContentRequest& req) { return r.Match(req); },
      [](const ContentRules& r, std::string_view url) { return r.StyleSheet(url, ""); },
      [](std::string_view name) { return CanonicalHost(name); },
      [](std::string_view url) { return NavigationCanLoad(url); },
      [](const std::string& s) { return base::Dump(base::Json(s)); },
      [](std::string_view hex, QColor* out) {
        auto c = ParseHex(hex);
        if (!c) return false;
        *out = QColor(c->r, c->g, c->b, c->a);
        return true;
      },
      [](QWidget* w) { MarkReadOnly(w); },
      kHeightScript,
  };
  return h;
}

struct Module {
  WebViewModuleNew make = nullptr;
  std::string err;
};

void* openModule(const std::string& path) {
#ifdef _WIN32
  // A full path in UTF-16 (the program's folder may hold any name), and the
  // module's own dependencies from its folder and the system's only.
  return reinterpret_cast<void*>(LoadLibraryExW(base::Wide(path).c_str(), nullptr,
                                                LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS));
#else
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
#endif
}

void* symbol(void* lib, const char* name) {
#ifdef _WIN32
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(lib), name));
#else
  return dlsym(lib, name);
#endif
}

std::string lastError() {
#ifdef _WIN32
  return base::LastErrorText();
#else
  const char* e = dlerror();
  return e ? e : "unknown error";
#endif
}

// Loaded once, beside the program or else (not on Windows, where the program
// is installed and a build path means nothing) where the build put it.
const Module& module() {
  static const Module m = [] {
    Module out;
#ifdef _WIN32
    const char* name = "ostrel-webview.dll";
#else
    const char* name = "libostrel-webview.so";
#endif
    // Made here rather than by the application at start, which would load
    // the OpenGL driver into every start; kept to the end of the process.
    if (!QOpenGLContext::globalShareContext()) {
      auto* ctx = new QOpenGLContext();
      ctx->setFormat(QSurfaceFormat::defaultFormat());
      ctx->create();
      qt_gl_set_global_share_context(ctx);
    }
    std::string beside = (QCoreApplication::applicationDirPath() + "/" + name).toStdString();
#ifdef _WIN32
    for (char& c : beside) {
      if (c == '/') c = '\\';  // LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR takes a Windows path only
    }
#endif
    void* lib = openModule(beside);
    std::string why = lib ? "" : lastError();
#if defined(OSTREL_WEBVIEW_MODULE) && !defined(_WIN32)
    if (!lib) lib = openModule(OSTREL_WEBVIEW_MODULE);
#endif
    if (!lib) {
      out.err = base::Sprintf("web view: cannot load %s: %s", name, why);
      return out;
    }
    auto init = reinterpret_cast<WebViewModuleInit>(symbol(lib, kWebViewModuleInit));
    auto make = reinterpret_cast<WebViewModuleNew>(symbol(lib, kWebViewModuleNew));
    if (!init || !make) {
      out.err = base::Sprintf("web view: %s is not the program's web view module", name);
      return out;
    }
    if (const char* e = init(&host())) {
      out.err = base::Sprintf("web view: %s", e);
      return out;
    }
    out.make = make;
    return out;
  }();
  return m;
}

}  // namespace

base::Status PrepareWebViews() {
  if (prepared()) return {};
  if (QCoreApplication::instance()) return tl::unexpected(base::Errorf("web views: prepared after the application started"));
  prepared() = true;
#ifndef _WIN32
  if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
#endif
  return {};
}

base::Result<WebViewPtr> NewWebView(const WebViewOptions& opts) {
  if (!prepared()) return tl::unexpected(base::Errorf("web view: web views were not prepared at start"));
  if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
    return tl::unexpected(base::Errorf("web view: no application object"));
  const Module& m = module();
  if (!m.make) return tl::unexpected(base::Errorf("%s", m.err));
  std::string err;
  WebView* v = m.make(&opts, &err);
  if (!v) return tl::unexpected(base::Errorf("web view: %s", err));
  // The last holder may be a background thread; the view dies on the UI thread.
  return WebViewPtr(v, [](WebView* view) {
    if (QThread::currentThread() == qApp->thread()) {
      delete view;
    } else {
      QMetaObject::invokeMethod(qApp, [view] { delete view; }, Qt::QueuedConnection);
    }
  });
}

}  // namespace ostrel::ui
