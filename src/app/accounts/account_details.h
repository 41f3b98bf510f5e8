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

// The reload of the dialog's details part, and the notice shown once a run.
class AccountDetailsState {
 public:
  // reloaded is told of every reload asked for (tests count them); none: nothing.
  explicit AccountDetailsState(std::function<void()> reloaded = {});

  // The details part is shown: reload runs refresh from now on. Left in
  // place when the part goes: a disposed load ignores a refresh, and the
  // part may outlive the application in a harness.
  void follow(std::function<void()> refresh);
  // Loads the open form's details again; nothing while no details part was shown.
  void reload() const;

  // The disabled-Gmail-API notice was shown in this run.
  bool gmailAPIWarning = false;

 private:
  std::function<void()> refresh_;
  std::function<void()> reloaded_;
};

// The choices of an identity's signature: 0 "Firma de la cuenta", then one
// per signature by its ID; a name used more than once (the first choice's
// label included) gets " (ID)" until it is unique.
std::vector<render::Option<int64_t>> identitySignatureOptions(const std::vector<store::Signature>& sigs);

// Replaces the account's imported identities with the send-as list's
// non-primary entries and, when the account has no display name, gives it
// the primary entry's. Blocks; any thread.
base::Status applySendAs(store::Store& st, int64_t accountID, const std::vector<oauth::SendAs>& list);

// How an identity reads in the editor's list: "Name <address>", or the
// address alone when the name is empty or the address itself.
std::string identityLabel(const store::Identity& id);

}  // namespace ostrel::app
