// Setting up accounts: the account dialog (opened on a new or a stored
// account) and its removal confirmation, the browser sign-in, the checks and
// saving, a stored account's signatures and identities, the import of a
// Gmail account's send-as addresses, and the accounts' pictures. Owns the
// credentials the engine signs in with. UI thread unless said.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/accounts/account_details.h"
#include "app/accounts/account_form.h"
#include "store/records.h"

namespace ostrel::app {

class MailOps;
class Services;
class Tokens;

// What account setup asks of the main window, which is built after it.
class SidebarFolding {
 public:
  // The sidebar section of an account just added starts folded.
  virtual void foldNewAccount(int64_t accountID) = 0;

 protected:
  ~SidebarFolding() = default;
};

class AccountSetup {
 public:
  // Sets the tokens' picture callback. The mail operations remove an
  // account with its mail once the removal is confirmed.
  AccountSetup(Services& s, std::shared_ptr<Tokens> tokens, MailOps& ops, SidebarFolding& sidebar);
  AccountSetup(const AccountSetup&) = delete;
  AccountSetup& operator=(const AccountSetup&) = delete;

  // ---- The dialog (account_form.cpp) ----

  // Opens the dialog on a copy of a: a new account (ID 0) gets "tls" for both
  // servers and the next colour; a stored one opens on its provider's form,
  // a password account on "Otro servidor" with its servers shown.
  void openAccount(const store::Account& a);
  // Cancels a running sign-in, closes the dialog and raises the generation.
  void closeAccount();
  // Applies a choice to the current form: the provider's built-in client (then
  // the stored one, unless the user typed another meanwhile), or the preset's
  // servers and note.
  void pick(const ProviderChoice& c);
  // The props of the account form view over the current form.
  render::AccountFormView accountFormView();
  // The dialog's content, built inside the modal while it is open.
  void accountDialog();

  // ---- In the dialog layer (account_form.cpp) ----

  // The account dialog and the removal confirmation, in the current window.
  void accountModals();
  // The settings window's share: accountModals while inSettings.
  void settingsModals();
  // Asks to confirm removing the account, in the settings window when
  // fromSettings, else in the main window.
  void askRemove(bool fromSettings, store::Account a);

  // ---- Sign-in, checks and saving (account_save.cpp) ----

  SaveEnv saveEnv() const;
  // The three buttons of the form.
  void signIn();
  void saveOAuthAccount();
  void savePasswordAccount();
  // A browser sign-in may wait for minutes: at shutdown it is cancelled,
  // not waited for.
  void stop();

  // ---- Signatures and identities (account_details.cpp) ----

  // One account's import on the calling thread (a background one): the
  // send-as list (30 s), applySendAs, then on the UI thread the mail views'
  // reload and the dialog's details when it is on that account. Failures are
  // logged; a disabled Gmail API is also shown once per run.
  void importIdentities(int64_t accountID);
  // The import of every Google account, each as counted background work.
  void refreshIdentities();
  // Runs op on a background thread unless another change of the open form
  // runs (the form's error line is cleared when it starts); on success the
  // mail queries are invalidated and, while the same opening owns the
  // dialog, done runs and the details load again. A failure shows in the
  // form's error line. UI thread.
  void changeAccountDetails(std::function<base::Status()> op, std::function<void()> done);
  // The details part of the dialog open on a stored account: the load of its
  // signatures and identities (a spinner only for the first one; a failed
  // reload shows in the error line and keeps the lists), then both editors.
  // Built inside the dialog.
  void accountDetailsPart();
  // The props of both editors over the open form. Each call makes the
  // editor's own state.
  render::SignatureForm signatureEditor();
  render::IdentityForm identityEditor();
  // Stores s through changeAccountDetails; done gets its ID.
  void saveSignature(std::function<void(int64_t)> done, const store::Signature& s);
  // Stores id through changeAccountDetails.
  void saveIdentity(std::function<void()> done, const store::Identity& id);

  // ---- Pictures (credentials.cpp) ----

  // Asks every OAuth account's provider for its picture, each on a counted
  // background task bounded by 30 s; failures are logged. Any thread.
  void refreshPictures();
  // Stores a changed picture and shows it in the account list; an equal one
  // writes and updates nothing. Any thread.
  void setPicture(int64_t account, const std::string& picture);

  // Shared with the engine, which signs in with it.
  std::shared_ptr<Tokens> tokens;
  AccountDialog dialog;
  AccountDetailsState details;

 private:
  // The current form when it is still the opening gen belongs to.
  std::shared_ptr<AccountForm> current(uint64_t gen) const;
  // The form an outcome may touch, no longer busy; none when another opening
  // owns the dialog, and then a saved account still makes the views reload.
  std::shared_ptr<AccountForm> landed(uint64_t gen, bool saved);
  // A new Google account's send-as addresses, counted so that shutdown waits
  // for it rather than leaving it the application.
  void importNewIdentities(const store::Account& acc);
  // The account's usable send-as addresses: the options' source when a
  // test gives one, else the account's token source. Any thread.
  base::Result<std::vector<oauth::SendAs>> sendAs(const base::Context& ctx, int64_t account);

  Services& s_;
  MailOps& ops_;
  SidebarFolding& sidebar_;
};

}  // namespace ostrel::app
