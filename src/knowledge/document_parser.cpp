#include "knowledge/document_parser.h"

#include <sys/stat.h>
#include <unistd.h>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>
#include <pugixml.hpp>
#include <unicode/unistr.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <system_error>

#include "base/text.h"
#include "base/zip_reader.h"

namespace knowledge {
namespace {

using base::ZipEntry;

// Largest inflated entry (and file) the knowledge base reads.
constexpr size_t kMaxDocumentBytes = base::kMaxZipEntryBytes;

ParseDocumentResult failure(std::string message) {
  ParseDocumentResult r;
  r.success = false;
  r.error = std::move(message);
  return r;
}

ParseDocumentResult success(std::string text, std::optional<uint64_t> pages = std::nullopt) {
  ParseDocumentResult r;
  r.success = true;
  r.text = std::move(text);
  r.page_count = pages;
  return r;
}

std::string limit_text() { return "超过 " + std::to_string(kMaxDocumentBytes >> 20) + " MiB 上限"; }

// A file by its path, or one already open (read from its start).
struct DocumentSource {
  DocumentSource(const std::filesystem::path& p) : path(p) {}  // NOLINT: a path is a source
  DocumentSource(const std::filesystem::path& p, int d, int e) : path(p), fd(d), open_error(e) {}
  std::filesystem::path path;
  int fd = -1;
  int open_error = 0;  // errno of an open that failed
};

base::Result<std::string> read_open_file(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return base::err(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return base::err("不是普通文件");
  const auto size = static_cast<uint64_t>(st.st_size);
  if (size > kMaxDocumentBytes) return base::err("文件大小" + limit_text());
  std::string bytes(static_cast<size_t>(size), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::err(std::strerror(errno));
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  if (done != bytes.size()) return base::err("读取中断: 文件在读取时发生了变化");
  return bytes;
}

// Reads a whole regular file, at most kMaxDocumentBytes.
base::Result<std::string> read_file(const DocumentSource& source) {
  if (source.open_error != 0) return base::err(std::strerror(source.open_error));
  if (source.fd >= 0) return read_open_file(source.fd);
  const auto& path = source.path;
  std::error_code ec;
  auto st = std::filesystem::status(path, ec);
  if (ec) return base::err(ec.message());
  if (!std::filesystem::is_regular_file(st)) return base::err("不是普通文件");
  auto size = std::filesystem::file_size(path, ec);
  if (ec) return base::err(ec.message());
  if (size > kMaxDocumentBytes) return base::err("文件大小" + limit_text());
  std::ifstream f(path, std::ios::binary);
  if (!f) return base::err(std::strerror(errno));
  std::string bytes;
  bytes.resize(static_cast<size_t>(size));
  f.read(bytes.data(), static_cast<std::streamsize>(size));
  if (static_cast<size_t>(f.gcount()) != size) return base::err("读取中断: 文件在读取时发生了变化");
  return bytes;
}

base::Result<std::string> read_utf8_file(const DocumentSource& path) {
  TESS_ASSIGN(std::string bytes, read_file(path));
  if (!base::utf8_valid(bytes)) return base::err("stream did not contain valid UTF-8");
  return bytes;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view first_word(std::string_view s) {
  size_t a = 0;
  while (a < s.size() && is_ascii_space(s[a])) ++a;
  size_t b = a;
  while (b < s.size() && !is_ascii_space(s[b])) ++b;
  return s.substr(a, b - a);
}

std::string_view local_name(std::string_view name) {
  size_t c = name.rfind(':');
  return c == std::string_view::npos ? name : name.substr(c + 1);
}

// An attribute value `key="..."` of a start tag's text (key preceded by
// white space), entities unescaped.
std::optional<std::string> attribute(std::string_view tag, std::string_view key) {
  std::string needle = std::string(key) + "=\"";
  for (size_t at = tag.find(needle); at != std::string_view::npos; at = tag.find(needle, at + 1)) {
    if (at == 0 || !is_ascii_space(tag[at - 1])) continue;
    size_t from = at + needle.size();
    size_t end = tag.find('"', from);
    if (end == std::string_view::npos) return std::nullopt;
    return unescape_xml_entities(tag.substr(from, end - from));
  }
  return std::nullopt;
}

// A start tag found by the text it opens with ("<" for any tag).
struct Tag {
  size_t lt = 0;          // its '<'
  size_t gt = 0;          // its '>'
  std::string_view text;  // between the two
};

std::optional<Tag> next_tag(std::string_view xml, std::string_view open, size_t from) {
  size_t lt = xml.find(open, from);
  if (lt == std::string_view::npos) return std::nullopt;
  size_t gt = xml.find('>', lt + 1);
  if (gt == std::string_view::npos) return std::nullopt;
  return Tag{lt, gt, xml.substr(lt + 1, gt - lt - 1)};
}

struct Element {
  std::string_view content;
  size_t after = 0;  // just past the end tag
};

// What stands between `tag` and the next `close`; none when it is not closed.
std::optional<Element> element_content(std::string_view xml, const Tag& tag, std::string_view close) {
  size_t e = xml.find(close, tag.gt + 1);
  if (e == std::string_view::npos) return std::nullopt;
  return Element{xml.substr(tag.gt + 1, e - tag.gt - 1), e + close.size()};
}

std::optional<Element> next_element(std::string_view xml, std::string_view open, std::string_view close,
                                    size_t from) {
  auto tag = next_tag(xml, open, from);
  if (!tag) return std::nullopt;
  return element_content(xml, *tag, close);
}

// Where the end tags "</name>" of one XML text stand, so that looking for
// the end of an element costs the same however many unclosed start tags
// came before it (a search of the rest of the text per start tag made a
// part of unclosed paragraphs take minutes). Every "</" that a '>' closes
// with no white space between is indexed once, under a hash of the name it
// spells; the hash of each stretch is built backwards from its '>', so the
// whole index takes one pass. A look-up checks the bytes, so a collision
// costs time, never a wrong answer.
class EndTags {
 public:
  explicit EndTags(std::string_view xml) : xml_(xml) {
    std::vector<std::pair<uint64_t, size_t>> found;  // (key, position of "</"), positions ascending
    for (size_t g = xml.find('>'); g != std::string_view::npos; g = xml.find('>', g + 1)) {
      uint64_t h = 0, power = 1;
      for (size_t k = g, len = 1; k-- > 0; ++len) {
        const char c = xml[k];
        if (c == '>' || is_ascii_space(c)) break;
        h = add_mod(h, mul_mod(static_cast<unsigned char>(c), power));
        power = mul_mod(power, base());
        if (k >= 2 && xml[k - 2] == '<' && xml[k - 1] == '/') found.emplace_back(key(h, len), k - 2);
      }
    }
    size_t capacity = 16;
    while (capacity < 2 * found.size()) capacity <<= 1;
    slots_.assign(capacity, Slot{});
    next_.assign(found.size(), kNone);
    at_.resize(found.size());
    for (size_t e = 0; e < found.size(); ++e) {
      at_[e] = found[e].second;
      Slot& s = slot(found[e].first);
      if (s.head == kNone) {
        s.key = found[e].first;
        s.head = s.cursor = e;
      } else {
        next_[s.tail] = e;
      }
      s.tail = e;
    }
  }

  // The content between `tag` and the first "</name>" after it; none when
  // the element is not closed.
  std::optional<Element> content(const Tag& tag, std::string_view name) {
    const size_t e = find(name, tag.gt + 1);
    if (e == std::string_view::npos) return std::nullopt;
    return Element{xml_.substr(tag.gt + 1, e - tag.gt - 1), e + name.size() + 3};
  }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  static constexpr uint64_t kMod = (uint64_t{1} << 61) - 1;
  struct Slot {
    uint64_t key = 0;
    size_t head = kNone, tail = kNone;
    size_t cursor = kNone;  // first entry at or after the last look-up's start
    size_t cursor_from = 0;
  };

  static uint64_t mul_mod(uint64_t a, uint64_t b) {
    const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    const uint64_t s = (static_cast<uint64_t>(p) & kMod) + static_cast<uint64_t>(p >> 61);
    return s >= kMod ? s - kMod : s;
  }
  static uint64_t add_mod(uint64_t a, uint64_t b) {
    const uint64_t s = a + b;
    return s >= kMod ? s - kMod : s;
  }
  // Chosen once per process, so no document can aim at collisions.
  static uint64_t base() {
    static const uint64_t b = [] {
      std::random_device rd;
      const uint64_t r = (static_cast<uint64_t>(rd()) << 32) ^ rd();
      return 256 + r % (kMod - 512);
    }();
    return b;
  }
  static uint64_t key(uint64_t h, size_t len) { return h ^ (static_cast<uint64_t>(len) * 0x9E3779B97F4A7C15ULL); }

  Slot& slot(uint64_t k) {
    size_t i = static_cast<size_t>(k * 0xFF51AFD7ED558CCDULL >> 32) & (slots_.size() - 1);
    while (slots_[i].head != kNone && slots_[i].key != k) i = (i + 1) & (slots_.size() - 1);
    return slots_[i];
  }

  size_t find(std::string_view name, size_t from) {
    if (name.empty()) return std::string_view::npos;
    uint64_t h = 0, power = 1;
    for (size_t j = name.size(); j-- > 0;) {
      h = add_mod(h, mul_mod(static_cast<unsigned char>(name[j]), power));
      power = mul_mod(power, base());
    }
    Slot& s = slot(key(h, name.size()));
    if (s.head == kNone) return std::string_view::npos;
    // Scans look forward, so each chain is walked once per scan.
    size_t e = from >= s.cursor_from ? s.cursor : s.head;
    while (e != kNone && at_[e] < from) e = next_[e];
    s.cursor = e;
    s.cursor_from = from;
    for (; e != kNone; e = next_[e]) {
      const size_t at = at_[e];
      if (xml_.substr(at + 2, name.size()) == name && at + 2 + name.size() < xml_.size() &&
          xml_[at + 2 + name.size()] == '>')
        return at;
    }
    return std::string_view::npos;
  }

  std::string_view xml_;
  std::vector<Slot> slots_;
  std::vector<size_t> next_, at_;
};

void append_section(std::string& text, const std::string& heading, std::string_view body) {
  if (!text.empty()) text += "\n\n";
  text += heading + "\n";
  text += body;
}

// The ZIP reader takes no bytes at all for an archive without entries; an
// Office package always has parts, so an empty file is no package.
base::Result<std::unique_ptr<ZipArchive>> open_office_zip(std::string bytes) {
  if (bytes.empty()) return base::err("invalid Zip archive: Could not find central directory end");
  return ZipArchive::open(std::move(bytes));
}

// The file opened as a ZIP package, or the failure to report.
base::Result<std::unique_ptr<ZipArchive>> open_package(const DocumentSource& path, std::string_view kind) {
  auto bytes = read_file(path);
  if (!bytes.ok()) return base::err("读取文件失败: " + bytes.error());
  auto zip = open_office_zip(std::move(bytes).value());
  if (!zip.ok()) return base::err(std::string(kind) + " 解析失败: " + zip.error());
  return zip;
}

// The part names under `prefix` ending in ".xml", in the order of the number
// after the prefix (slide2 before slide10); names without a number last, by
// bytes.
std::vector<std::string> numbered_parts(const ZipArchive& zip, std::string_view prefix) {
  std::vector<std::pair<std::optional<uint64_t>, std::string>> found;
  for (auto& name : zip.names()) {
    if (!name.starts_with(prefix) || !name.ends_with(".xml") || name.size() < prefix.size() + 4) continue;
    std::string_view mid = std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - 4);
    std::optional<uint64_t> num;
    if (!mid.empty() && mid.size() <= 18 && std::all_of(mid.begin(), mid.end(), [](char c) { return c >= '0' && c <= '9'; }))
      num = std::stoull(std::string(mid));
    found.emplace_back(num, name);
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    if (a.first.has_value() != b.first.has_value()) return a.first.has_value();
    if (a.first && *a.first != *b.first) return *a.first < *b.first;
    return a.second < b.second;
  });
  std::vector<std::string> out;
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

// A part that reads as text, or the reason the whole package fails.
struct PartText {
  std::optional<std::string> text;
  std::optional<std::string> fatal;
};

PartText read_part(const ZipArchive& zip, std::string_view name) {
  ZipEntry e = zip.read(name);
  if (e.status == ZipEntry::Status::too_large) return {std::nullopt, "压缩包条目 " + std::string(name) + " 解压后" + limit_text()};
  if (e.status != ZipEntry::Status::ok || !base::utf8_valid(e.data)) return {};
  return {std::move(e.data), std::nullopt};
}

// ---- PDF ----

struct PopplerQuiet {
  PopplerQuiet() {
    poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
  }
};

std::string ustring_utf8(const poppler::ustring& u) {
  auto bytes = u.to_utf8();
  return base::utf8_lossy(std::string_view(bytes.data(), bytes.size()));
}

ParseDocumentResult parse_pdf(const DocumentSource& path) {
  static PopplerQuiet quiet;
  auto bytes = read_file(path);
  if (!bytes.ok()) return failure("PDF 解析失败: IO error: " + bytes.error());
  if (bytes->size() > static_cast<size_t>(INT32_MAX)) return failure("PDF 解析失败: IO error: 文件过大");
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(bytes->data(), static_cast<int>(bytes->size())));
  if (!doc) return failure("PDF 解析失败: PDF error: 无法读取 PDF 文档结构");
  if (doc->is_locked()) return failure("PDF 解析失败: PDF error: 文档已加密");
  std::vector<std::string> pages;
  for (int i = 0; i < doc->pages(); ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) break;
    pages.push_back(ustring_utf8(page->text()));
  }
  std::string text;
  for (size_t n = 0; n < pages.size(); ++n) {
    std::string t = base::trim_unicode(pages[n]);
    if (t.empty()) continue;
    append_section(text, "## Page " + std::to_string(n + 1), t);
  }
  return success(std::move(text), pages.size());
}

// ---- DOCX ----

std::vector<std::vector<std::string>> read_docx_table(std::string_view tbl) {
  std::vector<std::vector<std::string>> rows;
  size_t q = 0;
  while (auto tr = next_element(tbl, "<w:tr", "</w:tr>", q)) {
    std::string_view row = tr->content;
    q = tr->after;
    std::vector<std::string> cells;
    bool any = false;
    size_t r = 0;
    while (auto tc = next_element(row, "<w:tc", "</w:tc>", r)) {
      std::string joined;
      for (auto& run : extract_xml_text_runs(tc->content, "t")) joined += run;
      std::string escaped;
      for (char c : joined) {
        if (c == '|') escaped += "\\|";
        else escaped += c;
      }
      std::string cell = base::trim_unicode(escaped);
      if (!cell.empty()) any = true;
      cells.push_back(std::move(cell));
      r = tc->after;
    }
    if (any) rows.push_back(std::move(cells));
  }
  return rows;
}

std::optional<std::string> docx_main_text(std::string_view xml) {
  std::vector<std::string> blocks;
  EndTags ends(xml);
  size_t p = 0;
  while (auto tag = next_tag(xml, "<", p)) {
    p = tag->gt + 1;
    std::string_view word = first_word(tag->text);
    if (word.size() < 2) continue;
    if (word == "w:p" || word.ends_with(":p")) {
      auto el = ends.content(*tag, "w:p");
      if (!el) continue;
      std::string joined;
      for (auto& run : extract_xml_text_runs(el->content, "t")) joined += run;
      std::string t = base::trim_unicode(joined);
      if (!t.empty()) blocks.push_back(std::move(t));
      p = el->after;
    } else if (word == "w:tbl" || word.ends_with(":tbl")) {
      auto el = ends.content(*tag, "w:tbl");
      if (!el) continue;
      std::string table = rows_to_markdown_table(read_docx_table(el->content));
      if (!base::trim_unicode(table).empty()) blocks.push_back(std::move(table));
      p = el->after;
    }
  }
  std::string text;
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (i) text += "\n\n";
    text += blocks[i];
  }
  if (base::trim_unicode(text).empty()) return std::nullopt;
  return text;
}

// The fallback reader over the package's "word/document.xml" entry: the
// document model's body paragraphs, runs and text elements; tables and other
// children give nothing.
ParseDocumentResult docx_fallback(const ZipEntry& doc) {
  if (doc.status == ZipEntry::Status::missing) return failure("DOCX 解析失败: Failed to find document.");
  if (doc.status != ZipEntry::Status::ok) return failure("DOCX 解析失败: Failed to read from zip.");
  pugi::xml_document xml;
  if (!xml.load_buffer(doc.data.data(), doc.data.size(), pugi::parse_default | pugi::parse_ws_pcdata))
    return failure("DOCX 解析失败: Failed to read xml.");
  auto named = [](pugi::xml_node n, std::string_view local) {
    return n.type() == pugi::node_element && local_name(n.name()) == local;
  };
  pugi::xml_node body;
  for (pugi::xml_node n : xml.children())
    if (named(n, "document"))
      for (pugi::xml_node c : n.children())
        if (named(c, "body")) body = c;
  if (!body) return failure("DOCX 解析失败: Failed to find document.");
  std::string text;
  for (pugi::xml_node child : body.children()) {
    if (!named(child, "p")) continue;
    for (pugi::xml_node run : child.children()) {
      if (!named(run, "r")) continue;
      for (pugi::xml_node t : run.children())
        if (named(t, "t")) text += t.text().get();
    }
    text += "\n";
  }
  return success(base::utf8_lossy(text));
}

// ---- PPTX ----

ParseDocumentResult parse_pptx(const DocumentSource& path) {
  auto zip = open_package(path, "PPTX");
  if (!zip.ok()) return failure(zip.error());
  std::vector<std::string> slides = numbered_parts(**zip, "ppt/slides/slide");
  std::string text;
  for (size_t n = 0; n < slides.size(); ++n) {
    PartText part = read_part(**zip, slides[n]);
    if (part.fatal) return failure("PPTX 解析失败: " + *part.fatal);
    if (!part.text) continue;
    std::string joined;
    for (auto& run : extract_xml_text_runs(*part.text, "t")) {
      std::string t = base::trim_unicode(run);
      if (t.empty()) continue;
      if (!joined.empty()) joined += "\n";
      joined += t;
    }
    if (base::trim_unicode(joined).empty()) continue;
    append_section(text, "## Slide " + std::to_string(n + 1), joined);
  }
  return success(std::move(text), slides.size());
}

// ---- XLSX ----

// Text of every <t> element in document order, blank ones included.
std::string joined_runs_keep_blank(std::string_view xml) {
  std::string out;
  EndTags ends(xml);
  size_t p = 0;
  while (auto tag = next_tag(xml, "<", p)) {
    p = tag->gt + 1;
    std::string_view name = first_word(tag->text);
    if (name.starts_with("/") || local_name(name) != "t" || tag->text.ends_with("/")) continue;
    auto el = ends.content(*tag, name);
    if (!el) continue;
    out += unescape_xml_entities(el->content);
    p = el->after;
  }
  return out;
}

// Removes the <rPh> (phonetic) elements of a rich string.
std::string without_phonetic(std::string_view si) {
  std::string out;
  size_t p = 0;
  for (;;) {
    size_t a = si.find("<rPh", p);
    if (a == std::string_view::npos) {
      out += si.substr(p);
      break;
    }
    char nx = a + 4 < si.size() ? si[a + 4] : '\0';
    if (!(is_ascii_space(nx) || nx == '>' || nx == '/')) {
      out += si.substr(p, a + 4 - p);
      p = a + 4;
      continue;
    }
    out += si.substr(p, a - p);
    size_t g = si.find('>', a);
    if (g == std::string_view::npos) break;
    if (si[g - 1] == '/') {
      p = g + 1;
      continue;
    }
    size_t e = si.find("</rPh>", g);
    if (e == std::string_view::npos) break;
    p = e + 6;
  }
  return out;
}

// One shared string per <si>, runs joined, phonetic runs left out, empty
// entries kept, so cell indexes always line up.
std::vector<std::string> shared_strings(std::string_view xml) {
  std::vector<std::string> out;
  size_t p = 0;
  while (auto tag = next_tag(xml, "<", p)) {
    p = tag->gt + 1;
    std::string_view name = first_word(tag->text);
    if (name.ends_with("/")) name.remove_suffix(1);
    if (name.starts_with("/") || local_name(name) != "si") continue;
    if (tag->text.ends_with("/")) {
      out.emplace_back();
      continue;
    }
    auto el = element_content(xml, *tag, "</" + std::string(name) + ">");
    if (!el) break;
    out.push_back(joined_runs_keep_blank(without_phonetic(el->content)));
    p = el->after;
  }
  return out;
}

std::optional<uint64_t> parse_unsigned(std::string_view s) {
  if (s.starts_with("+")) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Sheet names by worksheet part name, through the workbook relationships;
// also the names in workbook order for parts the relationships do not name.
struct SheetNames {
  std::vector<std::string> in_order;
  std::map<std::string, std::string> by_part;
};

SheetNames sheet_names(const ZipArchive& zip) {
  SheetNames out;
  std::map<std::string, std::string> target_of;  // relationship id -> part name
  if (auto rels = read_part(zip, "xl/_rels/workbook.xml.rels").text) {
    size_t p = 0;
    while (auto rel = next_tag(*rels, "<Relationship", p)) {
      p = rel->gt + 1;
      auto id = attribute(rel->text, "Id");
      auto target = attribute(rel->text, "Target");
      if (id && target) {
        std::string part = *target;
        if (part.starts_with("/")) part = part.substr(1);
        else part = "xl/" + part;
        target_of[*id] = part;
      }
    }
  }
  auto wb = read_part(zip, "xl/workbook.xml").text;
  if (!wb) return out;
  size_t p = 0;
  while (auto sheet = next_tag(*wb, "<sheet", p)) {
    p = sheet->gt + 1;
    std::string_view tag = sheet->text;
    if (auto name = attribute(tag, "name")) {
      out.in_order.push_back(*name);
      std::optional<std::string> rid = attribute(tag, "r:id");
      if (!rid) {
        // any namespace prefix for the relationship id
        for (size_t at = tag.find(":id=\""); at != std::string_view::npos && !rid; at = tag.find(":id=\"", at + 1)) {
          size_t from = at + 5, end = tag.find('"', from);
          if (end != std::string_view::npos) rid = std::string(tag.substr(from, end - from));
        }
      }
      if (rid) {
        auto it = target_of.find(*rid);
        if (it != target_of.end()) out.by_part[it->second] = *name;
      }
    }
  }
  return out;
}

std::vector<std::string> worksheet_lines(std::string_view xml, const std::vector<std::string>& shared) {
  std::vector<std::string> lines;
  size_t q = 0;
  while (auto el = next_element(xml, "<row", "</row>", q)) {
    std::string_view row = el->content;
    q = el->after;
    std::vector<std::string> values;
    size_t r = 0;
    while (auto c = next_tag(row, "<c", r)) {
      std::string_view start = c->text;
      if (start.ends_with("/")) {
        r = c->gt + 1;
        continue;
      }
      auto cell = element_content(row, *c, "</c>");
      if (!cell) break;
      std::string_view content = cell->content;
      r = cell->after;
      std::string value;
      if (start.find("t=\"s\"") != std::string_view::npos) {
        auto v = extract_xml_text_runs(content, "v");
        if (!v.empty())
          if (auto idx = parse_unsigned(v[0]); idx && *idx < shared.size()) value = shared[*idx];
      } else if (start.find("t=\"inlineStr\"") != std::string_view::npos) {
        auto runs = extract_xml_text_runs(content, "t");
        for (size_t i = 0; i < runs.size(); ++i) value += (i ? " " : "") + runs[i];
      } else {
        auto v = extract_xml_text_runs(content, "v");
        if (!v.empty()) value = v[0];
      }
      std::string t = base::trim_unicode(value);
      if (!t.empty()) values.push_back(std::move(t));
    }
    if (values.empty()) continue;
    std::string line;
    for (size_t i = 0; i < values.size(); ++i) line += (i ? " | " : "") + values[i];
    lines.push_back(std::move(line));
  }
  return lines;
}

ParseDocumentResult parse_xlsx(const DocumentSource& path) {
  auto zip = open_package(path, "XLSX");
  if (!zip.ok()) return failure(zip.error());
  const ZipArchive& z = **zip;
  PartText ss = read_part(z, "xl/sharedStrings.xml");
  if (ss.fatal) return failure("XLSX 解析失败: " + *ss.fatal);
  std::vector<std::string> shared = ss.text ? shared_strings(*ss.text) : std::vector<std::string>{};
  SheetNames names = sheet_names(z);
  std::vector<std::string> sheets = numbered_parts(z, "xl/worksheets/sheet");
  std::string text;
  for (size_t k = 0; k < sheets.size(); ++k) {
    PartText part = read_part(z, sheets[k]);
    if (part.fatal) return failure("XLSX 解析失败: " + *part.fatal);
    if (!part.text) continue;
    std::vector<std::string> lines = worksheet_lines(*part.text, shared);
    if (lines.empty()) continue;
    std::string name;
    if (auto it = names.by_part.find(sheets[k]); it != names.by_part.end()) name = it->second;
    else if (k < names.in_order.size()) name = names.in_order[k];
    else name = "Sheet " + std::to_string(k + 1);
    std::vector<std::vector<std::string>> rows;
    for (const auto& line : lines) {
      std::vector<std::string> cells;
      size_t s = 0;
      for (;;) {
        size_t at = line.find(" | ", s);
        cells.push_back(line.substr(s, at == std::string::npos ? std::string::npos : at - s));
        if (at == std::string::npos) break;
        s = at + 3;
      }
      rows.push_back(std::move(cells));
    }
    append_section(text, "## Sheet: " + name, rows_to_markdown_table(rows));
  }
  return success(std::move(text), sheets.size());
}

// A UTF-8 text file taken whole, after `heading`.
ParseDocumentResult parse_plain_text(const DocumentSource& path, std::string_view kind,
                                     std::string_view heading) {
  auto t = read_utf8_file(path);
  if (!t.ok()) return failure(std::string(kind) + " 读取失败: " + t.error());
  return success(std::string(heading) + std::move(t).value());
}

// The lower-cased extension, or none (no ".", or only a leading ".").
std::string extension_of(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  std::string ext = name.substr(dot + 1);
  if (!base::utf8_valid(ext)) return "";
  std::string lower;
  icu::UnicodeString::fromUTF8(ext).toLower().toUTF8String(lower);
  return lower;
}

}  // namespace

std::string unescape_xml_entities(std::string_view text) {
  std::string s(text);
  auto replace_all = [&](std::string_view from, std::string_view to) {
    std::string out;
    size_t p = 0;
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, p)) {
      out.append(s, p, at - p);
      out += to;
      p = at + from.size();
    }
    out.append(s, p);
    s = std::move(out);
  };
  replace_all("&lt;", "<");
  replace_all("&gt;", ">");
  replace_all("&amp;", "&");
  replace_all("&quot;", "\"");
  replace_all("&apos;", "'");
  return s;
}

