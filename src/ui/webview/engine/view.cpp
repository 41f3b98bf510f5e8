// The web view module's side: the real views over Qt WebEngine.
#include <QApplication>
#include <QBuffer>
#include <QChildEvent>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QRandomGenerator>
#include <QThread>
#include <QWebEngineCookieStore>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <QWheelEvent>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "ui/webview/engine/module.h"
#include "ui/webview/qt.h"

namespace ostrel::ui {
namespace {

const WebViewHost* host = nullptr;

class PageView;

// Pages by their address, for the scheme handler. UI thread only.
QHash<QString, QPointer<PageView>>& pages() {
  static QHash<QString, QPointer<PageView>> p;
  return p;
}

QString newPageURL() {
  quint64 a = QRandomGenerator::system()->generate64(), b = QRandomGenerator::system()->generate64();
  return QStringLiteral("%1:%2%3").arg(kPageScheme).arg(a, 16, 16, QLatin1Char('0')).arg(b, 16, 16, QLatin1Char('0'));
}

// Serves each page's HTML at its own address and nothing else: every other
// address of the scheme (what "//host/x" and "\\host\x" resolve to) fails.
class SchemeHandler : public QWebEngineUrlSchemeHandler {
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* job) override;
};

QWebEngineProfile* profile() {
  static QPointer<QWebEngineProfile> p;
  if (p) return p;
  // Off the record: nothing of a page (cache, storage) reaches the disk.
  p = new QWebEngineProfile(qApp);
  p->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  p->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  p->setSpellCheckEnabled(false);
  // Mail pages never need cookies, and tracking is what they would be for.
  p->cookieStore()->setCookieFilter([](const QWebEngineCookieStore::FilterRequest&) { return false; });
  p->installUrlSchemeHandler(kPageScheme, new SchemeHandler(p));
  return p;
}

ResourceType ruleType(QWebEngineUrlRequestInfo::ResourceType t) {
  using R = QWebEngineUrlRequestInfo;
  switch (t) {
    case R::ResourceTypeMainFrame:
    case R::ResourceTypeSubFrame:
    case R::ResourceTypeNavigationPreloadMainFrame:
    case R::ResourceTypeNavigationPreloadSubFrame:
      return ResourceType::Document;
    case R::ResourceTypeStylesheet:
      return ResourceType::StyleSheet;
    case R::ResourceTypeScript:
    case R::ResourceTypeWorker:
    case R::ResourceTypeSharedWorker:
    case R::ResourceTypeServiceWorker:
      return ResourceType::Script;
    case R::ResourceTypeImage:
    case R::ResourceTypeFavicon:
      return ResourceType::Image;
    case R::ResourceTypeFontResource:
      return ResourceType::Font;
    case R::ResourceTypeMedia:
      return ResourceType::Media;
    case R::ResourceTypeXhr:
      return ResourceType::Raw;
    case R::ResourceTypePing:
    case R::ResourceTypeCspReport:
      return ResourceType::Ping;
    case R::ResourceTypeWebSocket:
      return ResourceType::WebSocket;
    default:
      return ResourceType::Other;
  }
}

// What a mail page may fetch from the network at all; its policy and the
// content rules then decide each load.
bool networkTypeAllowed(QWebEngineUrlRequestInfo::ResourceType t) {
  using R = QWebEngineUrlRequestInfo;
  return t == R::ResourceTypeImage || t == R::ResourceTypeStylesheet || t == R::ResourceTypeFontResource ||
         t == R::ResourceTypeMedia;
}

class Interceptor : public QWebEngineUrlRequestInterceptor {
 public:
  Interceptor(ContentRulesPtr rules, QObject* parent, bool refuseAll = false)
      : QWebEngineUrlRequestInterceptor(parent), rules_(std::move(rules)), refuseAll_(refuseAll) {}
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    if (refuseAll_) {
      info.block(true);
      return;
    }
    const QUrl url = info.requestUrl();
    const QString scheme = url.scheme();
    const auto type = info.resourceType();
    if (scheme == QLatin1String(kPageScheme)) {
      // Only pages themselves: a page's references into the scheme load
      // nothing, and the handler serves no address but a page's own.
      info.block(type != QWebEngineUrlRequestInfo::ResourceTypeMainFrame);
      return;
    }
    if (scheme == QLatin1String("data") || scheme == QLatin1String("blob")) return;
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || !networkTypeAllowed(type)) {
      info.block(true);
      return;
    }
    if (!rules_) return;
    const QByteArray encoded = url.toEncoded();
    const QUrl first = info.firstPartyUrl();
    // Canonical hosts: "tracker.example." is the host of "tracker.example".
    const std::string docHost = host->canonicalHost(first.host(QUrl::FullyEncoded).toStdString());
    ContentRequest req;
    req.url = std::string_view(encoded.constData(), static_cast<size_t>(encoded.size()));
    req.documentHost = docHost;
    req.type = ruleType(type);
    // Our pages have no host, so every network load of theirs is third-party.
    req.thirdParty = docHost.empty() || host->canonicalHost(url.host(QUrl::FullyEncoded).toStdString()) != docHost;
    ContentDecision d = host->match(*rules_, req);
    if (d.block) {
      info.block(true);
      return;
    }
    // The profile refuses cookies already; this keeps a rule's word should it ever allow them.
    if (d.blockCookies) info.setHttpHeader("Cookie", QByteArray());
  }

 private:
  ContentRulesPtr rules_;
  const bool refuseAll_;
};

