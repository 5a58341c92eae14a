#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

#include "base/fs.h"
#include "base/json.h"
#include "base/record.h"

namespace {

enum class Mode { Shell, Exec };
TESS_ENUM(Mode, "Mode", {Mode::Shell, "shell"}, {Mode::Exec, "exec"})

struct Endpoint {
  std::string url;
  uint16_t port = 0;
  std::optional<std::string> note;
  std::vector<std::string> tags;
  bool enabled = true;
  Mode mode = Mode::Shell;
};
TESS_RECORD(Endpoint, "Endpoint", TESS_FIELD(url), TESS_FIELD(port), TESS_FIELD(note),
            TESS_FIELD_DEFAULT(tags), TESS_FIELD_DEFAULT(enabled), TESS_FIELD_DEFAULT(mode))

struct Outer {
  std::string name;
  Endpoint endpoint;
  double ratio = 0;
};
TESS_RECORD(Outer, "Outer", TESS_FIELD(name), TESS_FIELD(endpoint), TESS_FIELD_DEFAULT(ratio))

base::Json j(const char* text) { return base::parse_json(text).value(); }

TEST(RecordReader, ObjectAndArrayFormsRead) {
  auto a = base::read<Endpoint>(j(R"({"url":"u","port":22,"extra":[1,2],"tags":["x"]})"));
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a->url, "u");
  EXPECT_EQ(a->port, 22);
  EXPECT_FALSE(a->note.has_value());
  EXPECT_EQ(a->tags, std::vector<std::string>{"x"});
  EXPECT_TRUE(a->enabled);

  auto b = base::read<Endpoint>(j(R"(["u", 23, "n", [], false, "exec"])"));
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_EQ(b->port, 23);
  EXPECT_EQ(b->note, "n");
  EXPECT_FALSE(b->enabled);
  EXPECT_EQ(b->mode, Mode::Exec);

  // Defaulted trailing fields may be left out of the array form.
  auto c = base::read<Endpoint>(j(R"(["u", 23, null])"));
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_TRUE(c->enabled);
}

// A member read only from an object leaves the array form as it was.
struct Probe {
  std::string host;
  uint16_t port = 0;
  std::optional<uint64_t> timeout;
};
TESS_RECORD(Probe, "Probe", TESS_FIELD(host), TESS_FIELD_DEFAULT(port), TESS_FIELD_OBJECT_ONLY(timeout))

TEST(RecordReader, ObjectOnlyMembersStayOutOfTheArrayForm) {
  auto o = base::read<Probe>(j(R"({"host":"h","timeout":5})"));
  ASSERT_TRUE(o.ok()) << o.error();
  EXPECT_EQ(o->timeout, 5u);
  auto a = base::read<Probe>(j(R"(["h", 7])"));
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a->port, 7);
  EXPECT_FALSE(a->timeout.has_value());
  auto longer = base::read<Probe>(j(R"(["h", 7, 5])"));
  ASSERT_FALSE(longer.ok());
  EXPECT_EQ(longer.error(), "invalid length 3, expected fewer elements in array");
  auto shorter = base::read<Probe>(j(R"([])"));
  ASSERT_FALSE(shorter.ok());
  EXPECT_EQ(shorter.error(), "invalid length 0, expected struct Probe with 2 elements");
}

