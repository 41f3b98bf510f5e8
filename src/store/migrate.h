// The schema migration runner. Versions apply in ascending order, each in
// its own transaction, and are recorded in the table store_migrations.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "store/sqlite.h"

namespace ostrel::store {

struct Migration {
  int64_t version = 0;
  std::string name;  // the file name, or a name for a migration in code
  std::string_view up;                                // SQL, when from a file
  std::function<base::Status(sql::Conn&)> upInCode;  // else this
};

// Every migration, file and code, by version; fails when a file is malformed.
base::Result<std::vector<Migration>> Migrations();
// The highest version known.
int64_t LatestVersion();

// Applies every pending migration (up to the latest version).
base::Status migrate(sql::Conn& c);
// Applies the pending migrations up to and including version target.
base::Status migrateTo(sql::Conn& c, int64_t target);
// The versions recorded as applied, ascending.
base::Result<std::vector<int64_t>> appliedVersions(sql::Conn& c);

// Migration 9: decodes the RFC 2047 words left in stored display names.
base::Status decodeStoredNames(sql::Conn& c);

}  // namespace ostrel::store
