#include "app/shell/app.h"

#include <QGuiApplication>
#include <QWindow>

#include <filesystem>
#include <shared_mutex>

#include "ai/kind.h"
#include "app/assistants/translation.h"
#include "app/common/fixed.h"
#include "app/panes/contacts_pane.h"
#include "app/panes/context_pane.h"
#include "app/panes/days_pane.h"
#include "app/panes/explore_pane.h"
#include "app/panes/gallery_pane.h"
#include "app/shell/windows.h"
#include "embed/runtime.h"
#include "logos/logos.h"
#include "mime/trackers.h"
#include "oauth/session_expired.h"
#include "platform/open.h"
#include "platform/paths.h"
#include "store/store.h"

namespace ostrel::app {

namespace {

std::string join(const std::string& dir, const char* name) { return (std::filesystem::path(dir) / name).string(); }

// The engine calls in from its own threads; the application clears its sink
// at shutdown and waits here for a call that is running.
struct EventSink {
  std::shared_mutex mu;
  App* app = nullptr;
};

}  // namespace

App::App(Options o, std::shared_ptr<store::Store> store, const data::Settings& settings)
    : Services(std::move(o), std::move(store), settings) {}

base::Result<std::unique_ptr<App>> App::New(Options o) {
  base::Logger* log = o.Logger ? o.Logger : &base::Logger::Default();
  o.Logger = log;
  if (!o.Passwords) o.Passwords = std::make_shared<platform::Keychain>();
  if (!o.Platform.Notifications) o.Platform.Notifications = platform::NewSystemNotifications();
  if (!o.Platform.Login) o.Platform.Login = std::make_shared<platform::SystemOpenAtLogin>();
  if (!o.Platform.LaunchedAtLogin) o.Platform.LaunchedAtLogin = [] { return platform::LaunchedAtLogin(); };
  if (!o.Platform.IsActive) o.Platform.IsActive = [] { return platform::IsActive(); };
  if (!o.Platform.Dialogs) o.Platform.Dialogs = std::make_shared<platform::SystemFileDialogs>();
  if (!o.Platform.MarkFromInternet) o.Platform.MarkFromInternet = platform::MarkFromInternet;

  auto st = store::Store::Open(join(o.DataDir, "mail.db"));
  if (!st) return base::Fail(st.error());

  std::shared_ptr<store::Store> opened(std::move(*st));
  data::Settings settings = data::ReadSettings(*opened);
  std::unique_ptr<App> a(new App(std::move(o), opened, settings));
  a->badge = a->opts.Platform.Badge;
  App* self = a.get();
  a->core_->toast = [self](const std::string& text) {
    if (self->seams.showToast) self->seams.showToast(text);
  };

  a->updates.version = platform::Version();
  // The entry point refuses to start without the resources file; a host
  // without one (the tests) has no feed to read.
  if (std::string res = join(platform::Resources(), "oauth-clients.json"); std::filesystem::exists(res)) {
    if (auto ad = LoadUpdateAddresses(res); ad)
      a->updates.addresses = *ad;
    else
      log->Printf("updates: %s", ad.error().Text());
  }

  logos::Options lo;
  lo.dir = join(a->opts.DataDir, "logos");
  a->logos = std::make_shared<logos::Finder>(std::move(lo));
  a->images = std::make_unique<ImageCache>(imageHostOf(*a));
  a->trackers = a->opts.Trackers ? a->opts.Trackers
                                 : std::make_shared<mime::List>(mime::List::New(a->opts.DataDir));

  a->sidebarWidth = ui::Signal<float>(250);
  a->listWidth = ui::Signal<float>(400);
  a->openAtLogin = ui::Signal<bool>(false);
  a->trackerRules = ui::Signal<ui::ContentRulesPtr>(nullptr);

  for (const char* g : {"favorites", "inboxes", "filters", "tags"}) a->folds.emplace(g, ui::Signal<bool>(true));
  a->loadPrefs();
  a->ai.init();
  ai::SetAppleHelper(findAppleHelper(platform::Resources()));

  std::string server = embeddingServer(a->opts.EmbeddingServer, platform::Resources());
  embed::RuntimeOptions ro;
  if (a->opts.EmbeddingModels) ro.Table = *a->opts.EmbeddingModels;
  a->embeddingRuntime = embed::Runtime::New(server, join(a->opts.DataDir, "embeddings"), ro);

  auto sink = std::make_shared<EventSink>();
  sink->app = self;
  engine::Options eo;
  eo.EmbeddingRuntime = a->embeddingRuntime;
  eo.Store = a->core_->store;
  eo.CacheDir = join(a->opts.DataDir, "cache");
  a->tokens = newTokens(a->pw, *a->log, a->opts.EngineTimings.Wall);
  std::weak_ptr<Core> wc0 = a->core_;
  a->tokens->onPicture = [wc0, self](int64_t id, const std::string& picture) {
    if (auto c = wc0.lock(); c && !c->cancelled()) setPicture(*self, id, picture);
  };
  eo.Credentials = [t = a->tokens](const store::Account& acc) { return t->credentials(acc); };
  eo.RefreshOAuth = [t = a->tokens](const store::Account& acc, const std::string& refused) {
    return t->refreshOAuth(acc, refused);
  };
  eo.OnEvent = [sink](const engine::Event& e) {
    std::shared_lock l(sink->mu);
    if (sink->app) sink->app->onEngineEvent(e);
  };
  eo.Logger = a->log;
  a->eng = engine::Engine::New(std::move(eo), a->opts.EngineTimings);
  a->stopEvents_ = [sink] {
    std::unique_lock l(sink->mu);
    sink->app = nullptr;
  };

  auto mail = std::make_shared<data::Mail>();
  mail->Store = a->core_->store;
  mail->Engine = a->eng;
  std::weak_ptr<Core> wc = a->core_;
  a->mailQueries = makeMailQueries(
      mail,
      [wc](std::function<void()> fn) {
        if (auto c = wc.lock()) c->update(std::move(fn));
      },
      *a->opts.Timings.Clock, QuerySources{[log = a->log] { return log->Lines(); }, a->embeddingRuntime});
  a->translator = std::make_unique<Translator>(a->reader, a->mailQueries.mailData);

  a->onMailChanged([self] {
    self->dropStaleContent();
    if (self->win) self->refreshSidebar();
  });
  a->installThreadList();
  a->installSelection();

  a->installDialogs();
  installAccountDialog(*a);
  installAccountDetails(*a);
  a->installLinks();
  a->installReader();
  a->installActions();
  a->installMenus();
  a->installSidebarRows();
  a->installFolderDialogs();
  a->installSearchBar();
  a->installBodies();
  a->installReaderTools();
  a->seams.stopAssistants = [self] {
    self->stopAI();
    self->ai.summary.follow.Dispose();
    // Probes and model lists still loading are cancelled with them.
    self->mailQueries.aiAgents->InvalidateAll();
    self->mailQueries.aiModels->InvalidateAll();
  };
  a->days = std::make_unique<DaysPane>(*a, *a, a->sidebarWidth);
  a->gallery = std::make_unique<AttachmentsPane>(*a, *a);
  a->explore = std::make_unique<ExplorePane>(*a, *a, a->embeddingRuntime);
  // The panel follows the reader: its conversation, and the bodies its open
  // cards have loaded, which decide whether a list can be left from here.
  ReaderSide side;
  side.thread = [self] { return self->reader.thread.Get(); };
  side.messages = [self] { return self->reader.messages.Get(); };
  side.parsed = [self](int64_t id) -> std::shared_ptr<const mime::Parsed> {
    const BodyMap& b = self->reader.bodies.Get();
    auto it = b.find(id);
    return it == b.end() || !it->second ? nullptr : it->second->parsed();
  };
  side.unsubscribe = [self](const store::Message& m, std::shared_ptr<const mime::Parsed> p) {
    if (p) self->unsubscribe(*p, m);
  };
  a->context = std::make_unique<ContextPane>(*a, *a, *a->days, *a->gallery, std::move(side), kContextWidth);
  a->contacts = std::make_unique<ContactsPane>(*a, *a, *a->context);
  a->seams.reloadContacts = [self] { self->contacts->load(); };
  a->seams.reloadAttachments = [self] { self->gallery->load(); };
  a->seams.reloadDays = [self] { self->days->refresh(); };
  a->seams.reloadExploreStatus = [self] { self->explore->loadStatus(); };
  a->seams.openDays = [self] { self->days->openDays(""); };
  a->seams.openExplore = [self] { self->explore->openExplore(); };
  a->mounts.contactPanel = [self] { self->context->contextView(); };
  a->mounts.contactsSection = [self] { self->contacts->build(); };
  a->mounts.attachmentsSection = [self] { self->gallery->build(); };
  a->mounts.daysSection = [self] { self->days->build(); };
  a->mounts.exploreSection = [self] { self->explore->build(); };
  a->installComposer();
  a->installAssistants();
  a->installComposerExtras();
  a->installComposerAI();
  return a;
}

App::~App() {
  if (!closed_) Close();
  // Web views go before their profile and before the Qt application.
  ops.ticker.reset();
  ops.win.reset();
  settings.win.reset();
  sources.windows.clear();
  composers.closeAll();
  win.reset();
  viewScope_.Dispose();
  core_->gone = true;
}

base::Status App::Open() {
  openAtLogin.Set(opts.Platform.Login->IsOn());
  launchedAtLogin_ = opts.Platform.LaunchedAtLogin();
  bool hidden = prefs.Peek().startHidden && launchedAtLogin_;

  ui::WindowOptions wo;
  wo.title = std::string("Ostrel");
  wo.geometryKey = "main";
  keepGeometry(wo);
  wo.size = QSize(1280, 820);
  wo.minSize = QSize(900, 520);
  // The panes keep their widths across starts, as the window its place.
  sidebarWidth.Set(keptPaneWidth("sidebar", sidebarWidth.Peek()));
  listWidth.Set(keptPaneWidth("list", listWidth.Peek()));
  win = ui::MainWindow(std::move(wo), [this] {
    core_->attach(ui::PostTo(ui::CurrentScope()));
    ui::Watch<float>(sidebarWidth.Reader(), [](const float& w) { keepPaneWidth("sidebar", w); });
    ui::Watch<float>(listWidth.Reader(), [](const float& w) { keepPaneWidth("list", w); });
    buildMainView();
    questions();
  });
  installMenuBar(*win);
  if (!hidden) win->Show();

  if (auto* qapp = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    QMetaObject::Connection quit = QObject::connect(qapp, &QCoreApplication::aboutToQuit, qapp, [this] {
      if (seams.stopAssistants) seams.stopAssistants();
    });
    QMetaObject::Connection state =
        QObject::connect(qapp, &QGuiApplication::applicationStateChanged, qapp, [this](Qt::ApplicationState s) {
          if (s != Qt::ApplicationActive || !win) return;
          for (QWindow* w : QGuiApplication::topLevelWindows())
            if (w->isVisible()) return;
          win->Show();
        });
    stopAppSignals_ = [quit, state] {
      QObject::disconnect(quit);
      QObject::disconnect(state);
    };
  }

  watchUpdater(*this);
  if (prefs.Peek().notify) {
    go([] { platform::notify::Request([](platform::notify::Status) {}); });
  }
  return Start();
}

base::Status App::Start() {
  update([this] {
    loadTrackers();
    refreshSidebar();
    announceQuitDrafts(*this);
  });
  go([this] { refreshPictures(*this); });
  go([this] { refreshIdentities(*this); });
  return eng->Start();
}

void App::View() {
  if (!win) core_->attach(ui::PostTo(ui::CurrentScope()));
  viewHosted = true;
  buildMainView();
  questions();
}

void App::Close() {
  if (closed_) return;
  closed_ = true;
  // A browser sign-in may wait for minutes; it is not waited for.
  if (accountDlg.form->cancel) accountDlg.form->cancel();
  if (seams.stopAssistants) seams.stopAssistants();
  core_->bgStop();
  core_->bgWG.Stop();
  stopTimers();
  if (stopEvents_) stopEvents_();
  if (stopAppSignals_) stopAppSignals_();
  eng->Stop();
  waitBackground();
  (void)core_->store->Close();
}

void App::waitBackground() {
  const base::Clock& clock = *core_->timings.Clock;
  base::Clock::time_point deadline = clock.Now() + core_->timings.BackgroundWait;
  if (core_->timings.Waiting) core_->timings.Waiting();
  if (!core_->bgWG.WaitUntil(deadline, clock)) log->Print("quit without waiting for the work in the background");
}

void App::Show() {
  update([this] {
    if (!win) return;
    win->Show();
    win->Raise();
  });
}

void App::setOpenAtLogin(bool on) {
  if (auto st = opts.Platform.Login->Set(on); !st) log->Printf("open at login: %s", st.error().Text());
  openAtLogin.Set(opts.Platform.Login->IsOn());
}

}  // namespace ostrel::app