TEST(RecordReader, ErrorTexts) {
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {R"({"port":1})", "missing field `url`"},
      {R"({"url":5,"port":1})", "invalid type: integer `5`, expected a string"},
      {R"({"url":"u","port":70000})", "invalid value: integer `70000`, expected u16"},
      {R"({"url":"u","port":-1})", "invalid value: integer `-1`, expected u16"},
      {R"({"url":"u","port":1.5})", "invalid type: floating point `1.5`, expected u16"},
      {R"({"url":"u","port":"22"})", "invalid type: string \"22\", expected u16"},
      {R"({"url":null,"port":1})", "invalid type: null, expected a string"},
      {R"({"url":"u","port":1,"tags":{}})", "invalid type: map, expected a sequence"},
      {R"({"url":"u","port":1,"enabled":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"url":"u","port":1,"mode":"telnet"})", "unknown variant `telnet`, expected `shell` or `exec`"},
      {R"(["u"])", "invalid length 1, expected struct Endpoint with 6 elements"},
      {R"(["u",1,null,[],true,"shell",7])", "invalid length 7, expected fewer elements in array"},
      {R"("text")", "invalid type: string \"text\", expected struct Endpoint"},
      {R"([])", "invalid length 0, expected struct Endpoint with 6 elements"},
  };
  for (const auto& c : cases) {
    auto r = base::read<Endpoint>(j(c.json));
    ASSERT_FALSE(r.ok()) << c.json;
    EXPECT_EQ(r.error(), c.error) << c.json;
  }
}

struct Sample {
  float f32 = 0;
  double f64 = 0;
};
TESS_RECORD(Sample, "Sample", TESS_FIELD_DEFAULT(f32), TESS_FIELD_DEFAULT(f64))

TEST(RecordReader, NumbersBeyondAFloatTypeAreRefused) {
  auto too_big = base::read<Sample>(j(R"({"f32":1e39})"));
  ASSERT_FALSE(too_big.ok());
  EXPECT_EQ(too_big.error(), "invalid value: floating point `1e+39`, expected f32");
  auto too_small = base::read<Sample>(j(R"({"f32":-1e39})"));
  ASSERT_FALSE(too_small.ok());
  EXPECT_EQ(too_small.error(), "invalid value: floating point `-1e+39`, expected f32");
  // The same number fits a 64-bit field; the largest float still fits a 32-bit one.
  auto wide = base::read<Sample>(j(R"({"f32":3.4028235e38,"f64":1e39})"));
  ASSERT_TRUE(wide.ok()) << wide.error();
  EXPECT_EQ(wide->f32, 3.4028235e38f);
  EXPECT_EQ(wide->f64, 1e39);
  EXPECT_EQ(base::read<Sample>(j(R"({"f32":2})"))->f32, 2.0f);
}

TEST(RecordReader, FileErrorsCarryPositions) {
  auto dup = base::read_document<Endpoint>("{\n  \"url\": \"a\",\n  \"port\": 1,\n  \"url\": \"b\"\n}");
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error(), "duplicate field `url` at line 4 column 7");

  auto nested = base::read_document<Outer>("{\"name\":\"n\",\n\"endpoint\":{\"url\":\"u\",\"port\":\"x\"}}");
  ASSERT_FALSE(nested.ok());
  EXPECT_EQ(nested.error(), "invalid type: string \"x\", expected u16 at line 2 column 32");

  auto missing = base::read_document<Endpoint>("{\"port\": 2}");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "missing field `url` at line 1 column 11");

  auto syntax = base::read_document<Endpoint>("{\"url\": \"u\",\n \"port\": }");
  ASSERT_FALSE(syntax.ok());
  EXPECT_EQ(syntax.error(), "expected value at line 2 column 10");

  // A repeated key the record does not declare is not an error.
  EXPECT_TRUE(base::read_document<Endpoint>(R"({"url":"u","port":1,"x":1,"x":2})").ok());
}

TEST(RecordReader, InvalidUtf8IsAnsweredNotThrown) {
  std::string bad = "{\"url\":\"a\xff\",\"port\":1}";
  auto doc = base::read_document<Endpoint>(bad);
  ASSERT_FALSE(doc.ok());
  EXPECT_EQ(doc.error(), "invalid unicode code point at line 1 column 10");
  auto payload = base::parse_json(bad);
  EXPECT_FALSE(payload.ok());
  // Writing a string that holds invalid bytes never throws either.
  base::Json v = std::string("a\xff" "b");
  EXPECT_EQ(base::dump(v), "\"a\xEF\xBF\xBD" "b\"");
}

