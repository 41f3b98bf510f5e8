// The account dialog driven as a person would, against the demo IMAP and
// SMTP servers (an ordinary account, not demo mode), a loopback discovery
// site and a Google double with XOAUTH2 servers.
#include <filesystem>

#include "app/account_fixture.h"
#include "oauth/provider.h"
#include "ui/controls/choice.h"

namespace ostrel::app {
namespace {

using testing::Browser;
using testing::CountingPasswords;
using testing::Fixture;
using testing::GoogleServers;
using testing::GoogleWeb;
using testing::mountDialog;

// The pictures are only written, never compared with stored ones; a test fails here only if
// Screenshot itself fails.
const std::string kShots = OSTREL_APP_SHOT_DIR;

// Takes the dialog as it stands once in each theme, then puts the light theme back so the rest of
// the test goes on in it. The name "picker" gives account-picker-light.png and
// account-picker-dark.png, so each call needs its own name or it writes over an earlier pair.
void shot(Fixture& f, const std::string& name) {
  std::filesystem::create_directories(kShots);
  for (bool dark : {false, true}) {
    f.h.SetTheme(dark ? ui::Theme::Dark() : ui::Theme::Light());
    f.h.Flush();
    EXPECT_TRUE(f.h.Screenshot(kShots + "/account-" + name + (dark ? "-dark.png" : "-light.png")));
  }
  f.h.SetTheme(ui::Theme::Light());
  f.h.Flush();
}

// Reads the store rather than the accounts signal, so it shows what was really saved. A failed
// read fails the test but still returns an empty list, so callers assert the size before they
// index.
std::vector<store::Account> accountsOf(App& a) {
  auto all = a.Store()->Accounts();
  EXPECT_TRUE(all);
  return all ? *all : std::vector<store::Account>{};
}

// Zero stands for a failed query, no inbox folder yet and an empty inbox alike, so callers poll
// until it rises above zero.
int64_t inboxTotal(App& a, int64_t id) {
  auto folders = a.Store()->Folders(id);
  if (!folders) return 0;
  for (const auto& x : *folders)
    if (x.Role == store::RoleInbox) return x.Total;
  return 0;
}

// The password form of "Otro servidor" in manual mode, filled for the demo
// servers with security "Ninguna".
void fillManual(Fixture& f, const std::string& email, const std::string& password, int imapPort, int smtpPort) {
  f.h.Click("providers/Otro servidor");
  f.h.Type("email/input", email);
  f.h.Type("password/input", password);
  // The server fields are there to type into only once the form is manual; the flush draws them
  // before they are looked up.
  f.h.Click("manual");
  f.h.Flush();
  f.h.Type("imap/host", "127.0.0.1");
  f.h.Type("imap/port", std::to_string(imapPort));
  // Index 2 is "Ninguna", which is saved as "none".
  ui::PickIndex(*f.h.Find("imap/security"), 2);
  f.h.Type("smtp/host", "127.0.0.1");
  f.h.Type("smtp/port", std::to_string(smtpPort));
  ui::PickIndex(*f.h.Find("smtp/security"), 2);
  f.h.Flush();
}

// Binding port 0 lets the system choose a free port; once the listener is closed nobody answers
// there, so a connection to the returned number is refused.
int closedPort() {
  auto l = net::Listener::Listen("127.0.0.1", 0);
  int port = (*l)->Port();
  (void)(*l)->Close();
  return port;
}

// Runs the dialog over a started App whose secrets go to a counting password store, so a test can
// check both the entry kept and how often one was written.
struct PasswordDialog : ::testing::Test {
  Fixture f;
  // Shared with the App through its options, so the test can still read it after the options have
  // been moved away.
  std::shared_ptr<CountingPasswords> pw = std::make_shared<CountingPasswords>();
  App* a = nullptr;
  void SetUp() override {
    Options o = f.options();
    o.Passwords = pw;
    a = &f.make(std::move(o));
    mountDialog(f);
    ASSERT_TRUE(a->Start());
    f.h.Flush();
  }
  // The default account has ID 0 and opens the form for a new one; passing a saved account opens
  // it for editing.
  void open(const store::Account& acc = {}) {
    a->accountSetup->openAccount(acc);
    f.h.Flush();
  }
  // A refused save leaves the dialog open and makes this false, which is why callers print the
  // form's error with the assertion.
  bool closed() {
    return f.until([&] { return !a->dialogs.accountOpen.Peek(); });
  }
  // Waits for the checks to end first, since an error read while the form is busy could still be
  // missing.
  std::string errorLine() {
    EXPECT_TRUE(f.until([&] { return !a->accountSetup->dialog.form->busy.Peek(); }));
    return a->accountSetup->dialog.form->err.Peek();
  }
};

TEST_F(PasswordDialog, AddsCheckedSavesSyncsAndFolds) {
  open();
  shot(f, "picker");
  EXPECT_EQ(a->accountSetup->dialog.form->acc.Color, "#e8505b");
  fillManual(f, f.srv->Email, f.srv->Password, f.srv->IMAP.Port, f.srv->SMTP.Port);
  shot(f, "manual");
  f.h.Click("save");
  // Busy while the servers are checked, unless the flush after the click
  // already saw the checks through.
  EXPECT_TRUE(a->accountSetup->dialog.form->busy.Peek() || !a->dialogs.accountOpen.Peek());
  ASSERT_TRUE(closed()) << a->accountSetup->dialog.form->err.Peek();

  auto all = accountsOf(*a);
  ASSERT_EQ(all.size(), 1u);
  const store::Account& acc = all[0];
  EXPECT_EQ(acc.Email, f.srv->Email);
  EXPECT_EQ(acc.Username, f.srv->Email);  // an empty user name is the address
  EXPECT_EQ(acc.IMAP.Security, "none");
  EXPECT_EQ(acc.Color, "#e8505b");
  // The password goes to the password store under the ID that the saved row received.
  EXPECT_EQ(pw->Get(acc.ID).value_or(""), f.srv->Password);
  EXPECT_FALSE(a->mainWindow->folds.at("account-" + std::to_string(acc.ID)).Peek());
  // The worker started: the seed mail arrives.
  EXPECT_TRUE(f.until([&] { return inboxTotal(*a, acc.ID) > 0; }));
}

TEST_F(PasswordDialog, RefusalsShowTheirServerAndStoreNothing) {
  struct Case {
    const char* name;
    std::string password;
    int smtpPort;
    const char* prefix;
  };
  // Each row breaks one server only. The first has a working SMTP port but a wrong password, and
  // the IMAP refusal is the one reported; the second has the right password, so IMAP passes and
  // the SMTP connection fails.
  const Case cases[] = {
      {"wrong password", "nope", f.srv->SMTP.Port, "IMAP: "},
      {"nobody on the SMTP port", f.srv->Password, closedPort(), "SMTP: "},
  };
  for (const auto& c : cases) {
    open();
    fillManual(f, f.srv->Email, c.password, f.srv->IMAP.Port, c.smtpPort);
    f.h.Click("save");
    std::string err = errorLine();
    // rfind with position 0 can match only at the start, so a result of 0 means that the message
    // begins with the prefix.
    EXPECT_EQ(err.rfind(c.prefix, 0), 0u) << c.name << ": " << err;
    EXPECT_TRUE(a->dialogs.accountOpen.Peek()) << c.name;
    EXPECT_EQ(f.h.Text("error"), err) << c.name;
    EXPECT_TRUE(accountsOf(*a).empty()) << c.name;
    // The counter is never reset between the cases, so zero here also covers those before.
    EXPECT_EQ(pw->sets.load(), 0) << c.name;
    if (std::string(c.prefix) == "SMTP: ") shot(f, "error");
    // The refused dialog is still open; closing it lets the next case start from a form of its own
    // instead of this one's text.
    a->accountSetup->closeAccount();
    f.h.Flush();
  }
}

TEST_F(PasswordDialog, FormChecksBeforeAnyConnection) {
  struct Case {
    const char* email;
    const char* password;
    bool manualPorts;
    const char* want;
  };
  // Each row has one thing wrong, so the message can come from that check alone: no @ in the
  // address, no password, or an IMAP port that is not a number.
  const Case cases[] = {
      {"sin-arroba", "x", true, "Escribe una dirección de correo."},
      {"ana@example.org", "", true, "Escribe la contraseña."},
      {"ana@example.org", "x", false, "Completa los servidores y sus puertos."},
  };
  for (const auto& c : cases) {
    open();
    f.h.Click("providers/Otro servidor");
    f.h.Type("email/input", c.email);
    f.h.Type("password/input", c.password);
    f.h.Click("manual");
    f.h.Flush();
    f.h.Type("imap/host", "127.0.0.1");
    f.h.Type("smtp/host", "127.0.0.1");
    // A port that is not a number counts as none.
    f.h.Type("imap/port", c.manualPorts ? "143" : "1x3");
    f.h.Type("smtp/port", "25");
    f.h.Click("save");
    // Read straight after the click with no waiting: these refusals come from the form itself, and
    // busy must not have been left on.
    EXPECT_EQ(a->accountSetup->dialog.form->err.Peek(), c.want) << c.email;
    EXPECT_FALSE(a->accountSetup->dialog.form->busy.Peek());
    a->accountSetup->closeAccount();
  }
}

TEST_F(PasswordDialog, EditingWithAnEmptyPasswordKeepsTheStoredOne) {
  store::Account acc = f.srv->Account("Trabajo", "Alex");
  acc.IMAP.Security = "weird";  // shown as "tls"
  // Saved directly to the store, so the account exists before the dialog is involved.
  auto id = a->Store()->SaveAccount(acc);
  ASSERT_TRUE(id);
  // The qualified call skips the override that counts, so this seed leaves sets at 0 and the save
  // below is the only write counted.
  ASSERT_TRUE(pw->MemoryPasswords::Set(*id, f.srv->Password));
  acc.ID = *id;
  // The row was written behind the App's back, so its list of accounts is brought up to date by
  // hand.
  a->accounts.Set({acc});
  open(acc);
  auto& form = *a->accountSetup->dialog.form;
  EXPECT_EQ(form.provider.Peek().Name, "Otro servidor");
  EXPECT_TRUE(form.manual.Peek());
  EXPECT_EQ(form.imapHost.Peek(), "127.0.0.1");
  EXPECT_EQ(form.imapPort.Peek(), std::to_string(f.srv->IMAP.Port));
  // An unknown security value falls back to "tls", while the known "none" of the SMTP side is
  // kept.
  EXPECT_EQ(form.imapSecurity.Peek(), "tls");
  EXPECT_EQ(form.smtpSecurity.Peek(), "none");
  // The demo servers are used without encryption, so the "tls" shown for IMAP has to be changed
  // before the checks can pass. The password field stays empty on purpose.
  ui::PickIndex(*f.h.Find("imap/security"), 2);
  f.h.Flush();
  shot(f, "editing");
  f.h.Click("save");
  ASSERT_TRUE(closed()) << form.err.Peek();
  EXPECT_EQ(pw->sets.load(), 1);  // read, checked and stored again
  EXPECT_EQ(pw->Get(*id).value_or(""), f.srv->Password);
  // Still one row: the save updated the account by its ID and did not add a second.
  EXPECT_EQ(accountsOf(*a).size(), 1u);
  EXPECT_EQ(accountsOf(*a)[0].IMAP.Security, "none");
}

TEST_F(PasswordDialog, AnAddressTypedWithSpacesIsSavedTrimmed) {
  open();
  // With no user name typed the address is also the login, so the spaces must be gone before the
  // servers are asked, not just before the row is stored.
  fillManual(f, "  " + f.srv->Email + " ", f.srv->Password, f.srv->IMAP.Port, f.srv->SMTP.Port);
  f.h.Click("save");
  EXPECT_EQ(a->accountSetup->dialog.form->email.Peek(), f.srv->Email);  // the field shows it at once
  ASSERT_TRUE(closed()) << a->accountSetup->dialog.form->err.Peek();
  ASSERT_EQ(accountsOf(*a).size(), 1u);
  EXPECT_EQ(accountsOf(*a)[0].Email, f.srv->Email);
}

TEST_F(PasswordDialog, AnAccountSavedAfterTheDialogClosedStillShows) {
  open();
  fillManual(f, f.srv->Email, f.srv->Password, f.srv->IMAP.Port, f.srv->SMTP.Port);
  // Counted before the click: the save may end before the dialog closes.
  int before = f.contentInvalidations();
  f.h.Click("save");
  // Closed right after the click, without waiting for the checks: closing does not call off a
  // password save that is under way.
  a->accountSetup->closeAccount();
  ASSERT_TRUE(f.until([&] { return accountsOf(*a).size() == 1; }));
  // The row alone is not enough; the content must also be invalidated again, or the new account
  // would stay out of sight until something else redrew it.
  EXPECT_TRUE(f.until([&] { return f.contentInvalidations() > before; }));
  EXPECT_FALSE(a->dialogs.accountOpen.Peek());
}

TEST_F(PasswordDialog, PresetsAndNotes) {
  // The four preset addresses select their providers' presets.
  struct Case {
    size_t choice;
    const char* imapHost;
  };
  // The first number is an index into providerChoices(), so reordering that list breaks these
  // rows. The last one points at this machine because its bridge runs locally.
  const Case cases[] = {{2, "imap.mail.me.com"}, {3, "imap.fastmail.com"}, {4, "imap.mail.yahoo.com"}, {5, "127.0.0.1"}};
  for (const auto& c : cases) {
    open();
    const auto& choice = providerChoices()[c.choice];
    f.h.Click("providers/" + choice.Name);
    auto& form = *a->accountSetup->dialog.form;
    EXPECT_EQ(form.imapHost.Peek(), c.imapHost) << choice.Name;
    EXPECT_FALSE(form.note.Peek().empty()) << choice.Name;
    EXPECT_TRUE(form.provider.Peek().Brand.has_value()) << choice.Name;
    a->accountSetup->closeAccount();
  }
  EXPECT_EQ(providerChoices()[5].Hint, "Con Proton Mail Bridge en marcha en este equipo.");

  // "Otro servidor" leaves the servers as they were; a known address shows its note.
  open();
  f.h.Click("providers/Otro servidor");
  auto& form = *a->accountSetup->dialog.form;
  // The form is new for this opening, so an empty host shows that nothing from the preset chosen
  // before has carried over.
  EXPECT_EQ(form.imapHost.Peek(), "");
  f.h.Type("email/input", "ana@icloud.com\n");
  f.h.Flush();
  EXPECT_NE(form.note.Peek().find("iCloud"), std::string::npos);
  EXPECT_TRUE(f.h.Exists("note"));
  shot(f, "password");
  // Emptied first so that the next address stands alone in the field.
  form.email.Set("");
  f.h.Flush();
  f.h.Type("email/input", "ana@example.org\n");
  f.h.Flush();
  // An address at an unknown domain must also clear the note left by the one before.
  EXPECT_EQ(form.note.Peek(), "");
}

// A new account whose secret could not be stored is not left half made: the
// row goes again, and the user is told why.
TEST_F(PasswordDialog, ASecretThatCannotBeStoredLeavesNoAccountAndSaysWhy) {
  // Calls checkAndSave directly, with a callback in place of the dialog's own way of storing the
  // secret, so that only the last step fails.
  store::Account acc = f.srv->Account("", "");
  engine::Credentials c;
  c.Password = f.srv->Password;
  oauth::Grant big;
  big.Provider = "google";
  big.Client.ID = "gid";
  big.Token.AccessToken = "a";
  // At 3000 characters the refresh token alone is over the 2560 that the error has to mention, so
  // saveGrant refuses the entry.
  big.Token.RefreshToken = std::string(3000, 'r');
  // The demo password gets the server checks through; the row is then saved, and its new ID is
  // what the callback receives. The failure therefore comes when there is already a row to remove.
  auto st = checkAndSave(a->accountSetup->saveEnv(), acc, c, [&](int64_t id) { return a->accountSetup->tokens->saveGrant(id, big); });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text().rfind("guardar en el llavero: ", 0), 0u) << st.error().Text();
  EXPECT_NE(st.error().Text().find("2560"), std::string::npos);
  // Back to 0, so the caller's account counts as new again and does not point at the removed row.
  EXPECT_EQ(acc.ID, 0);
  auto left = a->Store()->Accounts();
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->empty());
}

