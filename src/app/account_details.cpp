/*
 * Turns a Gmail account's send-as list into stored identities and runs the account dialog's
 * changes to its details in the background. An import fetches the list under a time limit, writes
 * it through applySendAs, then hands the follow-up to core->update: message queries are
 * invalidated and the dialog reloads if its form is on that account. changeAccountDetails takes
 * the same path for an edit, with the form's busy flag and generation as guards. importIdentities
 * does nothing until accountDetails.sendAs is set, which installAccountDetails does.
 */
#include "app/account_details.h"

#include <map>
#include <chrono>
#include <memory>
#include <string_view>

#include "app/account_form.h"
#include "app/app.h"
#include "app/credentials.h"
#include "store/store.h"

namespace ostrel::app {

// Names are counted first, with the account's own label as one use, so a signature with ID 7 that
// is also called "Firma de la cuenta" becomes "Firma de la cuenta (7)". Two called "Trabajo" with
// IDs 3 and 5 both get their ID, not just the second.
std::vector<render::Option<int64_t>> identitySignatureOptions(const std::vector<store::Signature>& sigs) {
  const std::string own = "Firma de la cuenta";
  std::map<std::string, int> used{{own, 1}};
  for (const store::Signature& s : sigs) used[s.Name]++;
  std::vector<render::Option<int64_t>> out{{0, own}};
  for (const store::Signature& s : sigs) {
    std::string label = s.Name;
    if (used[s.Name] > 1) {
      // Appending again covers a signature literally named "Trabajo (3)".
      do {
        label += " (" + std::to_string(s.ID) + ")";
      } while (used.count(label) > 0);
      used[label]++;
    }
    out.push_back({s.ID, label});
  }
  return out;
}

base::Status applySendAs(store::Store& st, int64_t accountID, const std::vector<oauth::SendAs>& list) {
  std::vector<store::Identity> ids;
  std::string primaryName;
  for (const oauth::SendAs& s : list) {
    if (s.IsPrimary) {
      // The primary entry only lends its display name; it is not stored as an identity.
      primaryName = s.DisplayName;
      continue;
    }
    store::Identity id;
    id.AccountID = accountID;
    id.Email = s.SendAsEmail;
    id.Name = s.DisplayName;
    id.ReplyTo = s.ReplyToAddress;
    ids.push_back(std::move(id));
  }
  if (auto r = st.SyncGmailIdentities(accountID, ids); !r) return r;
  if (!primaryName.empty()) return st.SetAccountDisplayNameIfEmpty(accountID, primaryName);
  return {};
}

namespace {

constexpr auto kSendAsLimit = std::chrono::seconds(30);
constexpr std::string_view kAPIDisabled = "activa la Gmail API en el proyecto de Google Cloud de Ostrel";

}  // namespace

void importIdentities(App& app, int64_t accountID) {
  std::shared_ptr<Core> core = app.core();
  if (core->cancelled() || !app.accountDetails.sendAs) return;
  base::Status st = [&]() -> base::Status {
    auto [ctx, stop] = base::WithTimeout(core->bgCtx, kSendAsLimit);
    auto list = app.accountDetails.sendAs(ctx, accountID);
    stop();
    if (!list) return base::Fail(list.error());
    // This error only ends the lambda: the cancelled check after it returns before anything is
    // logged.
    if (core->cancelled()) return base::Fail(base::Error("cancelled"));
    return applySendAs(*core->store, accountID, *list);
  }();
  if (core->cancelled()) return;
  App* a = &app;
  if (!st) {
    app.Log().Printf("Gmail identities of account %d: %s", accountID, st.error().Text());
    // The provider gives this refusal no identity of its own, only its text.
    if (st.error().Text() == kAPIDisabled) {
      // The flag is tested and set inside the update, so several accounts failing at once still
      // give one notice.
      core->update([a, text = st.error().Text()] {
        if (a->accountDetails.gmailAPIWarning) return;
        a->accountDetails.gmailAPIWarning = true;
        if (a->seams.showToast) a->seams.showToast(text);
      });
    }
    return;
  }
  core->update([a] { a->invalidateMessageQueries(); });
  core->update([a, accountID] {
    if (a->accountDlg.form->acc.ID == accountID && a->accountDetails.reload) a->accountDetails.reload();
  });
}

void refreshIdentities(App& app) {
  std::shared_ptr<Core> core = app.core();
  if (core->cancelled()) return;
  auto accs = core->store->Accounts();
  if (!accs) return;
  App* a = &app;
  for (const store::Account& acc : *accs) {
    if (acc.Auth != "google") continue;
    int64_t id = acc.ID;
    app.go([a, id] { importIdentities(*a, id); });
  }
}

void installAccountDetails(App& app) {
  std::shared_ptr<Tokens> tokens = app.tokens;
  app.accountDetails.sendAs = [tokens](const base::Context& ctx,
                                       int64_t account) -> base::Result<std::vector<oauth::SendAs>> {
    auto src = tokens->tokenSource(account);
    if (!src) return base::Fail(src.error());
    return (*src)->SendAs(ctx);
  };
  // Counted, so that shutdown waits for it rather than leaving it the application.
  app.accountDlg.importIdentities = [](App& ap, const store::Account& acc) {
    App* p = &ap;
    int64_t id = acc.ID;
    ap.go([p, id] { importIdentities(*p, id); });
  };
}

void changeAccountDetails(App& app, std::function<base::Status()> op, std::function<void()> done) {
  std::shared_ptr<AccountForm> form = app.accountDlg.form;
  if (form->detailsBusy.Get()) return;
  form->detailsBusy.Set(true);
  // Noted now and compared when the change ends, so a result is not written into a form opened
  // since.
  const uint64_t gen = form->generation;
  App* a = &app;
  std::shared_ptr<Core> core = app.core();
  bool started = app.go([a, core, gen, op = std::move(op), done = std::move(done)] {
    base::Status st = op();
    if (core->cancelled()) return;
    core->update([a, gen, st = std::move(st), done] {
      // Comes before the generation check because the store has changed even if the dialog has
      // moved on.
      if (st) a->invalidateMessageQueries();
      std::shared_ptr<AccountForm> f = a->accountDlg.form;
      if (f->generation != gen) return;
      f->detailsBusy.Set(false);
      if (!st) {
        f->err.Set(st.error().Text());
        return;
      }
      if (done) done();
      if (a->accountDetails.reload) a->accountDetails.reload();
    });
  });
  // Without a started task nothing would clear the flag, and the form would refuse every later
  // change.
  if (!started) form->detailsBusy.Set(false);
}

}  // namespace ostrel::app