class Page : public QWebEnginePage {
 public:
  Page(QWebEngineProfile* p, QObject* parent) : QWebEnginePage(p, parent) {}
  QString current;  // our page's address
  std::function<bool(const std::string&, bool)> onNavigate;

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
    const QString u = url.toString();
    if (isMainFrame && u == current) return true;
    if (!isMainFrame) return false;
    const std::string s = u.toStdString();
    bool allowed = onNavigate && onNavigate(s, type == NavigationTypeLinkClicked);
    return allowed && host->navigationCanLoad(s);
  }
  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}
};

// Turns of the wheel over the page go to the widget around the view: the
// page is sized to its content and never scrolls itself.
class WheelForward : public QObject {
 public:
  explicit WheelForward(QWidget* view) : QObject(view), view_(view) { watch(view); }
  void SetOn(bool on) { on_ = on; }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::ChildAdded) {
      if (auto* w = qobject_cast<QWidget*>(static_cast<QChildEvent*>(e)->child())) watch(w);
      return false;
    }
    if (e->type() != QEvent::Wheel || !on_) return false;
    QWidget* view = view_.data();
    if (view == nullptr) return false;
    auto* we = static_cast<QWheelEvent*>(e);
    QWidget* from = qobject_cast<QWidget*>(o);
    QPoint global = from ? from->mapToGlobal(we->position().toPoint()) : we->globalPosition().toPoint();
    // Qt hands a wheel event that it did not get from the system to its
    // receiver alone, so the walk up to whoever scrolls is ours.
    for (QWidget* w = view->parentWidget(); w; w = w->parentWidget()) {
      QWheelEvent copy(QPointF(w->mapFromGlobal(global)), QPointF(global), we->pixelDelta(), we->angleDelta(),
                       we->buttons(), we->modifiers(), we->phase(), we->inverted(), we->source());
      QCoreApplication::sendEvent(w, &copy);
      if (copy.isAccepted() || w->isWindow()) break;
    }
    return true;
  }

 private:
  void watch(QWidget* w) {
    w->installEventFilter(this);
    for (QObject* c : w->children())
      if (auto* cw = qobject_cast<QWidget*>(c)) watch(cw);
  }
  QPointer<QWidget> view_;
  bool on_ = true;
};

