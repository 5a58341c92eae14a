#include "accounts/recovery.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "accounts/guesses.h"
#include "accounts/password.h"
#include "accounts/store.h"
#include "accounts/users.h"
#include "base/ids.h"
#include "base/rows.h"
#include "base/text.h"
#include "command/app_handle.h"

namespace accounts {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
constexpr size_t kCodesPerSet = 10;
constexpr const char* kWrongCode = kWrongRecoveryCodeText;

// A user manager's row by user name: id and username, or nothing.
struct Account {
  std::string id;
  std::string username;
};

std::string read_text(base::Row& r) { return r.text(0); }

}  // namespace

base::Result<std::string> new_recovery_code() {
  TESS_ASSIGN(auto bytes, base::os_random_bytes(16));
  if (bytes.size() != 16) return base::err("系统随机数源不可用");
  std::string out;
  for (size_t i = 0; i < 16; ++i) {
    if (i > 0 && i % 4 == 0) out += '-';
    out += kAlphabet[bytes[i] & 31];
  }
  return out;
}

std::string normalize_recovery_code(std::string_view code) {
  std::string kept;
  for (size_t i = 0; i < code.size();) {
    const size_t len = std::max<size_t>(base::utf8_sequence_length(code, i), 1);  // a bad byte: one
    const std::string_view scalar = code.substr(i, len);
    i += len;
    // A lone scalar trims to nothing exactly when it is white space.
    if (scalar == "-" || base::trim_unicode(scalar).empty()) continue;
    kept += scalar;
  }
  // Full upper-casing, not ASCII's: a long s reads as S, a sharp s as SS and
  // the ligatures ff, fl and st as their two letters, so they match the
  // alphabet as the user meant them.
  std::string out;
  icu::UnicodeString::fromUTF8(kept).toUpper(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

base::Result<std::vector<std::string>> generate_recovery_codes(command::AppHandle& app,
                                                               const std::string& user_id,
                                                               const std::string& current_password) {
  TESS_ASSIGN(auto session, signed_in_session());
  TESS_ASSIGN(auto db, open_commercial_db(app));
  TESS_ASSIGN(auto own_hash,
              base::query_one(db, "SELECT password_hash FROM users WHERE id = ?1 AND enabled = 1",
                              read_text, session.user_id));
  if (!own_hash) return base::err("当前管理员账号不存在或已禁用。");
  TESS_ASSIGN(bool match, verify_password(current_password, *own_hash));
  if (!match) return base::err(kWrongCurrentPasswordText);
  struct Target {
    std::string role_id;
    int64_t enabled = 0;
  };
  TESS_ASSIGN(auto target, base::query_one(db, "SELECT role_id, enabled FROM users WHERE id = ?1",
                                           [](base::Row& r) {
                                             return Target{r.text(0), r.opt_integer(1).value_or(0)};
                                           },
                                           user_id));
  if (!target) return base::err("用户不存在。");
  const char* not_manager = "只能为启用的管理员账号生成恢复码。";
  if (target->enabled != 1) return base::err(not_manager);
  TESS_ASSIGN(bool grants, role_grants_user_manage(db, target->role_id));
  if (!grants) return base::err(not_manager);

  // Codes and hashes first: the write lock is held only for the rows.
  struct Made {
    std::string code, id, hash;
  };
  std::vector<Made> made(kCodesPerSet);
  for (auto& m : made) {
    TESS_ASSIGN(m.code, new_recovery_code());
    m.id = "recovery-" + base::uuid_v4();
  }
  // Ten Argon2 hashes are the slow part; a few threads cut the time the
  // caller's thread waits (each hash fills its own 19 MiB).
  std::vector<std::optional<base::Error>> failures(made.size());
  {
    const size_t workers = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
    std::atomic<size_t> next{0};
    auto work = [&] {
      for (size_t i = next++; i < made.size(); i = next++) {
        auto h = hash_password(normalize_recovery_code(made[i].code));
        if (h.ok()) made[i].hash = std::move(h).value();
        else failures[i] = std::move(h).take_error();
      }
    };
    std::vector<std::thread> pool;
    for (size_t w = 1; w < workers; ++w) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
  }
  for (auto& f : failures)
    if (f) return std::move(*f);
  const int64_t now = base::unix_seconds();
  {
    TESS_ASSIGN(auto tx, base::Transaction::begin(db));
    TESS_ASSIGN(auto inv, db.prepare("UPDATE recovery_codes SET used_at = ?1 "
                                     "WHERE user_id = ?2 AND used_at IS NULL"));
    inv.bind(1, now).bind(2, user_id);
    TESS_TRY(inv.run());
    for (const auto& m : made) {
      TESS_ASSIGN(auto ins, db.prepare("INSERT INTO recovery_codes (id, user_id, code_hash, used_at, "
                                       "created_at) VALUES (?1, ?2, ?3, NULL, ?4)"));
      ins.bind(1, m.id).bind(2, user_id).bind(3, m.hash).bind(4, now);
      TESS_TRY(ins.run());
    }
    TESS_TRY(tx.commit());
  }
  (void)write_audit_log(app, session.username, "user.recovery_codes_generated", "users",
                        base::Json{{"user_id", user_id}});
  std::vector<std::string> out;
  for (auto& m : made) out.push_back(std::move(m.code));
  return out;
}

base::Result<RecoveryCodeStatus> recovery_code_status(command::AppHandle& app, const std::string& user_id) {
  TESS_ASSIGN(auto db, open_commercial_db(app));
  TESS_ASSIGN(int64_t left,
              base::count_rows(db, "SELECT COUNT(*) FROM recovery_codes WHERE user_id = ?1 AND used_at IS NULL",
                               user_id));
  return RecoveryCodeStatus{user_id, left};
}

base::Status reset_password_with_recovery_code(command::AppHandle& app,
                                               const RecoveryPasswordResetRequest& req) {
  TESS_TRY(validate_password_policy(req.new_password));
  TESS_ASSIGN(auto db, open_commercial_db(app));
  Account account;
  {
    struct Found {
      Account account;
      std::string role_id;
      bool enabled = false;
    };
    TESS_ASSIGN(auto found,
                base::query_one(db, "SELECT id, username, role_id, enabled FROM users WHERE username = ?1",
                                [](base::Row& r) {
                                  return Found{{r.text(0), r.text(1)}, r.text(2), r.opt_integer(3) == 1};
                                },
                                base::trim_unicode(req.username)));
    if (!found || !found->enabled) return base::err(kWrongCode);
    account = found->account;
    TESS_ASSIGN(bool grants, role_grants_user_manage(db, found->role_id));
    if (!grants) return base::err(kWrongCode);
  }
  const std::string code = normalize_recovery_code(req.recovery_code);
  if (code.empty()) return base::err("请输入恢复码。");
  std::optional<std::string> matched;
  {
    TESS_ASSIGN(auto q, db.prepare("SELECT id, code_hash FROM recovery_codes "
                                   "WHERE user_id = ?1 AND used_at IS NULL"));
    q.bind(1, account.id);
    while (!matched) {
      TESS_ASSIGN(bool row, q.step());
      if (!row) break;
      TESS_ASSIGN(bool ok, verify_password(code, q.text(1)));
      if (ok) matched = q.text(0);
    }
  }
  if (!matched) return base::err(kWrongCode);
  const int64_t now = base::unix_seconds();
  TESS_ASSIGN(auto hash, hash_new_password(req.new_password));
  {
    TESS_ASSIGN(auto tx, base::Transaction::begin(db));
    // The code is used up only once, even when two resets race.
    TESS_ASSIGN(auto use, db.prepare("UPDATE recovery_codes SET used_at = ?1 WHERE id = ?2 AND used_at IS NULL"));
    use.bind(1, now).bind(2, *matched);
    TESS_TRY(use.run());
    if (db.changes() != 1) return base::err(kWrongCode);
    TESS_ASSIGN(auto up, db.prepare("UPDATE users SET password_hash = ?1, updated_at = ?2 WHERE id = ?3"));
    up.bind(1, hash).bind(2, now).bind(3, account.id);
    TESS_TRY(up.run());
    TESS_TRY(tx.commit());
  }
  (void)write_audit_log(app, account.username, "user.password_recovered", "users",
                        base::Json{{"username", account.username}});
  return {};
}

}  // namespace accounts