TEST(AccountColours, FollowTheNumberOfAccounts) {
  Fixture f;
  App& a = f.make();
  struct Case {
    size_t existing;
    const char* want;
  };
  // The colours repeat after eight: 8 accounts give the same one as 0, since 8 % 8 = 0, and 9 give
  // the second, since 9 % 8 = 1.
  for (auto c : {Case{0, "#e8505b"}, Case{4, "#2f80ed"}, Case{8, "#e8505b"}, Case{9, "#f2994a"}}) {
    // Blank accounts will do, because only their number decides the colour.
    a.accounts.Set(std::vector<store::Account>(c.existing));
    a.accountSetup->openAccount({});
    EXPECT_EQ(a.accountSetup->dialog.form->acc.Color, c.want) << c.existing;
    EXPECT_EQ(a.accountSetup->dialog.form->imapSecurity.Peek(), "tls");
    a.accountSetup->closeAccount();
  }
}

// A discovery site that knows nothing about any domain.
struct EmptySites {
  // The certificate names the same three hosts that install() redirects; a host missing here would
  // fail the TLS name check before any request was counted.
  ostrel::testing::TestCerts certs = ostrel::testing::MakeTestCerts(
      "DNS:autoconfig.sinconfig.example,DNS:sinconfig.example,DNS:autoconfig.thunderbird.net");
  std::unique_ptr<net::HTTPServer> server;
  // Atomic because the server's handler adds to it while the test reads it.
  std::atomic<int> asked{0};
  EmptySites() {
    net::HTTPServerOptions so;
    so.certPEM = certs.CertPEM;
    so.keyPEM = certs.KeyPEM;
    auto s = net::HTTPServer::Start(
        [this](const net::HTTPServerRequest&) {
          asked++;
          return net::HTTPServerResponse{404, "text/plain", "", {}};
        },
        so);
    EXPECT_TRUE(s);
    server = std::move(*s);
  }
  ~EmptySites() { server->Close(); }
  // Must run before the options are handed to the App. It makes discovery trust the test CA and
  // sends port 443 of the three hosts to the loopback server.
  void install(Options& o) {
    o.Discover.testCAPEM = certs.CAPEM;
    for (const char* h : {"autoconfig.sinconfig.example", "sinconfig.example", "autoconfig.thunderbird.net"})
      o.Discover.testHosts.push_back({h, 443, static_cast<uint16_t>(server->Port())});
  }
};