std::string jsonOf(const QVariant& v) {
  if (!v.isValid()) return "null";
  QJsonValue j = QJsonValue::fromVariant(v);
  if (j.isUndefined()) return "null";
  QByteArray text = QJsonDocument(QJsonArray{j}).toJson(QJsonDocument::Compact);
  // "[value]": the value without the brackets.
  return text.mid(1, text.size() - 2).toStdString();
}

// The script that puts the content rules' style sheet into the document. A
// constructed sheet is not an inline style, so the page's policy does not
// refuse it; a style element is the fallback.
QString sheetScript(const std::string& css) {
  std::string lit = host->jsonString(css);
  return QString::fromStdString(
      "(function(){var css=" + lit +
      ";try{var s=new CSSStyleSheet();s.replaceSync(css);"
      "document.adoptedStyleSheets=document.adoptedStyleSheets.concat([s]);}catch(e){"
      "var el=document.createElement('style');el.textContent=css;"
      "(document.head||document.documentElement).appendChild(el);}})()");
}

// Names of our scripts in a page's collection.
const QString kRulesScript = QStringLiteral("ostrel-rules");
const QString kHeightScriptName = QStringLiteral("ostrel-height");

class PageView : public QObject, public WebView {
 public:
  explicit PageView(const WebViewOptions& opts) : opts_(opts), alive_(std::make_shared<bool>(true)) {
    view_ = new QWebEngineView();
    page_ = new Page(profile(), view_);
    configure(page_->settings());
    view_->setPage(page_);
    view_->setContextMenuPolicy(Qt::NoContextMenu);
    view_->setAcceptDrops(false);
    // A page is read, never typed into: the window's single keys work over it.
    host->markReadOnly(view_);
    wheel_ = new WheelForward(view_);
    SetOptions(opts);

    QObject::connect(page_, &QWebEnginePage::titleChanged, this, [this](const QString& t) {
      if (onTitle_) onTitle_(t.toStdString());
    });
    // Only loads of our own pages are reported: a refused navigation also
    // ends in a failed load, of the address that was refused.
    QObject::connect(page_, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
      if (info.url().toString() != url_) return;
      bool ok = info.status() == QWebEngineLoadingInfo::LoadSucceededStatus;
      if (!ok && info.status() != QWebEngineLoadingInfo::LoadFailedStatus) return;
      if (ok && opts_.reportHeight) page_->runJavaScript(QString::fromUtf8(host->heightScript), QWebEngineScript::ApplicationWorld);
      if (onLoad_) onLoad_(ok);
    });
    // A page's document may come with a view of its own (it does in a view
    // started before its page), which starts white: it gets the colour again.
    QObject::connect(page_, &QWebEnginePage::urlChanged, this, [this](const QUrl&) { applyBackground(); });
    QObject::connect(page_, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest& r) {
      if (onWindow_) onWindow_(r.requestedUrl().toString().toStdString());
    });
    QObject::connect(page_, &QWebEnginePage::pdfPrintingFinished, this, [this](const QString&, bool ok) {
      finishPrint(ok);
    });
    QObject::connect(view_, &QWebEngineView::printFinished, this, [this](bool ok) { finishPrint(ok); });
    QObject::connect(page_, &QWebEnginePage::featurePermissionRequested, page_,
                     [p = page_](const QUrl& origin, QWebEnginePage::Feature f) {
                       p->setFeaturePermission(origin, f, QWebEnginePage::PermissionDeniedByUser);
                     });
  }

  ~PageView() override {
    *alive_ = false;
    pages().remove(url_);
    // A print that runs reads the printer until the view goes.
    if (printer_ && view_) QObject::connect(view_, &QObject::destroyed, [p = printer_.release()] { delete p; });
    // The view and its page may be mid-callback; Qt deletes them on its loop.
    if (view_) view_->deleteLater();
  }

  void LoadHTML(std::string html) override {
    pages().remove(url_);
    url_ = newPageURL();
    html_ = QByteArray::fromStdString(html);
    pages().insert(url_, this);
    page_->current = url_;
    QWebEngineScriptCollection& scripts = page_->scripts();
    for (const QString& name : {kRulesScript, kHeightScriptName})
      for (const QWebEngineScript& s : scripts.find(name)) scripts.remove(s);
    auto add = [&](const QString& name, QString source) {
      QWebEngineScript s;
      s.setName(name);
      s.setWorldId(QWebEngineScript::ApplicationWorld);
      s.setInjectionPoint(QWebEngineScript::DocumentReady);
      s.setRunsOnSubFrames(false);
      s.setSourceCode(std::move(source));
      scripts.insert(s);
    };
    if (opts_.rules) {
      std::string css = host->styleSheet(*opts_.rules, url_.toStdString());
      if (!css.empty()) add(kRulesScript, sheetScript(css));
    }
    // Reported once the document is parsed too, before its images and fonts
    // have loaded, so the card takes its height as the page first paints.
    if (opts_.reportHeight) add(kHeightScriptName, QString::fromUtf8(host->heightScript));
    page_->load(QUrl(url_));
  }

  void SetOptions(const WebViewOptions& opts) override {
    if (opts.rules != opts_.rules || !interceptor_) {
      auto* old = interceptor_;
      interceptor_ = new Interceptor(opts.rules, page_);
      page_->setUrlRequestInterceptor(interceptor_);
      if (old) old->deleteLater();
    }
    opts_ = opts;
    SetBackground(opts.background);
    wheel_->SetOn(opts.passWheel);
  }

  void Stop() override {
    pages().remove(url_);
    page_->current.clear();
    auto* old = interceptor_;
    interceptor_ = new Interceptor(nullptr, page_, true);
    page_->setUrlRequestInterceptor(interceptor_);
    if (old) old->deleteLater();
    page_->triggerAction(QWebEnginePage::Stop);
  }

  void Evaluate(std::string script, std::function<void(std::string)> done) override {
    std::weak_ptr<bool> alive = alive_;
    page_->runJavaScript(QString::fromStdString(script), QWebEngineScript::ApplicationWorld,
                         [alive, done = std::move(done)](const QVariant& v) {
                           auto a = alive.lock();
                           if (!a || !*a || !done) return;
                           done(jsonOf(v));
                         });
  }

  void SetBackground(std::string_view hex) override {
    if (QColor c; !host->parseColor(hex, &c)) return;
    opts_.background = std::string(hex);
    applyBackground();
  }

  void OnTitle(std::function<void(const std::string&)> fn) override { onTitle_ = std::move(fn); }
  void OnLoadFinished(std::function<void(bool)> fn) override { onLoad_ = std::move(fn); }
  void OnNavigate(std::function<bool(const std::string&, bool)> fn) override { page_->onNavigate = std::move(fn); }
  void OnNewWindow(std::function<void(const std::string&)> fn) override { onWindow_ = std::move(fn); }
  QWidget* Widget() override { return view_; }

  void PrintToPDF(std::string path, std::function<void(bool)> done) override {
    if (!startPrint(std::move(done))) return;
    page_->printToPdf(QString::fromStdString(path));
  }

  void Print(std::function<void(bool)> done) override {
    if (printing_) {
      if (done) done(false);
      return;
    }
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    QPrintDialog dialog(printer.get(), view_ ? view_->window() : nullptr);
    if (dialog.exec() != QDialog::Accepted || !view_) {
      if (done) done(false);
      return;
    }
    startPrint(std::move(done));
    // The printer must outlive the print, which ends in printFinished.
    printer_ = std::move(printer);
    view_->print(printer_.get());
  }

  const QByteArray& HTML() const { return html_; }

 private:
  static void configure(QWebEngineSettings* s) {
    using S = QWebEngineSettings;
    for (S::WebAttribute a : {S::JavascriptEnabled, S::JavascriptCanOpenWindows, S::JavascriptCanAccessClipboard,
                              S::JavascriptCanPaste, S::LocalStorageEnabled, S::LocalContentCanAccessRemoteUrls,
                              S::LocalContentCanAccessFileUrls, S::XSSAuditingEnabled, S::HyperlinkAuditingEnabled,
                              S::PluginsEnabled, S::PdfViewerEnabled, S::WebGLEnabled, S::Accelerated2dCanvasEnabled,
                              S::DnsPrefetchEnabled, S::ScreenCaptureEnabled, S::AllowRunningInsecureContent,
                              S::AllowGeolocationOnInsecureOrigins, S::AllowWindowActivationFromJavaScript,
                              S::FocusOnNavigationEnabled, S::NavigateOnDropEnabled, S::AutoLoadIconsForPage,
                              S::TouchIconsEnabled, S::FullScreenSupportEnabled, S::SpatialNavigationEnabled,
                              S::ErrorPageEnabled})
      s->setAttribute(a, false);
    s->setAttribute(S::AutoLoadImages, true);  // the page's policy decides which
    s->setAttribute(S::PlaybackRequiresUserGesture, true);
    s->setAttribute(S::WebRTCPublicInterfacesOnly, true);
    // Addresses of schemes the engine does not know ("mailto:") reach
    // acceptNavigationRequest only under this policy; it refuses them, and a
    // refused address is never handed on to the desktop.
    s->setUnknownUrlSchemePolicy(S::AllowAllUnknownUrlSchemes);
  }

  void applyBackground() {
    QColor c;
    if (!host->parseColor(opts_.background, &c)) return;
    // The page ignores the colour it holds already, which the document's
    // view may not have: a step through a neighbouring one sends it again.
    if (page_->backgroundColor() == c) {
      QColor near = c;
      near.setBlue(c.blue() ^ 1);
      page_->setBackgroundColor(near);
    }
    page_->setBackgroundColor(c);
  }

  bool startPrint(std::function<void(bool)> done) {
    if (printing_) {
      if (done) done(false);
      return false;
    }
    printing_ = true;
    printDone_ = std::move(done);
    return true;
  }

  void finishPrint(bool ok) {
    if (!printing_) return;
    printing_ = false;
    printer_.reset();
    auto done = std::move(printDone_);
    printDone_ = nullptr;
    if (done) done(ok);
  }

  WebViewOptions opts_;
  Interceptor* interceptor_ = nullptr;
  WheelForward* wheel_ = nullptr;
  bool printing_ = false;
  std::function<void(bool)> printDone_;
  std::unique_ptr<QPrinter> printer_;
  std::shared_ptr<bool> alive_;
  QPointer<QWebEngineView> view_;
  Page* page_ = nullptr;
  QString url_;
  QByteArray html_;
  std::function<void(const std::string&)> onTitle_;
  std::function<void(bool)> onLoad_;
  std::function<void(const std::string&)> onWindow_;
};

void SchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  auto it = pages().constFind(job->requestUrl().toString());
  if (job->requestMethod() != "GET" || it == pages().constEnd() || !it.value()) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  auto* buf = new QBuffer(job);
  buf->setData(it.value()->HTML());
  buf->open(QIODevice::ReadOnly);
  job->reply("text/html;charset=utf-8", buf);
}

}  // namespace

}  // namespace ostrel::ui

using namespace ostrel::ui;

extern "C" __attribute__((visibility("default"))) const char* ostrelWebViewModuleInit(const WebViewHost* h) {
  host = h;
  QWebEngineUrlScheme scheme(kPageScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
  // An opaque origin: nothing else can reach a page's content, and a page
  // reaches no other page.
  scheme.setFlags(QWebEngineUrlScheme::NoAccessAllowed);
  QWebEngineUrlScheme::registerScheme(scheme);
  return nullptr;
}

extern "C" __attribute__((visibility("default"))) WebView* ostrelWebViewModuleNew(const WebViewOptions* opts,
                                                                                    std::string* err) {
  try {
    return new PageView(*opts);
  } catch (const std::exception& e) {
    *err = e.what();
    return nullptr;
  }
}
