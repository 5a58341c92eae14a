// send_smtp_notification through the dispatcher against the loopback SMTP
// servers: what reaches the wire, the three transports, TLS trust, AUTH and
// the server's refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <string>

#include "accounts/testing.h"
#include "app/test_dispatch.h"
#include "base/base64.h"
#include "notify/smtp.h"
#include "peers/smtp_peer.h"

namespace {

using base::Json;

class Smtp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { peer_ = new peers::SmtpPeer(); }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }
  void SetUp() override {
    peer().reset();
    ::setenv("TESSALINE_CA_FILE", peer().ca_file().c_str(), 1);
    accounts::testing::login_with_permissions(app, {});
  }
  void TearDown() override {
    accounts::testing::logout_everyone();
    ::unsetenv("TESSALINE_CA_FILE");
  }
  static peers::SmtpPeer& peer() { return *peer_; }

  Json request(const std::string& server, bool use_tls = false) const {
    return Json{{"host", "127.0.0.1"}, {"port", peer().port(server)}, {"username", ""}, {"password", ""},
                {"from", "a@example.com"}, {"to", "x@example.com"}, {"subject", "s"}, {"body", "b"},
                {"useTls", use_tls}};
  }
  command::Answer send(const Json& req) { return app.call("send_smtp_notification", Json{{"request", req}}); }
  void expect_error(const Json& req, const std::string& prefix) {
    auto a = send(req);
    ASSERT_FALSE(a.ok) << req.dump();
    EXPECT_EQ(a.error.rfind(prefix, 0), 0u) << a.error;
  }

  app::TestApp app{true};
  static inline peers::SmtpPeer* peer_ = nullptr;
};

