// The one cached login of this process, login and logout.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/guard.h"

namespace accounts {

inline constexpr int64_t kSessionSeconds = 43200;

// Replaces the slot's content (nullopt clears it).
base::Status set_current_session(std::optional<AuthSession> value);

AuthSession build_auth_session(std::string user_id, std::string username, std::string display_name,
                               std::string role_id, std::string role_name,
                               std::vector<std::string> permissions);

// Checks the account; with `cache` the session becomes the process's login.
// The two login audit entries are written either way.
base::Result<AuthSession> login_with_password(command::AppHandle& app, std::string_view username,
                                              std::string_view password, bool cache);
base::Status logout(command::AppHandle& app);

// Installs a session the core can vouch for: on a bound enterprise child,
// exactly the last one it installed itself from a verified sign-in (see
// accounts/offline.h). Anything else is refused; the page never hands one in.
base::Result<AuthSession> set_cached_session(command::AppHandle& app, const AuthSession& session);

}  // namespace accounts
