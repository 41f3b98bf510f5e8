// What the program does before the application object exists and around it:
// the ".env" file, demo mode's folder, servers and account, and the URLs the
// system hands over.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "store/records.h"

namespace ostrel::demo {
class Server;
}
namespace ostrel::platform {
class EndWatch;
class Passwords;
class SingleInstance;
}

namespace ostrel::app {

class App;
struct Options;

// What the process needs before its QApplication exists: the settings' names
// ("Ostrel" for organisation and application), SIGPIPE ignored
// and the web views prepared (message bodies cannot show without it). Fails
// once the application object exists.
base::Status prepareProcess();

// Reads dir's ".env" into the environment (set variables keep their values)
// only in a development build (an empty version); a release build reads no
// file. A missing file is no error.
base::Status loadDotEnv(std::string_view version, const std::string& dir);

// Empties the demo folder without following links: a "demo" that is itself a
// link is unlinked and nothing is made in its place; inside it a link is
// unlinked (its target stays), and only plain files and folders owned by this
// user are removed. An entry of another kind or owner stays, and the first
// failure is returned after everything else was tried.
base::Status resetDemoFolder(const std::string& dir);

// The demo servers for the demo person, seeded.
base::Result<std::unique_ptr<demo::Server>> startDemo();

// Saves the demo account over srv's endpoints ("Demo", colour "#4f46e5",
// password sign-in) and puts its password into the application's store of
// secrets; returns the account.
base::Result<store::Account> addDemoAccount(App& app, const demo::Server& srv);

// True for a "mailto:" URL in any letter case.
bool isMailto(std::string_view url);
// An URL the system asks the program to open: a "mailto:" one goes to the
// composer exactly as received; any other is ignored.
void openURL(App& app, const std::string& url);

// Attached by Program::Start to an error about the mail store: the file.
struct StoreFile {
  std::string Path;
};

// The title of the dialog a failed start shows.
inline constexpr std::string_view kStartFailedTitle = "Ostrel no se puede abrir";
// What that dialog says: for a mail store that cannot be opened (an error
// carrying StoreFile), what is wrong and what to do, naming the file; for
// any other error its own text.
std::string startFailureText(const base::Error& err);
// Logs err (and the dialog's text when it differs), shows the dialog until
// it is closed and returns 1, the status the process ends with. UI thread,
// once the QApplication exists.
int startFailed(const base::Error& err);

// The program between making its QApplication and running its event loop:
// the single-instance claim, demo mode's folder, secrets and servers (when
// OSTREL_DEMO is set), the data folder, the application, and its Open posted
// to the event loop. Its destructor shuts down the application, then demo
// mode's servers. SIGTERM, SIGINT and SIGHUP (the end of the session on
// Windows) quit it as the menu's quit does.
class Program {
 public:
  // A null program: an earlier start took the arguments (end with 0). An
  // error about the data folder or the mail store carries StoreFile.
  // adjust, for tests, changes the application's options before it is made.
  static base::Result<std::unique_ptr<Program>> Start(std::vector<std::string> args,
                                                      std::function<void(Options&)> adjust = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  App& app() { return *app_; }
  // Demo mode's servers; null outside demo mode.
  demo::Server* demo() { return demo_.get(); }

 private:
  Program() = default;
  std::unique_ptr<platform::SingleInstance> instance_;
  std::unique_ptr<demo::Server> demo_;
  std::unique_ptr<App> app_;
  std::unique_ptr<platform::EndWatch> endWatch_;  // calls into app_
};

}  // namespace ostrel::app
