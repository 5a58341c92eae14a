#include "ipam/cidr.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

struct Case {
  const char* input;
  const char* expected;  // canonical text, or the error text
  bool ok;
};

void check(const Case& c, const base::Result<std::string>& r) {
  SCOPED_TRACE(std::string("input: [") + c.input + "]");
  ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? r.value() : r.error());
  if (c.ok) EXPECT_EQ(r.value(), c.expected);
  else EXPECT_EQ(r.error(), c.expected);
}

TEST(NormalizeCidr, Cases) {
  const Case cases[] = {
      {" 192.168.1.77/24 ", "192.168.1.0/24", true},
      {"10.1.2.3/+24", "10.1.2.0/24", true},
      {"10.1.2.3/024", "10.1.2.0/24", true},
      {"10.1.2.3/+024", "10.1.2.0/24", true},
      {"10.1.2.3/0", "0.0.0.0/0", true},
      {"10.1.2.3/32", "10.1.2.3/32", true},
      {"\u300010.1.2.3/8\u3000", "10.0.0.0/8", true},
      {"2001:DB8:0:0:1::5/64", "2001:db8::1:0:0:5/64", true},
      {"2001:db8:0:0:0:0:0:1/128", "2001:db8::1/128", true},
      {"::/0", "::/0", true},
      {"0:0:0:0:0:ffff:1.2.3.4/96", "::ffff:1.2.3.4/96", true},
      {"1:0:0:1:0:0:0:1/64", "1:0:0:1::1/64", true},
      {"1:0:1:0:1:0:1:0/64", "1:0:1:0:1:0:1:0/64", true},
      {"10.1.2.3", "CIDR 格式无效: 10.1.2.3", false},
      {" 10.1.2.3 ", "CIDR 格式无效:  10.1.2.3 ", false},
      {"10.1.2.3/33", "IPv4 掩码长度无效: 10.1.2.3/33", false},
      {" 10.1.2.3/40 ", "IPv4 掩码长度无效:  10.1.2.3/40 ", false},
      {"10.1.2.3/256", "CIDR 掩码无效: 10.1.2.3/256", false},
      {"10.1.2.3/", "CIDR 掩码无效: 10.1.2.3/", false},
      {"10.1.2.3/-1", "CIDR 掩码无效: 10.1.2.3/-1", false},
      {"10.1.2.3/+", "CIDR 掩码无效: 10.1.2.3/+", false},
      {"10.1.2.3/2 4", "CIDR 掩码无效: 10.1.2.3/2 4", false},
      {"10.0.0.0/24/8", "CIDR 掩码无效: 10.0.0.0/24/8", false},
      {"010.1.2.3/8", "invalid IP address syntax", false},
      {"10.1.2.3 /8", "invalid IP address syntax", false},
      {"10.1.2/8", "invalid IP address syntax", false},
      {"10.1.2.3.4/8", "invalid IP address syntax", false},
      {"256.1.2.3/8", "invalid IP address syntax", false},
      {"1::2::3/64", "invalid IP address syntax", false},
      {"1:2:3:4:5:6:7:8:9/64", "invalid IP address syntax", false},
      {"12345::/64", "invalid IP address syntax", false},
      {"[::1]/64", "invalid IP address syntax", false},
      {"::1/129", "IPv6 掩码长度无效: ::1/129", false},
      // Length syntax is checked before the address.
      {"bogus/x", "CIDR 掩码无效: bogus/x", false},
  };
  for (const auto& c : cases) check(c, ipam::normalize_cidr(c.input));
}

