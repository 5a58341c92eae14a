// Mailbox parsing and the message bytes, without a server.
#include <gtest/gtest.h>

#include <string>

#include "base/base64.h"
#include "notify/mailbox.h"
#include "notify/message.h"

namespace {

using notify::Mailbox;

struct MailboxCase {
  std::string text;
  std::string name;     // expected display name
  std::string address;  // expected address, empty when an error is expected
  std::string error;
};

TEST(Mailbox, ParsesOrNamesTheFault) {
  const MailboxCase cases[] = {
      {"a@example.com", "", "a@example.com", ""},
      {"Ops <a@example.com>", "Ops", "a@example.com", ""},
      {"\"Ops, Night\" <a.b+c@mail.example.com>", "Ops, Night", "a.b+c@mail.example.com", ""},
      {"运维 <ops@example.com>", "运维", "ops@example.com", ""},
      {"<a@example.com>", "", "a@example.com", ""},
      {"a@[127.0.0.1]", "", "a@[127.0.0.1]", ""},
      {"nope", "", "", "Missing domain or user"},
      {"@example.com", "", "", "Missing domain or user"},
      {"a@", "", "", "Missing domain or user"},
      {"Ops <a@example.com", "", "", "Unbalanced angle bracket"},
      {"Ops a@example.com>", "", "", "Unbalanced angle bracket"},
      {"<<a@example.com>", "", "", "Unbalanced angle bracket"},
      {"a b@example.com", "", "", "Invalid email user"},
      {"a..b@example.com", "", "", "Invalid email user"},
      {"a@exa mple.com", "", "", "Invalid email domain"},
      {"a@-example.com", "", "", "Invalid email domain"},
      {"a@example..com", "", "", "Invalid email domain"},
      {"<a@example.com> trailing", "", "", "Invalid input"},
      {"a@example.com\r\nBcc: z@example.com", "", "", "Invalid input"},
      {"Ops\n <a@example.com>", "", "", "Invalid input"},
      // Internationalised addresses: UTF-8 users and domains, nothing else non-ASCII.
      {"用户@example.com", "", "用户@example.com", ""},
      {"测试@例子.测试", "", "测试@例子.测试", ""},
      {"运维 <Zoë.用户@bücher.例子>", "运维", "Zoë.用户@bücher.例子", ""},
      {"\"张 三\"@example.com", "", "\"张 三\"@example.com", ""},
      {"\xFF@example.com", "", "", "Invalid email user"},
      {"\xC0\xAE@example.com", "", "", "Invalid email user"},      // overlong "."
      {"\xED\xA0\x80@example.com", "", "", "Invalid email user"},  // surrogate
      {"a\xC2\x80" "b@example.com", "", "", "Invalid email user"},     // C1 control
      {"用户\xE3\x80\x80名@example.com", "", "", "Invalid email user"},  // ideographic space
      {"\"\xE7\x94\"@example.com", "", "", "Invalid email user"},   // cut sequence in quotes
      {"a@exa\xC3mple.com", "", "", "Invalid email domain"},
      {"a@例子\xE3\x80\x80.测试", "", "", "Invalid email domain"},
      {"a@-例子.测试", "", "", "Invalid email domain"},
      {"a@例子..测试", "", "", "Invalid email domain"},
      {"a@" + std::string(64, 'x') + ".com", "", "", "Invalid email domain"},
  };
  for (const auto& c : cases) {
    auto m = notify::parse_mailbox(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(m.ok()) << c.text << ": " << m.error();
      EXPECT_EQ(m->name, c.name) << c.text;
      EXPECT_EQ(m->address, c.address) << c.text;
    } else {
      ASSERT_FALSE(m.ok()) << c.text;
      EXPECT_EQ(m.error(), c.error) << c.text;
    }
  }
}

TEST(Recipients, SplitOnCommaAndSemicolonOnly) {
  auto r = notify::parse_mail_recipients("x@example.com; y@example.com,, ");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].address, "x@example.com");
  EXPECT_EQ((*r)[1].address, "y@example.com");

  EXPECT_EQ(notify::parse_mail_recipients(",; ,").error(), "至少需要一个收件人地址");
  EXPECT_EQ(notify::parse_mail_recipients("").error(), "至少需要一个收件人地址");
  EXPECT_EQ(notify::parse_mail_recipients("x@example.com, bogus").error(),
            "收件人地址格式错误: Missing domain or user");
  // Full-width punctuation does not separate: the whole text is one (bad) mailbox.
  EXPECT_FALSE(notify::parse_mail_recipients("x@example.com，y@example.com").ok());
}

