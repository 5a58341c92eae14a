// memory.db: where it lives, its schema and the additive migrations run at
// every open. Every operation opens its own connection and drops it after.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "base/sqlite.h"

namespace command {
class AppHandle;
}

namespace memory {

// The application data folder's memory.db, created and migrated.
base::Result<base::Db> open_memory_db(command::AppHandle& app);
// The same for a given file (tests and tools).
base::Result<base::Db> open_memory_db_at(const std::filesystem::path& file);

// "ALTER TABLE t ADD COLUMN c type"; a column that exists already is success.
// Names are the store's own constants, never outside input.
base::Status add_missing_column(base::Db& db, std::string_view table, std::string_view column,
                                std::string_view type);

}  // namespace memory
