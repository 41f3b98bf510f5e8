// DNS TXT records through the system's resolver (BIMI records of mail
// domains).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace ostrel::net {

// No such name, or no TXT record at it.
extern const base::Error ErrNoRecords;

// The TXT records of name in the resolver's order, each record's strings
// joined. The wait is bounded by ctx's deadline (at most 10 s when it has
// none); a query already sent is not interrupted by a cancellation, but its
// answer is then dropped. Fails with ErrNoRecords, or "lookup TXT %s: …".
base::Result<std::vector<std::string>> LookupTXT(const base::Context& ctx, std::string_view name);

// What callers hold, so that tests can answer in the resolver's place.
using TXTResolver = std::function<base::Result<std::vector<std::string>>(const base::Context&, std::string_view)>;

}  // namespace ostrel::net
