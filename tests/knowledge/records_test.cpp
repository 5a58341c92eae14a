#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "base/json.h"
#include "knowledge/chunk_record.h"
#include "knowledge/chunker.h"
#include "knowledge/embedding_values.h"

namespace {

using namespace knowledge;

TEST(ChunkRecords, PairsTextsWithVectors) {
  auto r = build_chunk_record("doc-7", "Doc", "md", "t", "f", {"a", "b", "c"}, {{1}, {2}});
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].id, "doc-7_chunk_0");
  EXPECT_EQ(r[1].id, "doc-7_chunk_1");
  EXPECT_EQ(r[1].chunk_index, 1u);
  EXPECT_EQ(r[1].content, "b");
  EXPECT_EQ(build_chunk_record("d", "n", "md", "t", "f", {"a"}, {{1}, {2}}).size(), 1u);
}

TEST(ChunkRecords, SourceLabels) {
  struct Case {
    const char* type;
    std::string text;
    std::optional<std::string> path, label;
    std::optional<uint64_t> page, slide;
    std::optional<std::string> sheet;
  };
  const std::string nines(20, '9');
  const std::vector<Case> cases = {
      {"pdf", "[Page 12 > Scope]\n\n### Scope\n...", "Page 12 > Scope", "PDF 第 12 页", 12, {}, {}},
      {"PDF", "[Page 3]\n\nx", "Page 3", "Page 3", {}, {}, {}},
      {"Pdf", "[Page 3]\n\nx", "Page 3", "Page 3", {}, {}, {}},
      {"pdf", "[3.1 Scope]\n\nbody", "3.1 Scope", "3.1 Scope", {}, {}, {}},
      {"pdf", "[Page " + nines + "]\n\nx", "Page " + nines, "Page " + nines, {}, {}, {}},
      {"pdf", "[Pages > Section 12]\n\nx", "Pages > Section 12", "PDF 第 12 页", 12, {}, {}},
      {"pptx", "[Overview]\n\nx", "Overview", "Overview", {}, {}, {}},
      {"pptx", "[Slide 5 > Summary]\n\nx", "Slide 5 > Summary", "Slide 5", {}, 5, {}},
      {"xlsx", "[Sheet: Sheet1 > Totals]\n\nx", "Sheet: Sheet1 > Totals", "Sheet: Sheet1 > Totals", {}, {}, "Sheet1 > Totals"},
      {"xlsx", "[Sheet:]\n\nx", "Sheet:", "Sheet:", {}, {}, {}},
      {"xlsx", "[Sheet：库存]\n\nx", "Sheet：库存", "Sheet: 库存", {}, {}, "库存"},
      {"csv", "[Sheet: CSV]\n\na,b", "Sheet: CSV", "Sheet: CSV", {}, {}, "CSV"},
      {"xlsx", "[## Sheet: Inventory]\n\nx", "## Sheet: Inventory", "## Sheet: Inventory", {}, {}, {}},
      {"md", "intro\n## Notes\nbody", "Notes", "Notes", {}, {}, {}},
      {"md", "intro\n###\nbody", {}, {}, {}, {}, {}},
      {"md", "[Intro > Plan [B]]\n\nx", "Intro > Plan [B", "Intro > Plan [B", {}, {}, {}},
      {"md", "", {}, {}, {}, {}, {}},
      {"md", "[]\n# Real\n", "Real", "Real", {}, {}, {}},
  };
  for (const auto& c : cases) {
    auto m = chunk_source_label(c.type, "t", "f", c.text);
    EXPECT_EQ(m.section_path, c.path) << c.text;
    EXPECT_EQ(m.source_label, c.label) << c.text;
    EXPECT_EQ(m.page_number, c.page) << c.text;
    EXPECT_EQ(m.slide_number, c.slide) << c.text;
    EXPECT_EQ(m.sheet_name, c.sheet) << c.text;
  }
  // pages survive heading promotion for an uploaded PDF; a promoted numbered
  // heading replaces the page heading
  auto chunks = chunk_document_text(promote_heading_lines("## Page 12\nIntro\n3.1 Scope\nbody"), 400, 60);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunk_source_label("pdf", "t", "f", chunks[0]).page_number, 12u);
  auto scope = chunk_source_label("pdf", "t", "f", chunks[1]);
  EXPECT_FALSE(scope.page_number.has_value());
  EXPECT_EQ(scope.source_label, "3.1 Scope");
}