TEST(AccountDiscovery, NothingFoundTurnsTheFormManualAsTyped) {
  Fixture f;
  EmptySites sites;
  Options o = f.options();
  sites.install(o);
  App& a = f.make(std::move(o));
  mountDialog(f);
  a.accountSetup->openAccount({});
  f.h.Flush();
  f.h.Click("providers/Otro servidor");
  f.h.Type("email/input", "ana@sinconfig.example");
  f.h.Type("password/input", "secreta");
  f.h.Click("save");
  ASSERT_TRUE(f.until([&] { return !a.accountSetup->dialog.form->busy.Peek(); }));
  auto& form = *a.accountSetup->dialog.form;
  EXPECT_EQ(form.err.Peek(), "no se encontró la configuración de sinconfig.example; introdúcela a mano");
  // Shows that the lookup really reached the site, so the error is an answer of nothing found and
  // not a refusal before any request.
  EXPECT_GT(sites.asked.load(), 0);
  EXPECT_TRUE(form.manual.Peek());
  // A failed lookup fills in no guess: host and user name stay empty, and the address stays as
  // typed.
  EXPECT_EQ(form.imapHost.Peek(), "");
  EXPECT_EQ(form.imapSecurity.Peek(), "tls");
  EXPECT_EQ(form.username.Peek(), "");
  EXPECT_EQ(form.email.Peek(), "ana@sinconfig.example");
  EXPECT_TRUE(f.h.Exists("imap/host"));  // the servers are shown now
  EXPECT_TRUE(accountsOf(a).empty());
}

