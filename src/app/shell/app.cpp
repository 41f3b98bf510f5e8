/*
 * Builds the whole application in one function, New, then starts it and takes it down. New opens
 * the store, wires the engine's callbacks and constructs the features in dependency order, each
 * constructor taking references to features that already exist. Engine events arrive on engine
 * threads and pass through a locked sink, which stays empty until the event handler is built and
 * is emptied again by Close. Control then runs either through Open, which makes the window and
 * calls Start, or through View inside a window the host made. The short methods at the end forward
 * host-interface calls to features built later than their callers.
 */
#include "app/shell/app.h"

#include <QGuiApplication>
#include <QWindow>

#include <filesystem>
#include <shared_mutex>

#include "ai/kind.h"
#include "app/assistants/assistants.h"
#include "app/composer/composer.h"
#include "app/common/fixed.h"
#include "app/mail/sidebar_rows.h"
#include "app/reader/attachments.h"
#include "app/reader/bodies.h"
#include "app/reader/questions.h"
#include "app/reader/reader_features.h"
#include "app/reader/reader_tools.h"
#include "app/reader/source.h"
#include "app/panes/contacts_pane.h"
#include "app/panes/context_pane.h"
#include "app/panes/days_pane.h"
#include "app/panes/explore_pane.h"
#include "app/panes/gallery_pane.h"
#include "app/settings/preferences.h"
#include "app/shell/menu_bar.h"
#include "app/shell/notify_new.h"
#include "app/shell/shortcuts.h"
#include "app/shell/windows.h"
#include "embed/runtime.h"
#include "logos/logos.h"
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
  // Held shared while an event is delivered, so several engine threads can deliver at once, and
  // held exclusively to change app.
  std::shared_mutex mu;
  // Null before New publishes the App and after Close clears it; an event that arrives while it is
  // null is dropped.
  App* app = nullptr;
};

}  // namespace

// NewMailNotices receives the App while it is still under construction: only the base classes are
// ready, and the members declared after newMail do not exist yet, so its constructor must not
// reach for them.
App::App(Options o, std::shared_ptr<store::Store> store, const data::Settings& settings)
    : Services(std::move(o), std::move(store), settings),
      newMail(std::make_unique<NewMailNotices>(*this)) {}

