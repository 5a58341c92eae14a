// The login fields a run types or sends to a device (user name, password,
// enable password) never carry CR, LF or another control character: such a
// field would end the line it is sent in and type the rest as commands. Every
// road that logs in checks here before it connects.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "device/types.h"

namespace device {

// "{field}含有回车、换行或其他控制字符，已拒绝连接（未向设备发送任何内容）"
std::string login_field_refusal(std::string_view field);

// Nothing when no field holds a control character (C0, DEL, C1), else the
// refusal naming the first such field. The private key is no typed field.
base::Status check_login_fields(const SshLoginFields& fields);
base::Status check_login_fields(const SshConnectionConfig& config);
base::Status check_login_fields(const SshConfig& config);
base::Status check_login_fields(const SshSeriesConfig& config);
base::Status check_login_fields(const SshFileTransferConfig& config);
base::Status check_login_fields(const BatchDeployRequest& request);
base::Status check_login_fields(const TelnetConnectionConfig& config);
base::Status check_login_fields(const TelnetCommandConfig& config);

}  // namespace device
