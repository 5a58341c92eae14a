// Mailboxes as a sender or recipient field writes them: "a@example.com" or
// "Display Name <a@example.com>".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace notify {

struct Mailbox {
  std::string name;     // display name, empty when none was written
  std::string address;  // "user@domain"; either part may be UTF-8 (SMTPUTF8)
};

// One mailbox; the error is one of "Missing domain or user", "Unbalanced
// angle bracket", "Invalid email user", "Invalid email domain" and "Invalid
// input". Control characters anywhere are "Invalid input". Users and
// domains may hold non-ASCII characters (valid UTF-8, no white space), which
// only a server offering SMTPUTF8 is sent.
base::Result<Mailbox> parse_mailbox(std::string_view text);

// The recipients of a `to` text in the order written: split at "," and ";",
// pieces trimmed, empty pieces dropped. Errors are the command's own texts
// ("收件人地址格式错误: …", "至少需要一个收件人地址").
base::Result<std::vector<Mailbox>> parse_mail_recipients(std::string_view to);

}  // namespace notify