// ---- OAuth

struct GoogleDialog : ::testing::Test {
  Fixture f;
  GoogleServers servers;
  // Declared after servers because it takes the address of their tokens, and members are built in
  // the order of declaration.
  GoogleWeb web{&servers.tokens};
  Browser browser;
  std::shared_ptr<CountingPasswords> pw = std::make_shared<CountingPasswords>();
  App* a = nullptr;
  // The send-as lists asked for, by account; the double answers with one
  // alias. Shared, since an import may still run while the test ends.
  struct Asked {
    // Guards ids, which the import fills while the test may be reading it.
    std::mutex mu;
    std::vector<int64_t> ids;
  };
  std::shared_ptr<Asked> sendAs = std::make_shared<Asked>();

  void SetUp() override {
    // The built-in clients are set for the whole process, not for this App, so TearDown has to
    // clear them again for later tests.
    oauth::SetClients({{"google", {"builtin-id", "builtin-secret", ""}}});
    Options o = f.options();
    o.Passwords = pw;
    // Sign-in pages go to the browser double, so no real browser opens.
    o.Platform.OpenURL = browser.opener();
    servers.install(o);
    // The import after a sign-in would otherwise outlive the web double.
    o.SendAs = [asked = sendAs](const base::Context&, int64_t id) -> base::Result<std::vector<oauth::SendAs>> {
      std::lock_guard l(asked->mu);
      asked->ids.push_back(id);
      oauth::SendAs alias;
      alias.SendAsEmail = "alias@example.org";
      alias.DisplayName = "Ana Alias";
      return std::vector<oauth::SendAs>{alias};
    };
    a = &f.make(std::move(o));
    mountDialog(f);
    ASSERT_TRUE(a->Start());
    f.h.Flush();
  }
  void TearDown() override { oauth::SetClients({}); }