TEST(NormalizeAddressCidr, Cases) {
  const Case cases[] = {
      {"10.1.2.3", "10.1.2.3/32", true},
      {"10.1.2.3/24", "10.1.2.3/24", true},
      {" 10.1.2.3/+024 ", "10.1.2.3/24", true},
      {"2001:db8::1", "2001:db8::1/128", true},
      {"2001:DB8::1", "2001:db8::1/128", true},
      {"::ffff:1.2.3.4", "::ffff:1.2.3.4/128", true},
      {"2001:db8::1/64", "2001:db8::1/64", true},
      {" 10.1.2.3/40 ", "IPv4 掩码长度无效: 10.1.2.3/40", false},
      {"10.1.2.3/x", "CIDR 掩码无效: 10.1.2.3/x", false},
      {"10.1.2", "invalid IP address syntax", false},
      {"", "invalid IP address syntax", false},
      {"::1/200", "IPv6 掩码长度无效: ::1/200", false},
  };
  for (const auto& c : cases) check(c, ipam::normalize_address_cidr(c.input));
}

TEST(Ipv4Bounds, Cases) {
  auto b = ipam::ipv4_cidr_bounds("0.0.0.0/0");
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->count, 4294967296ull);
  EXPECT_EQ(b->first, 0u);
  EXPECT_EQ(b->last, 0xffffffffu);

  b = ipam::ipv4_cidr_bounds("10.9.8.7/32");
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->count, 1u);
  EXPECT_EQ(ipam::format_ipv4(b->first), "10.9.8.7");
  EXPECT_EQ(b->first, b->last);

  b = ipam::ipv4_cidr_bounds("10.1.2.3/24");
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->count, 256u);
  EXPECT_EQ(ipam::format_ipv4(b->first), "10.1.2.0");
  EXPECT_EQ(ipam::format_ipv4(b->last), "10.1.2.255");

  b = ipam::ipv4_cidr_bounds("2001:db8::/32");
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error(), "暂不支持 IPv6 范围计算");
  EXPECT_EQ(ipam::ipv4_cidr_bounds("10.0.0.0").error(), "CIDR 格式无效: 10.0.0.0");
}

TEST(Ipv4RangeSize, Cases) {
  EXPECT_EQ(ipam::ipv4_range_size("10.0.0.1", "10.0.0.10").value(), 10u);
  EXPECT_EQ(ipam::ipv4_range_size("10.0.0.10", "10.0.0.1").value(), 1u);
  EXPECT_EQ(ipam::ipv4_range_size("10.0.0.5", "10.0.0.5").value(), 1u);
  EXPECT_EQ(ipam::ipv4_range_size("0.0.0.0", "255.255.255.255").value(), 4294967296ull);
  EXPECT_EQ(ipam::ipv4_range_size("10.0.0.1 ", "10.0.0.5").error(), "invalid IP address syntax");
  EXPECT_EQ(ipam::ipv4_range_size("fe80::1", "10.0.0.5").error(), "暂不支持 IPv6 范围计算");
  EXPECT_EQ(ipam::ipv4_range_size("10.0.0.1", "fe80::1").error(), "暂不支持 IPv6 范围计算");
}

TEST(Ipv4PrefixHosts, Cases) {
  using V = std::vector<std::string>;
  EXPECT_EQ(ipam::ipv4_prefix_hosts("192.168.1.0/30").value(), (V{"192.168.1.1", "192.168.1.2"}));
  EXPECT_EQ(ipam::ipv4_prefix_hosts("192.168.1.0/31").value(), (V{"192.168.1.0", "192.168.1.1"}));
  EXPECT_EQ(ipam::ipv4_prefix_hosts("192.168.1.7/32").value(), (V{"192.168.1.7"}));
  auto h29 = ipam::ipv4_prefix_hosts("192.168.1.8/29").value();
  EXPECT_EQ(h29, (V{"192.168.1.9", "192.168.1.10", "192.168.1.11", "192.168.1.12", "192.168.1.13",
                    "192.168.1.14"}));
  auto h24 = ipam::ipv4_prefix_hosts("10.0.0.0/24").value();
  ASSERT_EQ(h24.size(), 254u);
  EXPECT_EQ(h24.front(), "10.0.0.1");
  EXPECT_EQ(h24.back(), "10.0.0.254");
  EXPECT_EQ(ipam::ipv4_prefix_hosts("2001:db8::/120").error(), "暂不支持 IPv6 范围计算");
}

