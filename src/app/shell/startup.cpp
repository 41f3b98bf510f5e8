/*
 * Prepares the process, then builds the program around the application object and takes it down
 * again. Program::Start claims the single instance, chooses real or demo options, makes the data
 * folder, creates the application and posts its opening to the event loop. Failures travel back as
 * errors; those about the mail store carry a StoreFile, which startFailureText uses to choose the
 * dialog's wording. The claim has to come before any work on the data folder, and the destructor
 * undoes things in dependency order.
 */
#include "app/shell/startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <system_error>

#include <QCoreApplication>
#include <QMessageBox>
#include <QTimer>

#include <csignal>
#include <cstdlib>

#include "app/shell/app.h"
#include "app/shell/menu_bar.h"
#include "base/dotenv.h"
#include "base/format.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/strings.h"
#include "demo/demo.h"
#include "oauth/provider.h"
#include "platform/end_request.h"
#include "platform/passwords.h"
#include "platform/paths.h"
#include "platform/single_instance.h"
#include "platform/updater.h"
#include "store/store.h"
#include "ui/webview/qt.h"

namespace ostrel::app {

namespace fs = std::filesystem;

base::Status prepareProcess() {
  // The settings' place (the registry's key, the configuration file) is
  // named after these; without an organisation Qt writes "Unknown Organization".
  QCoreApplication::setOrganizationName("Ostrel");
  QCoreApplication::setApplicationName("Ostrel");
#ifndef _WIN32
  // Writing to a connection the other end has closed would otherwise end the process; with the
  // signal ignored, the write fails with an error instead.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  base::LimitAllocatorArenas();
  return ui::PrepareWebViews();
}

base::Status loadDotEnv(std::string_view version, const std::string& dir) {
  if (!version.empty()) return {};
  auto r = base::LoadEnvFile((fs::path(dir) / ".env").string());
  if (!r) return base::Fail(r.error());
  return {};
}

namespace {

// lstat examines the entry itself, so a link is judged by its own owner and not its target's. A
// path that cannot be examined counts as not ours; on Windows the test always passes.
bool ownedByUs(const fs::path& p) {
#ifndef _WIN32
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return false;
  return st.st_uid == ::getuid();
#else
  (void)p;
  return true;
#endif
}

// Removes what is inside dir, entry by entry, never following a link.
void emptyFolder(const fs::path& dir, std::optional<base::Error>& first) {
  std::error_code ec;
  auto note = [&](const fs::path& p, const std::string& why) {
    if (!first) first = base::Errorf("remove %s: %s", p.string(), why);
  };
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path p = it->path();
    // symlink_status does not follow links. A link to a folder is therefore caught by the first
    // branch and unlinked, and the recursion below never enters its target.
    fs::file_status s = fs::symlink_status(p, ec);
    if (ec) {
      note(p, ec.message());
      ec.clear();
      continue;
    }
    if (fs::is_symlink(s)) {
      // remove can return false without an error when the entry is already gone, hence the
      // fallback text.
      if (!fs::remove(p, ec)) note(p, ec ? ec.message() : "not removed");
    } else if (!ownedByUs(p)) {
      note(p, "not ours");
    } else if (fs::is_directory(s)) {
      emptyFolder(p, first);
      // This succeeds only on an empty folder. If something inside had to stay, it fails too, but
      // first already holds the inner failure, which is the one reported.
      if (!fs::remove(p, ec)) note(p, ec ? ec.message() : "not empty");
    } else if (fs::is_regular_file(s)) {
      if (!fs::remove(p, ec)) note(p, ec ? ec.message() : "not removed");
    } else {
      note(p, "not a plain file or folder");
    }
    ec.clear();
  }
  // Errors of single entries were cleared in the loop, so one left here comes from opening or
  // advancing the iterator and is noted against the folder itself.
  if (ec) note(dir, ec.message());
}

}  // namespace

base::Status resetDemoFolder(const std::string& dir) {
  std::error_code ec;
  fs::file_status s = fs::symlink_status(dir, ec);
  if (ec || !fs::exists(s)) return {};
  // Tested before the folder checks, so that a link is removed and what it points to is left
  // alone. Program::Start then creates a real folder at this path.
  if (fs::is_symlink(s)) {
    if (!fs::remove(dir, ec)) return base::Fail(base::Errorf("remove %s: %s", dir, ec.message()));
    return {};
  }
  if (!fs::is_directory(s) || !ownedByUs(dir))
    return base::Fail(base::Errorf("remove %s: not a folder of ours", dir));
  std::optional<base::Error> first;
  emptyFolder(dir, first);
  if (first) return base::Fail(*first);
  return {};
}

