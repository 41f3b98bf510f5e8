/*
 * Runs the signature and identity editors of the account dialog and the import of Gmail send-as
 * addresses. accountDetailsPart loads an account's details, publishes them on the shared form and
 * builds both editors on top. A save or delete goes through changeAccountDetails, which runs the
 * store call in the background, then returns through core->update to report an error or reload the
 * details. Imports end in the same way, reloading only when the dialog's form is on that account.
 * The form's generation and each editor's edits counter keep a late result from touching something
 * opened since.
 */
#include "app/accounts/account_details.h"

#include <map>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "app/accounts/account_form.h"
#include "app/accounts/account_setup.h"
#include "app/common/services.h"
#include "app/common/error_words.h"
#include "app/shell/main_window.h"
#include "store/store.h"
#include "ui/controls/icons.h"
#include "ui/element.h"

namespace ostrel::app {

AccountDetailsState::AccountDetailsState(std::function<void()> reloaded) : reloaded_(std::move(reloaded)) {}

void AccountDetailsState::follow(std::function<void()> refresh) { refresh_ = std::move(refresh); }

void AccountDetailsState::reload() const {
  if (reloaded_) reloaded_();
  if (refresh_) refresh_();
}

std::vector<render::Option<int64_t>> identitySignatureOptions(const std::vector<store::Signature>& sigs) {
  const std::string own = "Firma de la cuenta";
  std::map<std::string, int> used{{own, 1}};
  // Counting all names before building labels lets the first of two equal names get its ID as
  // well: "Trabajo" with IDs 3 and 5 gives "Trabajo (3)" and "Trabajo (5)".
  for (const store::Signature& s : sigs) used[s.Name]++;
  std::vector<render::Option<int64_t>> out{{0, own}};
  for (const store::Signature& s : sigs) {
    std::string label = s.Name;
    if (used[s.Name] > 1) {
      // Appending again covers a signature literally named "Trabajo (3)".
      do {
        label += " (" + std::to_string(s.ID) + ")";
      } while (used.count(label) > 0);
      // Records the new label so that no later signature can be given the same one.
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
  // A list without secondary entries is still synced, as an empty vector, so addresses dropped at
  // Gmail leave the store too. A failed sync returns before the display name is touched.
  if (auto r = st.SyncGmailIdentities(accountID, ids); !r) return r;
  if (!primaryName.empty()) return st.SetAccountDisplayNameIfEmpty(accountID, primaryName);
  return {};
}

namespace {

constexpr auto kSendAsLimit = std::chrono::seconds(30);
constexpr std::string_view kAPIDisabled = "activa la Gmail API en el proyecto de Google Cloud de Ostrel";

}  // namespace

// Blocks on the network and the store, so its callers here start it through s_.go. Cancellation is
// checked before the fetch, after it and before the outcome is published, since the application
// may be closing at each of these points.
void AccountSetup::importIdentities(int64_t accountID) {
  std::shared_ptr<Core> core = s_.core();
  if (core->cancelled()) return;
  base::Status st = [&]() -> base::Status {
    auto [ctx, stop] = base::WithTimeout(core->bgCtx, kSendAsLimit);
    auto list = sendAs(ctx, accountID);
    stop();
    if (!list) return base::Fail(list.error());
    if (core->cancelled()) return base::Fail(base::Error("cancelled"));
    return applySendAs(*core->store, accountID, *list);
  }();
  if (core->cancelled()) return;
  AccountSetup* a = this;
  if (!st) {
    s_.Log().Printf("Gmail identities of account %d: %v", accountID, st.error());
    // The provider gives this refusal no identity of its own, only its text.
    if (st.error().Text() == kAPIDisabled) {
      core->update([a, core, text = st.error().Text()] {
        if (a->details.gmailAPIWarning) return;
        a->details.gmailAPIWarning = true;
        if (core->toast) core->toast(text);
      });
    }
    return;
  }
  core->update([a] { a->s_.invalidateMessageQueries(); });
  core->update([a, accountID] {
    if (a->dialog.form->acc.ID == accountID) a->details.reload();
  });
}

void AccountSetup::refreshIdentities() {
  std::shared_ptr<Core> core = s_.core();
  if (core->cancelled()) return;
  auto accs = core->store->Accounts();
  if (!accs) return;
  AccountSetup* a = this;
  for (const store::Account& acc : *accs) {
    // Only accounts signed in with Google are imported, each in a task of its own, so one that is
    // slow or fails does not hold up the rest.
    if (acc.Auth != "google") continue;
    int64_t id = acc.ID;
    s_.go([a, id] { a->importIdentities(id); });
  }
}

// Takes only the ID into the task, so acc need not outlive the call. Auth is not looked at here,
// unlike in refreshIdentities, so the choice of account is the caller's.
void AccountSetup::importNewIdentities(const store::Account& acc) {
  AccountSetup* a = this;
  int64_t id = acc.ID;
  s_.go([a, id] { a->importIdentities(id); });
}

// One change at a time: while detailsBusy is set, a further call returns without running op or
// done. op runs in the background task; done runs in the update, only after success and only if
// the form's generation is still the one noted at the start.
void AccountSetup::changeAccountDetails(std::function<base::Status()> op, std::function<void()> done) {
  std::shared_ptr<AccountForm> form = dialog.form;
  if (form->detailsBusy.Get()) return;
  form->detailsBusy.Set(true);
  form->err.Set("");
  const uint64_t gen = form->generation;
  AccountSetup* a = this;
  std::shared_ptr<Core> core = s_.core();
  bool started = s_.go([a, core, gen, op = std::move(op), done = std::move(done)] {
    base::Status st = op();
    if (core->cancelled()) return;
    core->update([a, gen, st = std::move(st), done] {
      // The store has changed even when the dialog was closed or reopened, so the message queries
      // are invalidated before the generation is checked.
      if (st) a->s_.invalidateMessageQueries();
      std::shared_ptr<AccountForm> f = a->dialog.form;
      if (f->generation != gen) return;
      f->detailsBusy.Set(false);
      if (!st) {
        a->s_.log->Printf("account: %s", st.error().Text());
        f->err.Set(forPerson(st.error().Text()));
        return;
      }
      if (done) done();
      a->details.reload();
    });
  });
  // A task that was refused would leave nothing to clear the flag, and the editors would stay
  // busy.
  if (!started) form->detailsBusy.Set(false);
}

namespace {

// The signature editor's own state, made with its props.
struct SignatureEdit {
  ui::Signal<store::Signature> edited;  // ID 0: a new one
  ui::Signal<std::string> name, html;
  ui::Signal<bool> defaultNew, defaultReply;
  uint64_t edits = 0;  // raised whenever another signature is taken in

  // The raised counter tells a pending save that the editor now holds something else. Batch groups
  // the writes so that readers do not see one signature's name beside another's text.
  void take(const store::Signature& s) {
    edits++;
    ui::Batch([&] {
      edited.Set(s);
      name.Set(s.Name);
      html.Set(s.HTML);
      defaultNew.Set(s.DefaultNew);
      defaultReply.Set(s.DefaultReply);
    });
  }
};

// The identity editor's fields; the identity itself is the form's.
struct IdentityEdit {
  ui::Signal<std::string> email, name, replyTo;
  ui::Signal<int64_t> signature{0};
  uint64_t edits = 0;

  void take(AccountForm& f, const store::Identity& id) {
    edits++;
    ui::Batch([&] {
      f.identityEdit.Set(id);
      email.Set(id.Email);
      name.Set(id.Name);
      replyTo.Set(id.ReplyTo);
      // An identity without a signature of its own shows as 0, the "Firma de la cuenta" choice;
      // the editor's Save turns 0 back into none.
      signature.Set(id.SignatureID.value_or(0));
      f.identityEditing.Set(true);
    });
  }
};

}  // namespace

std::string identityLabel(const store::Identity& id) {
  if (id.Name.empty() || id.Name == id.Email) return id.Email;
  return id.Name + " <" + id.Email + ">";
}

void AccountSetup::saveSignature(std::function<void(int64_t)> done, const store::Signature& s) {
  // Shared by both steps: op stores the new ID here in the background and done reads it
  // afterwards, as changeAccountDetails passes no value between them.
  auto id = std::make_shared<int64_t>(0);
  std::shared_ptr<Core> core = s_.core();
  changeAccountDetails(
      [core, s, id]() -> base::Status {
        auto r = core->store->SaveSignature(s);
        if (!r) return base::Fail(r.error());
        *id = *r;
        return {};
      },
      [done = std::move(done), id] {
        if (done) done(*id);
      });
}

void AccountSetup::saveIdentity(std::function<void()> done, const store::Identity& id) {
  std::shared_ptr<Core> core = s_.core();
  changeAccountDetails(
      [core, id]() -> base::Status {
        auto r = core->store->SaveIdentity(id);
        if (!r) return base::Fail(r.error());
        return {};
      },
      std::move(done));
}

render::SignatureForm AccountSetup::signatureEditor() {
  AccountSetup* a = this;
  std::shared_ptr<AccountForm> form = dialog.form;
  auto ed = std::make_shared<SignatureEdit>();
  render::SignatureForm f;
  f.Names = [form] {
    std::vector<std::string> out;
    for (const store::Signature& s : form->signatures()) out.push_back(s.Name);
    return out;
  };
  f.Name = ed->name;
  f.HTML = ed->html;
  f.DefaultNew = ed->defaultNew;
  f.DefaultReply = ed->defaultReply;
  f.CanDelete = [ed] { return ed->edited.Get().ID != 0; };
  f.Busy = form->detailsBusy;
  f.Select = [form, ed](size_t i) {
    const std::vector<store::Signature> list = ui::Untrack(form->signatures);
    if (i < list.size()) ed->take(list[i]);
  };
  f.Add = [ed] { ed->take({}); };
  f.Save = [a, form, ed] {
    store::Signature s = ed->edited.Peek();
    s.AccountID = form->acc.ID;
    s.Name = ed->name.Peek();
    s.HTML = ed->html.Peek();
    s.DefaultNew = ed->defaultNew.Peek();
    s.DefaultReply = ed->defaultReply.Peek();
    // Say edits is 4 here: choosing another signature before the save ends makes it 5, and the
    // saved one is then not put back as the edited one. If it is still 4, only edited is set, so
    // text typed meanwhile stays.
    const uint64_t noted = ed->edits;
    // The saved one becomes the edited one, so a second Save updates it.
    a->saveSignature(
        [ed, s, noted](int64_t id) mutable {
          s.ID = id;
          if (ed->edits == noted) ed->edited.Set(s);
        },
        s);
  };
  f.Delete = [a, ed] {
    const int64_t id = ed->edited.Peek().ID;
    if (id == 0) return;
    std::shared_ptr<Core> core = a->s_.core();
    a->changeAccountDetails(
        [core, id] { return core->store->DeleteSignature(id); },
        [ed, id] {
          // The editor is emptied only if it still holds the deleted signature, not one chosen
          // while the deletion ran.
          if (ed->edited.Peek().ID == id) ed->take({});
        });
  };
  return f;
}

render::IdentityForm AccountSetup::identityEditor() {
  AccountSetup* a = this;
  std::shared_ptr<AccountForm> form = dialog.form;
  auto ed = std::make_shared<IdentityEdit>();
  render::IdentityForm f;
  f.Rows = ui::Memo<std::vector<render::IdentityRow>>([form] {
             std::vector<render::IdentityRow> rows;
             for (const store::Identity& id : form->identities())
               rows.push_back({id.ID, identityLabel(id), id.Source == store::IdentityGmail ? "de Gmail" : ""});
             return rows;
           }).Reader();
  f.Edit = [form, ed](int64_t id) {
    for (const store::Identity& i : ui::Untrack(form->identities))
      if (i.ID == id) return ed->take(*form, i);
  };
  f.Editing = form->identityEditing;
  f.Busy = form->detailsBusy;
  f.ReadOnly = [form] { return form->identityEdit.Get().Source == store::IdentityGmail; };
  f.CanDelete = [form] {
    const store::Identity& id = form->identityEdit.Get();
    // Imported identities cannot be deleted here, and ID 0 is one not stored yet.
    return id.ID != 0 && id.Source != store::IdentityGmail;
  };
  f.Gmail = form->acc.Auth == "google";
  f.Email = ed->email;
  f.Name = ed->name;
  f.ReplyTo = ed->replyTo;
  f.Signatures = ui::Memo<std::vector<render::Option<int64_t>>>([form] {
                   return identitySignatureOptions(form->signatures());
                 }).Reader();
  f.Signature = ed->signature;
  f.Error = form->err.Reader();
  f.Plus = appIcons()["plus"];
  f.Add = [form, ed] {
    store::Identity id;
    id.AccountID = form->acc.ID;
    ed->take(*form, id);
  };
  const int64_t account = form->acc.ID;
  // Counted like the others: a thread left running could outlive the application.
  f.Import = [a, account] { a->s_.go([a, account] { a->importIdentities(account); }); };
  f.Cancel = [form, ed] {
    // Raising the counter makes a save still running leave the form alone when it ends, even if it
    // has been opened again.
    ed->edits++;
    form->identityEditing.Set(false);
  };
  // Closes the form unless another identity was taken in meanwhile.
  auto closeAfter = [form, ed] {
    // Read when Save or Delete is pressed, because closeAfter() is called then; the function it
    // returns compares the value once the change has succeeded.
    const uint64_t noted = ed->edits;
    return [form, ed, noted] {
      if (ed->edits == noted) form->identityEditing.Set(false);
    };
  };
  f.Delete = [a, form, closeAfter] {
    const store::Identity id = form->identityEdit.Peek();
    if (id.ID == 0) return;
    std::shared_ptr<Core> core = a->s_.core();
    a->changeAccountDetails([core, did = id.ID] { return core->store->DeleteIdentity(did); }, closeAfter());
  };
  f.Save = [a, form, ed, closeAfter] {
    store::Identity id = form->identityEdit.Peek();
    id.Email = ed->email.Peek();
    id.Name = ed->name.Peek();
    id.ReplyTo = ed->replyTo.Peek();
    const int64_t sig = ed->signature.Peek();
    id.SignatureID = sig == 0 ? std::nullopt : std::optional<int64_t>(sig);
    id.AccountID = form->acc.ID;
    a->saveIdentity(closeAfter(), id);
  };
  return f;
}

void AccountSetup::accountDetailsPart() {
  std::shared_ptr<AccountForm> form = dialog.form;
  std::shared_ptr<data::Mail> mail = s_.mailQueries.mailData;
  const int64_t account = form->acc.ID;
  ui::Async<data::AccountDetails> details = ui::MakeAsync<int64_t, data::AccountDetails>(
      [account] { return account; },
      [mail](const base::Context& ctx, const int64_t& id) -> base::Result<data::AccountDetails> {
        auto [d, err] = mail->AccountDetails(ctx, id);
        if (err) return base::Fail(*err);
        return d;
      });
  form->details = details;
  // These readers must be on the form before the editors below are built, since both take their
  // lists from it. The memos follow details, so one refresh updates names, rows and signature
  // choices together.
  form->signatures = ui::Memo<std::vector<store::Signature>>([details] { return details.Value().Signatures; }).Reader();
  form->identities = ui::Memo<std::vector<store::Identity>>([details] { return details.Value().Identities; }).Reader();
  this->details.follow([details] { details.Refresh(); });

  // Only the first load holds the editors back; later ones keep them shown.
  ui::Signal<bool> loaded{false};
  ui::Effect([details, loaded, form] {
    if (details.Loading()) return;
    std::optional<base::Error> err = details.Error();
    if (!err) {
      // Never goes back to false, so later reloads leave the editors in place; a reload that fails
      // reports through err instead.
      loaded.Set(true);
    } else if (ui::Untrack([&] { return loaded.Peek(); })) {
      form->err.Set("No se pudieron cargar las firmas y las identidades: " + err->Text());
    }
  });
  ui::Show([loaded] { return !loaded.Get(); }, [details] { details.Read(); });

  // Sets the details apart from the account's own buttons above.
  ui::Divider();
  render::Signatures(signatureEditor());
  render::Identities(identityEditor());
}

}  // namespace ostrel::app
