#include "ipam/cidr.h"

#include <algorithm>

#include "base/text.h"

namespace ipam {

namespace {

constexpr const char* kIpv6Unsupported = "暂不支持 IPv6 范围计算";
constexpr const char* kBadAddress = "invalid IP address syntax";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Optional "+", then decimal digits whose value fits 0..255.
std::optional<unsigned> parse_length(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > 255) return std::nullopt;
  }
  return v;
}

std::optional<uint16_t> parse_group(std::string_view g) {
  if (g.empty() || g.size() > 4) return std::nullopt;
  unsigned v = 0;
  for (char c : g) {
    int h = hex_value(c);
    if (h < 0) return std::nullopt;
    v = v * 16 + static_cast<unsigned>(h);
  }
  return static_cast<uint16_t>(v);
}

// Groups of one side of "::" (possibly ending in a dotted IPv4 tail when
// `allow_tail`); each IPv4 tail counts as two groups.
bool parse_groups(std::string_view s, bool allow_tail, std::vector<uint16_t>& out) {
  if (s.empty()) return true;
  size_t pos = 0;
  while (true) {
    size_t colon = s.find(':', pos);
    std::string_view part = s.substr(pos, colon == std::string_view::npos ? std::string_view::npos
                                                                         : colon - pos);
    if (colon == std::string_view::npos && allow_tail && part.find('.') != std::string_view::npos) {
      auto v4 = parse_ipv4(part);
      if (!v4) return false;
      out.push_back(static_cast<uint16_t>(*v4 >> 16));
      out.push_back(static_cast<uint16_t>(*v4 & 0xffff));
      return true;
    }
    auto g = parse_group(part);
    if (!g) return false;
    out.push_back(*g);
    if (colon == std::string_view::npos) return true;
    pos = colon + 1;
  }
}

std::optional<IpAddr> parse_ipv6(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::vector<uint16_t> head, tail;
  size_t dc = s.find("::");
  if (dc != std::string_view::npos) {
    if (s.find("::", dc + 1) != std::string_view::npos) return std::nullopt;
    std::string_view left = s.substr(0, dc);
    std::string_view right = s.substr(dc + 2);
    if (!parse_groups(left, false, head)) return std::nullopt;
    if (!parse_groups(right, true, tail)) return std::nullopt;
    if (head.size() + tail.size() > 7) return std::nullopt;
  } else {
    if (!parse_groups(s, true, head)) return std::nullopt;
    if (head.size() != 8) return std::nullopt;
  }
  IpAddr a;
  a.v6 = true;
  std::array<uint16_t, 8> groups{};
  for (size_t i = 0; i < head.size(); ++i) groups[i] = head[i];
  for (size_t i = 0; i < tail.size(); ++i) groups[8 - tail.size() + i] = tail[i];
  for (size_t i = 0; i < 8; ++i) {
    a.bytes[2 * i] = static_cast<uint8_t>(groups[i] >> 8);
    a.bytes[2 * i + 1] = static_cast<uint8_t>(groups[i] & 0xff);
  }
  return a;
}

IpAddr from_v4(uint32_t v) {
  IpAddr a;
  a.bytes[0] = static_cast<uint8_t>(v >> 24);
  a.bytes[1] = static_cast<uint8_t>(v >> 16);
  a.bytes[2] = static_cast<uint8_t>(v >> 8);
  a.bytes[3] = static_cast<uint8_t>(v);
  return a;
}

uint32_t v4_mask(unsigned length) {
  return length == 0 ? 0u : (0xffffffffu << (32 - length));
}