base::Result<std::unique_ptr<demo::Server>> startDemo() {
  return demo::Server::Start(demo::DefaultEmail, demo::ConfiguredPassword(), true);
}

base::Result<store::Account> addDemoAccount(App& app, const demo::Server& srv) {
  store::Account acc = srv.Account("Demo", demo::DisplayName);
  acc.IMAP.Security = "none";
  acc.SMTP.Security = "none";
  acc.Color = "#4f46e5";
  // Saving comes first because it yields the ID under which the password is stored.
  auto id = app.Store()->SaveAccount(acc);
  if (!id) return base::Fail(id.error());
  acc.ID = *id;
  (void)app.Passwords()->Set(acc.ID, srv.Password);
  return acc;
}

bool isMailto(std::string_view url) {
  constexpr std::string_view scheme = "mailto:";
  // Keeps the loop inside the text: "mailto" has 6 characters against the scheme's 7 and is
  // refused here, while "MailTo:x" goes on and matches.
  if (url.size() < scheme.size()) return false;
  for (size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  return true;
}

void openURL(App& app, const std::string& url) {
  if (isMailto(url)) app.OpenMailto(url);
}

namespace {

// The data folder could not be made or kept private: a read-only or full
// disk is said as the store would say it.
base::Error folderError(const std::string& dir, const std::error_code& ec, const std::string& file) {
  // The system's text is kept, and a full or unwritable disk also gets the store's own error kind,
  // which startFailureText recognises through base::Is. Other codes carry the file but no kind, so
  // the dialog shows their text as it is.
  base::Error e = base::Errorf("%s: %s", dir, ec.message());
  if (ec == std::errc::no_space_on_device) {
    e = base::Error(e.Text(), {store::ErrStoreFull});
  } else if (ec == std::errc::read_only_file_system || ec == std::errc::permission_denied ||
             ec == std::errc::operation_not_permitted) {
    e = base::Error(e.Text(), {store::ErrReadOnlyStore});
  }
  return e.WithDetail(StoreFile{file});
}

}  // namespace

std::string startFailureText(const base::Error& err) {
  // Two things are needed for a special wording: the attached file and one of the four known
  // kinds. An error with only one of them falls back to its own text.
  const StoreFile* f = base::As<StoreFile>(err);
  if (!f) return err.Text();
  const std::string& p = f->Path;
  if (base::Is(err, store::ErrNewerStore))
    return base::Sprintf(
        "La copia local del correo («%s») es de una versión más nueva de Ostrel. Instala la versión más reciente.", p);
  if (base::Is(err, store::ErrReadOnlyStore))
    return base::Sprintf("No se puede escribir en la copia local del correo («%s»).", p);
  if (base::Is(err, store::ErrStoreFull))
    return base::Sprintf("No queda espacio en el disco para la copia local del correo («%s»).", p);
  if (base::Is(err, store::ErrDamagedStore))
    return base::Sprintf("La copia local del correo («%s») está dañada o no es de Ostrel. No se ha cambiado nada.", p);
  return err.Text();
}

int startFailed(const base::Error& err) {
  const std::string text = startFailureText(err);
  base::Logf("%s", err.Text());
  if (text != err.Text()) base::Logf("%s: %s", kStartFailedTitle, text);
  // A string_view need not end in a null character, so its length is passed along.
  QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kStartFailedTitle.data(), kStartFailedTitle.size()),
                  QString::fromStdString(text), QMessageBox::Ok);
  // Paths and error texts may contain characters such as "<", which Qt could otherwise take for
  // rich text.
  box.setTextFormat(Qt::PlainText);
  // Closing the window answers it too, as Escape does.
  box.setEscapeButton(QMessageBox::Ok);
  box.exec();
  return 1;
}

