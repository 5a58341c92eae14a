#include "enterprise/http.h"

#include <charconv>

#include "base/text.h"

namespace enterprise {

namespace {

constexpr std::string_view kBlankLine = "\r\n\r\n";

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trim_ascii(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Calls f(name, value) for every "name:value" line of a head.
template <class F>
void for_each_header(std::string_view head, F&& f) {
  base::for_each_line(head, [&](std::string_view line) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    f(line.substr(0, colon), line.substr(colon + 1));
  });
}

struct Framing {
  std::optional<uint64_t> length;
  std::string_view refusal;
};

Framing framing_of(std::string_view head) {
  Framing out;
  size_t lengths = 0;
  bool coding = false;
  bool bad_length = false;
  for_each_header(head, [&](std::string_view name, std::string_view value) {
    if (ascii_iequals(name, "transfer-encoding")) coding = true;
    if (!ascii_iequals(name, "content-length")) return;
    ++lengths;
    value = trim_ascii(value);
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // Digits only: no sign, no list, nothing after them, no overflow.
    if (value.empty() || value.front() < '0' || value.front() > '9' || ec != std::errc() ||
        end != value.data() + value.size()) {
      bad_length = true;
      return;
    }
    out.length = n;
  });
  if (coding && lengths) out.refusal = "请求不能同时带 Content-Length 和 Transfer-Encoding。";
  else if (coding) out.refusal = "不支持 Transfer-Encoding 请求。";
  else if (lengths > 1) out.refusal = "请求带有多个 Content-Length。";
  else if (bad_length) out.refusal = "请求的 Content-Length 无效。";
  return out;
}

std::optional<std::string> authorization_of(std::string_view head) {
  std::optional<std::string> found;
  for_each_header(head, [&](std::string_view name, std::string_view value) {
    if (found || !ascii_iequals(trim_ascii(name), "authorization")) return;
    found = std::string(trim_ascii(value));
  });
  return found;
}

// Decodes one code point of valid UTF-8 at s[i]; its length in `len`.
uint32_t code_point_at(std::string_view s, size_t i, size_t& len) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  len = base::utf8_sequence_length(s, i);
  switch (len) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    case 4: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    default: len = 1; return 0xFFFD;
  }
}

bool is_white_space(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string form_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return base::utf8_lossy(out);
}

}  // namespace

std::string_view reason_phrase(uint16_t status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Internal Server Error";
  }
}

std::string write_master_response_text(uint16_t status, std::string_view reason, std::string_view body,
                                       std::string_view extra_header) {
  std::string out;
  out.reserve(body.size() + extra_header.size() + 256);
  out += "HTTP/1.1 ";
  out += std::to_string(status);
  out += ' ';
  out += reason;
  if (!extra_header.empty()) {
    out += "\r\n";
    out += extra_header;
  }
  out += "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: ";
  out += std::to_string(body.size());
  out +=
      "\r\nAccess-Control-Allow-Origin: *\r\n"
      "Access-Control-Allow-Headers: Content-Type, Authorization\r\n"
      "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
      "Connection: close\r\n\r\n";
  out += body;
  return out;
}

std::string write_master_response(uint16_t status, std::string_view reason, const base::Json& body) {
  std::string text;
  try {
    text = base::dump_sorted(body);
  } catch (...) {
    text = "{}";
  }
  return write_master_response_text(status, reason, text);
}

std::string master_error_response(uint16_t status, std::string_view message) {
  return write_master_response(status, reason_phrase(status),
                               base::Json{{"message", std::string(message)}, {"ok", false}});
}

std::string master_error_response_owned(uint16_t status, std::string message) {
  return master_error_response(status, message);
}

std::string with_header(std::string_view response, std::string_view name, std::string_view value) {
  const size_t line_end = response.find("\r\n");
  std::string out;
  out.reserve(response.size() + name.size() + value.size() + 4);
  out.append(response.substr(0, line_end + 2));
  out.append(name).append(": ").append(value).append("\r\n");
  out.append(response.substr(line_end + 2));
  return out;
}

