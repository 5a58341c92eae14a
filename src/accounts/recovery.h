// One-time recovery codes for user managers who forgot their password.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "accounts/guard.h"
#include "accounts/records.h"

namespace accounts {

// "XXXX-XXXX-XXXX-XXXX" over the 32 letters and digits without I, O, 0, 1.
base::Result<std::string> new_recovery_code();
// White space and dashes dropped, then full Unicode upper-casing (a
// character may become several: ß is SS).
std::string normalize_recovery_code(std::string_view code);

base::Result<std::vector<std::string>> generate_recovery_codes(command::AppHandle& app,
                                                               const std::string& user_id,
                                                               const std::string& current_password);
base::Result<RecoveryCodeStatus> recovery_code_status(command::AppHandle& app, const std::string& user_id);
base::Status reset_password_with_recovery_code(command::AppHandle& app,
                                               const RecoveryPasswordResetRequest& request);

}  // namespace accounts
