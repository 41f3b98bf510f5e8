// The migration files compiled into the library (generated from
// src/store/migrations by embed_migrations.cmake).
#pragma once

#include <string_view>
#include <vector>

namespace ostrel::store {

struct EmbeddedFile {
  std::string_view name;  // "00001_base.sql"
  std::string_view data;
};

// Every embedded migration file, ordered by name.
const std::vector<EmbeddedFile>& MigrationFiles();

}  // namespace ostrel::store
