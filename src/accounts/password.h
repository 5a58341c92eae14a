// Argon2id PHC hashing, the password policy and the one place a user row is
// created.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "accounts/records.h"
#include "base/result.h"
#include "base/sqlite.h"

namespace accounts {

// "$argon2id$v=19$m=19456,t=2,p=1$<salt>$<hash>", 97 characters.
base::Result<std::string> hash_password(std::string_view password);
// true/false; an error when `stored` is not a PHC string.
base::Result<bool> verify_password(std::string_view password, std::string_view stored);
// verify_password for a hash that came from outside the core: one that asks
// for more work than the core's own hashes (m=19456, t=2, p=1) is refused
// with kCostlierHash before any of that work is done.
base::Result<bool> verify_supplied_password(std::string_view password, std::string_view supplied);
inline constexpr const char* kCostlierHash =
    "口令哈希的计算参数超出本机上限（m=19456, t=2, p=1），已拒绝校验。";
// Costs one verification, for answers that must not reveal a missing account.
void dummy_verify(std::string_view password);

base::Status validate_password_policy(std::string_view password);

// Policy, hash and the INSERT; no audit (the caller audits).
base::Result<UserRecord> insert_user(base::Db& db, std::string_view username,
                                     std::string_view display_name, std::string_view role_id,
                                     std::string_view password, bool enabled);

// The row insert_user writes, prepared (policy checked, password hashed) so a
// caller can write it inside its own transaction without hashing there.
struct NewUser {
  UserRecord record;
  std::string password_hash;
};
base::Result<NewUser> prepare_new_user(std::string_view username, std::string_view display_name,
                                       std::string_view role_id, std::string_view password,
                                       bool enabled);
base::Status write_new_user(base::Db& db, const NewUser& user);

}  // namespace accounts
