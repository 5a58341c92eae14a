// Address texts of the IPAM store: canonical prefix and address forms, IPv4
// bounds, sizes and host lists, and the containing-prefix look-up.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace ipam {

// One parsed address: IPv4 (the first four bytes) or IPv6 (all sixteen).
struct IpAddr {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};

  uint32_t v4() const;
  unsigned __int128 v6_value() const;
};

// Strict parse without trimming: dotted quad (no leading zeros) or RFC 4291 text.
std::optional<IpAddr> parse_ip(std::string_view text);
// Canonical text: dotted decimal, or RFC 5952 with "::ffff:a.b.c.d" for mapped.
std::string format_ip(const IpAddr& a);
std::string format_ipv4(uint32_t v);

std::optional<uint32_t> parse_ipv4(std::string_view text);

// The stored form of a prefix: host bits cleared for IPv4, IPv6 kept whole.
base::Result<std::string> normalize_cidr(std::string_view text);
// The stored form of a host address: host bits kept, /32 or /128 by default.
base::Result<std::string> normalize_address_cidr(std::string_view text);

struct Ipv4Bounds {
  uint64_t count = 0;
  uint32_t first = 0;
  uint32_t last = 0;
};
base::Result<Ipv4Bounds> ipv4_cidr_bounds(std::string_view cidr);
base::Result<uint64_t> ipv4_range_size(std::string_view start_ip, std::string_view end_ip);
base::Result<std::vector<std::string>> ipv4_prefix_hosts(std::string_view cidr);

// Bounds of either family as 128-bit numbers (IPv4 in the low 32 bits), for
// statistics that must not fail on IPv6.
struct CidrSpan {
  bool v6 = false;
  unsigned length = 0;
  unsigned __int128 first = 0;
  unsigned __int128 last = 0;
};
base::Result<CidrSpan> cidr_span(std::string_view cidr);

// The address part of a CIDR text: everything before the first "/".
std::string cidr_host(std::string_view cidr);

// The length written after the first "/" of a stored text, when it reads as one.
std::optional<unsigned> cidr_length(std::string_view cidr);

// The most specific stored IPv4 prefix containing `address`; earlier rows win ties.
template <class Row>
std::optional<std::string> find_containing_prefix(std::string_view address,
                                                  const std::vector<Row>& rows);

// Same, over bare prefix texts.
std::optional<std::string> find_containing_prefix_text(std::string_view address,
                                                       const std::vector<std::string>& cidrs);

// A prepared form of the stored prefixes for many look-ups with the same
// answers as find_containing_prefix.
class PrefixIndex {
 public:
  explicit PrefixIndex(const std::vector<std::string>& cidrs);
  std::optional<std::string> containing(std::string_view address) const;
  // The same without a copy: the answering text, or nullptr.
  const std::string* containing_text(std::string_view address) const;
  // The answering prefix's position in the given list, or npos.
  static constexpr size_t npos = SIZE_MAX;
  size_t containing_position(std::string_view address) const;

 private:
  // Aligned blocks either nest or are apart, so the address space splits
  // into runs with one answer each: a run starts at `first` and holds until
  // the next run; `order` is the answering prefix's position in the given
  // list, or kNone.
  static constexpr uint32_t kNone = UINT32_MAX;
  struct Run {
    uint32_t first;
    uint32_t order;
  };
  std::vector<std::string> texts_;
  std::vector<Run> runs_;  // ascending by first
};

template <class Row>
std::optional<std::string> find_containing_prefix(std::string_view address,
                                                  const std::vector<Row>& rows) {
  std::vector<std::string> texts;
  texts.reserve(rows.size());
  for (const auto& r : rows) texts.push_back(r.prefix_cidr);
  return find_containing_prefix_text(address, texts);
}

}  // namespace ipam
