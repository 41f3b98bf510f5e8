/*
 * Checks accounts from the dialog and stores them. Each button handler copies the form on the UI
 * thread and hands the copy, with a SaveEnv, to a background thread, which does the blocking work
 * and posts its outcome back. An outcome carries the generation of the form it began under, and
 * landed drops it when another opening owns the dialog. New accounts and password accounts go
 * through checkAndSave; a stored OAuth account is saved without a server check. The engine hears
 * of an account only after its row and secret are stored.
 */
#include <thread>

#include "app/accounts/account_form.h"
#include "app/common/error_words.h"
#include "app/accounts/account_setup.h"
#include "app/accounts/credentials.h"
#include "app/common/services.h"
#include "base/format.h"
#include "base/strings.h"
#include "engine/conn.h"
#include "engine/outbox.h"
#include "platform/open.h"
#include "store/store.h"

namespace ostrel::app {

namespace {

// Bounds the server discovery alone; the sign-in checks after it do not run under this limit.
constexpr auto kDiscoverLimit = std::chrono::seconds(20);

// Posts fn to the UI thread unless shutdown began.
void post(const std::shared_ptr<Core>& c, std::function<void()> fn) {
  // The background steps touch the account setup's bare pointer only inside functions posted here,
  // so dropping them once shutdown began keeps that pointer unused.
  if (!c->cancelled()) c->update(std::move(fn));
}

}  // namespace

std::shared_ptr<AccountForm> AccountSetup::current(uint64_t gen) const {
  const auto& f = dialog.form;
  return f->generation == gen ? f : nullptr;
}

std::shared_ptr<AccountForm> AccountSetup::landed(uint64_t gen, bool saved) {
  std::shared_ptr<AccountForm> f = current(gen);
  if (!f) {
    // The caller returns on null and so never reaches its own invalidation; a saved account would
    // otherwise be missing from the views.
    if (saved) s_.invalidateMessageQueries();
    return nullptr;
  }
  f->busy.Set(false);
  return f;
}

SaveEnv AccountSetup::saveEnv() const {
  SaveEnv e;
  e.core = s_.core();
  e.tokens = tokens;
  e.eng = s_.Engine();
  e.pw = s_.Passwords();
  e.timings = s_.opts.EngineTimings;
  e.discover = s_.opts.Discover;
  // An opener given in the options wins over the platform's browser call.
  e.open = s_.opts.Platform.OpenURL ? s_.opts.Platform.OpenURL : oauth::Opener(platform::OpenURL);
  return e;
}

// signIn sets the callback and its landed outcome clears it, so with no sign-in running there is
// nothing to call.
void AccountSetup::stop() {
  if (dialog.form->cancel) dialog.form->cancel();
}

// Both servers are checked before anything is written, so a wrong password or host leaves no row
// behind. The row comes before the secret because the secret is filed under the ID, which a new
// account gets only by being saved.
base::Status checkAndSave(const SaveEnv& env, store::Account& a, const engine::Credentials& creds,
                          const std::function<base::Status(int64_t)>& saveSecret) {
  auto client = engine::Login(a.IMAP, a.Username, creds, engine::LoginSettings::From(env.timings));
  if (!client) return base::Fail(base::Errorf("IMAP: %w", client.error()));
  // The sign-in has already proved the credentials, so a failing goodbye is ignored.
  if (auto cmd = (*client)->Logout()) (void)cmd->Wait();
  (void)(*client)->Close();
  if (auto st = engine::CheckSMTP(a.SMTP, a.Username, creds, engine::SMTPSettings::From(env.timings)); !st) {
    return base::Fail(base::Errorf("SMTP: %w", st.error()));
  }
  // Must be read before the new ID is put into a, after which a new account looks like a stored
  // one.
  const bool adding = a.ID == 0;
  auto id = env.core->store->SaveAccount(a);
  if (!id) return base::Fail(id.error());
  a.ID = *id;
  if (auto st = saveSecret(a.ID); !st) {
    // A new account without its secret would be half made: it goes again.
    if (adding) {
      if (auto d = env.core->store->DeleteAccount(a.ID); !d) env.core->log->Printf("remove half-made account: %v", d.error());
      // Back to 0, so that the caller's account counts as new again. A stored account keeps its ID
      // and its updated row.
      a.ID = 0;
    }
    return base::Fail(base::Errorf("guardar en el llavero: %w", st.error()));
  }
  return {};
}

void AccountSetup::signIn() {
  std::shared_ptr<AccountForm> form = dialog.form;
  oauth::Provider p = oauth::ByID(form->provider.Peek().OAuth).first;
  oauth::Client client = form->oauthClient();
  store::Account acc = form->account();
  const bool adding = acc.ID == 0;
  const uint64_t gen = form->generation;
  // Derived from the background context and not from the core's, so this sign-in ends early only
  // through the cancel function kept in the form.
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  form->cancel = cancel;
  form->busy.Set(true);
  form->err.Set("");
  form->status.Set("Completa el inicio de sesión en el navegador…");

  struct Outcome {
    std::optional<base::Error> err;
    bool cancelled = false;
    std::shared_ptr<const oauth::Grant> grant;
    oauth::Identity identity;
    store::Account acc;
  };
  AccountSetup* a = this;
  SaveEnv env = saveEnv();
  // Not counted among the background work: the browser may take minutes, and
  // shutdown cancels it instead.
  std::thread([a, env, p, client, acc, adding, gen, ctx = ctx, cancel = cancel]() mutable {
    Outcome out;
    auto done = [&](Outcome o) {
      // Only a failure counts as cancelled: a sign-in that completed just before the cancel still
      // lands as a success.
      o.cancelled = ctx.Ended() && o.err.has_value();
      post(env.core, [a, o = std::move(o), adding, gen] {
        // A stored account has not been written at this point, so only a new one counts as saved.
        std::shared_ptr<AccountForm> f = a->landed(gen, !o.err && adding);
        if (!f) return;
        f->cancel = nullptr;
        if (o.cancelled) return;
        if (o.err) {
          a->s_.log->Printf("account: %s", o.err->Text());
          f->err.Set(forPerson(o.err->Text()));
          return;
        }
        // Nothing is stored yet for a stored account: the grant waits in signedIn until
        // saveOAuthAccount writes it.
        if (!adding) {
          f->signedIn.Set(o.grant);
          f->grantFrom.Set(o.identity.Email);
          if (!o.identity.Picture.empty()) f->acc.Picture = o.identity.Picture;
          return;
        }
        a->closeAccount();
        if (o.acc.Auth == "google") a->importNewIdentities(o.acc);
        a->sidebar_.foldNewAccount(o.acc.ID);
        a->s_.invalidateMessageQueries();
        if (o.acc.Picture.empty()) a->s_.go([a] { a->refreshPictures(); });
      });
    };

    auto r = oauth::SignIn(ctx, p, client, acc.Email, env.open);
    if (!r) {
      out.err = r.error();
      done(std::move(out));
      // Must follow done, which reads ctx.Ended(): cancelled first, every failure would pass for a
      // user's cancel and show no message.
      cancel();
      return;
    }
    post(env.core, [a, gen] {
      // Uses current and not landed, since the work goes on and the form must stay busy.
      if (auto f = a->current(gen)) f->status.Set("Comprobando la conexión…");
    });
    out.grant = std::make_shared<const oauth::Grant>(r->Grant);
    out.identity = r->Identity;
    if (!adding) {
      if (!base::EqualFold(r->Identity.Email, acc.Email)) {
        out.err = base::Errorf("has iniciado sesión como %s, no como %s", r->Identity.Email, acc.Email);
      }
    } else {
      // The address comes from the identity that signed in, whatever the form held; only a typed
      // display name is kept.
      acc.Email = acc.Username = r->Identity.Email;
      acc.Auth = p.ID;
      acc.Picture = r->Identity.Picture;
      acc.IMAP = p.IMAP;
      acc.SMTP = p.SMTP;
      if (acc.DisplayName.empty()) acc.DisplayName = r->Identity.Name;
      engine::Credentials creds;
      creds.Token = r->Grant.Token.AccessToken;
      oauth::Grant grant = r->Grant;
      auto st = checkAndSave(env, acc, creds, [&](int64_t id) { return env.tokens->saveGrant(id, grant); });
      if (!st) out.err = st.error();
    }
    // The client is remembered only after a full success, and the engine gets acc with the ID that
    // checkAndSave put in it.
    if (!out.err) {
      setOAuthClient(*env.core->store, *env.core->log, client, p);
      post(env.core, [a, id = p.ID] { a->s_.mailQueries.oauthClient->Invalidate(id); });
      if (adding) env.eng->AddAccount(acc);
    }
    out.acc = acc;
    done(std::move(out));
    cancel();
  }).detach();
}

void AccountSetup::saveOAuthAccount() {
  std::shared_ptr<AccountForm> form = dialog.form;
  store::Account acc = form->account();
  const uint64_t gen = form->generation;
  std::shared_ptr<const oauth::Grant> grant = form->signedIn.Peek();
  form->busy.Set(true);
  form->err.Set("");
  form->status.Set("Guardando…");
  AccountSetup* a = this;
  SaveEnv env = saveEnv();
  s_.go([a, env, acc, gen, grant] {
    base::Status st = [&]() -> base::Status {
      auto id = env.core->store->SaveAccount(acc);
      if (!id) return base::Fail(id.error());
      // Null unless the user signed in again in this opening; the stored grant then stays as it
      // is.
      if (grant) {
        if (auto s = env.tokens->replaceGrant(acc.ID, *grant); !s) {
          return base::Fail(base::Errorf("guardar en el llavero: %w", s.error()));
        }
      }
      // After the grant is replaced, so that the restarted account finds the new one.
      env.eng->RestartAccount(acc);
      return {};
    }();
    post(env.core, [a, gen, st] {
      std::shared_ptr<AccountForm> f = a->landed(gen, bool(st));
      if (!f) return;
      if (!st) {
        a->s_.log->Printf("account: %s", st.error().Text());
        f->err.Set(forPerson(st.error().Text()));
        return;
      }
      a->closeAccount();
      a->s_.invalidateMessageQueries();
    });
  });
}

void AccountSetup::savePasswordAccount() {
  std::shared_ptr<AccountForm> form = dialog.form;
  form->err.Set("");
  store::Account acc = form->account();
  acc.Email = std::string(base::TrimSpace(acc.Email));
  form->email.Set(acc.Email);
  if (acc.Email.find('@') == std::string::npos) {
    form->err.Set("Escribe una dirección de correo.");
    return;
  }
  const std::string password = form->password.Peek();
  const bool adding = acc.ID == 0;
  // An empty password is an error only for a new account; for a stored one it means "unchanged",
  // and the background step reads the stored password.
  if (adding && password.empty()) {
    form->err.Set("Escribe la contraseña.");
    return;
  }
  // Servers are looked up only when nobody has named them: neither typed by hand nor taken from a
  // preset.
  const bool discover = !form->manual.Peek() && form->provider.Peek().Preset.empty();
  // Port 0 also stands for a field that is empty or not a number.
  if (!discover && (acc.IMAP.Host.empty() || acc.SMTP.Host.empty() || acc.IMAP.Port == 0 || acc.SMTP.Port == 0)) {
    form->err.Set("Completa los servidores y sus puertos.");
    return;
  }
  form->busy.Set(true);
  const uint64_t gen = form->generation;
  AccountSetup* a = this;
  SaveEnv env = saveEnv();
  s_.go([a, env, acc, password, adding, discover, gen]() mutable {
    base::Status st = [&]() -> base::Status {
      std::optional<std::pair<base::Context, base::CancelFunc>> limit;
      // Cancels the time limit on every way out of the lambda, early returns included. It refers
      // to limit, so it must be declared after it.
      struct Release {
        std::optional<std::pair<base::Context, base::CancelFunc>>& l;
        ~Release() {
          if (l) l->second();
        }
      } release{limit};
      if (discover) {
        limit = base::WithTimeout(env.core->bgCtx, kDiscoverLimit, *env.timings.Clock);
        auto s = accounts::Discover(limit->first, acc.Email, env.discover);
        if (!s) return base::Fail(s.error());
        acc.IMAP = s->IMAP;
        acc.SMTP = s->SMTP;
        // A typed user name wins, then the discovered one, then the address itself.
        if (acc.Username.empty()) acc.Username = s->Username;
      }
      if (acc.Username.empty()) acc.Username = acc.Email;
      std::string secret = password;
      if (secret.empty()) {
        auto stored = env.pw->Get(acc.ID);
        if (!stored) return base::Fail(stored.error());
        secret = std::move(*stored);
      }
      engine::Credentials creds;
      creds.Password = secret;
      if (auto s = checkAndSave(env, acc, creds, [&](int64_t id) { return env.pw->Set(id, secret); }); !s) return s;
      if (adding) {
        env.eng->AddAccount(acc);
      } else {
        env.eng->RestartAccount(acc);
      }
      return {};
    }();
    post(env.core, [a, gen, st, acc, adding, discover] {
      std::shared_ptr<AccountForm> f = a->landed(gen, bool(st));
      if (!f) return;
      if (!st) {
        a->s_.log->Printf("account: %s", st.error().Text());
        f->err.Set(forPerson(st.error().Text()));
        if (discover) {
          // Discovery found nothing usable: the servers go to the user.
          f->manual.Set(true);
          // When discovery worked but a check failed, these are the servers it found, ready to be
          // corrected. With manual set, the next save uses the fields and skips discovery.
          f->setServers(acc.IMAP, acc.SMTP);
          f->username.Set(acc.Username);
        }
        return;
      }
      a->closeAccount();
      if (adding) a->sidebar_.foldNewAccount(acc.ID);
      a->s_.invalidateMessageQueries();
    });
  });
}

}  // namespace ostrel::app