  void openGoogle(const store::Account& acc = {}) {
    a->accountSetup->openAccount(acc);
    f.h.Flush();
    // A new account has to choose its provider; a saved one opens with its own already selected.
    if (acc.ID == 0) f.h.Click("providers/Google");
    // The stored-client query answers.
    ASSERT_TRUE(f.until([&] { return !a->mailQueries.oauthClient->Request("google").Loading; }));
    f.h.Flush();
  }
  // Waits only for the work to end, not for the dialog to close: signing in again on a saved
  // account leaves it open until the save.
  bool done() {
    return f.until([&] { return !a->accountSetup->dialog.form->busy.Peek(); });
  }
  // For a new account the sign-in also saves and closes the dialog, so there is no click on save.
  // The checks are EXPECTs because gtest's ASSERTs cannot be used in a function that returns a
  // value.
  store::Account signedUp() {
    openGoogle();
    f.h.Click("signin/button");
    EXPECT_TRUE(f.until([&] { return !a->dialogs.accountOpen.Peek(); })) << a->accountSetup->dialog.form->err.Peek();
    auto all = accountsOf(*a);
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? store::Account{} : all[0];
  }
};

TEST_F(GoogleDialog, NewAccountWithTheBuiltInClient) {
  openGoogle();
  EXPECT_EQ(a->accountSetup->dialog.form->clientID.Peek(), "builtin-id");
  EXPECT_FALSE(a->accountSetup->dialog.form->advanced.Peek());
  shot(f, "google");
  f.h.Click("signin/button");
  ASSERT_TRUE(f.until([&] { return !a->dialogs.accountOpen.Peek(); })) << a->accountSetup->dialog.form->err.Peek();
  EXPECT_EQ(browser.client, "builtin-id");

  auto all = accountsOf(*a);
  ASSERT_EQ(all.size(), 1u);
  const store::Account& acc = all[0];
  EXPECT_EQ(acc.Email, "ana@gmail.com");
  EXPECT_EQ(acc.Auth, "google");
  EXPECT_EQ(acc.DisplayName, "Ana");
  EXPECT_EQ(acc.IMAP.Host, "imap.gmail.com");
  // The second argument is what Setting returns when nothing is stored. Getting "" and not "x"
  // means that an empty value was written for the built-in client.
  EXPECT_EQ(a->Store()->Setting("oauth.google", "x"), "");
  // The entry holds the grant without its access token.
  std::string secret = pw->Get(acc.ID).value_or("");
  EXPECT_NE(secret.find("rt-1"), std::string::npos);
  EXPECT_EQ(secret.find("issued-1"), std::string::npos);
  // Synced with the token just issued: no refresh.
  EXPECT_TRUE(f.until([&] { return inboxTotal(*a, acc.ID) > 0; }));
  EXPECT_EQ(web.refreshes(), 0);
  EXPECT_GE(servers.tokens.smtpLogins.load(), 1);
  EXPECT_FALSE(a->mainWindow->folds.at("account-" + std::to_string(acc.ID)).Peek());
  // The new account's send-as addresses become its identities.
  EXPECT_TRUE(f.until([&] {
    auto ids = a->Store()->Identities(acc.ID);
    return ids && ids->size() == 1 && ids->at(0).Email == "alias@example.org";
  }));
  std::lock_guard l(sendAs->mu);
  // One entry means that the import asked once, and for this account only.
  EXPECT_EQ(sendAs->ids, std::vector<int64_t>{acc.ID});
}

