// Small write operations of the application: settings, marking read,
// manual sync, outbox commands, accounts, filters, tags and remote content.
#include "app/mail/mail_ops.h"

#include "app/shell/app.h"
#include "base/format.h"

namespace ostrel::app {

const char* const kOutboxMovedOn = "el mensaje ya se está enviando";

base::Status outboxDone(const base::Result<bool>& changed, const std::function<void()>& kick) {
  if (!changed) return base::Fail(changed.error());
  if (!*changed) return base::Fail(base::Error(kOutboxMovedOn));
  kick();
  return {};
}

base::Status tagThreads(const std::vector<int64_t>& threads, const std::function<base::Status(int64_t)>& set) {
  for (int64_t t : threads)
    if (auto s = set(t); !s) return s;
  return {};
}

bool notificationsOff(const data::Settings& settings, const std::map<int64_t, bool>& notify, int64_t account) {
  if (auto it = settings.Values.find("notify." + std::to_string(account)); it != settings.Values.end())
    return it->second != "on";
  if (auto it = notify.find(account); it != notify.end()) return !it->second;
  return false;
}

base::Status removeAccountSteps(const AccountRemoval& r) {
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
    return base::Fail(base::Errorf("la cuenta se eliminó, pero su contraseña sigue en el llavero: %v", s.error()));
  }
  return {};
}

void App::prefetchMessages(std::vector<store::Message> messages) {
  fetchAheadWork.start(core_->bgWG, [e = eng, messages = std::move(messages)] { e->FetchAhead(messages); });
}

void App::setSeen(std::vector<int64_t> ids, bool value) {
  // In order with the thread actions' flag changes: a mark of opening never
  // lands after the user's "unread".
  runInOrder(value ? "Marcar como leído" : "Marcar", mutate([e = eng, ids = std::move(ids), value]() -> base::Status {
        auto undo = e->SetFlagWithUndo(ids, "seen", value);
        if (!undo) return base::Fail(undo.error());
        return {};
      }));
}

void App::syncMail(int64_t accountID) {
  std::thread([e = eng, accountID] { e->SyncNow(accountID); }).detach();
}

bool App::notifyAccountsDisabled(int64_t accountID) const {
  return notificationsOff(settingsValues.Peek(), notifyAccounts.Peek(), accountID);
}

void App::retryOutbox(int64_t id, std::string status) {
  run("Reintentar", mutate([st = Store(), e = eng, id, status = std::move(status)] {
        return outboxDone(st->RetryOutbox(id, status), [&] { e->KickOutbox(); });
      }));
}

void App::sendOutbox(int64_t id) {
  run("Enviar", mutate([st = Store(), e = eng, id] {
        return outboxDone(st->SendOutboxNow(id), [&] { e->KickOutbox(); });
      }));
}

void App::cancelOutbox(int64_t id, std::string status) {
  run("Cancelar envío", mutate([st = Store(), e = eng, id, status = std::move(status)] {
        return outboxDone(st->CancelOutbox(id, {status}), [&] { e->KickOutbox(); });
      }));
}

namespace {
// Reloads the mail views on every way out of fn.
std::function<base::Status()> reloading(App& a, std::function<base::Status()> fn) {
  // The run may outlive the application: it reaches it only through the UI queue.
  return [wc = std::weak_ptr<Core>(a.core()), self = &a, fn = std::move(fn)] {
    base::Status s = fn();
    if (auto c = wc.lock()) c->update([self] { self->invalidateMessageQueries(); });
    return s;
  };
}
// A save's outcome without the saved row's ID.
base::Status saved(const base::Result<int64_t>& id) {
  if (!id) return base::Fail(id.error());
  return {};
}

}  // namespace

void App::removeAccount(int64_t accountID) {
  auto [acc, known] = account(accountID);
  run("Eliminar cuenta", reloading(*this, [st = Store(), e = eng, t = accountSetup->tokens, log = log, acc = acc, known, accountID] {
        AccountRemoval r;
        r.stopWorker = [&] { e->RemoveAccount(accountID); };
        r.restartWorker = [&] {
          if (known) e->AddAccount(acc);
        };
        r.deleteAccount = [&] { return st->DeleteAccount(accountID); };
        r.deleteCredentials = [&] { return t->deleteCredentials(accountID); };
        r.logCredentials = [&](const base::Error& err) { log->Printf("credentials of account %d: %v", accountID, err); };
        return removeAccountSteps(r);
      }));
}

void App::saveFilter(store::Filter filter) {
  run("Guardar filtro",
      reloading(*this, [st = Store(), filter = std::move(filter)] { return saved(st->SaveFilter(filter)); }));
}

void App::deleteFilter(int64_t id) {
  run("Eliminar filtro", reloading(*this, [st = Store(), id] { return st->DeleteFilter(id); }));
}

void App::saveTag(store::Tag tag) {
  run("Guardar etiqueta", reloading(*this, [st = Store(), tag = std::move(tag)] { return saved(st->SaveTag(tag)); }));
}

void App::deleteTag(int64_t id) {
  run("Eliminar etiqueta", reloading(*this, [st = Store(), id] { return st->DeleteTag(id); }));
}

void App::setTag(std::vector<int64_t> threads, int64_t tagID, bool on) {
  run("Etiquetar", reloading(*this, [st = Store(), threads = std::move(threads), tagID, on] {
        return tagThreads(threads, [&](int64_t t) { return st->SetThreadTag(t, tagID, on); });
      }));
}

void App::allowRemote(std::string sender) {
  run("Permitir contenido remoto", [this, st = Store(), sender = std::move(sender)] {
    auto s = st->SetRemoteAllowed(sender, true);
    // The sender's avatar may now show a logo.
    if (s) update([this, sender] {
      if (images) images->remoteChanged(sender);
    });
    return s;
  });
}

}  // namespace ostrel::app
