// Expanded conversations of the thread list: the lookups over their loaded
// message rows that need no application.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "app/mail/thread_list.h"
#include "store/records.h"

namespace ostrel::app {

// The message with that ID among the loaded rows of every expanded
// conversation; nullptr when none holds it.
const store::Message* findSubMessage(const std::map<int64_t, ListSubthread>& subs, int64_t id);

// The distinct conversations of the messages, in order of first appearance;
// messages not among the loaded rows are skipped.
std::vector<int64_t> parentThreads(const std::map<int64_t, ListSubthread>& subs, const std::vector<int64_t>& ids);

}  // namespace ostrel::app