// Decodes "=?utf-8?b?…?=" words joined by folding white space.
std::string decode_words(std::string text) {
  std::string out;
  size_t pos = 0;
  while ((pos = text.find("=?utf-8?b?", pos)) != std::string::npos) {
    const size_t start = pos + 10;
    const size_t end = text.find("?=", start);
    auto bytes = base::base64_decode(text.substr(start, end - start));
    EXPECT_TRUE(bytes.ok());
    out += bytes.ok() ? *bytes : "";
    pos = end + 2;
  }
  return out;
}

TEST(EncodedWords, SplitOnCharacterBoundariesWithinTheLimit) {
  std::string subject;
  for (int i = 0; i < 40; ++i) subject += "通知";  // 240 bytes
  const std::string words = notify::encode_words(subject);
  size_t start = 0;
  int count = 0;
  while (start < words.size()) {
    size_t end = words.find("\r\n ", start);
    const std::string word = words.substr(start, end == std::string::npos ? std::string::npos : end - start);
    EXPECT_LE(word.size(), 75u) << word;
    EXPECT_EQ(word.rfind("=?utf-8?b?", 0), 0u) << word;
    ++count;
    if (end == std::string::npos) break;
    start = end + 3;
  }
  EXPECT_GT(count, 1);
  EXPECT_EQ(decode_words(words), subject);
}

TEST(HeaderMailbox, QuotesOrEncodesOnlyWhatNeedsIt) {
  EXPECT_EQ(notify::header_mailbox({"", "a@example.com"}), "a@example.com");
  EXPECT_EQ(notify::header_mailbox({"Ops Team", "a@example.com"}), "Ops Team <a@example.com>");
  EXPECT_EQ(notify::header_mailbox({"Ops, \"Night\"", "a@example.com"}), "\"Ops, \\\"Night\\\"\" <a@example.com>");
  EXPECT_EQ(notify::header_mailbox({"运维", "a@example.com"}), "=?utf-8?b?6L+Q57u0?= <a@example.com>");
}

std::string header_block(const std::string& message) { return message.substr(0, message.find("\r\n\r\n") + 2); }

TEST(Message, HeadersInOrderAndBodyEncodingChosenByText) {
  notify::MailMessage m{{"Ops", "a@example.com"}, {{"", "x@example.com"}, {"Y", "y@example.com"}}, "测试", "正文\n第二行"};
  auto built = notify::build_message(m, 1797388289);  // Wed, 16 Dec 2026 02:31:29 UTC
  ASSERT_TRUE(built.ok()) << built.error();
  const std::string head = header_block(*built);
  const char* order[] = {"From: Ops <a@example.com>\r\n", "Subject: =?utf-8?b?", "Content-Type: text/plain; charset=utf-8\r\n",
                         "To: x@example.com, Y <y@example.com>\r\n", "Date: Wed, 16 Dec 2026 02:31:29 +0000\r\n",
                         "Content-Transfer-Encoding: base64\r\n"};
  size_t at = 0;
  for (const char* h : order) {
    const size_t found = head.find(h);
    ASSERT_NE(found, std::string::npos) << h << " in\n" << head;
    EXPECT_GE(found, at) << h;
    at = found;
  }
  EXPECT_EQ(decode_words(head.substr(head.find("Subject: "))), "测试");
  std::string b64 = built->substr(built->find("\r\n\r\n") + 4);
  std::erase(b64, '\r');
  std::erase(b64, '\n');
  EXPECT_EQ(base::base64_decode(b64).value(), "正文\r\n第二行");

  notify::MailMessage ascii{{"", "a@example.com"}, {{"", "x@example.com"}}, "Backup done", "line one\nline two"};
  auto plain = notify::build_message(ascii, 0);
  ASSERT_TRUE(plain.ok());
  EXPECT_NE(plain->find("Subject: Backup done\r\n"), std::string::npos);
  EXPECT_NE(plain->find("Content-Transfer-Encoding: 7bit\r\n\r\nline one\r\nline two\r\n"), std::string::npos);
}

TEST(Message, RefusesSubjectsThatWouldSplitTheHeader) {
  for (const char* subject : {"a\r\nBcc: z@example.com", "a\nb", "tab\there", "nul\x01"}) {
    notify::MailMessage m{{"", "a@example.com"}, {{"", "x@example.com"}}, subject, "b"};
    auto built = notify::build_message(m, 0);
    ASSERT_FALSE(built.ok()) << subject;
    EXPECT_EQ(built.error(), "构造邮件失败: 邮件主题不能包含换行或其他控制字符");
  }
}

}  // namespace
