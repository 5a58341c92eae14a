// Role management: the admin role's protection and where the accounts of a
// deleted role go.
#pragma once

#include <string>
#include <vector>

#include "accounts/guard.h"
#include "accounts/records.h"
#include "base/sqlite.h"

namespace accounts {

base::Result<std::vector<RoleRecord>> load_roles(base::Db& db);

base::Result<std::vector<RoleRecord>> list_roles(command::AppHandle& app);
base::Result<RoleRecord> upsert_role(command::AppHandle& app, const UpsertRoleRequest& request);
base::Status delete_role(command::AppHandle& app, const std::string& id);

}  // namespace accounts
