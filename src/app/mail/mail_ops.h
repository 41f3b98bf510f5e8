// The small mail operations (marking read, manual sync, outbox commands,
// removing accounts, filters, tags and remote content) and the pieces of
// them that need no application, so their rules can be checked over a store
// alone.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/data/settings.h"
#include "base/error.h"
#include "store/store.h"

namespace ostrel::app {

class ImageCache;
class Services;
class Tokens;

// "el mensaje ya se está enviando": the row moved on since it was shown.
extern const char* const kOutboxMovedOn;

// The end of an outbox command: a store error as it is; a changed row wakes
// the sender (kick) and succeeds; an unchanged one fails with kOutboxMovedOn.
base::Status outboxDone(const base::Result<bool>& changed, const std::function<void()>& kick);

// Tags (or untags) each conversation in order through set; the first error
// stops and is returned.
base::Status tagThreads(const std::vector<int64_t>& threads, const std::function<base::Status(int64_t)>& set);

// Whether new-mail notifications are off for the account: its setting
// "notify.<id>" when stored (off unless exactly "on"), else the sidebar's
// switch, else on.
bool notificationsOff(const data::Settings& settings, const std::map<int64_t, bool>& notify, int64_t account);

// Removing an account: the worker stops, the store deletes the account and
// only then its credentials go; a failed deletion restarts the worker and
// keeps the credentials.
struct AccountRemoval {
  std::function<void()> stopWorker, restartWorker;
  std::function<base::Status()> deleteAccount, deleteCredentials;
  std::function<void(const base::Error&)> logCredentials;
};
base::Status removeAccountSteps(const AccountRemoval& r);

// The operations, each run in the background with its label's notice on
// failure; the writes to filters, tags and accounts reload the mail views
// on every way out. UI thread only, but for the work they run.
class MailOps {
 public:
  MailOps(Services& s, ImageCache& images, std::shared_ptr<Tokens> tokens);
  MailOps(const MailOps&) = delete;
  MailOps& operator=(const MailOps&) = delete;

  void setSeen(std::vector<int64_t> ids, bool value);
  // 0: every account.
  void syncMail(int64_t accountID);
  bool notifyAccountsDisabled(int64_t accountID) const;
  void retryOutbox(int64_t id, std::string status);
  void sendOutbox(int64_t id);
  void cancelOutbox(int64_t id, std::string status);
  void removeAccount(int64_t accountID);
  void saveFilter(store::Filter filter);
  void deleteFilter(int64_t id);
  void saveTag(store::Tag tag);
  void deleteTag(int64_t id);
  void setTag(std::vector<int64_t> threads, int64_t tagID, bool on);
  void allowRemote(std::string sender);

 private:
  // Reloads the mail views on every way out of fn.
  std::function<base::Status()> reloading(std::function<base::Status()> fn);

  Services& s_;
  ImageCache& images_;
  std::shared_ptr<Tokens> tokens_;
};

}  // namespace ostrel::app
