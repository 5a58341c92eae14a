#include "knowledge/chunker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "knowledge/tokenizer.h"

namespace {

using knowledge::build_overlap_tail;
using knowledge::chunk_document_text;
using knowledge::is_heading_line;
using knowledge::promote_heading_lines;
using knowledge::split_section_into_chunks;

const knowledge::Tokenizer& tok() { return **knowledge::shared_tokenizer(); }

// "Head x x x ... x" with exactly n tokens (each " x" is one token).
std::string words(const std::string& head, size_t n) {
  std::string s = head;
  while (tok().count(s) < n) s += " x";
  EXPECT_EQ(tok().count(s), n) << head;
  return s;
}

// One sentence ending in "。" with exactly n tokens.
std::string sentence(const std::string& head, size_t n) {
  std::string s = head + "。";
  while (tok().count(s) < n) s.insert(s.size() - 3, " y");
  EXPECT_EQ(tok().count(s), n) << head;
  return s;
}

TEST(Chunker, EmptyAndBlankTextGiveNoChunks) {
  EXPECT_TRUE(chunk_document_text("", 400, 60).empty());
  EXPECT_TRUE(chunk_document_text("  \n\n \t\n", 400, 60).empty());
}

TEST(Chunker, HeadingOnlySectionsKeepTheirBodies) {
  EXPECT_EQ(chunk_document_text("# A\n# B\ntext", 400, 60),
            (std::vector<std::string>{"[A]\n\n# A", "[B]\n\n# B\ntext"}));
}

TEST(Chunker, TextWithoutHeadingHasNoPrefix) {
  std::string p = words("Plain", 30);
  EXPECT_EQ(chunk_document_text(p, 400, 60), (std::vector<std::string>{p}));
}

TEST(Chunker, HeadingPathsFollowTheStack) {
  std::string body = words("Body", 25);
  auto chunks = chunk_document_text("# Guide\n" + body + "\n### Install\n" + body + "\n## Usage\n" + body + "\n", 400, 60);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0], "[Guide]\n\n# Guide\n" + body);
  EXPECT_EQ(chunks[1], "[Guide > Install]\n\n### Install\n" + body);
  EXPECT_EQ(chunks[2], "[Guide > Usage]\n\n## Usage\n" + body);
}

TEST(Chunker, HeadingKinds) {
  struct Case {
    std::string text;
    std::string first_prefix;
  };
  std::vector<Case> cases = {
      {"#tag\nbody", "[tag]\n\n"},
      {"#\nbody", ""},
      {"###\nbody", ""},
      {"####### deep\nbody", "[deep]\n\n"},
      {"第一章 总则\n内容", "[第一章 总则]\n\n"},
      {"2023年共采购交换机12台\n内容", "[2023年共采购交换机12台]\n\n"},
      {"第三部分\n内容", ""},
  };
  for (const auto& c : cases) {
    auto chunks = chunk_document_text(c.text, 400, 60);
    ASSERT_FALSE(chunks.empty()) << c.text;
    EXPECT_EQ(chunks[0].substr(0, c.first_prefix.size()), c.first_prefix) << c.text;
    if (c.first_prefix.empty()) {
      EXPECT_NE(chunks[0][0], '[') << c.text;
    }
  }
  auto chunks = chunk_document_text("# Guide\n## Install\n1. Download\nget it", 400, 60);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[1], "[Guide > Install]\n\n## Install");
  EXPECT_EQ(chunks[2], "[Guide > 1. Download]\n\n1. Download\nget it");
}