// Shared steps of both normalisers: "/" split, length syntax, address syntax,
// family bound. `quoted` is the text the messages carry.
struct CidrParts {
  IpAddr addr;
  unsigned length;
};
base::Result<CidrParts> split_cidr(std::string_view trimmed, std::string_view quoted) {
  size_t slash = trimmed.find('/');
  std::string_view addr_text = trimmed.substr(0, slash);
  std::string_view len_text = trimmed.substr(slash + 1);
  auto length = parse_length(len_text);
  if (!length) return base::err("CIDR 掩码无效: " + std::string(quoted));
  auto addr = parse_ip(addr_text);
  if (!addr) return base::err(kBadAddress);
  if (!addr->v6 && *length > 32) return base::err("IPv4 掩码长度无效: " + std::string(quoted));
  if (addr->v6 && *length > 128) return base::err("IPv6 掩码长度无效: " + std::string(quoted));
  return CidrParts{*addr, *length};
}

}  // namespace

uint32_t IpAddr::v4() const {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
         uint32_t{bytes[3]};
}

unsigned __int128 IpAddr::v6_value() const {
  unsigned __int128 v = 0;
  for (uint8_t b : bytes) v = (v << 8) | b;
  return v;
}

std::optional<uint32_t> parse_ipv4(std::string_view s) {
  // One pass: four parts of one to three digits, no leading zero, at most
  // 255, joined by dots and nothing else (every list row's host is read).
  uint32_t out = 0;
  size_t i = 0;
  const size_t n = s.size();
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= n || s[i] != '.') return std::nullopt;
      ++i;
    }
    const size_t start = i;
    unsigned v = 0;
    while (i < n && i - start < 3 && is_digit(s[i])) v = v * 10 + static_cast<unsigned>(s[i++] - '0');
    if (i == start || (i < n && is_digit(s[i]))) return std::nullopt;
    if (i - start > 1 && s[start] == '0') return std::nullopt;
    if (v > 255) return std::nullopt;
    out = (out << 8) | v;
  }
  if (i != n) return std::nullopt;
  return out;
}

std::optional<IpAddr> parse_ip(std::string_view text) {
  if (auto v4 = parse_ipv4(text)) return from_v4(*v4);
  return parse_ipv6(text);
}

std::string format_ipv4(uint32_t v) {
  return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 0xff) + "." +
         std::to_string((v >> 8) & 0xff) + "." + std::to_string(v & 0xff);
}

std::string format_ip(const IpAddr& a) {
  if (!a.v6) return format_ipv4(a.v4());
  std::array<uint16_t, 8> g{};
  for (size_t i = 0; i < 8; ++i)
    g[i] = static_cast<uint16_t>((a.bytes[2 * i] << 8) | a.bytes[2 * i + 1]);
  // IPv4-mapped block ::ffff:0:0/96.
  if (g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0xffff) {
    uint32_t v4 = (uint32_t{g[6]} << 16) | g[7];
    return "::ffff:" + format_ipv4(v4);
  }
  // Longest run of two or more zero groups; the first of equal runs.
  int best_start = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (g[static_cast<size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[static_cast<size_t>(j)] == 0) ++j;
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  if (best_len < 2) best_start = -1;
  static const char* digits = "0123456789abcdef";
  auto hex = [&](uint16_t v) {
    std::string s;
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned d = (v >> shift) & 0xf;
      if (d != 0 || started || shift == 0) {
        s.push_back(digits[d]);
        started = true;
      }
    }
    return s;
  };
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += "::";
      i += best_len - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out.push_back(':');
    out += hex(g[static_cast<size_t>(i)]);
  }
  return out;
}

base::Result<std::string> normalize_cidr(std::string_view text) {
  std::string trimmed = base::trim_unicode(text);
  if (trimmed.find('/') == std::string::npos)
    return base::err("CIDR 格式无效: " + std::string(text));
  TESS_ASSIGN(CidrParts parts, split_cidr(trimmed, text));
  if (!parts.addr.v6) {
    uint32_t prefix = parts.addr.v4() & v4_mask(parts.length);
    return format_ipv4(prefix) + "/" + std::to_string(parts.length);
  }
  return format_ip(parts.addr) + "/" + std::to_string(parts.length);
}