TEST_F(GoogleDialog, NewAccountWithATypedClient) {
  openGoogle();
  a->accountSetup->dialog.form->advanced.Set(true);  // the client fields unfolded
  f.h.Flush();
  a->accountSetup->dialog.form->clientID.Set("");
  // The spaces around the ID must be gone both from what the browser is sent and from what is
  // stored.
  f.h.Type("client-id/input", " mine-id ");
  a->accountSetup->dialog.form->clientSecret.Set("");
  f.h.Type("client-secret/input", "mine-secret");
  f.h.Click("signin/button");
  ASSERT_TRUE(f.until([&] { return !a->dialogs.accountOpen.Peek(); })) << a->accountSetup->dialog.form->err.Peek();
  EXPECT_EQ(browser.client, "mine-id");
  EXPECT_EQ(a->Store()->Setting("oauth.google", ""), R"({"id":"mine-id","secret":"mine-secret"})");
  // The next opening shows the stored client.
  openGoogle();
  EXPECT_EQ(a->accountSetup->dialog.form->clientID.Peek(), "mine-id");
}

TEST_F(GoogleDialog, TheStoredClientFillsTheFieldsUnlessTheUserTypedFirst) {
  struct Case {
    const char* stored;
    bool typeFirst;
    const char* want;
  };
  // Stored text that cannot be parsed, or that has no id, leaves the built-in client in the field.
  const Case cases[] = {
      {R"({"id":"stored-id"})", false, "stored-id"},
      {R"({"id":"stored-id"})", true, "typed-id"},
      {"{not json", false, "builtin-id"},  // counts as none stored
      {R"({"secret":"s"})", false, "builtin-id"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(a->Store()->SetSetting("oauth.google", c.stored));
    // The setting was written past the query, which could otherwise go on answering with the
    // previous case's value.
    a->mailQueries.oauthClient->Invalidate("google");
    a->accountSetup->openAccount({});
    f.h.Flush();
    f.h.Click("providers/Google");
    // Changed before the wait below, so an answer that comes in later must not replace what the
    // user typed.
    if (c.typeFirst) a->accountSetup->dialog.form->clientID.Set("typed-id");
    ASSERT_TRUE(f.until([&] { return !a->mailQueries.oauthClient->Request("google").Loading; }));
    f.h.Flush();
    EXPECT_EQ(a->accountSetup->dialog.form->clientID.Peek(), c.want) << c.stored;
    a->accountSetup->closeAccount();
  }
}

TEST_F(GoogleDialog, SigningInAgainAsAnotherAddressStoresNothing) {
  store::Account acc = signedUp();
  std::string before = pw->Get(acc.ID).value_or("");
  int sets = pw->sets.load();
  // From here on the web double signs in as somebody other than the saved account.
  web.email = "otra@gmail.com";
  a->accounts.Set({acc});
  openGoogle(acc);
  EXPECT_EQ(a->accountSetup->dialog.form->provider.Peek().Name, "Google");
  shot(f, "google-editing");
  f.h.Click("signin/button");
  ASSERT_TRUE(done());
  EXPECT_EQ(a->accountSetup->dialog.form->err.Peek(), "has iniciado sesión como otra@gmail.com, no como ana@gmail.com");
  // The refused grant is not kept in the form either, so a later save has nothing wrong to store.
  EXPECT_EQ(a->accountSetup->dialog.form->signedIn.Peek(), nullptr);
  EXPECT_EQ(pw->Get(acc.ID).value_or(""), before);
  EXPECT_EQ(pw->sets.load(), sets);
}

TEST_F(GoogleDialog, TheSameAddressInOtherLettersReplacesTheGrant) {
  store::Account acc = signedUp();
  // Lets the first worker finish its sync, so its logins are not mistaken below for those of the
  // restarted one.
  ASSERT_TRUE(f.until([&] { return inboxTotal(*a, acc.ID) > 0; }));
  // Differs from the saved address in capitals only, which must count as the same account.
  web.email = "Ana@Gmail.com";
  a->accounts.Set({acc});
  openGoogle(acc);
  f.h.Click("signin/button");
  ASSERT_TRUE(done());
  EXPECT_EQ(a->accountSetup->dialog.form->err.Peek(), "");
  EXPECT_EQ(a->accountSetup->dialog.form->grantFrom.Peek(), "Ana@Gmail.com");
  EXPECT_TRUE(f.h.Exists("signin/done"));
  // Nothing is stored before the save.
  EXPECT_NE(pw->Get(acc.ID).value_or("").find("rt-1"), std::string::npos);
  // Taken before the save, so that any rise comes from what the save sets off.
  int logins = servers.tokens.imapLogins.load();
  f.h.Click("save");
  ASSERT_TRUE(f.until([&] { return !a->dialogs.accountOpen.Peek(); })) << a->accountSetup->dialog.form->err.Peek();
  EXPECT_NE(pw->Get(acc.ID).value_or("").find("rt-2"), std::string::npos);
  // The restarted worker signs in again with the new token.
  EXPECT_TRUE(f.until([&] { return servers.tokens.imapLogins.load() > logins; }));
  EXPECT_EQ(web.refreshes(), 0);
}

TEST_F(GoogleDialog, AfterARestartTheFirstConnectionRefreshesOnce) {
  store::Account acc = signedUp();
  ASSERT_TRUE(f.until([&] { return inboxTotal(*a, acc.ID) > 0; }));
  EXPECT_EQ(web.refreshes(), 0);
  // Mounts an empty view so that nothing on screen still refers to the App when it is closed and
  // destroyed.
  f.h.Mount([] {});
  f.app->Close();
  f.app.reset();

  Options o = f.options();
  // The same password store as before, so the new App finds the grant. It holds rt-1 but no access
  // token, which is why one refresh is needed.
  o.Passwords = pw;
  o.Platform.OpenURL = browser.opener();
  servers.install(o);
  int logins = servers.tokens.imapLogins.load();
  a = &f.make(std::move(o));
  mountDialog(f);
  ASSERT_TRUE(a->Start());
  // Waits for at least two further logins, so that the single refresh counted below has served
  // more than one connection.
  ASSERT_TRUE(f.until([&] { return web.refreshes() > 0 && servers.tokens.imapLogins.load() > logins + 1; }));
  // Waits for the worker to come to rest before counting, so that a late second refresh would
  // still be seen.
  ASSERT_TRUE(f.until([&] {
    auto s = a->Engine()->Status();
    return s.count(acc.ID) && s.at(acc.ID).State == engine::StateIdle;
  }));
  EXPECT_EQ(web.refreshes(), 1);
  std::string entry = pw->Get(acc.ID).value_or("");
  // A refreshed access token is kept out of the entry just as the first one was.
  EXPECT_EQ(entry.find("refreshed-1"), std::string::npos);
  EXPECT_NE(entry.find("rt-1"), std::string::npos);
}

TEST_F(GoogleDialog, ClosingDuringSignInCancelsIt) {
  // The browser double opens the page but does not complete the sign-in, so the dialog stays busy
  // until it is cancelled.
  browser.stay = true;
  openGoogle();
  f.h.Click("signin/button");
  ASSERT_TRUE(f.until([&] { return browser.opened.load() == 1; }));
  f.h.Flush();
  EXPECT_TRUE(f.h.Exists("signin/progress"));
  EXPECT_EQ(f.h.Text("signin/progress/text"), "Completa el inicio de sesión en el navegador…");
  shot(f, "busy");
  f.h.Click("cancel");
  EXPECT_FALSE(a->dialogs.accountOpen.Peek());
  // The redirect listener goes once the sign-in has ended.
  std::string redirect;
  {
    // The double's opener writes the redirect, possibly on another thread, so it is copied under
    // the lock.
    std::lock_guard l(browser.mu);
    redirect = browser.redirect;
  }
  auto u = base::ParseURL(redirect);
  ASSERT_TRUE(u);
  int port = std::stoi(u->Port());
  // A failed dial is what is waited for: it shows that the port from the redirect address is no
  // longer listening.
  EXPECT_TRUE(f.until([&] { return !net::Dial(base::Context(), "127.0.0.1", port); }));
  f.h.Flush();
  EXPECT_TRUE(accountsOf(*a).empty());
  EXPECT_EQ(pw->sets.load(), 0);
  // Getting the fallback back means that nothing was written at all, whereas a completed sign-in
  // with the built-in client stores an empty value.
  EXPECT_EQ(a->Store()->Setting("oauth.google", "unset"), "unset");
}

}  // namespace
}  // namespace ostrel::app
