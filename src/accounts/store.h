// commercial.db: where it lives, its schema, the built-in roles and the
// fixed permission list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "base/sqlite.h"

namespace command {
class AppHandle;
}

namespace accounts {

inline constexpr const char* kRoleAdmin = "role-admin";
inline constexpr const char* kRoleOperator = "role-operator";
inline constexpr const char* kRoleViewer = "role-viewer";
inline constexpr const char* kUserManage = "user.manage";

// The 26 permission strings, in their fixed order.
const std::vector<std::string>& all_permissions();

// Opens (creating and seeding when new) commercial.db in the data folder; a
// fresh connection per operation.
base::Result<base::Db> open_commercial_db(command::AppHandle& app);

// A permission list column read as an array of strings; anything else is empty.
std::vector<std::string> parse_permissions(std::string_view json_text);
// The compact JSON array text of a list.
std::string permissions_json(const std::vector<std::string>& permissions);

}  // namespace accounts