base::Result<std::string> normalize_address_cidr(std::string_view text) {
  std::string trimmed = base::trim_unicode(text);
  if (trimmed.find('/') != std::string::npos) {
    TESS_ASSIGN(CidrParts parts, split_cidr(trimmed, trimmed));
    return format_ip(parts.addr) + "/" + std::to_string(parts.length);
  }
  auto addr = parse_ip(trimmed);
  if (!addr) return base::err(kBadAddress);
  return format_ip(*addr) + (addr->v6 ? "/128" : "/32");
}

base::Result<Ipv4Bounds> ipv4_cidr_bounds(std::string_view cidr) {
  TESS_ASSIGN(CidrSpan span, cidr_span(cidr));
  if (span.v6) return base::err(kIpv6Unsupported);
  Ipv4Bounds b;
  b.count = uint64_t{1} << (32 - span.length);
  b.first = static_cast<uint32_t>(span.first);
  b.last = static_cast<uint32_t>(span.last);
  return b;
}

base::Result<CidrSpan> cidr_span(std::string_view cidr) {
  TESS_ASSIGN(std::string normalized, normalize_cidr(cidr));
  size_t slash = normalized.find('/');
  auto addr = parse_ip(std::string_view(normalized).substr(0, slash));
  auto length = parse_length(std::string_view(normalized).substr(slash + 1));
  if (!addr || !length) return base::err(kBadAddress);  // cannot happen after normalising
  CidrSpan s;
  s.v6 = addr->v6;
  s.length = *length;
  if (!addr->v6) {
    uint64_t count = uint64_t{1} << (32 - *length);
    uint64_t first = addr->v4();
    s.first = first;
    s.last = std::min<uint64_t>(first + count - 1, 0xffffffffu);
  } else {
    unsigned __int128 host =
        *length == 128 ? 0 : (~static_cast<unsigned __int128>(0)) >> *length;
    unsigned __int128 first = addr->v6_value() & ~host;
    s.first = first;
    s.last = first | host;
  }
  return s;
}

std::string cidr_host(std::string_view cidr) {
  size_t slash = cidr.find('/');
  return std::string(slash == std::string_view::npos ? cidr : cidr.substr(0, slash));
}

std::optional<unsigned> cidr_length(std::string_view cidr) {
  size_t slash = cidr.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return parse_length(cidr.substr(slash + 1));
}

base::Result<uint64_t> ipv4_range_size(std::string_view start_ip, std::string_view end_ip) {
  auto start = parse_ip(start_ip);
  if (!start) return base::err(kBadAddress);
  if (start->v6) return base::err(kIpv6Unsupported);
  auto end = parse_ip(end_ip);
  if (!end) return base::err(kBadAddress);
  if (end->v6) return base::err(kIpv6Unsupported);
  uint32_t s = start->v4(), e = end->v4();
  if (e < s) return uint64_t{1};
  return uint64_t{e} - s + 1;
}

base::Result<std::vector<std::string>> ipv4_prefix_hosts(std::string_view cidr) {
  TESS_ASSIGN(Ipv4Bounds b, ipv4_cidr_bounds(cidr));
  auto length = cidr_length(cidr).value_or(32);
  uint64_t first = b.first, last = b.last;
  if (length <= 30) {
    ++first;
    --last;
  }
  std::vector<std::string> out;
  if (last >= first) out.reserve(static_cast<size_t>(last - first + 1));
  for (uint64_t a = first; a <= last; ++a) out.push_back(format_ipv4(static_cast<uint32_t>(a)));
  return out;
}

std::optional<std::string> find_containing_prefix_text(std::string_view address,
                                                       const std::vector<std::string>& cidrs) {
  auto addr = parse_ip(address);
  if (!addr || addr->v6) return std::nullopt;
  uint32_t a = addr->v4();
  const std::string* best = nullptr;
  unsigned best_len = 0;
  for (const auto& text : cidrs) {
    auto b = ipv4_cidr_bounds(text);
    if (!b.ok()) continue;
    if (a < b->first || a > b->last) continue;
    unsigned len = cidr_length(text).value_or(0);
    if (!best || len > best_len) {
      best = &text;
      best_len = len;
    }
  }
  if (!best) return std::nullopt;
  return *best;
}

