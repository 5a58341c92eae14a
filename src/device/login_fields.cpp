#include "device/login_fields.h"

#include "base/control_chars.h"

namespace device {
namespace {

constexpr const char* kUserName = "用户名";
constexpr const char* kPassword = "密码";
constexpr const char* kEnablePassword = "enable 密码";

bool has_control(std::string_view s) { return base::has_control_character(s); }

struct Field {
  const char* name;
  const std::string* value;
};

base::Status check(std::initializer_list<Field> fields) {
  for (const auto& f : fields)
    if (f.value && has_control(*f.value)) return base::err(login_field_refusal(f.name));
  return {};
}

const std::string* opt(const std::optional<std::string>& v) { return v ? &*v : nullptr; }

}  // namespace

std::string login_field_refusal(std::string_view field) {
  return std::string(field) + "含有回车、换行或其他控制字符，已拒绝连接（未向设备发送任何内容）";
}

base::Status check_login_fields(const SshLoginFields& f) {
  return check({{kUserName, &f.username}, {kPassword, opt(f.password)}});
}
base::Status check_login_fields(const SshConnectionConfig& c) {
  return check({{kUserName, &c.username}, {kPassword, opt(c.password)}});
}
base::Status check_login_fields(const SshConfig& c) {
  return check({{kUserName, &c.username}, {kPassword, opt(c.password)}, {kEnablePassword, opt(c.enable_password)}});
}
base::Status check_login_fields(const SshSeriesConfig& c) {
  return check({{kUserName, &c.username}, {kPassword, opt(c.password)}, {kEnablePassword, opt(c.enable_password)}});
}
base::Status check_login_fields(const SshFileTransferConfig& c) {
  return check({{kUserName, &c.username}, {kPassword, opt(c.password)}});
}
base::Status check_login_fields(const BatchDeployRequest& r) {
  return check({{kUserName, &r.username}, {kPassword, opt(r.password)}});
}
base::Status check_login_fields(const TelnetConnectionConfig& c) {
  return check({{kUserName, opt(c.username)}, {kPassword, opt(c.password)}});
}
base::Status check_login_fields(const TelnetCommandConfig& c) {
  return check({{kUserName, opt(c.username)}, {kPassword, opt(c.password)}});
}

}  // namespace device