base::Result<std::unique_ptr<App>> App::New(Options o) {
  base::Logger* log = o.Logger ? o.Logger : &base::Logger::Default();
  o.Logger = log;
  // Only empty slots are filled, so a caller's own services stay in place. Open later calls Login
  // and LaunchedAtLogin without testing them, which relies on these defaults.
  if (!o.Passwords) o.Passwords = std::make_shared<platform::Keychain>();
  if (!o.Platform.Notifications) o.Platform.Notifications = platform::NewSystemNotifications();
  if (!o.Platform.Login) o.Platform.Login = std::make_shared<platform::SystemOpenAtLogin>();
  if (!o.Platform.LaunchedAtLogin) o.Platform.LaunchedAtLogin = [] { return platform::LaunchedAtLogin(); };
  if (!o.Platform.IsActive) o.Platform.IsActive = [] { return platform::IsActive(); };
  if (!o.Platform.Dialogs) o.Platform.Dialogs = std::make_shared<platform::SystemFileDialogs>();
  if (!o.Platform.MarkFromInternet) o.Platform.MarkFromInternet = platform::MarkFromInternet;

  // The store comes first because it is the step whose failure is returned: at this point there is
  // no App, engine or thread to undo.
  auto st = store::Store::Open(join(o.DataDir, "mail.db"));
  if (!st) return base::Fail(st.error());

  std::shared_ptr<store::Store> opened(std::move(*st));
  data::Settings settings = data::ReadSettings(*opened);
  // The constructor is private, so make_unique cannot call it. The options are moved away here;
  // from this line on they must be read through a->opts, not o.
  std::unique_ptr<App> a(new App(std::move(o), opened, settings));
  App* self = a.get();
  // The toast function exists before mainDialogs does. Without a ShowToast option, a text sent in
  // between finds a null mainDialogs and is dropped.
  a->core_->toast = [self](const std::string& text) {
    if (self->opts.ShowToast) {
      self->opts.ShowToast(text);
    } else if (self->mainDialogs) {
      self->mainDialogs->showToast(text);
    }
  };

  logos::Options lo;
  lo.dir = join(a->opts.DataDir, "logos");
  a->logos = std::make_shared<logos::Finder>(std::move(lo));
  a->images = std::make_unique<ImageCache>(imageHostOf(*a, a->logos));

  // Both signals must be assigned before the panes below receive them. These are starting widths;
  // Open puts the kept ones in their place.
  a->sidebarWidth = ui::Signal<float>(250);
  a->listWidth = ui::Signal<float>(400);

  a->preferences = std::make_unique<Preferences>(*a, a->logos, *a->images);
  a->preferences->loadPrefs();
  ai::SetAppleHelper(findAppleHelper(platform::Resources()));

  std::string server = embeddingServer(a->opts.EmbeddingServer, platform::Resources());
  embed::RuntimeOptions ro;
  // Without a table in the options, the runtime keeps the one RuntimeOptions starts with.
  if (a->opts.EmbeddingModels) ro.Table = *a->opts.EmbeddingModels;
  a->embeddingRuntime = embed::Runtime::New(server, join(a->opts.DataDir, "embeddings"), ro);

  // The sink reaches the events once they are built, below.
  auto sink = std::make_shared<EventSink>();
  engine::Options eo;
  eo.EmbeddingRuntime = a->embeddingRuntime;
  eo.Store = a->core_->store;
  eo.CacheDir = join(a->opts.DataDir, "cache");
  std::shared_ptr<Tokens> tokens = newTokens(a->pw, *a->log, a->opts.EngineTimings.Wall);
  // The callbacks hold shared ownership of tokens, so it lives as long as the engine keeps them.
  // The mail operations and the account setup get the same object, so all of them work on one set
  // of credentials.
  eo.Credentials = [t = tokens](const store::Account& acc) { return t->credentials(acc); };
  eo.RefreshOAuth = [t = tokens](const store::Account& acc, const std::string& refused) {
    return t->refreshOAuth(acc, refused);
  };
  // The shared lock covers the whole handler, not just the test of app, which is what lets
  // stopEvents_ wait for a running call. The lambda owns the sink, not the App, so a late event
  // still finds a valid mutex.
  eo.OnEvent = [sink](const engine::Event& e) {
    std::shared_lock l(sink->mu);
    if (sink->app) sink->app->events->onEngineEvent(e);
  };
  eo.Logger = a->log;
  a->eng = engine::Engine::New(std::move(eo), a->opts.EngineTimings);
  // The exclusive lock is granted only when no handler is running, so once this returns no event
  // is using the App and none will. Calling it from inside an event handler would deadlock, as
  // that thread already holds the lock shared.
  a->stopEvents_ = [sink] {
    std::unique_lock l(sink->mu);
    sink->app = nullptr;
  };

  auto mail = std::make_shared<data::Mail>();
  mail->Store = a->core_->store;
  mail->Engine = a->eng;
  // The queries hold the core weakly, so a result that arrives after the core is gone is discarded
  // and does not keep it alive.
  std::weak_ptr<Core> wc = a->core_;
  a->mailQueries = makeMailQueries(
      mail,
      [wc](std::function<void()> fn) {
        if (auto c = wc.lock()) c->update(std::move(fn));
      },
      *a->opts.Timings.Clock, QuerySources{[log = a->log] { return log->Lines(); }, a->embeddingRuntime});

  // events is built near the end of New, so no mail change may be reported before then. Stale
  // content is dropped even without a window; the sidebar refresh needs one.
  a->onMailChanged([self] {
    self->events->dropStaleContent();
    if (self->win) self->events->refreshSidebar();
  });

  // From here the order of the statements matters and the compiler does not check it: moving a
  // line above a feature it dereferences still builds, but uses an empty pointer at run time.
  // Where *a is passed as a host interface, a constructor must only keep it, since the feature
  // behind the call may not exist yet.
  a->sources = std::make_unique<MessageSources>(*a);
  a->questions = std::make_unique<Questions>(*a);
  a->attachments = std::make_unique<Attachments>(*a, *a->questions);
  a->features = std::make_unique<ReaderFeatures>(*a, a->reader, *a->questions);
  a->mailOps = std::make_unique<MailOps>(*a, *a->images, tokens);
  a->accountSetup = std::make_unique<AccountSetup>(*a, tokens, *a->mailOps, *a);
  a->ops = std::make_unique<OperationsWindow>(*a, *a->accountSetup, *a->images);
  a->settings = std::make_unique<SettingsWindow>(*a, *a->accountSetup, *a->ops, *a->images, *a->preferences,
                                                 *a->newMail, *a->features, *a);
  // The assistants, then the composers that run them, then the list and
  // its links, which open composers.
  a->assistants = std::make_unique<Assistants>(*a, *a, a->reader, *a->settings, *a->preferences);
  a->composers = std::make_unique<Composers>(
      *a, ComposerParts{*a->accountSetup, *a->attachments, a->assistants->runner, a->assistants->settings}, *a);
  a->mailList = std::make_unique<MailList>(*a, a->reader, *a->images, *a->composers, *a);
  a->links = std::make_unique<Links>(*a, *a->mailList, *a->composers, *a);

  a->mailActions = std::make_unique<MailActions>(*a, a->reader, *a->mailList, *a->composers);
  a->mainDialogs =
      std::make_unique<MainDialogs>(*a, *a->accountSetup, *a->mailOps, *a->composers, *a->mailActions);
  a->searchBar = std::make_unique<SearchBar>(*a, *a->mailList, *a->images);
  a->mailMenus = std::make_unique<MailMenus>(*a, *a->mailActions, *a->attachments, *a->mailList, *a->composers,
                                             *a->links, *a->searchBar, *a);
  a->folderDialogs = std::make_unique<FolderDialogs>(*a, *a->mailMenus);
  a->sidebarSections = std::make_unique<SidebarRows>(*a, *a->mailOps, *a->mailMenus, *a->folderDialogs,
                                                     *a->accountSetup, *a->images, *a->mainDialogs, *a);
  a->days = std::make_unique<DaysPane>(*a, *a->links, *a->mailMenus, *a->images, a->sidebarWidth, a->opts.DaysNow);
  a->gallery = std::make_unique<AttachmentsPane>(*a, *a->mailMenus, *a->attachments, *a->images);
  a->explore = std::make_unique<ExplorePane>(*a, *a->links, a->embeddingRuntime, a->opts.ExploreLiteral,
                                             a->opts.ExploreMeaning);
  // The panel follows the reader: its conversation, and the bodies its open
  // cards have loaded, which decide whether a list can be left from here.
  ReaderSide side;
  side.thread = [self] { return self->reader.thread.Get(); };
  side.messages = [self] { return self->reader.messages.Get(); };
  // Null covers two cases: the message has no entry in the map, or its entry is still empty.
  side.parsed = [self](int64_t id) -> std::shared_ptr<const mime::Parsed> {
    const BodyMap& b = self->reader.bodies.Get();
    auto it = b.find(id);
    return it == b.end() || !it->second ? nullptr : it->second->parsed();
  };
  // parsed can give null, so a message without a loaded body makes this a no-op.
  side.unsubscribe = [self](const store::Message& m, std::shared_ptr<const mime::Parsed> p) {
    if (p) self->features->unsubscribe(*p, m);
  };
  a->context = std::make_unique<ContextPane>(*a,
                                             ContextPaneParts{.links = *a->links,
                                                              .search = *a->searchBar,
                                                              .menus = *a->mailMenus,
                                                              .images = *a->images,
                                                              .prefs = *a->preferences,
                                                              .days = *a->days,
                                                              .gallery = *a->gallery},
                                             std::move(side), kContextWidth);
  a->contacts = std::make_unique<ContactsPane>(*a, *a->images, *a->mailMenus, *a->context, a->opts.ContactsSearch);
  // The cards' bodies, the reader tools and the reader column, which call
  // all of the above.
  a->bodies = std::make_unique<Bodies>(*a, a->reader, *a->features, *a->attachments, *a->preferences,
                                       a->assistants->translator, *a->mailMenus, *a->mailOps, *a->links,
                                       a->opts.BodyWebViews);
  a->tools = std::make_unique<ReaderTools>(
      *a, a->reader, *a->features, *a->sources,
      ReaderToolsParts{*a->mailList, *a->mailActions, *a->mailMenus, *a->mailOps, a->assistants->commands,
                       *a->preferences, *a->composers, a->sidebarWidth, a->listWidth});
  a->column = std::make_unique<ReaderColumn>(
      *a, a->reader,
      ReaderColumnParts{*a->mailList, *a->mailActions, *a->mailMenus, *a->mailOps, *a->images, *a->bodies, *a->tools,
                        a->assistants->summary, *a->context, a->sidebarWidth, a->listWidth});
  // The engine's events reach the list, the reader and the panes.
  a->events = std::make_unique<EngineEvents>(
      *a, *a->newMail,
      EngineEventsParts{.list = *a->mailList,
                        .search = *a->searchBar,
                        .links = *a->links,
                        .reader = *a->column,
                        .contacts = *a->contacts,
                        .gallery = *a->gallery,
                        .days = *a->days,
                        .explore = *a->explore});
  {
    // Publishing waits until events exists, since the sink calls it without a test. The lock also
    // makes everything built so far visible to the engine's threads.
    std::unique_lock l(sink->mu);
    sink->app = self;
  }
  a->menuCommands = std::make_unique<MenuCommands>(
      *a, MenuFeatures{a->reader, *a->mailList, *a->mailActions, *a->mailOps, *a->composers, *a->features, *a->tools,
                       *a->settings, *a->ops, *a->assistants, *a->context});
  a->shortcuts = std::make_unique<Shortcuts>(*a, *a->mailList, a->reader, *a->mailActions, *a->composers);
  // Folding, mailbox rows and the current view are forwarded to mainWindow, so those host calls
  // are valid only after this line.
  a->mainWindow = std::make_unique<MainWindow>(
      *a,
      MainWindowParts{.list = *a->mailList,
                      .sidebarRows = *a->sidebarSections,
                      .reader = *a->column,
                      .context = *a->context,
                      .contacts = *a->contacts,
                      .gallery = *a->gallery,
                      .days = *a->days,
                      .explore = *a->explore,
                      .dialogs = *a->mainDialogs,
                      .folderDialogs = *a->folderDialogs,
                      .menus = *a->mailMenus,
                      .ops = *a->mailOps,
                      .events = *a->events,
                      .accountSetup = *a->accountSetup,
                      .operations = *a->ops,
                      .settings = *a->settings,
                      .composers = *a->composers,
                      .shortcuts = *a->shortcuts,
                      .menu = *a->menuCommands},
      a->sidebarWidth, a->listWidth, a->opts.Platform.Badge);
  return a;
}

