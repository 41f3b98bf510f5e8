// Small write operations of the application: settings, marking read,
// manual sync, outbox commands, accounts, filters, tags and remote content.
#include "app/mail/mail_ops.h"

#include <thread>

#include "app/accounts/avatars.h"
#include "app/accounts/credentials.h"
#include "app/common/services.h"
#include "base/format.h"

namespace ostrel::app {

const char* const kOutboxMovedOn = "el mensaje ya se está enviando";

base::Status outboxDone(const base::Result<bool>& changed, const std::function<void()>& kick) {
  if (!changed) return base::Fail(changed.error());
  // No store error occurred, but no row was changed either. This has to be a failure, or the user
  // would take the command as carried out.
  if (!*changed) return base::Fail(base::Error(kOutboxMovedOn));
  kick();
  return {};
}

// Nothing is rolled back: if 5 fails among 4, 5 and 6, then 4 has already been set and 6 is not
// tried. An empty list succeeds.
base::Status tagThreads(const std::vector<int64_t>& threads, const std::function<base::Status(int64_t)>& set) {
  for (int64_t t : threads)
    if (auto s = set(t); !s) return s;
  return {};
}

bool notificationsOff(const data::Settings& settings, const std::map<int64_t, bool>& notify, int64_t account) {
  // A stored setting decides alone, whatever the switch says. The comparison is exact, so "On" or
  // an empty value counts as off.
  if (auto it = settings.Values.find("notify." + std::to_string(account)); it != settings.Values.end())
    return it->second != "on";
  if (auto it = notify.find(account); it != notify.end()) return !it->second;
  return false;
}

base::Status removeAccountSteps(const AccountRemoval& r) {
  // The worker stops before the deletion, and from here each path either restarts it or has
  // deleted the account.
  r.stopWorker();
  if (auto s = r.deleteAccount(); !s) {
    // The account is still whole: it keeps syncing and can sign in.
    r.restartWorker();
    return s;
  }
  // The account is gone either way; a secret left in the keyring is told to
  // the user, who can remove it there.
  if (auto s = r.deleteCredentials(); !s) {
    r.logCredentials(s.error());
    // Reported as a failure although the account is gone, because the run's notice is how the user
    // learns of the leftover. The worker is not restarted here.
    return base::Fail(base::Errorf("la cuenta se eliminó, pero su contraseña sigue en el llavero: %v", s.error()));
  }
  return {};
}

MailOps::MailOps(Services& s, ImageCache& images, std::shared_ptr<Tokens> tokens)
    : s_(s), images_(images), tokens_(std::move(tokens)) {}

void MailOps::setSeen(std::vector<int64_t> ids, bool value) {
  // In order with the thread actions' flag changes: a mark of opening never
  // lands after the user's "unread".
  s_.runInOrder(value ? "Marcar como leído" : "Marcar",
                s_.mutate([e = s_.eng, ids = std::move(ids), value]() -> base::Status {
                  // The undo function is checked for an error and then dropped: marking read this
                  // way offers no undo.
                  auto undo = e->SetFlagWithUndo(ids, "seen", value);
                  if (!undo) return base::Fail(undo.error());
                  return {};
                }));
}

void MailOps::syncMail(int64_t accountID) {
  // The thread is detached and nobody waits for it, so it captures the engine itself and not this
  // object.
  std::thread([e = s_.eng, accountID] { e->SyncNow(accountID); }).detach();
}

bool MailOps::notifyAccountsDisabled(int64_t accountID) const {
  return notificationsOff(s_.settingsValues.Peek(), s_.notifyAccounts.Peek(), accountID);
}

void MailOps::retryOutbox(int64_t id, std::string status) {
  s_.run("Reintentar", s_.mutate([st = s_.Store(), e = s_.eng, id, status = std::move(status)] {
           // The status the row was shown with goes to the store along with the ID; a result of
           // false becomes the "already being sent" failure. The kick may capture by reference
           // because outboxDone calls it before returning.
           return outboxDone(st->RetryOutbox(id, status), [&] { e->KickOutbox(); });
         }));
}

void MailOps::sendOutbox(int64_t id) {
  s_.run("Enviar", s_.mutate([st = s_.Store(), e = s_.eng, id] {
           return outboxDone(st->SendOutboxNow(id), [&] { e->KickOutbox(); });
         }));
}

void MailOps::cancelOutbox(int64_t id, std::string status) {
  s_.run("Cancelar envío", s_.mutate([st = s_.Store(), e = s_.eng, id, status = std::move(status)] {
           // The store takes a list of statuses here; the one the row was shown with is its only
           // entry.
           return outboxDone(st->CancelOutbox(id, {status}), [&] { e->KickOutbox(); });
         }));
}

std::function<base::Status()> MailOps::reloading(std::function<base::Status()> fn) {
  // The run may outlive the application: it reaches it only through the UI queue.
  return [wc = std::weak_ptr<Core>(s_.core()), self = &s_, fn = std::move(fn)] {
    base::Status s = fn();
    // The outcome in s is not consulted, so a failed write reloads too. That matters for work that
    // stops halfway, having already changed something. Once the core is gone the reload is skipped
    // and self is never touched.
    if (auto c = wc.lock()) c->update([self] { self->invalidateMessageQueries(); });
    return s;
  };
}

namespace {
// A save's outcome without the saved row's ID.
base::Status saved(const base::Result<int64_t>& id) {
  if (!id) return base::Fail(id.error());
  return {};
}

}  // namespace

void MailOps::removeAccount(int64_t accountID) {
  // The account is read before the run starts, since a restart needs its record and the work
  // should not read application state from the background. If it is unknown, a failed deletion has
  // nothing to restart.
  auto [acc, known] = s_.account(accountID);
  s_.run("Eliminar cuenta", reloading([st = s_.Store(), e = s_.eng, t = tokens_, log = s_.log, acc = acc, known,
                                       accountID] {
        AccountRemoval r;
        // These steps capture locals by reference, which holds only because removeAccountSteps
        // calls them before this closure returns; they must not be stored or deferred.
        r.stopWorker = [&] { e->RemoveAccount(accountID); };
        r.restartWorker = [&] {
          if (known) e->AddAccount(acc);
        };
        r.deleteAccount = [&] { return st->DeleteAccount(accountID); };
        r.deleteCredentials = [&] { return t->deleteCredentials(accountID); };
        r.logCredentials = [&](const base::Error& err) {
          log->Printf("credentials of account %d: %v", accountID, err);
        };
        return removeAccountSteps(r);
      }));
}

void MailOps::saveFilter(store::Filter filter) {
  // The store answers with the saved row's ID, which saved reduces to the plain status that
  // reloading expects.
  s_.run("Guardar filtro",
         reloading([st = s_.Store(), filter = std::move(filter)] { return saved(st->SaveFilter(filter)); }));
}

void MailOps::deleteFilter(int64_t id) {
  s_.run("Eliminar filtro", reloading([st = s_.Store(), id] { return st->DeleteFilter(id); }));
}

void MailOps::saveTag(store::Tag tag) {
  s_.run("Guardar etiqueta", reloading([st = s_.Store(), tag = std::move(tag)] { return saved(st->SaveTag(tag)); }));
}

void MailOps::deleteTag(int64_t id) {
  s_.run("Eliminar etiqueta", reloading([st = s_.Store(), id] { return st->DeleteTag(id); }));
}

void MailOps::setTag(std::vector<int64_t> threads, int64_t tagID, bool on) {
  s_.run("Etiquetar", reloading([st = s_.Store(), threads = std::move(threads), tagID, on] {
           // Goes through reloading so that, after an error partway, the views still show the
           // conversations tagged before it.
           return tagThreads(threads, [&](int64_t t) { return st->SetThreadTag(t, tagID, on); });
         }));
}

void MailOps::allowRemote(std::string sender) {
  s_.run("Permitir contenido remoto", [this, st = s_.Store(), sender = std::move(sender)] {
    // The permission is stored first and the images are told only if that succeeded, through the
    // update queue since this runs in the background. A failed write leaves the avatar as it is.
    auto s = st->SetRemoteAllowed(sender, true);
    // The sender's avatar may now show a logo.
    if (s) s_.update([this, sender] { images_.remoteChanged(sender); });
    return s;
  });
}

}  // namespace ostrel::app
