// What the program does before the application object exists and around it:
// the ".env" file, demo mode's folder, servers and account, and the URLs the
// system hands over.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "store/records.h"

namespace ostrel::demo {
class Server;
}
namespace ostrel::platform {
class Passwords;
}

namespace ostrel::app {

class App;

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

}  // namespace ostrel::app