namespace {

// ipv4_cidr_bounds of a plain "a.b.c.d/n" text without its normalised copy
// (the address lists build the index for every call); nothing for any
// other text, which takes the full road.
std::optional<std::pair<uint32_t, uint32_t>> plain_ipv4_bounds(std::string_view text) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view length = text.substr(slash + 1);
  if (length.empty() || length.size() > 2) return std::nullopt;
  unsigned n = 0;
  for (char c : length) {
    if (!is_digit(c)) return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (n > 32) return std::nullopt;
  auto addr = parse_ipv4(text.substr(0, slash));
  if (!addr) return std::nullopt;
  const uint32_t first = *addr & v4_mask(n);
  return std::make_pair(first, first | ~v4_mask(n));
}

}  // namespace

PrefixIndex::PrefixIndex(const std::vector<std::string>& cidrs) : texts_(cidrs) {
  struct Block {
    uint32_t first;
    uint32_t last;
    uint32_t order;
  };
  std::vector<Block> blocks;
  blocks.reserve(cidrs.size());
  for (size_t i = 0; i < cidrs.size(); ++i) {
    if (auto plain = plain_ipv4_bounds(cidrs[i])) {
      blocks.push_back(Block{plain->first, plain->second, static_cast<uint32_t>(i)});
      continue;
    }
    auto b = ipv4_cidr_bounds(cidrs[i]);
    if (b.ok()) blocks.push_back(Block{b->first, b->last, static_cast<uint32_t>(i)});
  }
  // Outer blocks before the blocks they hold; of equal blocks the earliest.
  std::sort(blocks.begin(), blocks.end(), [](const Block& x, const Block& y) {
    if (x.first != y.first) return x.first < y.first;
    if (x.last != y.last) return x.last > y.last;
    return x.order < y.order;
  });
  // A later run at the same address replaces the earlier one.
  auto begin_run = [this](uint64_t first, uint32_t order) {
    if (first > 0xffffffffu) return;
    auto at = static_cast<uint32_t>(first);
    if (!runs_.empty() && runs_.back().first == at) runs_.back().order = order;
    else runs_.push_back(Run{at, order});
  };
  std::vector<Block> open;  // the blocks holding the current address, innermost last
  auto close_before = [&](uint64_t address) {
    while (!open.empty() && open.back().last < address) {
      uint64_t after = uint64_t{open.back().last} + 1;
      open.pop_back();
      begin_run(after, open.empty() ? kNone : open.back().order);
    }
  };
  for (const auto& b : blocks) {
    close_before(b.first);
    if (!open.empty() && open.back().first == b.first && open.back().last == b.last) continue;
    open.push_back(b);
    begin_run(b.first, b.order);
  }
  close_before(uint64_t{1} << 32);
}

std::optional<std::string> PrefixIndex::containing(std::string_view address) const {
  const std::string* text = containing_text(address);
  if (!text) return std::nullopt;
  return *text;
}

const std::string* PrefixIndex::containing_text(std::string_view address) const {
  size_t at = containing_position(address);
  return at == npos ? nullptr : &texts_[at];
}

size_t PrefixIndex::containing_position(std::string_view address) const {
  // Only an IPv4 address can have an answer: no IPv6 parse for the others.
  auto v4 = parse_ipv4(address);
  if (!v4) return npos;
  uint32_t a = *v4;
  auto it = std::upper_bound(runs_.begin(), runs_.end(), a,
                             [](uint32_t k, const Run& r) { return k < r.first; });
  if (it == runs_.begin()) return npos;
  --it;
  if (it->order == kNone) return npos;
  return it->order;
}

}  // namespace ipam
