// What the account dialog edits besides the account: the guarded change its
// signature and identity editors go through, and the import of a Gmail
// account's send-as addresses as identities.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/accounts/views/identities.h"
#include "app/common/views/widgets.h"
#include "base/context.h"
#include "base/error.h"
#include "oauth/source.h"
#include "store/records.h"
#include "store/records_extra.h"

namespace ostrel::store {
class Store;
}

namespace ostrel::app {

class App;

struct AccountDetailsState {
  // Loads the open form's details again; empty while no details part is shown.
  std::function<void()> reload;
  // The disabled-Gmail-API notice was shown in this run.
  bool gmailAPIWarning = false;
  // The account's usable send-as addresses; the account's token source
  // unless a test puts another. Any thread.
  std::function<base::Result<std::vector<oauth::SendAs>>(const base::Context&, int64_t)> sendAs;
};

// The choices of an identity's signature: 0 "Firma de la cuenta", then one
// per signature by its ID; a name used more than once (the first choice's
// label included) gets " (ID)" until it is unique.
std::vector<render::Option<int64_t>> identitySignatureOptions(const std::vector<store::Signature>& sigs);

// Replaces the account's imported identities with the send-as list's
// non-primary entries and, when the account has no display name, gives it
// the primary entry's. Blocks; any thread.
base::Status applySendAs(store::Store& st, int64_t accountID, const std::vector<oauth::SendAs>& list);

// One account's import on the calling thread (a background one): the
// send-as list (30 s), applySendAs, then on the UI thread the mail views'
// reload and the dialog's details when it is on that account. Failures are
// logged; a disabled Gmail API is also shown once per run.
void importIdentities(App& app, int64_t accountID);
// The import of every Google account, each as counted background work.
void refreshIdentities(App& app);
// Fills the send-as seam and the dialog's import of new Google accounts.
// Once, from the constructor.
void installAccountDetails(App& app);

// Runs op on a background thread unless another change of the open form
// runs (the form's error line is cleared when it starts); on success the
// mail queries are invalidated and, while the same opening owns the
// dialog, done runs and the details load again. A failure shows in the
// form's error line. UI thread.
void changeAccountDetails(App& app, std::function<base::Status()> op, std::function<void()> done);

// The details part of the dialog open on a stored account: the load of its
// signatures and identities (a spinner only for the first one; a failed
// reload shows in the error line and keeps the lists), then both editors.
// Built inside the dialog.
void accountDetailsPart(App& app);
// The props of both editors over the open form. Each call makes the
// editor's own state.
render::SignatureForm signatureEditor(App& app);
render::IdentityForm identityEditor(App& app);
// Stores s through changeAccountDetails; done gets its ID.
void saveSignature(App& app, std::function<void(int64_t)> done, const store::Signature& s);
// Stores id through changeAccountDetails.
void saveIdentity(App& app, std::function<void()> done, const store::Identity& id);
// How an identity reads in the editor's list: "Name <address>", or the
// address alone when the name is empty or the address itself.
std::string identityLabel(const store::Identity& id);

}  // namespace ostrel::app