// New returns an App only when every feature is built, so these pointers are used mostly untested.
// Close runs first, so the engine and the event sink are stopped before any window goes.
App::~App() {
  if (!closed_) Close();
  // Web views go before their profile and before the Qt application.
  ops->ticker.reset();
  ops->win.reset();
  settings->win.reset();
  if (sources) sources->closeAll();
  composers->closeAll();
  win.reset();
  viewScope_.Dispose();
  // The core is shared and can outlive this object; the flag is set while the members still exist,
  // just before they are destroyed.
  core_->gone = true;
}

base::Status App::Open() {
  settings->openAtLogin.Set(opts.Platform.Login->IsOn());
  launchedAtLogin_ = opts.Platform.LaunchedAtLogin();
  // Both conditions are needed: with startHidden on, a launch by hand still shows the window,
  // because launchedAtLogin_ is false.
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
    // This must run inside the builder, where the current scope is the window's. Work queued
    // through update before this point is posted from here.
    core_->attach(ui::PostTo(ui::CurrentScope()));
    ui::Watch<float>(sidebarWidth.Reader(), [](const float& w) { keepPaneWidth("sidebar", w); });
    ui::Watch<float>(listWidth.Reader(), [](const float& w) { keepPaneWidth("list", w); });
    buildMainView();
    questions->view();
  });
  menuCommands->installMenuBar(*win);
  // A hidden start still builds the full window, so showing it later needs no further setup.
  if (!hidden) win->Show();

  // The cast gives null when there is no GUI application object; then nothing is connected and
  // stopAppSignals_ stays empty, which Close allows for.
  if (auto* qapp = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    // Close calls stop on the assistants as well, so on a normal quit it can run twice.
    QMetaObject::Connection quit = QObject::connect(qapp, &QCoreApplication::aboutToQuit, qapp, [this] {
      assistants->stop();
    });
    // Activating the application brings the main window back only when no top-level window is
    // visible. With the main window closed but a composer still open, the loop returns early and
    // nothing changes.
    QMetaObject::Connection state =
        QObject::connect(qapp, &QGuiApplication::applicationStateChanged, qapp, [this](Qt::ApplicationState s) {
          if (s != Qt::ApplicationActive || !win) return;
          for (QWindow* w : QGuiApplication::topLevelWindows())
            if (w->isVisible()) return;
          win->Show();
        });
    // The connections use qapp as their context, so Qt would keep them after this App is destroyed
    // while their lambdas hold this. Close runs this function to cut them.
    stopAppSignals_ = [quit, state] {
      QObject::disconnect(quit);
      QObject::disconnect(state);
    };
  }

  settings->watchUpdater();
  if (prefs.Peek().notify) {
    go([] { platform::notify::Request([](platform::notify::Status) {}); });
  }
  return Start();
}