TEST(RecordWriter, SortedDumpsEqualTheDumpsOfTheSortedCopy) {
  base::Json invalid_key = base::Json::object();
  invalid_key[std::string("k\xff")] = std::string("v\xfe");
  invalid_key["a\"b\\c\n"] = "tab\there";
  const std::vector<base::Json> cases = {
      j(R"({"b":1,"a":{"z":1,"Z":2,"é":3,"y":[{"d":1,"c":2}]}})"),
      j(R"({"id":30,"address":"10.0.0.5/24","status":{"value":"active","label":"Active"},"tags":[],"custom_fields":{}})"),
      j(R"([{"b":[{"y":null,"x":true}],"a":false},[],{},"s",-7,18446744073709551615,0.1,1e300,-0.0])"),
      j(R"({"quote\"":"\u0001\u001f\u007f","ünï":"中文","":""})"),
      invalid_key,
      base::Json(nullptr),
      base::Json(2.5),
      base::Json("plain"),
      // Strings read eight bytes at a time: a byte to escape or a non-ASCII
      // byte in each place of a word, and texts longer than the writer's buffer.
      j(R"(["0123456\"89abcdef","01234567\\9abcdef","0123456789abcde\u0001","01234567é9abcdef",)"
        R"("0123456789abcdef\u007f","abcdefgh\u0000"])"),
      base::Json(std::string(300, 'x')),
      base::Json(std::string(300, 'x') + "\n" + std::string(300, 'y')),
      base::Json(std::string("01234567\xffrest")),
  };
  for (const auto& v : cases) {
    EXPECT_EQ(base::dump_sorted(v), base::dump(base::sorted_keys(v))) << base::dump(v);
    for (int indent : {2, 4})
      EXPECT_EQ(base::dump_pretty_sorted(v, indent), base::dump_pretty(base::sorted_keys(v), indent)) << base::dump(v);
  }
}

// The comparison agrees with writing the text and comparing, also for texts
// that differ only at the end or in one byte.
TEST(RecordWriter, SortedDumpComparison) {
  base::Json wide = base::Json::object();
  for (int i = 20; i > 0; --i) wide["k" + std::to_string(i)] = i;  // more members than fit on the stack
  const std::vector<base::Json> cases = {
      j(R"({"id":30,"address":"10.0.0.5/24","status":{"value":"active","label":"Active"},"tags":[],"custom_fields":{}})"),
      j(R"({"quote\"":"\u0001\u007f","ünï":"中文","":"","n":-7,"u":18446744073709551615,"f":0.1})"),
      j(R"([null,true,false,[],{}])"),
      wide,
      base::Json(std::string("bad \xff byte")),
  };
  for (const auto& v : cases) {
    const std::string text = base::dump(base::sorted_keys(v));
    EXPECT_TRUE(base::dump_sorted_equals(v, text)) << text;
    EXPECT_FALSE(base::dump_sorted_equals(v, text + " ")) << text;
    EXPECT_FALSE(base::dump_sorted_equals(v, text.substr(0, text.size() - 1))) << text;
    EXPECT_FALSE(base::dump_sorted_equals(v, "")) << text;
    for (size_t at : {size_t{0}, text.size() / 2, text.size() - 1}) {
      std::string changed = text;
      changed[at] = changed[at] == 'x' ? 'y' : 'x';
      EXPECT_FALSE(base::dump_sorted_equals(v, changed)) << changed;
    }
  }
  for (std::string s : {"", "plain", "中文", "tab\there", "q\"b\\", "\x7f", "bad \xc3", "eight by\"tes and more",
                        "twelve bytes\x01", "01234567\xc3"}) {
    std::string out = "x";
    base::append_json_string(out, s);
    EXPECT_EQ(out, "x" + base::dump(base::Json(s))) << s;
  }
}