TEST(Chunker, IsHeadingLine) {
  struct Case {
    const char* line;
    bool heading;
  };
  const Case cases[] = {
      {"", false},        {"   ", false},        {"# x", true},          {"  #x  ", true},
      {"1.", true},       {"2、", true},         {"3.1 Scope", true},    {"12", true},
      {"2023年度总结", true}, {"...", false},    {"、", false},          {"十一、概述", false},
      {"一、概述", true},  {"十、结语", true},    {"第一章 总则", true},  {"第三部分", false},
      {"Intro", false},   {"\u3000第二节\u3000", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_heading_line(c.line), c.heading) << c.line;
  // 第 + 章 but longer than 32 characters
  std::string long_line = "第一章";
  for (int i = 0; i < 40; ++i) long_line += "长";
  EXPECT_FALSE(is_heading_line(long_line));
  std::string limit = "第一章";
  while (limit.size() / 3 < 32) limit += "长";
  EXPECT_TRUE(is_heading_line(limit));  // exactly 32 characters
}

TEST(Chunker, PromoteHeadingLines) {
  EXPECT_EQ(promote_heading_lines("Intro\n1.2 Scope\n  text"), "Intro\n\n## 1.2 Scope\n\ntext\n");
  EXPECT_EQ(promote_heading_lines("# Intro"), "## # Intro\n\n");
  EXPECT_EQ(promote_heading_lines("a\n   \nb"), "a\n\nb\n");
  EXPECT_EQ(promote_heading_lines(""), "");
}

TEST(Chunker, ThreeParagraphsCarryAnOverlapTail) {
  std::string p1 = words("First sentence one.", 150);
  std::string p2 = words("Second para", 140) + ". Closing bit x x.";
  while (tok().count(p2) < 150) p2.insert(p2.size() - 1, " x");
  ASSERT_EQ(tok().count(p2), 150u);
  std::string p3 = words("Third", 150);
  std::string body = p1 + "\n\n" + p2 + "\n\n" + p3;
  auto chunks = split_section_into_chunks(body, 400, 60);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0], p1 + "\n\n" + p2);
  std::string tail = build_overlap_tail(p1 + "\n\n" + p2, tok(), 60);
  EXPECT_FALSE(tail.empty());
  EXPECT_NE(p2.find(tail.substr(1)), std::string::npos);
  EXPECT_EQ(chunks[1], tail.substr(1) + "\n\n" + p3);  // trimmed at emission
}

TEST(Chunker, OverlapTailJoinsWholeSentences) {
  std::string a = sentence("A", 10), b = sentence("B", 20), c = sentence("C", 40);
  EXPECT_EQ(build_overlap_tail(a + b + c, tok(), 60), b + "。" + c);
  EXPECT_EQ(build_overlap_tail(a + b + c, tok(), 39), "");
  EXPECT_EQ(build_overlap_tail(a + b + c, tok(), 0), "");
  EXPECT_EQ(build_overlap_tail("pi is 3.14", tok(), 60), "pi is 3.。14");
}

TEST(Chunker, LargeParagraphIsCutAtLines) {
  std::string small = words("Small", 100);
  std::string big;
  for (int i = 0; i < 60; ++i) big += (i ? "\n" : "") + words("Line" + std::to_string(i) + " says.", 10);
  ASSERT_GT(tok().count(big), 590u);
  auto chunks = split_section_into_chunks(small + "\n\n" + big, 400, 60);
  ASSERT_GE(chunks.size(), 3u);
  EXPECT_EQ(chunks[0], small);  // emitted alone, no tail carried
  EXPECT_EQ(chunks[1].substr(0, 6), "Line0 ");
  for (size_t i = 2; i < chunks.size(); ++i) {
    // each later chunk begins with the tail of the chunk before
    std::string tail = base::trim_unicode(build_overlap_tail(chunks[i - 1], tok(), 60));
    ASSERT_FALSE(tail.empty());
    EXPECT_EQ(chunks[i].substr(0, tail.size()), tail) << i;
  }
}

TEST(Chunker, TablesAndFencedBlocksStayWhole) {
  std::string table = "| a | b |\n| --- | --- |";
  while (tok().count(table) < 600) table += "\n| cell | value |";
  auto chunks = split_section_into_chunks(words("Intro", 25) + "\n\n" + table + "  ", 400, 60);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[1], table + "  ");  // untrimmed

  std::string code = "int x = 0;";
  while (tok().count(code) < 600) code += "\nx += 1;";
  std::string fenced = "```\nstart\n\n" + code + "\n```";
  chunks = split_section_into_chunks(fenced, 400, 60);
  ASSERT_EQ(chunks.size(), 1u);  // "```\nstart" is under 20 tokens and dropped
  EXPECT_EQ(chunks[0], code + "\n```");
  // a fence without blank lines is one paragraph that is not inside a fence
  chunks = split_section_into_chunks("```\n" + code + "\n```", 400, 60);
  EXPECT_GT(chunks.size(), 1u);
}

