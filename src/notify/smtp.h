// One notification mail over SMTP: plain, STARTTLS (required) or implicit
// TLS, with optional PLAIN/LOGIN authentication. Nothing is kept between
// calls and nothing is logged: the AUTH exchange never leaves this file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/record.h"
#include "base/result.h"

namespace notify {

struct SendSmtpNotificationRequest {
  std::string host;
  uint16_t port = 0;
  std::string username;
  std::string password;
  std::string from;
  std::string to;
  std::string subject;
  std::string body;
  bool useTls = false;
};

TESS_RECORD(SendSmtpNotificationRequest, "SendSmtpNotificationRequest", TESS_FIELD(host), TESS_FIELD(port),
            TESS_FIELD(username), TESS_FIELD(password), TESS_FIELD(from), TESS_FIELD(to), TESS_FIELD(subject),
            TESS_FIELD(body), TESS_FIELD(useTls))

inline constexpr const char* kMailSent = "邮件发送成功";
inline constexpr uint16_t kImplicitTlsPort = 465;
inline constexpr long kSmtpTimeoutMs = 60000;

enum class SmtpMode { Plain, StartTls, ImplicitTls };

struct SmtpTransport {
  SmtpMode mode = SmtpMode::Plain;
  std::string host;  // trimmed; TLS names are checked against it
  uint16_t port = 0;
  bool authenticate = false;
  std::string username;  // trimmed
  std::string password;  // as typed
  std::string helo_name;
  long timeout_ms = kSmtpTimeoutMs;
  // Tests only: the port the connection really goes to (the mode still
  // follows `port`), so implicit TLS on 465 can be shown without binding it.
  std::optional<uint16_t> connect_port;
};

// Plain without TLS; with TLS implicit on 465 and STARTTLS on any other port.
SmtpMode choose_mode(bool use_tls, uint16_t port);

// Credentials are used only when the trimmed user name is non-empty and the
// password is not blank; the password itself is kept exactly as typed
// (spaces at its edges are part of it).
SmtpTransport apply_smtp_credentials(SmtpTransport transport, std::string_view username, std::string_view password);

// The local host name for EHLO, "127.0.0.1" when it cannot be read.
std::string local_helo_name();

// The whole send: checks, message, transport, exchange. Answers kMailSent
// or one error text ("发件人地址格式错误: …", "发送邮件失败: …", …).
base::Result<std::string> send_smtp_mail_blocking(SendSmtpNotificationRequest request);
base::Result<std::string> send_smtp_mail_blocking(SendSmtpNotificationRequest request,
                                                  std::optional<uint16_t> connect_port);

}  // namespace notify
