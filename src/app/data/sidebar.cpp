// The sidebar, the account status, the outbox lines and the operations window.
#include <set>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "app/data/mail.h"
#include "base/strings.h"
#include "engine/engine.h"
#include "store/store.h"

namespace ostrel::data {

std::string NotifyAccountKey(int64_t accountID) { return "notify." + std::to_string(accountID); }

// The status decides both the text and the actions. Queued items can be sent, edited and
// cancelled, failed ones retried, edited and cancelled, and unconfirmed ones retried and cancelled
// but not edited. While an item is being sent none of these is offered.
model::OutboxDisplay describeOutbox(const store::OutboxItem& item) {
  model::OutboxDisplay d;
  d.ID = item.ID;
  d.Status = item.Status;
  d.Subject = item.Subject;
  base::Time at = item.SendAt.Local();
  // The planned time is the starting text and stays for a queued item; the other statuses handled
  // below replace it.
  std::string state =
      fmt::format("Se enviará el {:02}/{:02} a las {:02}:{:02}", at.Day(), at.Month(), at.Hour(), at.Minute());
  if (item.Status == store::OutboxFailed) {
    state = "Falló: " + item.Error;
    d.Retry = true;
  } else if (item.Status == store::OutboxQueued) {
    d.Send = true;
  } else if (item.Status == store::OutboxSending) {
    state = "Enviando…";
  } else if (item.Status == store::OutboxUnconfirmed) {
    state = "Envío sin confirmar";
    d.Retry = true;
    d.Warning = "Revisa Enviados antes de reintentar.";
  }
  // Follows from Send and Retry, so it has to come after the branches that set them.
  d.Cancel = d.Send || d.Retry;
  d.Edit = item.Status == store::OutboxQueued || item.Status == store::OutboxFailed;
  d.Detail = "Para " + item.To + " · " + state;
  return d;
}

namespace {

// "Ana <ana@ejemplo.es>", or the bare address when the name adds nothing.
std::string senderLabel(const std::string& name, const std::string& email) {
  if (name.empty() || name == email) return email;
  return name + " <" + email + ">";
}

}  // namespace

// Labels keeps the order of the accounts, each followed by its identities. Emails leads from a
// label to its address, and ByAddress from a lower-case address to its label.
model::ComposerSenders ComposerSenders(const std::vector<store::Account>& accounts,
                                       const std::map<int64_t, std::vector<store::Identity>>& identities) {
  model::ComposerSenders out;
  std::set<std::string> accountEmails;
  // All account addresses are collected before the main loop, so an identity that repeats the
  // address of a later account is skipped too.
  for (const store::Account& a : accounts) accountEmails.insert(base::ToLower(a.Email));
  auto add = [&](const std::string& label, const std::string& email) {
    // A label is the key of Emails and must be unique: the first one wins and a repeat changes
    // nothing. When one address comes under two different labels, both are offered and ByAddress
    // keeps the later one.
    if (out.Emails.count(label)) return;
    out.Labels.push_back(label);
    out.Emails[label] = email;
    out.ByAddress[base::ToLower(email)] = label;
  };
  for (const store::Account& a : accounts) {
    add(senderLabel(a.DisplayName, a.Email), a.Email);
    auto it = identities.find(a.ID);
    if (it == identities.end()) continue;
    for (const store::Identity& id : it->second) {
      // The account's own address is offered once, under the account.
      if (accountEmails.count(base::ToLower(id.Email))) continue;
      // An identity without a name of its own takes the account's display name.
      add(senderLabel(id.Name.empty() ? a.DisplayName : id.Name, id.Email), id.Email);
    }
  }
  return out;
}

namespace {

// Moves a read's value into place, or hands its error on.
template <class T>
base::Status take(base::Result<T> r, T& into) {
  // r is a copy owned by this call, so its error or value can be moved out. On an error into keeps
  // what it had.
  if (!r) return base::Fail(std::move(r.error()));
  into = std::move(*r);
  return {};
}

}  // namespace

base::Result<data::Sidebar> Mail::Sidebar(const base::Context&, const Empty&) const {
  data::Sidebar s;
  std::vector<store::Folder> folders;
  std::vector<store::OutboxItem> outbox;
  // In this order; the first failure ends the load.
  base::Status st = take(Store->Accounts(), s.Accounts);
  // st is true while the reads succeed, so after a failure the remaining reads are skipped and the
  // first error is the one returned.
  if (st) st = take(Store->Folders(0), folders);
  if (st) st = take(Store->Counts(), s.Counts);
  if (st) st = take(Store->Tags(), s.Tags);
  if (st) st = take(Store->Filters(), s.Filters);
  if (st) st = take(Store->AllIdentities(), s.Identities);
  if (st) st = take(Store->Outbox(), outbox);
  if (!st) return base::Fail(std::move(st.error()));
  // Folders are grouped by account, keeping the store's order within each. An account without
  // folders gets no entry.
  for (store::Folder& f : folders) s.Folders[f.AccountID].push_back(std::move(f));
  // Needs the accounts and identities read above, so it comes after the error check.
  s.ComposerSenders = data::ComposerSenders(s.Accounts, s.Identities);
  s.Status = Engine->Status();
  for (const store::OutboxItem& item : outbox) s.Outbox.push_back(describeOutbox(item));
  for (const store::Account& a : s.Accounts) {
    // Setting gives the default for a read that fails, so such an account
    // stays notified.
    s.NotifyAccounts[a.ID] = Store->Setting(NotifyAccountKey(a.ID), "on") == "on";
  }
  return s;
}

base::Result<std::map<int64_t, engine::Status>> Mail::MailStatus(const base::Context&, const Empty&) const {
  return Engine->Status();
}

base::Result<std::map<int64_t, engine::OfflineStatus>> Mail::Offline(const base::Context&, const Empty&) const {
  return Engine->OfflineStatus();
}

// Nothing is read here: the returned function asks the engine and takes the log each time it runs,
// so every load shows the state at that moment.
std::function<base::Result<data::Operations>(const base::Context&, const Empty&)> Mail::Operations(
    std::function<std::vector<std::string>()> snapshot) const {
  // A copy of the record: the load outlives the call that made it.
  return [mail = *this, snapshot = std::move(snapshot)](const base::Context&,
                                                        const Empty&) -> base::Result<data::Operations> {
    data::Operations o;
    o.Status = mail.Engine->Status();
    o.Errors = mail.Engine->Errors();
    // snapshot may be empty; the log then stays empty, and the status and errors are still
    // returned.
    if (snapshot) o.Log = snapshot();
    return o;
  };
}

}  // namespace ostrel::data