TEST(ContainingPrefix, MostSpecificWinsAndIndexAgrees) {
  std::vector<std::string> rows = {"10.0.0.0/8", "10.1.0.0/16", "10.1.2.0/24", "2001:db8::/32",
                                   "garbage"};
  struct Q {
    const char* address;
    std::optional<std::string> expected;
  } queries[] = {
      {"10.1.2.3", "10.1.2.0/24"}, {"10.1.9.9", "10.1.0.0/16"}, {"10.200.0.1", "10.0.0.0/8"},
      {"11.0.0.1", std::nullopt},  {"2001:db8::1", std::nullopt}, {"nonsense", std::nullopt},
      {" 10.1.2.3", std::nullopt},
  };
  ipam::PrefixIndex index(rows);
  for (const auto& q : queries) {
    SCOPED_TRACE(q.address);
    EXPECT_EQ(ipam::find_containing_prefix_text(q.address, rows), q.expected);
    EXPECT_EQ(index.containing(q.address), q.expected);
  }
}

TEST(ContainingPrefix, EarlierRowWinsOnEqualLength) {
  // Two texts with the same span (one not in canonical form): the first listed wins.
  std::vector<std::string> rows = {"10.0.0.0/24", "10.0.0.9/24"};
  EXPECT_EQ(ipam::find_containing_prefix_text("10.0.0.5", rows), "10.0.0.0/24");
  EXPECT_EQ(ipam::PrefixIndex(rows).containing("10.0.0.5"), "10.0.0.0/24");
  std::vector<std::string> swapped = {"10.0.0.9/24", "10.0.0.0/24"};
  EXPECT_EQ(ipam::find_containing_prefix_text("10.0.0.5", swapped), "10.0.0.9/24");
  EXPECT_EQ(ipam::PrefixIndex(swapped).containing("10.0.0.5"), "10.0.0.9/24");
}

TEST(ContainingPrefix, IndexAgreesWithTheScanOnNestedAndAdjacentBlocks) {
  // Blocks nested at many depths, adjacent, repeated (also as another text of
  // the same span), at both ends of the address space, and /0 and /32.
  std::vector<std::string> rows = {
      "10.0.0.0/8",     "10.0.0.0/16",   "10.0.0.0/24",  "10.0.0.128/25", "10.0.0.192/26",
      "10.0.1.0/24",    "10.0.0.0/16",   "10.0.3.9/24",  "10.0.3.0/24",   "10.0.0.255/32",
      "10.255.255.0/24", "11.0.0.0/8",   "0.0.0.0/1",    "255.255.255.255/32",
      "255.255.255.0/24", "192.168.0.0/30", "192.168.0.4/30", "192.168.0.2/31"};
  const char* probes[] = {"0.0.0.0",      "9.255.255.255", "10.0.0.0",     "10.0.0.127",
                          "10.0.0.128",   "10.0.0.191",    "10.0.0.192",   "10.0.0.254",
                          "10.0.0.255",   "10.0.1.0",      "10.0.1.255",   "10.0.2.0",
                          "10.0.3.7",     "10.0.4.0",      "10.1.0.0",     "10.255.255.255",
                          "11.0.0.0",     "11.255.255.255", "12.0.0.0",    "127.255.255.255",
                          "128.0.0.0",    "192.168.0.1",   "192.168.0.2",  "192.168.0.3",
                          "192.168.0.4",  "192.168.0.8",   "255.255.254.255", "255.255.255.0",
                          "255.255.255.254", "255.255.255.255"};
  for (auto order : {0, 1}) {
    if (order == 1) std::reverse(rows.begin(), rows.end());
    ipam::PrefixIndex index(rows);
    for (const char* p : probes) {
      SCOPED_TRACE(std::string(p) + (order ? " reversed" : ""));
      EXPECT_EQ(index.containing(p), ipam::find_containing_prefix_text(p, rows));
    }
  }
  rows.push_back("0.0.0.0/0");
  ipam::PrefixIndex with_all(rows);
  EXPECT_EQ(with_all.containing("12.0.0.0"), "0.0.0.0/1");
  EXPECT_EQ(with_all.containing("200.0.0.0"), "0.0.0.0/0");
  EXPECT_EQ(with_all.containing("255.255.255.255"), "255.255.255.255/32");
  EXPECT_EQ(ipam::PrefixIndex({}).containing("10.0.0.1"), std::nullopt);
}