int status_of_response(std::string_view response) {
  int status = 0;
  if (response.size() >= 12) std::from_chars(response.data() + 9, response.data() + 12, status);
  return status;
}

std::string_view body_of_response(std::string_view response) {
  size_t blank = response.find(kBlankLine);
  return blank == std::string_view::npos ? std::string_view() : response.substr(blank + kBlankLine.size());
}

RequestProgress request_progress(std::string_view received) {
  RequestProgress out;
  size_t blank = received.find(kBlankLine);
  if (blank == std::string_view::npos) {
    if (received.size() > kMaxHeadBytes + kBlankLine.size()) out.state = RequestProgress::HeadTooLarge;
    return out;
  }
  if (blank > kMaxHeadBytes) {
    out.state = RequestProgress::HeadTooLarge;
    return out;
  }
  out.head_bytes = blank + kBlankLine.size();
  const Framing framing = framing_of(received.substr(0, blank));
  if (!framing.refusal.empty()) {
    out.state = RequestProgress::BadFraming;
    out.refusal = framing.refusal;
    return out;
  }
  out.body_bytes = framing.length.value_or(0);
  const size_t have = received.size() - out.head_bytes;
  if (out.body_bytes > kMaxBodyBytes || have > kMaxBodyBytes) out.state = RequestProgress::BodyTooLarge;
  else if (have >= out.body_bytes) out.state = RequestProgress::Complete;
  return out;
}

base::Status check_request_utf8(std::string_view s) {
  size_t i = 0;
  const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < s.size()) {
    unsigned char lead = at(i);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t width = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    auto bad = [&](size_t len) {
      return base::err("invalid utf-8 sequence of " + std::to_string(len) + " bytes from index " + std::to_string(i));
    };
    if (width == 0) return bad(1);
    for (size_t k = 1; k < width; ++k) {
      if (i + k >= s.size())
        return base::err("incomplete utf-8 byte sequence from index " + std::to_string(i));
      unsigned char c = at(i + k);
      unsigned char lo = 0x80, hi = 0xBF;
      if (k == 1) {
        if (lead == 0xE0) lo = 0xA0;
        else if (lead == 0xED) hi = 0x9F;
        else if (lead == 0xF0) lo = 0x90;
        else if (lead == 0xF4) hi = 0x8F;
      }
      if (c < lo || c > hi) return bad(k);
    }
    i += width;
  }
  return {};
}

base::Result<MasterRequest> parse_master_request(std::string_view text) {
  MasterRequest req;
  size_t blank = text.find(kBlankLine);
  std::string_view head = blank == std::string_view::npos ? text : text.substr(0, blank);
  if (blank != std::string_view::npos) req.body = std::string(text.substr(blank + kBlankLine.size()));
  if (head.empty()) return base::err("空请求");
  size_t nl = head.find('\n');
  std::string_view line = nl == std::string_view::npos ? head : head.substr(0, nl);
  if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::string pieces[2];
  size_t found = 0;
  size_t i = 0;
  while (i < line.size() && found < 2) {
    size_t len = 0;
    uint32_t c = code_point_at(line, i, len);
    if (is_white_space(c)) {
      i += len;
      continue;
    }
    size_t start = i;
    while (i < line.size()) {
      c = code_point_at(line, i, len);
      if (is_white_space(c)) break;
      i += len;
    }
    pieces[found++] = std::string(line.substr(start, i - start));
  }
  if (found == 0) return base::err("请求方法缺失");
  if (found == 1) return base::err("请求路径缺失");
  req.method = std::move(pieces[0]);
  req.path = std::move(pieces[1]);
  req.authorization = authorization_of(head);
  return req;
}

std::string parse_node_name_query(std::string_view path) {
  size_t q = path.find('?');
  if (q == std::string_view::npos) return "";
  std::string_view query = path.substr(q + 1);
  while (true) {
    size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    size_t eq = piece.find('=');
    if (eq != std::string_view::npos && piece.substr(0, eq) == "nodeName") return form_decode(piece.substr(eq + 1));
    if (amp == std::string_view::npos) return "";
    query.remove_prefix(amp + 1);
  }
}

}  // namespace enterprise