// The UI work is queued rather than run here, so it may happen after Start has returned. If the
// engine fails to start, the refreshes are already under way and Close is still needed.
base::Status App::Start() {
  update([this] {
    preferences->loadTrackers();
    events->refreshSidebar();
    composers->announceQuitDrafts();
  });
  go([this] { accountSetup->refreshPictures(); });
  go([this] { accountSetup->refreshIdentities(); });
  return eng->Start();
}

void App::View() {
  // With a window from Open, the core was attached in that window's builder; attaching here is for
  // a host that has its own.
  if (!win) core_->attach(ui::PostTo(ui::CurrentScope()));
  viewHosted = true;
  buildMainView();
  questions->view();
}

// The order carries the guarantees. Whatever could wait long is told to stop first, then the event
// sink is emptied so that no handler runs while the engine stops. The store closes last because
// the engine and the background work use it. closed_ is set before any of this, so a second call,
// or the destructor's, returns at once.
void App::Close() {
  if (closed_) return;
  closed_ = true;
  // A browser sign-in may wait for minutes; it is not waited for.
  accountSetup->stop();
  assistants->stop();
  core_->bgStop();
  core_->bgWG.Stop();
  stopTimers();
  if (stopEvents_) stopEvents_();
  if (stopAppSignals_) stopAppSignals_();
  eng->Stop();
  waitBackground();
  (void)core_->store->Close();
}