base::Result<std::unique_ptr<Program>> Program::Start(std::vector<std::string> args,
                                                     std::function<void(Options&)> adjust) {
  std::unique_ptr<Program> p(new Program());
  platform::SingleInstance::Options so;
  so.args = std::move(args);
  // There are three outcomes: an error, a claim, or a null claim. The last returns a successful
  // result holding a null Program, so callers must test the pointer as well as the result.
  // Claiming first also keeps a second start from emptying the demo folder or opening mail.db
  // while the first one runs.
  auto claimed = platform::SingleInstance::Claim(std::move(so));
  if (!claimed) return base::Fail(claimed.error());
  p->instance_ = std::move(*claimed);
  if (!p->instance_) return std::unique_ptr<Program>();

  auto userData = platform::UserData();
  if (!userData) return base::Fail(userData.error());
  std::string dataDir = *userData;

  const char* demoEnv = std::getenv("OSTREL_DEMO");
  // A variable that is set but empty does not turn demo mode on.
  const bool demoMode = demoEnv && *demoEnv;
  Options opts;
  if (!demoMode) {
    if (auto st = platform::updater_plugin::Register("es"); !st) return base::Fail(st.error());
    opts.Updater = std::make_shared<platform::PluginUpdater>();
  } else {
    // Demo mail lives in a subfolder, so emptying it leaves the ordinary mail.db beside it alone.
    // The updater stays unset in this branch.
    dataDir = (fs::path(dataDir) / "demo").string();
    (void)resetDemoFolder(dataDir);
    opts.Passwords = std::make_shared<platform::MemoryPasswords>();
    auto srv = startDemo();
    if (!srv) return base::Fail(srv.error());
    p->demo_ = std::move(*srv);
  }

  // Worked out before the folder exists, so that a failure to create or restrict the folder can
  // already name the file.
  const std::string mailDB = (fs::path(dataDir) / "mail.db").string();
  std::error_code ec;
  fs::create_directories(dataDir, ec);
  if (ec) return base::Fail(folderError(dataDir, ec, mailDB));
  // Private to the user; the user's own rights (a folder made read-only)
  // stay as they are, and the store says so.
  fs::permissions(dataDir, fs::perms::group_all | fs::perms::others_all, fs::perm_options::remove, ec);
  if (ec) return base::Fail(folderError(dataDir, ec, mailDB));

  // A failure here is only logged, and the start goes on.
  if (auto st = oauth::LoadClients((fs::path(platform::Resources()) / "oauth-clients.json").string()); !st)
    base::Logf("oauth clients: %s", st.error().Text());

  opts.DataDir = dataDir;
  // Runs once the options are filled in and before App::New takes them, so whatever it sets wins.
  if (adjust) adjust(opts);
  auto made = App::New(std::move(opts));
  if (!made) return base::Fail(made.error().WithDetail(StoreFile{mailDB}));
  p->app_ = std::move(*made);

  // The account is saved before Open is posted below, so the application opens with it already
  // stored.
  if (p->demo_) {
    if (auto acc = addDemoAccount(*p->app_, *p->demo_); !acc) return base::Fail(acc.error());
  }

  App* a = p->app_.get();
  platform::SingleInstance* instance = p->instance_.get();
  instance->onOpenURL = [a](const std::string& url) { openURL(*a, url); };
  instance->onSecondInstance = [a] { a->Show(); };
  // Ending from outside is the ordinary quit, and is not refused: the event
  // loop ends after it even when a window kept it open.
  p->endWatch_ = platform::EndWatch::Start([a](platform::EndRequest r) {
    a->menuCommands->Quit();
    a->update([] { QCoreApplication::exit(0); });
    if (r == platform::EndRequest::SessionEnds) {
      // Windows ends the process once this returns: the posted quit and the
      // shutdown run here, and the destructor finds the application closed.
      QCoreApplication::sendPostedEvents();
      a->Close();
    }
  });
  // A zero timer fires once the event loop runs, by which time Start has returned and the caller
  // owns the program. Ready is called even when Open fails.
  QTimer::singleShot(0, QCoreApplication::instance(), [a, instance] {
    if (auto st = a->Open(); !st) base::Logf("%s", st.error().Text());
    instance->Ready();
  });
  return p;
}

Program::~Program() {
  // The watch goes first because its callback uses the application. The demo servers close last,
  // so the application can shut down while they still answer. The null tests cover a Start that
  // failed halfway, and the instance claim is released after this body, when the members are
  // destroyed.
  endWatch_.reset();
  if (app_) app_->Close();
  app_.reset();
  if (demo_) demo_->Close();
}

}  // namespace ostrel::app