TEST(ChunkRecords, MetadataJsonForm) {
  auto m = chunk_source_label("pdf", "2026-12-01T00:00:00+00:00", "", "[Page 3]\n\nx");
  EXPECT_EQ(base::dump(base::write(m)),
            R"({"documentType":"pdf","uploadTime":"2026-12-01T00:00:00+00:00","folderId":"","sourceLabel":"PDF 第 3 页","pageNumber":3,"slideNumber":null,"sheetName":null,"sectionPath":"Page 3"})");
  auto ok = base::read_document<ChunkMetadata>(R"({"documentType":"md","uploadTime":"t","folderId":""})");
  ASSERT_TRUE(ok.ok());
  EXPECT_FALSE(ok->section_path.has_value());
  auto missing = base::read_document<ChunkMetadata>(R"({"documentType":"md","uploadTime":"t"})");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("missing field `folderId`"), std::string::npos);
  EXPECT_EQ(number_after_keyword("Pages > Section 12", "PAGE"), 12u);
  EXPECT_FALSE(number_after_keyword("no digits page", "page").has_value());
  EXPECT_EQ(embedding_json_text({0.1f, 1.0f, -2.5f, INFINITY}), "[0.1,1.0,-2.5,null]");
}

TEST(ChunkRecords, StoredVectorTextIsTheWrittenArray) {
  std::mt19937 rng(5);
  std::normal_distribution<float> normal(0, 0.05f);
  std::vector<float> v(2000);
  for (auto& x : v) x = normal(rng);
  v[3] = 0.0f;
  v[4] = -0.0f;
  v[5] = NAN;
  v[6] = -INFINITY;
  v[7] = 3e38f;
  v[8] = 1e-40f;  // subnormal
  v[9] = 12345678.0f;
  // The text reads back as the same floats, null where there is no number.
  auto back = base::parse_json(embedding_json_text(v));
  ASSERT_TRUE(back.ok());
  ASSERT_EQ(back->size(), v.size());
  size_t same_text = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    const auto& x = (*back)[i];
    if (!std::isfinite(v[i])) {
      EXPECT_TRUE(x.is_null()) << i;
      continue;
    }
    ASSERT_TRUE(x.is_number()) << i;
    EXPECT_EQ(static_cast<float>(x.get<double>()), v[i]) << i;
    EXPECT_EQ(std::signbit(static_cast<float>(x.get<double>())), std::signbit(v[i])) << i;
    same_text += base::dump(x) == base::dump(base::write(v[i]));
  }
  // and is, but for rare ties of the shortest digits, what base::write gives.
  EXPECT_GT(same_text, v.size() * 99 / 100);
  const std::vector<float> plain = {0.1f, 1.0f, -2.5f, 0.0f, -0.0f, 1e-7f, 3.4028235e38f, 123456.0f, 1e15f, 1e16f,
                                    0.0001f, 0.00001f, 12345678.0f, 0.3f, -0.047f};
  EXPECT_EQ(embedding_json_text(plain), base::dump(base::write(Embedding{plain})));
  EXPECT_EQ(embedding_json_text({}), "[]");
}

TEST(EmbeddingValues, ParsingAndErrors) {
  auto v = parse_embedding_values(base::Json::parse("[1, -2, 0.5]").get<std::vector<base::Json>>());
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, (std::vector<float>{1.0f, -2.0f, 0.5f}));
  auto big = parse_embedding_values({base::Json(1e39)});
  ASSERT_TRUE(big.ok());
  EXPECT_TRUE(std::isinf((*big)[0]));
  EXPECT_TRUE(parse_embedding_values({})->empty());
  auto bad = parse_embedding_values(base::Json::parse("[1, \"x\"]").get<std::vector<base::Json>>());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "无法解析 embedding 值");
  auto lists = base::Json::parse("[[1],[2,3]]").get<std::vector<base::Json>>();
  EXPECT_EQ(parse_embedding_lists(lists)->size(), 2u);
  auto not_array = parse_embedding_lists(base::Json::parse("[[1], 2]").get<std::vector<base::Json>>());
  EXPECT_EQ(not_array.error(), "无法解析 Ollama embeddings");
  auto null_inside = parse_embedding_lists(base::Json::parse("[[1], [null]]").get<std::vector<base::Json>>());
  EXPECT_EQ(null_inside.error(), "无法解析 embedding 值");
  EXPECT_TRUE(take_embedding_vectors({}).empty());
  EXPECT_EQ(take_embedding_vectors({{0, {1}}, {1, {2}}}), (std::vector<std::vector<float>>{{1}, {2}}));
  EXPECT_EQ(embedding_send_error("timeout").message, "发送 Embedding 请求失败: timeout");
  EXPECT_EQ(embedding_answer_error("eof").message, "解析 Embedding 响应失败: eof");
}

}  // namespace
