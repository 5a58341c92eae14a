// The plain-text message a notification mail carries, built byte for byte:
// RFC 5322 headers with RFC 2047 encoded words for anything not plain ASCII.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "notify/mailbox.h"

namespace notify {

struct MailMessage {
  Mailbox from;
  std::vector<Mailbox> to;
  std::string subject;
  std::string body;
};

// The whole message with CRLF line ends, ending in CRLF. Headers: From,
// Subject, Content-Type, To (every recipient), Date, Message-ID,
// MIME-Version, Content-Transfer-Encoding (7bit for short-lined ASCII,
// base64 otherwise). A subject with a line break or another control
// character is refused: it could only be sent by splitting the header.
base::Result<std::string> build_message(const MailMessage& message, int64_t unix_seconds);

// "=?utf-8?b?…?=" words (each at most 75 characters, split on character
// boundaries) joined by folding white space.
std::string encode_words(std::string_view utf8);

// A display name as a header writes it: atoms as they are, other ASCII
// quoted, anything else encoded.
std::string header_mailbox(const Mailbox& mailbox);

// "Wed, 16 Dec 2026 02:31:29 +0000".
std::string rfc5322_date(int64_t unix_seconds);

}  // namespace notify
