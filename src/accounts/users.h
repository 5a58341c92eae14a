// User management, the last-manager rule and the first run.
#pragma once

#include <string>
#include <vector>

#include "accounts/guard.h"
#include "accounts/records.h"
#include "base/sqlite.h"

namespace accounts {

inline constexpr const char* kLastManagerText = "必须至少保留一个具备用户管理权限的启用账号。";

base::Result<std::vector<UserRecord>> load_users(base::Db& db);
base::Result<bool> role_grants_user_manage(base::Db& db, const std::string& role_id);
base::Result<int64_t> count_enabled_user_managers(base::Db& db);
base::Status ensure_user_manager_remains(base::Db& db);
base::Result<std::string> hash_new_password(std::string_view password);

base::Result<std::vector<UserRecord>> list_users(command::AppHandle& app);
base::Result<UserRecord> upsert_user(command::AppHandle& app, const UpsertUserRequest& request);
base::Status delete_user(command::AppHandle& app, const std::string& id);

base::Result<bool> setup_required(command::AppHandle& app);
base::Result<UserRecord> init_admin(command::AppHandle& app, const std::string& username,
                                    const std::string& password);

}  // namespace accounts