std::vector<std::string> extract_xml_text_runs(std::string_view xml, std::string_view tag) {
  std::vector<std::string> runs;
  EndTags ends(xml);
  size_t p = 0;
  while (auto t = next_tag(xml, "<", p)) {
    p = t->gt + 1;
    std::string_view name = first_word(t->text);
    while (name.starts_with("/")) name.remove_prefix(1);
    if (local_name(name) != tag || t->text.ends_with("/")) continue;
    auto el = ends.content(*t, name);
    if (!el) continue;
    std::string content = unescape_xml_entities(el->content);
    if (!base::trim_unicode(content).empty()) runs.push_back(std::move(content));
    p = el->after;
  }
  return runs;
}

std::string rows_to_markdown_table(const std::vector<std::vector<std::string>>& rows) {
  size_t width = 0;
  for (const auto& r : rows) width = std::max(width, r.size());
  if (width == 0) return "";
  auto line = [&](const std::vector<std::string>& cells) {
    std::string s = "| ";
    for (size_t i = 0; i < width; ++i) {
      if (i) s += " | ";
      if (i < cells.size()) s += cells[i];
    }
    return s + " |";
  };
  std::string out = line(rows[0]);
  out += "\n" + line(std::vector<std::string>(width, "---"));
  for (size_t i = 1; i < rows.size(); ++i) out += "\n" + line(rows[i]);
  return out;
}

