#include "notify/mailbox.h"

#include <algorithm>
#include <cstring>

#include "base/text.h"

namespace notify {
namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool is_atext(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr && c != '\0';
}

// Length of the non-ASCII character at s[i] an internationalised address may
// hold (valid UTF-8, not a C1 control, not white space), or 0.
size_t utf8_address_char(std::string_view s, size_t i) {
  if (static_cast<unsigned char>(s[i]) < 0x80) return 0;
  const size_t len = base::utf8_sequence_length(s, i);
  if (len == 0) return 0;
  const auto lead = static_cast<unsigned char>(s[i]);
  if (lead == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0) return 0;  // U+0080..U+009F
  if (base::trim_unicode(s.substr(i, len)).empty()) return 0;
  return len;
}

bool valid_dot_atom(std::string_view s) {
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '.') {
      if (s[i + 1] == '.') return false;
    } else if (const size_t len = utf8_address_char(s, i); len > 0) {
      i += len - 1;
    } else if (!is_atext(c)) {
      return false;
    }
  }
  return true;
}

// "…" with printable ASCII or UTF-8 inside, backslash escaping the next
// ASCII character.
bool valid_quoted_user(std::string_view s) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
  for (size_t i = 1; i + 1 < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (const size_t len = utf8_address_char(s, i); len > 0) {
      if (i + len >= s.size()) return false;
      i += len - 1;
      continue;
    }
    if (c < 0x20 || c > 0x7E) return false;
    if (c == '\\') {
      if (i + 2 >= s.size() || static_cast<unsigned char>(s[i + 1]) > 0x7E) return false;
      ++i;
    } else if (c == '"') {
      return false;
    }
  }
  return true;
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// An ASCII label (LDH, at most 63 octets) or a U-label: the same rule with
// non-ASCII characters allowed; its length limit belongs to the A-label it
// becomes, which the server's side computes.
bool valid_label(std::string_view l) {
  if (l.empty() || l.front() == '-' || l.back() == '-') return false;
  if (is_ascii(l) && l.size() > 63) return false;
  for (size_t i = 0; i < l.size(); ++i) {
    const auto c = static_cast<unsigned char>(l[i]);
    if (const size_t len = utf8_address_char(l, i); len > 0) {
      i += len - 1;
    } else if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) {
      return false;
    }
  }
  return true;
}

bool valid_domain(std::string_view d) {
  if (d.size() >= 2 && d.front() == '[' && d.back() == ']') {
    auto inside = d.substr(1, d.size() - 2);
    if (inside.empty()) return false;
    return std::all_of(inside.begin(), inside.end(), [](char ch) {
      const auto c = static_cast<unsigned char>(ch);
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.' ||
             c == ':' || c == 'I' || c == 'P' || c == 'v';
    });
  }
  if (is_ascii(d) && d.size() > 253) return false;
  size_t start = 0;
  while (true) {
    auto dot = d.find('.', start);
    if (!valid_label(d.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start)))
      return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

base::Result<std::string> parse_address(std::string_view a) {
  const auto at = a.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == a.size()) return base::err("Missing domain or user");
  const auto user = a.substr(0, at);
  const auto domain = a.substr(at + 1);
  if (!valid_dot_atom(user) && !valid_quoted_user(user)) return base::err("Invalid email user");
  if (!valid_domain(domain)) return base::err("Invalid email domain");
  return std::string(a);
}

std::string unquote_name(std::string_view name) {
  if (name.size() < 2 || name.front() != '"' || name.back() != '"') return std::string(name);
  std::string out;
  for (size_t i = 1; i + 1 < name.size(); ++i) {
    if (name[i] == '\\' && i + 2 < name.size()) ++i;
    out += name[i];
  }
  return out;
}

}  // namespace

base::Result<Mailbox> parse_mailbox(std::string_view text) {
  if (std::any_of(text.begin(), text.end(), [](char c) { return is_control(static_cast<unsigned char>(c)); }))
    return base::err("Invalid input");
  const auto open = text.find('<');
  const auto close = text.find('>');
  if (open == std::string_view::npos && close == std::string_view::npos) {
    TESS_ASSIGN(std::string address, parse_address(text));
    return Mailbox{"", std::move(address)};
  }
  if (open == std::string_view::npos || close == std::string_view::npos || close < open ||
      text.find('<', open + 1) != std::string_view::npos || text.find('>', close + 1) != std::string_view::npos)
    return base::err("Unbalanced angle bracket");
  if (!base::trim_unicode(text.substr(close + 1)).empty()) return base::err("Invalid input");
  TESS_ASSIGN(std::string address, parse_address(text.substr(open + 1, close - open - 1)));
  return Mailbox{unquote_name(base::trim_unicode(text.substr(0, open))), std::move(address)};
}

base::Result<std::vector<Mailbox>> parse_mail_recipients(std::string_view to) {
  std::vector<Mailbox> out;
  size_t start = 0;
  while (start <= to.size()) {
    const auto end = to.find_first_of(",;", start);
    const auto piece =
        base::trim_unicode(to.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (!piece.empty()) {
      auto mailbox = parse_mailbox(piece);
      if (!mailbox.ok()) return base::err("收件人地址格式错误: " + mailbox.error());
      out.push_back(std::move(mailbox).value());
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (out.empty()) return base::err("至少需要一个收件人地址");
  return out;
}

}  // namespace notify