TEST(RecordWriter, DeclaredOrderAndSortedTrees) {
  Outer o{"n", Endpoint{"u", 8, std::nullopt, {"t"}, false, Mode::Exec}, 0.5};
  EXPECT_EQ(base::dump(base::write(o)),
            R"({"name":"n","endpoint":{"url":"u","port":8,"note":null,"tags":["t"],"enabled":false,"mode":"exec"},"ratio":0.5})");
  base::Json tree = j(R"({"b":1,"a":{"z":1,"Z":2,"é":3,"y":[{"d":1,"c":2}]}})");
  EXPECT_EQ(base::dump(base::sorted_keys(tree)), R"({"a":{"Z":2,"y":[{"c":2,"d":1}],"z":1,"é":3},"b":1})");
  EXPECT_EQ(base::dump(base::write(std::vector<float>{0.1f, 0.5f, 1e-7f, 3.4028235e38f})),
            "[0.1,0.5,1e-07,3.4028235e+38]");
  // Round trip.
  auto back = base::read<Outer>(base::write(o));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->endpoint.mode, Mode::Exec);
}

// The digit search it replaced: the first precision whose printf form reads
// back as the float.
double widen_by_printf(float f) {
  char buf[32];
  for (int prec = 1; prec <= 9; ++prec) {
    std::snprintf(buf, sizeof buf, "%.*g", prec, static_cast<double>(f));
    if (std::strtof(buf, nullptr) == f) break;
  }
  return std::strtod(buf, nullptr);
}

TEST(RecordWriter, FloatsWidenToTheirShortestDigits) {
  const float edges[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.1f, 1e-7f, 123456792.0f, 16777216.0f, 8388608.0f, 0.3f,
                         std::numeric_limits<float>::min(), std::numeric_limits<float>::denorm_min(),
                         std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest(),
                         std::nextafter(1.0f, 2.0f), std::nextafter(1.0f, 0.0f), 9.999999e9f, 1e10f};
  for (float f : edges) EXPECT_EQ(base::detail::widen_shortest(f), widen_by_printf(f)) << f;
  // Every exponent, with powers of two (where the gap below is half the gap
  // above) and random mantissas.
  std::mt19937 rng(11);
  size_t checked = 0;
  for (uint32_t exponent = 0; exponent < 255; ++exponent) {
    for (int i = 0; i < 400; ++i) {
      uint32_t bits = (exponent << 23) | (i == 0 ? 0u : rng() & 0x7FFFFFu) | (rng() & 1u) << 31;
      float f;
      std::memcpy(&f, &bits, 4);
      ASSERT_EQ(base::detail::widen_shortest(f), widen_by_printf(f)) << std::hexfloat << f;
      ++checked;
    }
  }
  EXPECT_EQ(checked, 255u * 400u);
}

TEST(AtomicWrite, ReplacesWholeFile) {
  auto dir = std::filesystem::temp_directory_path() / ("tess-atomic-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto path = dir / "store.json";
  ASSERT_TRUE(base::write_file_atomic(path, "first").ok());
  ASSERT_TRUE(base::write_file_atomic(path, "second").ok());
  EXPECT_EQ(base::read_file(path).value(), "second");
  size_t files = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) ++files;
  EXPECT_EQ(files, 1u);  // no temporary file left behind
  EXPECT_FALSE(base::write_file_atomic(dir / "missing" / "x.json", "x").ok());
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

TEST(RecordReader, MembersAreVisitedInKeyOrderThenMissingFields) {
  // A payload is read in ascending key order: `note` (bad) before `url` (missing).
  auto r = base::read<Endpoint>(j(R"({"url":5,"note":7})"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "invalid type: integer `7`, expected a string");
  // A missing field is reported only when every present one read.
  r = base::read<Endpoint>(j(R"({"note":"n"})"));
  EXPECT_EQ(r.error(), "missing field `url`");
  // A file is read in document order.
  r = base::read_document<Endpoint>(R"({"url":5,"note":7})");
  EXPECT_EQ(r.error(), "invalid type: integer `5`, expected a string at line 1 column 8");
}

}  // namespace
