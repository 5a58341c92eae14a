#include "knowledge/document_parser.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>

#include "base/json.h"
#include "base/zip_reader.h"
#include "fixtures.h"

namespace {

using namespace knowledge;
using base::ZipEntry;
using knowledge_test::make_zip;
using knowledge_test::write_file;
using knowledge_test::ZipMethod;

class Parser : public ::testing::Test {
 protected:
  std::filesystem::path dir = knowledge_test::temp_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path put(const std::string& name, const std::string& bytes) {
    write_file(dir / name, bytes);
    return dir / name;
  }
};

void expect_failure(const ParseDocumentResult& r, const std::string& prefix) {
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.text, "");
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->substr(0, prefix.size()), prefix) << *r.error;
  EXPECT_FALSE(r.page_count.has_value());
}

TEST_F(Parser, PdfPagesWithBlankPageAndJsonForm) {
  auto path = put("three.pdf", knowledge_test::make_pdf({"Alpha page one", "", "Gamma page three"}));
  auto r = parse_document_file(path);
  ASSERT_TRUE(r.success) << r.error.value_or("");
  EXPECT_EQ(r.text, "## Page 1\nAlpha page one\n\n## Page 3\nGamma page three");
  EXPECT_EQ(r.page_count, 3u);
  EXPECT_EQ(base::dump(base::write(r)),
            R"({"success":true,"text":"## Page 1\nAlpha page one\n\n## Page 3\nGamma page three","error":null,"page_count":3})");
  // upper-case extension is still a PDF
  auto upper = put("Report.PDF", knowledge_test::make_pdf({"x"}));
  EXPECT_EQ(parse_document_file(upper).text, "## Page 1\nx");
  // every page blank: success with empty text
  auto blank = parse_document_file(put("blank.pdf", knowledge_test::make_pdf({"", ""})));
  EXPECT_TRUE(blank.success);
  EXPECT_EQ(blank.text, "");
  EXPECT_EQ(blank.page_count, 2u);
  expect_failure(parse_document_file(put("bad.pdf", "not a pdf at all")), "PDF 解析失败: ");
}

TEST_F(Parser, ExtensionDispatch) {
  expect_failure(parse_document_file(put("README", "hello")), "不支持的文件格式: .");
  EXPECT_EQ(parse_document_file(dir / "README").error, "不支持的文件格式: .");
  EXPECT_EQ(parse_document_file(put("archive.tar.gz", "x")).error, "不支持的文件格式: .gz");
  EXPECT_EQ(parse_document_file(put("notes.mdx", "x")).error, "不支持的文件格式: .mdx");
  EXPECT_EQ(parse_document_file(put(".bashrc", "x")).error, "不支持的文件格式: .");
  EXPECT_EQ(parse_document_file(put("end.", "x")).error, "不支持的文件格式: .");
  EXPECT_TRUE(parse_document_file(put("Notes.MarkDown", "# hi")).success);
}

TEST_F(Parser, TextMarkdownAndCsv) {
  auto bom = parse_document_file(put("a.txt", "\xEF\xBB\xBFhello\r\nworld"));
  ASSERT_TRUE(bom.success);
  EXPECT_EQ(bom.text, "\xEF\xBB\xBFhello\r\nworld");
  EXPECT_FALSE(bom.page_count.has_value());
  // GBK bytes of 中文 are not UTF-8
  expect_failure(parse_document_file(put("gbk.txt", "\xD6\xD0\xCE\xC4")), "TXT 读取失败: ");
  expect_failure(parse_document_file(put("gbk.md", "\xD6\xD0\xCE\xC4")), "Markdown 读取失败: ");
  expect_failure(parse_document_file(dir / "missing.md"), "Markdown 读取失败: ");
  auto csv = parse_document_file(put("t.csv", "a,b\n1,2\n"));
  EXPECT_EQ(csv.text, "## Sheet: CSV\na,b\n1,2\n");
  expect_failure(parse_document_file(put("bad.csv", "\xFF")), "CSV 读取失败: ");
  // only regular files are read
  std::filesystem::create_directories(dir / "folder.txt");
  expect_failure(parse_document_file(dir / "folder.txt"), "TXT 读取失败: ");
}

const std::string kDocxBody =
    "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:t>Install</w:t></w:r><w:r><w:t xml:space=\"preserve\"> guide</w:t></w:r></w:p>"
    "<w:p/><w:p></w:p>"
    "<w:tbl><w:tblPr/><w:tr><w:tc><w:tcPr/><w:p><w:r><w:t>A</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>B</w:t></w:r></w:p></w:tc></w:tr>"
    "<w:tr><w:tc><w:p><w:r><w:t>1</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>x|y</w:t></w:r></w:p></w:tc></w:tr>"
    "<w:tr><w:tc><w:p/></w:tc><w:tc><w:p/></w:tc></w:tr>"
    "<w:tr><w:tc><w:p><w:r><w:t>Hel</w:t></w:r><w:r><w:t>lo</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
    "<w:p><w:r><w:t>R&amp;D &lt;team&gt;</w:t></w:r></w:p>";

TEST_F(Parser, DocxHeadingAndTableInEveryCompression) {
  const std::string expected =
      "Install guide\n\n| A | B |\n| --- | --- |\n| 1 | x\\|y |\n| Hello |  |\n\nR&D <team>";
  for (ZipMethod m : {ZipMethod::stored, ZipMethod::deflate, ZipMethod::bzip2, ZipMethod::zstd}) {
    auto path = put("doc" + std::to_string(static_cast<int>(m)) + ".docx",
                    make_zip(knowledge_test::docx_parts(kDocxBody), m));
    auto r = parse_document_file(path);
    ASSERT_TRUE(r.success) << static_cast<int>(m) << " " << r.error.value_or("");
    EXPECT_EQ(r.text, expected) << static_cast<int>(m);
    EXPECT_FALSE(r.page_count.has_value());
  }
}

TEST_F(Parser, DocxFallbackAndFailures) {
  // paragraphs without text: the fallback reader gives one line feed each
  auto empty = parse_document_file(put("empty.docx", make_zip(knowledge_test::docx_parts("<w:p/><w:p><w:r/></w:p>"))));
  ASSERT_TRUE(empty.success) << empty.error.value_or("");
  EXPECT_EQ(empty.text, "\n\n");
  // no word/document.xml
  expect_failure(parse_document_file(put("nodoc.docx", make_zip({{"other.xml", "<x/>"}}))),
                 "DOCX 解析失败: Failed to find document.");
  expect_failure(parse_document_file(put("junk.docx", "not a zip")), "DOCX 解析失败: Failed to read from zip.");
  expect_failure(parse_document_file(dir / "gone.docx"), "读取文件失败: ");
}

std::string slide(const std::string& a, const std::string& b) {
  return "<p:sld xmlns:a=\"a\" xmlns:p=\"p\"><p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r><a:t>" + a +
         "</a:t></a:r></a:p><a:p><a:r><a:t>  " + b + "  </a:t></a:r><a:r><a:t> </a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
}

TEST_F(Parser, PptxSlidesInNumericOrder) {
  std::vector<knowledge_test::ZipFile> parts = {
      {"ppt/presentation.xml", "<p:presentation/>"},
      {"ppt/slides/slide10.xml", slide("Ten", "Last")},
      {"ppt/slides/slide2.xml", slide("Two", "Body")},
      {"ppt/slides/slide1.xml", slide("Title", "Body")},
      {"ppt/slides/slide3.xml", "<p:sld><a:t>   </a:t></p:sld>"},
      {"ppt/slides/_rels/slide1.xml.rels", "<Relationships/>"},
  };
  auto r = parse_document_file(put("deck.pptx", make_zip(parts, ZipMethod::deflate)));
  ASSERT_TRUE(r.success) << r.error.value_or("");
  EXPECT_EQ(r.text, "## Slide 1\nTitle\nBody\n\n## Slide 2\nTwo\nBody\n\n## Slide 4\nTen\nLast");
  EXPECT_EQ(r.page_count, 4u);
  expect_failure(parse_document_file(put("bad.pptx", "nope")), "PPTX 解析失败: ");
}

TEST_F(Parser, XlsxRichStringsSheetNamesAndOrder) {
  std::string shared =
      "<sst xmlns=\"x\" count=\"4\">"
      "<si><r><rPr><b/></rPr><t>Hello</t></r><r><t xml:space=\"preserve\"> World</t></r>"
      "<rPh sb=\"0\" eb=\"1\"><t>ハロー</t></rPh></si>"
      "<si><t>plain</t></si><si><t></t></si><si><t>after</t></si></sst>";
  std::string workbook =
      "<workbook xmlns:r=\"r\"><sheets><sheet name=\"Q1 &amp; Q2\" sheetId=\"1\" r:id=\"rId2\"/>"
      "<sheet name=\"Inventory\" sheetId=\"2\" r:id=\"rId1\"/><sheet name=\"Tenth\" sheetId=\"3\" r:id=\"rId3\"/></sheets></workbook>";
  std::string rels =
      "<Relationships><Relationship Id=\"rId1\" Type=\"ws\" Target=\"worksheets/sheet2.xml\"/>"
      "<Relationship Id=\"rId2\" Type=\"ws\" Target=\"worksheets/sheet1.xml\"/>"
      "<Relationship Id=\"rId3\" Type=\"ws\" Target=\"/xl/worksheets/sheet10.xml\"/></Relationships>";
  std::string sheet1 =
      "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>2</v></c>"
      "<c r=\"C1\" t=\"s\"><v>3</v></c></row>"
      "<row r=\"2\"><c r=\"A2\" s=\"1\"/><c r=\"B2\"><v>42</v></c><c r=\"C2\" t=\"s\"><v>99</v></c></row>"
      "<row r=\"3\"><c r=\"A3\" t=\"inlineStr\"><is><t>in</t><t>line</t></is></c><c r=\"B3\" t=\"b\"><v>1</v></c>"
      "<c r=\"C3\"><f>1+1</f><v>2</v></c></row></sheetData></worksheet>";
  std::string sheet2 = "<worksheet><sheetData><row r=\"1\"><c t=\"s\"><v>1</v></c></row></sheetData></worksheet>";
  std::string sheet10 = "<worksheet><sheetData><row r=\"1\"><c><v>10</v></c></row></sheetData></worksheet>";
  std::vector<knowledge_test::ZipFile> parts = {
      {"xl/workbook.xml", workbook}, {"xl/_rels/workbook.xml.rels", rels}, {"xl/sharedStrings.xml", shared},
      {"xl/worksheets/sheet10.xml", sheet10}, {"xl/worksheets/sheet2.xml", sheet2}, {"xl/worksheets/sheet1.xml", sheet1},
  };
  auto r = parse_document_file(put("book.xlsx", make_zip(parts, ZipMethod::deflate)));
  ASSERT_TRUE(r.success) << r.error.value_or("");
  EXPECT_EQ(r.text,
            "## Sheet: Q1 & Q2\n| Hello World | after |  |\n| --- | --- | --- |\n| 42 |  |  |\n| in line | 1 | 2 |"
            "\n\n## Sheet: Inventory\n| plain |\n| --- |"
            "\n\n## Sheet: Tenth\n| 10 |\n| --- |");
  EXPECT_EQ(r.page_count, 3u);

  // without workbook and shared strings: "Sheet n" names, shared cells empty
  auto bare = parse_document_file(put("bare.xlsx", make_zip({{"xl/worksheets/sheet1.xml", sheet1}})));
  ASSERT_TRUE(bare.success);
  EXPECT_EQ(bare.text, "## Sheet: Sheet 1\n| 42 |  |  |\n| --- | --- | --- |\n| in line | 1 | 2 |");
  expect_failure(parse_document_file(put("bad.xlsx", "nope")), "XLSX 解析失败: ");
}

// An Office file that is empty or no ZIP at all is an error, never an empty success.
TEST_F(Parser, EmptyOrBrokenOfficeFilesAreErrors) {
  const std::string text_bytes = "plain text, not a package";
  const std::string truncated = make_zip({{"xl/worksheets/sheet1.xml", "<worksheet/>"}}).substr(0, 30);
  struct Case {
    std::string name;
    std::string bytes;
    std::string error;
  };
  const Case cases[] = {
      {"empty.xlsx", "", "XLSX 解析失败: invalid Zip archive: "},
      {"empty.pptx", "", "PPTX 解析失败: invalid Zip archive: "},
      {"empty.docx", "", "DOCX 解析失败: Failed to read from zip."},
      {"text.xlsx", text_bytes, "XLSX 解析失败: invalid Zip archive: "},
      {"text.pptx", text_bytes, "PPTX 解析失败: invalid Zip archive: "},
      {"text.docx", text_bytes, "DOCX 解析失败: Failed to read from zip."},
      {"cut.xlsx", truncated, "XLSX 解析失败: "},
      {"cut.pptx", truncated, "PPTX 解析失败: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_failure(parse_document_file(put(c.name, c.bytes)), c.error);
  }
}

TEST_F(Parser, ZipEntriesBeyondTheLimitAreRefused) {
  std::string big(200000, 'a');
  for (ZipMethod m : {ZipMethod::deflate, ZipMethod::zstd, ZipMethod::bzip2}) {
    auto zip = ZipArchive::open(make_zip({{"big.txt", big}, {"small.txt", "ok"}}, m));
    ASSERT_TRUE(zip.ok()) << zip.error();
    EXPECT_EQ((*zip)->read("big.txt", 1000).status, ZipEntry::Status::too_large);
    auto small = (*zip)->read("small.txt", 1000);
    EXPECT_EQ(small.status, ZipEntry::Status::ok);
    EXPECT_EQ(small.data, "ok");
    EXPECT_EQ((*zip)->read("big.txt").data, big);
    EXPECT_EQ((*zip)->read("nothing").status, ZipEntry::Status::missing);
  }
  // a damaged zstd stream is unreadable, not a crash
  std::string z = make_zip({{"word/document.xml", knowledge_test::docx_document_xml("<w:p><w:r><w:t>x</w:t></w:r></w:p>")}},
                           ZipMethod::zstd);
  z[60] ^= 0x55;
  auto zip = ZipArchive::open(z);
  ASSERT_TRUE(zip.ok());
  EXPECT_NE((*zip)->read("word/document.xml").status, ZipEntry::Status::ok);
}

// Parts made of start tags that never close, about 1 MiB each: every kind
// of element the parser looks for the end of. Each parses in one pass to
// what the closed elements in it hold (searching the rest of the part per
// start tag took minutes here).
TEST_F(Parser, UnclosedElementsParseInOnePass) {
  const size_t kPart = size_t{1} << 20;
  auto repeat = [&](const std::string& piece) {
    std::string out;
    while (out.size() < kPart) out += piece;
    return out;
  };
  // Names that all differ, so no search can be shared between them.
  std::string distinct;
  for (size_t i = 0; distinct.size() < kPart; ++i) distinct += "<n" + std::to_string(i) + ":t>";

  const std::string table = "<w:tbl><w:tr><w:tc><w:t>cell</w:t></w:tc></w:tr></w:tbl>";
  struct Case {
    std::string name;
    std::vector<knowledge_test::ZipFile> parts;
    std::string text;
  };
  const Case cases[] = {
      {"paragraphs.docx", knowledge_test::docx_parts(repeat("<w:p>") + table), "| cell |\n| --- |"},
      {"paragraph-runs.docx", knowledge_test::docx_parts(repeat("<w:p><w:r><w:t>lost</w:t></w:r>") + table),
       "| cell |\n| --- |"},
      {"tables.docx", knowledge_test::docx_parts("<w:p><w:r><w:t>kept</w:t></w:r></w:p>" + repeat("<w:tbl>")),
       "kept"},
      {"runs.docx",
       knowledge_test::docx_parts("<w:p><w:r><w:t>kept</w:t></w:r>" + repeat("<w:t>") + distinct + "</w:p>"), "kept"},
      {"slide.pptx", {{"ppt/slides/slide1.xml", "<p:sld><a:t>Title</a:t>" + repeat("<a:t>") + distinct + "</p:sld>"}},
       "## Slide 1\nTitle"},
      {"shared.xlsx",
       {{"xl/sharedStrings.xml", "<sst><si><t>kept</t>" + repeat("<t>") + distinct + "</si></sst>"},
        {"xl/worksheets/sheet1.xml", "<worksheet><sheetData><row><c t=\"s\"><v>0</v></c></row></sheetData></worksheet>"}},
       "## Sheet: Sheet 1\n| kept |\n| --- |"},
      {"cells.xlsx",
       {{"xl/worksheets/sheet1.xml",
         "<worksheet><sheetData><row><c><v>7</v>" + repeat("<v>") + "</c></row></sheetData></worksheet>"}},
       "## Sheet: Sheet 1\n| 7 |\n| --- |"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_document_file(put(c.name, make_zip(c.parts)));
    ASSERT_TRUE(r.success) << r.error.value_or("");
    EXPECT_EQ(r.text, c.text);
  }
  EXPECT_EQ(extract_xml_text_runs(distinct + "<w:t>kept</w:t>" + repeat("<t>"), "t"), (std::vector<std::string>{"kept"}));
}

// The text runs as the plain scan finds them: each end tag searched from its
// start tag onwards. Random small texts must give the same runs.
std::vector<std::string> plain_text_runs(std::string_view xml, std::string_view tag) {
  std::vector<std::string> runs;
  size_t p = 0;
  for (;;) {
    size_t lt = xml.find('<', p);
    if (lt == std::string_view::npos) break;
    size_t gt = xml.find('>', lt + 1);
    if (gt == std::string_view::npos) break;
    std::string_view text = xml.substr(lt + 1, gt - lt - 1);
    p = gt + 1;
    size_t a = text.find_first_not_of(" \t\n\r\f\v");
    std::string_view name = a == std::string_view::npos ? "" : text.substr(a, text.find_first_of(" \t\n\r\f\v", a) - a);
    while (name.starts_with("/")) name.remove_prefix(1);
    size_t colon = name.rfind(':');
    std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
    if (local != tag || text.ends_with("/")) continue;
    const std::string close = "</" + std::string(name) + ">";
    size_t e = xml.find(close, gt + 1);
    if (e == std::string_view::npos) continue;
    std::string content = unescape_xml_entities(xml.substr(gt + 1, e - gt - 1));
    if (content.find_first_not_of(" \t\n\r") != std::string::npos) runs.push_back(content);
    p = e + close.size();
  }
  return runs;
}

TEST(ParserHelpers, TextRunsMatchThePlainScan) {
  const char* pieces[] = {"<", ">", "/", "t", "a:", ":t", "</", "x", " ", "<t>", "</t>", "<a:t>", "</a:t>", "</a</b:t>", "<b:t>"};
  std::mt19937 rng(11);
  for (int round = 0; round < 3000; ++round) {
    std::string xml;
    const int n = 1 + static_cast<int>(rng() % 24);
    for (int i = 0; i < n; ++i) xml += pieces[rng() % std::size(pieces)];
    ASSERT_EQ(extract_xml_text_runs(xml, "t"), plain_text_runs(xml, "t")) << xml;
  }
}

TEST(ParserHelpers, TextRunsEntitiesAndTables) {
  EXPECT_EQ(unescape_xml_entities("&amp;lt;"), "&lt;");
  EXPECT_EQ(unescape_xml_entities("&amp;quot;"), "\"");
  EXPECT_EQ(unescape_xml_entities("&#65;&apos;"), "&#65;'");
  EXPECT_EQ(extract_xml_text_runs("<sst><si><t>a</t></si><w:t x=\"1\">b</w:t><a:t> </a:t><t/><w:instrText>no</w:instrText>"
                                  "<a:ext>no</a:ext><t>c<b>d</b></t></sst>",
                                  "t"),
            (std::vector<std::string>{"a", "b", "c<b>d</b>"}));
  EXPECT_EQ(extract_xml_text_runs("<c><v>1</v></c>", "v"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(rows_to_markdown_table({{"a", "b"}}), "| a | b |\n| --- | --- |");
  EXPECT_EQ(rows_to_markdown_table({}), "");
  EXPECT_EQ(rows_to_markdown_table({{}, {}}), "");
  EXPECT_EQ(rows_to_markdown_table({{"a", "b", "c"}, {"1"}}), "| a | b | c |\n| --- | --- | --- |\n| 1 |  |  |");
}

}  // namespace
