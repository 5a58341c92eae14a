// Test support for every area: log a user in with a chosen permission set
// against the test app's own commercial.db. Link tess_accounts_testing.
#pragma once

#include <string>
#include <vector>

#include "accounts/guard.h"

namespace app {
class TestApp;
}

namespace accounts::testing {

// Creates (or replaces) a role holding exactly `permissions` and an enabled
// user holding it, then logs that user in through the real login. The user
// name is "tester" unless given; the password is kPassword.
inline constexpr const char* kPassword = "Test-Passw0rd";
AuthSession login_with_permissions(app::TestApp& app, std::vector<std::string> permissions,
                                   const std::string& username = "tester");
// Leaves nobody logged in (no audit entry).
void logout_everyone();

}  // namespace accounts::testing
