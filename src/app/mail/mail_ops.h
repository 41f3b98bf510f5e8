// The pieces of the small mail operations that need no application, so
// their rules can be checked over a store alone.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/data/settings.h"
#include "base/error.h"
#include "store/store.h"

namespace ostrel::app {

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

}  // namespace ostrel::app