TEST_F(Smtp, DeliversOneMessageWithEveryRecipientInOneToHeader) {
  Json req = request("plain");
  req["host"] = " 127.0.0.1 ";
  req["from"] = "Ops <a@example.com>";
  req["to"] = "x@example.com; y@example.com,, ";
  req["subject"] = "测试";
  req["body"] = "正文";
  auto a = send(req);
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, "邮件发送成功");

  const Json msgs = peer().messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0]["mail_from"], "a@example.com");
  EXPECT_EQ(msgs[0]["rcpt_tos"], Json::array({"x@example.com", "y@example.com"}));
  const std::string data = msgs[0]["data"];
  const std::string head = data.substr(0, data.find("\r\n\r\n") + 2);
  EXPECT_NE(head.find("From: Ops <a@example.com>\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nTo: x@example.com, y@example.com\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("To:"), head.rfind("To:")) << "one To header";
  EXPECT_NE(head.find("Subject: =?utf-8?b?5rWL6K+V?=\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
  EXPECT_NE(head.find("\r\nDate: "), std::string::npos);
  std::string body = data.substr(data.find("\r\n\r\n") + 4);
  std::erase(body, '\r');
  std::erase(body, '\n');
  EXPECT_EQ(base::base64_decode(body).value(), "正文");
  EXPECT_FALSE(msgs[0]["tls"].get<bool>());
}

TEST_F(Smtp, RefusesBadInputBeforeConnecting) {
  struct Case {
    const char* key;
    Json value;
    std::string error;
  };
  const Case cases[] = {
      {"to", ",; ,", "至少需要一个收件人地址"},
      {"to", "x@example.com, bogus", "收件人地址格式错误: Missing domain or user"},
      {"to", "x@example.com\r\nBcc: z@example.com", "收件人地址格式错误: Invalid input"},
      {"from", "nope", "发件人地址格式错误: Missing domain or user"},
      {"from", "Ops <a@example.com", "发件人地址格式错误: Unbalanced angle bracket"},
      {"subject", "s\r\nBcc: z@example.com", "构造邮件失败: 邮件主题不能包含换行或其他控制字符"},
  };
  for (const auto& c : cases) {
    Json req = request("plain");
    req[c.key] = c.value;
    auto a = send(req);
    EXPECT_FALSE(a.ok) << c.key;
    EXPECT_EQ(a.error, c.error) << c.key;
  }
  Json without = request("plain");
  without.erase("useTls");
  auto a = send(without);
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.error.find("invalid args `request` for command `send_smtp_notification`"), std::string::npos) << a.error;
  EXPECT_NE(a.error.find("missing field `useTls`"), std::string::npos) << a.error;
  EXPECT_TRUE(peer().messages().empty());
}

// A line holding only a dot would end the DATA phase early if sent as it is.
TEST_F(Smtp, AsciiBodyArrivesWholeWithDotLinesAndLineEnds) {
  Json req = request("plain");
  req["body"] = "first\n.\n..two\r\nlast";
  auto a = send(req);
  ASSERT_TRUE(a.ok) << a.error;
  const std::string data = peer().messages()[0]["data"];
  EXPECT_NE(data.find("Content-Transfer-Encoding: 7bit\r\n"), std::string::npos);
  EXPECT_EQ(data.substr(data.find("\r\n\r\n") + 4), "first\r\n.\r\n..two\r\nlast\r\n");
}

TEST_F(Smtp, AcceptsTheRequestAsAnArrayOfItsValues) {
  auto a = app.call("send_smtp_notification",
                    Json{{"request", Json::array({"127.0.0.1", peer().port("plain"), "", "", "a@example.com",
                                                  "x@example.com", "s", "b", false})}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(peer().messages().size(), 1u);
}

TEST_F(Smtp, PlainModeIgnoresAnOfferedStartTls) {
  auto a = send(request("plain_starttls", false));
  ASSERT_TRUE(a.ok) << a.error;
  const Json msgs = peer().messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_FALSE(msgs[0]["tls"].get<bool>());
}

TEST_F(Smtp, StartTlsWithTheTrustedCaDelivers) {
  auto a = send(request("starttls", true));
  ASSERT_TRUE(a.ok) << a.error;
  const Json msgs = peer().messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_TRUE(msgs[0]["tls"].get<bool>());
}

TEST_F(Smtp, TlsFailuresAreSendErrors) {
  ::setenv("TESSALINE_CA_FILE", peer().other_ca_file().c_str(), 1);
  expect_error(request("starttls", true), "发送邮件失败: tls error: ");
  ::setenv("TESSALINE_CA_FILE", peer().ca_file().c_str(), 1);
  // The certificate names 127.0.0.1 and localhost, not this address.
  Json other_name = request("starttls", true);
  other_name["host"] = "127.0.0.2";
  auto a = notify::send_smtp_mail_blocking(base::read<notify::SendSmtpNotificationRequest>(other_name).value(),
                                           static_cast<uint16_t>(peer().port("starttls")));
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().rfind("发送邮件失败: tls error: ", 0), 0u) << a.error();
  auto b = send(request("plain", true));
  ASSERT_FALSE(b.ok);
  EXPECT_EQ(b.error, "发送邮件失败: internal client error: STARTTLS is not supported on this server");
  EXPECT_TRUE(peer().messages().empty());
}

TEST_F(Smtp, Port465MeansImplicitTlsOnlyWithTls) {
  Json req = request("implicit", true);
  req["port"] = 465;
  auto a = notify::send_smtp_mail_blocking(base::read<notify::SendSmtpNotificationRequest>(req).value(),
                                           static_cast<uint16_t>(peer().port("implicit")));
  ASSERT_TRUE(a.ok()) << a.error();
  // 465 without TLS is plain SMTP on that port.
  Json plain = request("plain", false);
  plain["port"] = 465;
  auto b = notify::send_smtp_mail_blocking(base::read<notify::SendSmtpNotificationRequest>(plain).value(),
                                           static_cast<uint16_t>(peer().port("plain")));
  ASSERT_TRUE(b.ok()) << b.error();
  const Json msgs = peer().messages();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0]["server"], "implicit");
  EXPECT_TRUE(msgs[0]["tls"].get<bool>());
  EXPECT_EQ(msgs[1]["server"], "plain");
  EXPECT_FALSE(msgs[1]["tls"].get<bool>());
}

TEST_F(Smtp, AuthenticatesWithTheTrimmedUserAndThePasswordAsTyped) {
  Json req = request("auth");
  req["username"] = " u ";
  req["password"] = " p ";
  auto a = send(req);
  ASSERT_TRUE(a.ok) << a.error;
  const Json auths = peer().auths();
  ASSERT_EQ(auths.size(), 1u);
  EXPECT_EQ(auths[0]["mechanism"], "PLAIN");
  EXPECT_EQ(auths[0]["login"], "u");
  EXPECT_EQ(auths[0]["password"], " p ");
  ASSERT_EQ(peer().messages().size(), 1u);
  EXPECT_TRUE(peer().messages()[0]["authenticated"].get<bool>());
}

TEST_F(Smtp, RefusalsCarryTheServersCodeAndText) {
  Json wrong = request("auth");
  wrong["username"] = "u";
  wrong["password"] = "wrong";
  expect_error(wrong, "发送邮件失败: permanent error (535): ");
  // No password (or a blank one): no AUTH at all, so this server refuses the mail.
  for (const char* password : {"", "   "}) {
    Json no_password = request("auth");
    no_password["username"] = "u";
    no_password["password"] = password;
    expect_error(no_password, "发送邮件失败: permanent error (530): ");
  }
  EXPECT_EQ(peer().auths().size(), 1u);  // the wrong password only

  expect_error(request("rcpt_busy"), "发送邮件失败: transient error (450): 4.2.1 Mailbox busy, try later");

  Json creds_without_auth = request("plain");
  creds_without_auth["username"] = "u";
  creds_without_auth["password"] = "p";
  auto a = send(creds_without_auth);
  EXPECT_EQ(a.error, "发送邮件失败: internal client error: No compatible authentication mechanism was found");
  EXPECT_TRUE(peer().messages().empty());
}

// Internationalised addresses go out as written where the server offers
// SMTPUTF8, and nowhere else. In a UTF-8 locale (the desktop's) curl would
// turn the domain into its A-label.
TEST_F(Smtp, InternationalAddressesNeedSmtpUtf8) {
  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  struct RestoreLocale {
    ~RestoreLocale() { std::setlocale(LC_ALL, "C"); }
  } restore;
  struct Case {
    const char* from;
    const char* mail_from;  // the sender's address
    const char* to;
  };
  const Case cases[] = {{"a@example.com", "a@example.com", "测试@例子.测试"},
                        {"运维 <用户@example.com>", "用户@example.com", "x@example.com"},
                        {"ops@例子.测试", "ops@例子.测试", "x@example.com"}};
  for (const auto& c : cases) {
    peer().reset();
    Json req = request("smtputf8");
    req["from"] = c.from;
    req["to"] = c.to;
    auto a = send(req);
    ASSERT_TRUE(a.ok) << c.to << ": " << a.error;
    const Json msgs = peer().messages();
    ASSERT_EQ(msgs.size(), 1u) << c.to;
    EXPECT_EQ(msgs[0]["mail_from"], c.mail_from);
    EXPECT_EQ(msgs[0]["rcpt_tos"], Json::array({c.to}));
    const Json options = msgs[0]["mail_options"];
    EXPECT_NE(std::find(options.begin(), options.end(), "SMTPUTF8"), options.end()) << options.dump();
    const std::string data = msgs[0]["data"];
    EXPECT_NE(data.find("\r\nTo: " + std::string(c.to) + "\r\n"), std::string::npos) << data;

    for (const char* server : {"plain", "plain_starttls"}) {
      Json other = req;
      other["port"] = peer().port(server);
      auto b = send(other);
      EXPECT_FALSE(b.ok) << server;
      EXPECT_EQ(b.error,
                "发送邮件失败: internal client error: Envelope contains non-ascii chars but server does not support "
                "SMTPUTF8")
          << server;
    }
    // SMTPUTF8 without 8BITMIME: the headers carry the address unencoded.
    req["port"] = peer().port("smtputf8_7bit");
    auto b = send(req);
    EXPECT_FALSE(b.ok);
    EXPECT_EQ(b.error,
              "发送邮件失败: internal client error: Message contains non-ascii chars but server does not support "
              "8BITMIME");
    EXPECT_EQ(peer().messages().size(), 1u) << c.to;
  }
  // An ASCII mail with a Chinese subject and body is 7-bit and goes anywhere.
  Json ascii = request("smtputf8_7bit");
  ascii["subject"] = "测试";
  ascii["body"] = "正文";
  auto a = send(ascii);
  ASSERT_TRUE(a.ok) << a.error;
  const Json options = peer().messages().back()["mail_options"];
  EXPECT_EQ(std::find(options.begin(), options.end(), "SMTPUTF8"), options.end()) << options.dump();
}

TEST_F(Smtp, UnreachableServerIsAConnectionError) {
  Json req = request("plain");
  req["port"] = 1;
  expect_error(req, "发送邮件失败: Connection error: ");
  req["host"] = "  ";
  expect_error(req, "发送邮件失败: Connection error: ");
}

}  // namespace