std::optional<std::string> read_zip_entry_text(const ZipArchive& archive, std::string_view name) {
  return read_part(archive, name).text;
}

namespace {

ParseDocumentResult parse_docx(const DocumentSource& path) {
  // The file is read and its main part inflated once; the fallback reader
  // works on the same entry.
  auto bytes = read_file(path);
  if (!bytes.ok()) return failure("读取文件失败: " + bytes.error());
  auto zip = open_office_zip(std::move(bytes).value());
  if (!zip.ok()) return failure("DOCX 解析失败: Failed to read from zip.");
  ZipEntry doc = (*zip)->read("word/document.xml");
  if (doc.status == ZipEntry::Status::too_large)
    return failure("DOCX 解析失败: 压缩包条目 word/document.xml 解压后" + limit_text());
  if (doc.status == ZipEntry::Status::ok && base::utf8_valid(doc.data))
    if (auto text = docx_main_text(doc.data)) return success(std::move(*text));
  return docx_fallback(doc);
}

ParseDocumentResult parse_source(const DocumentSource& source) {
  std::string ext = extension_of(source.path);
  if (ext == "md" || ext == "markdown") return parse_plain_text(source, "Markdown", "");
  if (ext == "txt") return parse_plain_text(source, "TXT", "");
  if (ext == "csv") return parse_plain_text(source, "CSV", "## Sheet: CSV\n");
  if (ext == "pdf") return parse_pdf(source);
  if (ext == "docx") return parse_docx(source);
  if (ext == "pptx") return parse_pptx(source);
  if (ext == "xlsx") return parse_xlsx(source);
  return failure("不支持的文件格式: ." + ext);
}

}  // namespace

ParseDocumentResult parse_docx_text(const std::filesystem::path& path) { return parse_docx(DocumentSource(path)); }

ParseDocumentResult parse_document_file(const std::filesystem::path& path) { return parse_source(DocumentSource(path)); }

ParseDocumentResult parse_open_document(int fd, const std::filesystem::path& name, int open_error) {
  return parse_source(DocumentSource(name, fd, open_error));
}

}  // namespace knowledge