TEST(ContainingPrefix, IndexReadsUnusualTextsAsTheScanDoes) {
  // Texts off the plain "a.b.c.d/n" form take the normalising road; the
  // answers must not depend on which road a text took.
  std::vector<std::string> rows = {" 10.0.2.0/24", "10.0.4.0/024", "10.0.5.0/08",  "10.0.6.0/+24",
                                   "10.0.7.0/33",  "010.0.8.0/24", "10.0.9.0/24/8", "10.0.10.7/30",
                                   "\u300010.0.11.0/32", "10.0.12.0/"};
  const char* probes[] = {"10.0.2.1", "10.0.4.1", "10.0.5.1",  "10.0.6.1",  "10.0.7.1",  "10.0.8.1",
                          "10.0.9.1", "10.0.10.4", "10.0.10.8", "10.0.11.0", "10.0.12.0", "10.0.13.9"};
  ipam::PrefixIndex index(rows);
  for (const char* p : probes) {
    SCOPED_TRACE(p);
    EXPECT_EQ(index.containing(p), ipam::find_containing_prefix_text(p, rows));
  }
  EXPECT_EQ(index.containing("10.0.10.6"), "10.0.10.7/30");
  EXPECT_EQ(index.containing("10.0.2.1"), " 10.0.2.0/24");
  EXPECT_EQ(index.containing("10.0.11.0"), "\u300010.0.11.0/32");
  EXPECT_EQ(index.containing("10.0.9.1"), "10.0.5.0/08");
}

TEST(ParseIp, Ipv4Syntax) {
  struct Case {
    const char* text;
    std::optional<uint32_t> v4;
  } cases[] = {
      {"0.0.0.0", 0u},
      {"255.255.255.255", 0xffffffffu},
      {"10.1.2.3", 0x0a010203u},
      {"1.22.133.4", 0x01168504u},
      {"256.0.0.0", std::nullopt},
      {"1.2.3.256", std::nullopt},
      {"01.2.3.4", std::nullopt},
      {"1.2.3.00", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1.2.3.4.", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {".1.2.3", std::nullopt},
      {"1..2.3", std::nullopt},
      {"1234.1.1.1", std::nullopt},
      {"1.2.3.1000", std::nullopt},
      {" 1.2.3.4", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {"1.2.3.a", std::nullopt},
      {"1.2.3.4a", std::nullopt},
      {"+1.2.3.4", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ipam::parse_ipv4(c.text), c.v4);
    auto ip = ipam::parse_ip(c.text);
    EXPECT_EQ(ip && !ip->v6, c.v4.has_value());
  }
}

TEST(CidrSpan, Ipv6Bounds) {
  auto s = ipam::cidr_span("2001:db8::1/126");
  ASSERT_TRUE(s.ok());
  EXPECT_TRUE(s->v6);
  EXPECT_EQ(s->length, 126u);
  EXPECT_EQ(static_cast<uint64_t>(s->last - s->first), 3u);
  auto all = ipam::cidr_span("::/0");
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->first, 0u);
  EXPECT_EQ(all->last, ~static_cast<unsigned __int128>(0));
}

}  // namespace