TEST(Chunker, ShortTrailingChunkIsDropped) {
  std::string p1 = words("One", 300), p2 = words("Two", 300);
  std::string p3 = "Tiny end."; // under 20 tokens once cut off
  auto chunks = split_section_into_chunks(p1 + "\n\n" + p2 + "\n\n" + p3, 400, 0);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0], p1);
  EXPECT_EQ(chunks[1], p2 + "\n\n" + p3);
  // 15-token single paragraph: the filter empties the list, the body is used
  std::string p15 = words("Short", 15);
  EXPECT_TRUE(split_section_into_chunks(p15, 400, 60).empty());
  EXPECT_EQ(chunk_document_text(p15, 400, 60), (std::vector<std::string>{p15}));
}

TEST(Chunker, CrLfLeavesNoCarriageReturn) {
  std::string text = "# Title\r\nline one\r\n\r\nline two\r\n## Next\r\nmore text\r\n";
  auto chunks = chunk_document_text(text, 400, 60);
  ASSERT_EQ(chunks.size(), 2u);
  for (const auto& c : chunks) EXPECT_EQ(c.find('\r'), std::string::npos) << c;
  EXPECT_EQ(chunks[0], "[Title]\n\n# Title\nline one\n\nline two");
}

TEST(Chunker, CharacterRuleWithoutTokenizer) {
  // 400 tokens -> 1600 characters; Chinese counts characters, not bytes
  std::string p;
  for (int i = 0; i < 1000; ++i) p += "字";
  auto chunks = split_section_into_chunks(p + "\n\n" + p, 400, 10, nullptr);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0], p);
  std::string tail;
  for (int i = 0; i < 40; ++i) tail += "字";
  EXPECT_EQ(chunks[1], tail + "\n\n" + p);
  // tiny chunks are kept in this mode
  EXPECT_EQ(split_section_into_chunks("ab", 400, 60, nullptr), (std::vector<std::string>{"ab"}));
}

TEST(Chunker, MegabyteOfUnspacedChineseIsChunked) {
  std::string sentence_zh = "网络设备配置变更需要审批后执行并记录结果";
  std::string text;
  while (text.size() < (1u << 20)) text += sentence_zh + "。";
  // one paragraph, one line: kept whole
  auto one = chunk_document_text(text, 400, 60);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], text);
  // line breaks every few sentences: many bounded chunks
  std::string lined;
  for (size_t i = 0; i < text.size(); i += sentence_zh.size() * 4 + 12) {
    lined += text.substr(i, sentence_zh.size() * 4 + 12);
    lined += "\n";
  }
  auto many = chunk_document_text(lined, 400, 60);
  ASSERT_GT(many.size(), 100u);
  for (const auto& c : many) EXPECT_LE(tok().count(c), 400u + 60u + 200u);
}

}  // namespace

TEST(Chunker, CountedChunksCarryTheTokenizersCount) {
  // Heading paths of every ending, punctuation and digits at a chunk's
  // start, Chinese, a table, a fence and a special token's text.
  std::string long_section = "## 长 章节?\n\n";
  for (int i = 0; i < 40; ++i) long_section += "1. 检查链路 " + std::to_string(i) + "。Then save it, twice!\n\n";
  const std::vector<std::string> docs = {
      "# Guide\n\n## Install (v2)\n\n" + words("Body", 450) + "\n\n" + words("Tail", 30),
      "# 网络\n\n### 交换机：配置\n\n|a|b|\n|---|---|\n|1|2|\n\n" + words("x", 25),
      "# Code\n\n```\nint main() { return 0; }\n```\n\n" + words("<|endoftext|> after", 22),
      long_section,
      words("no heading here", 30),
      "# A\n\nshort",
  };
  for (const auto& doc : docs) {
    const auto counted = knowledge::chunk_document_counted(doc, 400, 60, &tok());
    ASSERT_FALSE(counted.empty()) << doc;
    EXPECT_EQ(counted.size(), chunk_document_text(doc, 400, 60).size());
    for (const auto& c : counted) {
      ASSERT_TRUE(c.tokens.has_value());
      EXPECT_EQ(*c.tokens, tok().count(c.text)) << c.text;
    }
  }
  for (const auto& c : knowledge::chunk_document_counted(docs[0], 400, 60, nullptr)) EXPECT_FALSE(c.tokens);
}