// The deadline and the wait use the same clock from the timings, so a replaced clock governs both.
// The Waiting hook runs after the deadline is fixed, so time that passes in it counts: with a wait
// of 3 s, a hook that takes 1 s leaves 2 s. Running out of time is only logged, and Close goes on
// to close the store.
void App::waitBackground() {
  const base::Clock& clock = *core_->timings.Clock;
  base::Clock::time_point deadline = clock.Now() + core_->timings.BackgroundWait;
  if (core_->timings.Waiting) core_->timings.Waiting();
  if (!core_->bgWG.WaitUntil(deadline, clock)) log->Print("quit without waiting for the work in the background");
}

void App::OpenMailto(const std::string& url) { links->openMailto(url); }

void App::Show() { showMainWindow(*this); }

void App::composeReply(ComposeKind kind, std::function<void(const ComposerPtr&)> ready, store::Message message) {
  composers->composeWith(kind, std::move(ready), std::move(message));
}

void App::aiPage() { assistants->settings.page(); }

void App::buildMainView() { mainWindow->build(); }

void App::foldNewAccount(int64_t id) { mainWindow->foldNewAccount(id); }

// Reached from features built before the main window, which is why they call the App instead of
// holding the window.
void App::foldableSection(const std::string& key, const std::string& title, const ui::Builder& addButton,
                          const ui::Builder& rows) {
  mainWindow->sidebarSection(key, title, addButton, rows);
}

void App::mailboxRow(const std::string& key, const ui::Svg& icon, ui::Getter<std::string> label,
                     ui::Getter<int64_t> count, bool strong, const store::View& v) {
  mainWindow->viewRow(key, icon, std::move(label), std::move(count), strong, v);
}

ui::Signal<bool> App::sidebarFold(const std::string& key) { return mainWindow->fold(key); }

bool App::showsMailbox(const store::View& v) const { return mainWindow->isView(v); }

void App::showMailbox(const store::View& v) { mainWindow->showView(v); }

void App::quickFilterButton() { shortcuts->filterButton(); }

void App::tagMenu(ui::Menu& menu, std::vector<int64_t> threads, const std::vector<store::Tag>& carried) {
  tools->threadTagMenu(menu, std::move(threads), carried);
}

void App::daysOf(const std::string& address) { days->openDays(address); }

void App::setPref(const std::string& key, bool on) { preferences->setPref(key, on); }

}  // namespace ostrel::app
