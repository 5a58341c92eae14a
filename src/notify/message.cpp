#include "notify/message.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "base/base64.h"
#include "base/ids.h"
#include "base/text.h"

namespace notify {
namespace {

constexpr size_t kWordBytes = 45;         // 60 Base64 characters + 12 = 72 per word
constexpr size_t kPlainHeaderLimit = 900;  // below the 998-octet line limit

bool printable_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

bool has_control(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

bool is_atom_or_space(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ') return true;
  for (char x : std::string_view("!#$%&'*+-/=?^_`{|}~"))
    if (c == static_cast<unsigned char>(x)) return true;
  return false;
}

// LF, CR and CRLF all become CRLF.
std::string crlf_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (text[i] == '\n') {
      out += "\r\n";
    } else {
      out += text[i];
    }
  }
  return out;
}

bool seven_bit_lines(std::string_view crlf_text) {
  size_t line = 0;
  for (size_t i = 0; i < crlf_text.size(); ++i) {
    const auto c = static_cast<unsigned char>(crlf_text[i]);
    if (c == '\r' || c == '\n') {
      line = 0;
      continue;
    }
    if (c == 0 || c > 0x7E) return false;
    if (++line > 998) return false;
  }
  return true;
}

std::string wrapped_base64(std::string_view bytes) {
  const std::string b64 = base::base64_encode(bytes);
  std::string out;
  for (size_t i = 0; i < b64.size(); i += 76) out += b64.substr(i, 76) + "\r\n";
  return out;
}

std::string domain_of(const std::string& address) {
  const auto at = address.rfind('@');
  return at == std::string::npos ? std::string("localhost") : address.substr(at + 1);
}

}  // namespace

std::string encode_words(std::string_view utf8) {
  std::string out;
  size_t i = 0;
  while (i < utf8.size()) {
    size_t end = i;
    while (end < utf8.size()) {
      size_t len = base::utf8_sequence_length(utf8, end);
      if (len == 0) len = 1;
      if (end + len - i > kWordBytes && end > i) break;
      end += len;
    }
    if (!out.empty()) out += "\r\n ";
    out += "=?utf-8?b?" + base::base64_encode(utf8.substr(i, end - i)) + "?=";
    i = end;
  }
  return out;
}

std::string header_mailbox(const Mailbox& m) {
  if (m.name.empty()) return m.address;
  std::string name;
  if (!printable_ascii(m.name) || m.name.find("=?") != std::string::npos) {
    name = encode_words(m.name);
  } else if (std::all_of(m.name.begin(), m.name.end(),
                         [](char c) { return is_atom_or_space(static_cast<unsigned char>(c)); })) {
    name = m.name;
  } else {
    name = "\"";
    for (char c : m.name) {
      if (c == '"' || c == '\\') name += '\\';
      name += c;
    }
    name += "\"";
  }
  return name + " <" + m.address + ">";
}

std::string rfc5322_date(int64_t unix_seconds) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

base::Result<std::string> build_message(const MailMessage& message, int64_t unix_seconds) {
  if (has_control(message.subject)) return base::err("构造邮件失败: 邮件主题不能包含换行或其他控制字符");
  if (message.to.empty()) return base::err("构造邮件失败: 没有收件人");

  std::string subject = message.subject;
  if (!printable_ascii(subject) || subject.size() > kPlainHeaderLimit || subject.find("=?") != std::string::npos)
    subject = encode_words(subject);

  // One To header; folded between mailboxes only when a line would grow too long.
  std::string to = "To: ";
  size_t line = to.size();
  for (size_t i = 0; i < message.to.size(); ++i) {
    const std::string one = header_mailbox(message.to[i]);
    if (i > 0) {
      if (line + 2 + one.size() > 76) {
        to += ",\r\n ";
        line = 1;
      } else {
        to += ", ";
        line += 2;
      }
    }
    to += one;
    line += one.size();
  }

  const std::string body = crlf_lines(message.body);
  const bool plain = seven_bit_lines(body);

  std::string out;
  out += "From: " + header_mailbox(message.from) + "\r\n";
  out += "Subject: " + subject + "\r\n";
  out += "Content-Type: text/plain; charset=utf-8\r\n";
  out += to + "\r\n";
  out += "Date: " + rfc5322_date(unix_seconds) + "\r\n";
  out += "Message-ID: <" + base::uuid_v4() + "@" + domain_of(message.from.address) + ">\r\n";
  out += "MIME-Version: 1.0\r\n";
  out += std::string("Content-Transfer-Encoding: ") + (plain ? "7bit" : "base64") + "\r\n";
  out += "\r\n";
  if (plain) {
    out += body;
    if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0) out += "\r\n";
  } else {
    out += wrapped_base64(body);
  }
  return out;
}

}  // namespace notify
