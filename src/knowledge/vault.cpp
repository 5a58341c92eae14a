#include "knowledge/vault.h"

#include <fcntl.h>
#include <unistd.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/data_dir.h"
#include "base/fs.h"
#include "base/text.h"
#include "base/zip_reader.h"
#include "knowledge/document_parser.h"

namespace fs = std::filesystem;

namespace knowledge {
namespace {

// The request's two values, the whole of its array form.
struct VaultConfigValues {
  std::string vault_root;
  std::optional<std::string> output_dir;
};
TESS_RECORD(VaultConfigValues, "SetObsidianVaultConfigRequest", TESS_FIELD_AS(vault_root, "vaultRoot"),
            TESS_FIELD_AS(output_dir, "outputDir"))

}  // namespace
}  // namespace knowledge

namespace base {

Result<knowledge::SetObsidianVaultConfigRequest> JsonIo<knowledge::SetObsidianVaultConfigRequest>::read(
    const Json& v, const ReadCtx& ctx) {
  knowledge::SetObsidianVaultConfigRequest out;
  // "checkOnly" sorts before the other keys, so it is read first as the
  // record reader would.
  if (v.is_object() && v.contains("checkOnly")) {
    TESS_ASSIGN(out.check_only, JsonIo<bool>::read(v.at("checkOnly"), ctx.child("checkOnly")));
  }
  TESS_ASSIGN(auto values, JsonIo<knowledge::VaultConfigValues>::read(v, ctx));
  out.vault_root = std::move(values.vault_root);
  out.output_dir = std::move(values.output_dir);
  return out;
}

}  // namespace base

namespace knowledge {
namespace {

bool is_white(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

bool is_alphanumeric(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  auto t = u_charType(c);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

// Calls f(code point, byte offset, byte length) for each scalar of valid UTF-8.
template <class F>
void for_each_char(std::string_view s, F&& f) {
  int32_t i = 0;
  const int32_t n = static_cast<int32_t>(s.size());
  while (i < n) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    f(c, static_cast<size_t>(start), static_cast<size_t>(i - start));
  }
}

size_t count_non_white(std::string_view s) {
  size_t n = 0;
  for_each_char(s, [&](UChar32 c, size_t, size_t) { n += is_white(c) ? 0 : 1; });
  return n;
}

std::string io_error(const std::error_code& ec) { return ec.message(); }

std::tm utc_tm(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

// Path `p` relative to `root`, compared part by part; none when outside.
std::optional<fs::path> relative_under(const fs::path& p, const fs::path& root) {
  auto pi = p.begin();
  for (auto ri = root.begin(); ri != root.end(); ++ri, ++pi) {
    if (ri->empty()) continue;  // a trailing separator
    if (pi == p.end() || *pi != *ri) return std::nullopt;
  }
  fs::path rel;
  for (; pi != p.end(); ++pi) rel /= *pi;
  return rel;
}

bool is_within(const fs::path& p, const fs::path& root) { return relative_under(p, root).has_value(); }

// What was opened lies in the vault as it was resolved, and never among the
// core's own files (the data folder may lie inside a vault such as the home).
base::Status check_opened_in_vault(int fd, const fs::path& shown, const fs::path& real_root) {
  TESS_ASSIGN(auto real, base::descriptor_path(fd));
  bool core = false;
  if (auto data = base::app_data_dir_path(); data.ok()) {
    std::error_code ec;
    const fs::path real_data = fs::weakly_canonical(data.value(), ec);
    core = ec || is_within(fs::path(real), real_data);
  }
  if (core || !is_within(fs::path(real), real_root))
    return base::err("文件已不在知识库文件夹内: " + path_to_slash_string(shown));
  return {};
}

}  // namespace

base::Result<fs::path> real_vault_root(const fs::path& root) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(root, ec);
  if (ec) return base::err(io_error(ec));
  if (auto data = base::app_data_dir_path(); data.ok()) {
    const fs::path real_data = fs::weakly_canonical(data.value(), ec);
    if (ec || is_within(real, real_data)) return base::err("当前知识库文件夹路径无效，请重新选择");
  }
  return real;
}

// ---- paths and fingerprints ----

std::string normalize_vault_path(std::string_view text) {
  std::string t = base::trim_unicode(text);
  std::replace(t.begin(), t.end(), '\\', '/');
  size_t b = t.find_first_not_of('/');
  if (b == std::string::npos) return {};
  return t.substr(b, t.find_last_not_of('/') - b + 1);
}

std::string path_to_slash_string(const fs::path& path) {
  std::string t = base::utf8_lossy(path.string());
  std::replace(t.begin(), t.end(), '\\', '/');
  return t;
}

std::string vault_parent_folder(std::string_view relative_path) {
  std::string n = normalize_vault_path(relative_path);
  size_t slash = n.rfind('/');
  if (slash == std::string::npos) return {};
  return n.substr(0, slash);
}

std::unordered_map<std::string, ObsidianIndexEntry> index_by_relative_path(std::vector<ObsidianIndexEntry> entries) {
  std::unordered_map<std::string, ObsidianIndexEntry> out;
  for (auto& e : entries) {
    std::string key = e.relative_path;
    out[key] = std::move(e);
  }
  return out;
}

namespace {
inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
inline void sip_round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
  v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
  v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
  v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
  v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
}
}  // namespace

std::string content_hash_hex(std::string_view text) {
  // SipHash-1-3 with zero keys over the bytes and a closing 0xFF.
  std::string m(text);
  m.push_back(static_cast<char>(0xFF));
  uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
           v3 = 0x7465646279746573ULL;
  const size_t len = m.size();
  const size_t whole = len - len % 8;
  auto byte = [&](size_t i) { return static_cast<uint64_t>(static_cast<unsigned char>(m[i])); };
  for (size_t i = 0; i < whole; i += 8) {
    uint64_t w = 0;
    for (int b = 0; b < 8; ++b) w |= byte(i + b) << (8 * b);
    v3 ^= w;
    sip_round(v0, v1, v2, v3);
    v0 ^= w;
  }
  uint64_t last = static_cast<uint64_t>(len & 0xFF) << 56;
  for (size_t i = whole; i < len; ++i) last |= byte(i) << (8 * (i - whole));
  v3 ^= last;
  sip_round(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xFF;
  for (int r = 0; r < 3; ++r) sip_round(v0, v1, v2, v3);
  uint64_t h = v0 ^ v1 ^ v2 ^ v3;
  char buf[20];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(h));
  return buf;
}

std::string rfc3339_utc_now() {
  auto now = std::chrono::system_clock::now();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ns / 1000000000);
  long frac = static_cast<long>(ns % 1000000000);
  if (frac < 0) {
    frac += 1000000000;
    --secs;
  }
  std::tm tm = utc_tm(secs);
  char head[32];
  std::strftime(head, sizeof head, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = head;
  if (frac != 0) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%09ld", frac);
    std::string f = digits;
    if (frac % 1000000 == 0) f.resize(3);
    else if (frac % 1000 == 0) f.resize(6);
    out += "." + f;
  }
  return out + "+00:00";
}

// ---- configuration ----

base::Status check_output_dir(std::string_view output_dir) {
  std::string t(output_dir);
  std::replace(t.begin(), t.end(), '\\', '/');
  const bool absolute = (!t.empty() && t.front() == '/') ||
                        (t.size() >= 2 && t[1] == ':' && std::isalpha(static_cast<unsigned char>(t[0])));
  bool dotted = false;
  std::stringstream parts(t);
  for (std::string part; std::getline(parts, part, '/');)
    if (base::trim_unicode(part) == "." || base::trim_unicode(part) == "..") dotted = true;
  if (absolute || dotted) return base::err("输出目录必须是知识库文件夹内的相对路径：" + std::string(output_dir));
  return {};
}

base::Status write_vault_settings(base::Db& db, const KnowledgeSourceSettings& s) {
  TESS_ASSIGN(auto st, db.prepare("INSERT INTO knowledge_source_settings (source_type, vault_root, output_dir, "
                                  "last_sync_at) VALUES (?1, ?2, ?3, ?4) ON CONFLICT(source_type) DO UPDATE SET "
                                  "vault_root = excluded.vault_root, output_dir = excluded.output_dir, "
                                  "last_sync_at = excluded.last_sync_at"));
  st.bind(1, s.source_type).bind(2, s.vault_root).bind(3, s.output_dir).bind(4, s.last_sync_at);
  return st.run();
}

base::Result<KnowledgeSourceSettings> set_obsidian_vault_config_impl(base::Db& db,
                                                                     const SetObsidianVaultConfigRequest& request) {
  const std::string root = base::trim_unicode(request.vault_root);
  TESS_TRY(base::check_path_bytes(root));
  TESS_TRY(base::check_path_bytes(request.output_dir.value_or("")));
  std::error_code ec;
  if (root.empty() || !fs::is_directory(fs::path(root), ec)) return base::err("所选路径不是有效的知识库文件夹");
  KnowledgeSourceSettings s;
  s.source_type = "obsidian";
  s.vault_root = path_to_slash_string(fs::path(root));
  s.output_dir = base::trim_unicode(request.output_dir.value_or(kDefaultOutputDir));
  TESS_TRY(check_output_dir(s.output_dir));
  auto existing = load_source_settings(db, "obsidian");
  if (existing.ok() && existing->has_value()) s.last_sync_at = (*existing)->last_sync_at;
  if (request.check_only) return s;
  TESS_TRY(write_vault_settings(db, s));
  return s;
}

base::Result<std::vector<ObsidianDirectory>> list_obsidian_directories_impl(base::Db& db) {
  TESS_ASSIGN(auto st, db.prepare("SELECT relative_path FROM knowledge_documents WHERE source_type = 'obsidian' "
                                  "AND relative_path IS NOT NULL AND is_generated = 0"));
  std::map<std::string, uint64_t> counts;  // byte order of the UTF-8 text
  for (;;) {
    TESS_ASSIGN(bool more, st.step());
    if (!more) break;
    std::string folder = vault_parent_folder(st.text(0));
    if (folder.empty()) {
      ++counts[kRootFolderName];
      continue;
    }
    std::string prefix;
    std::stringstream parts(folder);
    for (std::string part; std::getline(parts, part, '/');) {
      if (part.empty()) continue;
      prefix += prefix.empty() ? part : "/" + part;
      ++counts[prefix];
    }
  }
  std::vector<ObsidianDirectory> out;
  for (const auto& [path, n] : counts) {
    uint64_t depth = 0;
    if (path != kRootFolderName) {
      std::stringstream parts(path);
      for (std::string part; std::getline(parts, part, '/');) depth += part.empty() ? 0 : 1;
    }
    out.push_back({path, depth, n});
  }
  return out;
}

// ---- scanning and reading ----

base::Status scan_vault_files(const fs::path& vault_root, const fs::path& dir, std::string_view output_dir,
                              std::vector<VaultFile>& files) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return base::err(io_error(ec));
  const std::string out = normalize_vault_path(output_dir);
  auto in_output = [&](const std::string& rel) {
    return !out.empty() && (rel == out || rel.rfind(out + "/", 0) == 0);
  };
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return base::err(io_error(ec));
    const fs::directory_entry& entry = *it;
    const fs::path abs = entry.path();
    auto rel_path = relative_under(abs, vault_root);
    const std::string rel = normalize_vault_path(rel_path ? path_to_slash_string(*rel_path) : std::string());
    bool link = entry.is_symlink(ec);
    if (ec) return base::err(io_error(ec));
    if (link) continue;
    bool is_dir = entry.is_directory(ec);
    if (ec) return base::err(io_error(ec));
    if (is_dir) {
      const std::string name = base::trim_unicode(base::utf8_lossy(abs.filename().string()));
      if ((!name.empty() && name.front() == '.') || name == "node_modules" || in_output(rel)) continue;
      TESS_TRY(scan_vault_files(vault_root, abs, output_dir, files));
      continue;
    }
    if (rel.empty() || in_output(rel)) continue;
    const std::string last = rel.substr(rel.rfind('/') == std::string::npos ? 0 : rel.rfind('/') + 1);
    if (!last.empty() && last.front() == '.') continue;
    const std::string filename = base::utf8_lossy(abs.filename().string());
    size_t dot = filename.rfind('.');
    if (dot == std::string::npos || dot == 0) continue;
    const std::string ext = base::ascii_lower(filename.substr(dot + 1));
    static const char* kKinds[] = {"md", "markdown", "txt", "pdf", "csv", "docx", "pptx", "xlsx"};
    if (std::find(std::begin(kKinds), std::end(kKinds), ext) == std::end(kKinds)) continue;
    files.push_back({abs, rel, ext});
  }
  return {};
}

std::string markdown_note_text(std::string text) {
  for (size_t pos = text.find("\r\n"); pos != std::string::npos; pos = text.find("\r\n", pos))
    text.replace(pos, 2, "\n");
  std::string_view body = text;
  if (text.size() >= 4 && text.compare(0, 4, "---\n") == 0) {
    size_t close = text.find("\n---\n", 4);
    if (close != std::string::npos) body = std::string_view(text).substr(close + 5);
  }
  std::string out;
  out.reserve(body.size());
  size_t i = 0;
  while (i < body.size()) {
    if (body.compare(i, 3, "![[") == 0) {
      size_t end = body.find("]]", i + 3);
      if (end != std::string_view::npos) {
        i = end + 2;
        continue;
      }
    } else if (body.compare(i, 2, "[[") == 0) {
      size_t end = body.find("]]", i + 2);
      if (end != std::string_view::npos) {
        std::string_view inner = body.substr(i + 2, end - i - 2);
        std::string chosen;
        size_t bar = inner.find('|');
        if (bar != std::string_view::npos) {
          std::string after = base::trim_unicode(inner.substr(bar + 1));
          chosen = after.empty() ? base::trim_unicode(inner.substr(0, bar)) : after;
        } else {
          chosen = base::trim_unicode(inner.substr(0, inner.find('#')));
        }
        out += chosen;
        i = end + 2;
        continue;
      }
    }
    out.push_back(body[i]);
    ++i;
  }
  return out;
}

base::Result<VaultNoteContent> read_vault_note(const fs::path& absolute_path, std::string_view extension,
                                               const fs::path& real_root) {
  VaultNoteContent c;
  // With the vault's real root, the note is read through what was opened.
  base::FileFd fd;
  if (!real_root.empty()) {
    TESS_ASSIGN(fd, base::open_for_reading(absolute_path));
    TESS_TRY(check_opened_in_vault(fd.get(), absolute_path, real_root));
  }
  if (extension == "md" || extension == "markdown") {
    std::string raw;
    if (fd) {
      TESS_ASSIGN(raw, base::read_descriptor(fd.get(), base::kMaxZipEntryBytes, "文件过大", absolute_path.string()));
    } else {
      std::ifstream in(absolute_path, std::ios::binary);
      if (!in) return base::err(std::string(std::strerror(errno)));
      raw.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (in.bad()) return base::err("读取文件失败");
    }
    if (!base::utf8_valid(raw)) return base::err("stream did not contain valid UTF-8");
    c.text = base::trim_unicode(markdown_note_text(std::move(raw)));
    c.table_like = c.text.find('|') != std::string::npos && c.text.find('\n') != std::string::npos;
    return c;
  }
  const fs::path shown(path_to_slash_string(absolute_path));
  ParseDocumentResult parsed = fd ? parse_open_document(fd.get(), shown) : parse_document_file(shown);
  if (!parsed.success) return base::err(parsed.error.value_or("文档解析失败，未返回具体错误"));
  c.text = base::trim_unicode(parsed.text);
  c.page_count = parsed.page_count;
  c.table_like = extension == "xlsx" || extension == "csv" || c.text.find("\n|") != std::string::npos;
  if (extension == "pdf" && c.page_count && *c.page_count > 0 && count_non_white(c.text) < 80) {
    c.warning = "PDF 提取文本极少，可能是扫描件或图片型 PDF";
    c.suspected_scanned = true;
  }
  return c;
}

// ---- export ----

base::Result<fs::path> resolve_output_dir(const KnowledgeSourceSettings& s) {
  TESS_TRY(check_output_dir(s.output_dir));
  const fs::path root(s.vault_root);
  const fs::path out = s.output_dir.empty() ? root : root / fs::path(s.output_dir);
  // Links inside the vault must not lead the folder out of it either.
  std::error_code ec;
  fs::path real_root = fs::weakly_canonical(root, ec);
  if (ec) return base::err(io_error(ec));
  fs::path real_out = fs::weakly_canonical(out, ec);
  if (ec) return base::err(io_error(ec));
  if (!is_within(real_out, real_root))
    return base::err("输出目录必须是知识库文件夹内的相对路径：" + s.output_dir);
  return out;
}

std::string export_file_name_part(std::string_view title) {
  std::string kept;
  for_each_char(title, [&](UChar32 c, size_t at, size_t len) {
    if (c < 0) return;
    if (is_alphanumeric(c) || std::string_view(" ()-.[]_").find(static_cast<char>(c)) != std::string_view::npos)
      kept.append(title.substr(at, len));
    else if (is_white(c))
      kept.push_back(' ');
  });
  std::string out;
  std::stringstream words(kept);
  for (std::string w; words >> w;) out += out.empty() ? w : " " + w;
  return out.empty() ? "Tessaline Export" : out;
}

base::Result<ObsidianExportResult> export_markdown(const KnowledgeSourceSettings& s,
                                                   const ExportMarkdownRequest& request) {
  TESS_ASSIGN(fs::path out, resolve_output_dir(s));
  std::error_code ec;
  const fs::file_status found = fs::symlink_status(out, ec);
  if (ec || !fs::exists(found)) {
    if (!request.create_output_dir_if_missing.value_or(false))
      return base::err("导出目录不存在：" + s.output_dir + "。请先确认创建后再导出。");
    std::error_code mk;
    fs::create_directories(out, mk);
    if (mk) return base::err("创建输出目录失败: " + io_error(mk));
  }
  std::string title = base::trim_unicode(request.title);
  if (title.empty()) title = "Tessaline Export";
  const std::tm now = utc_tm(std::time(nullptr));
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &now);
  const std::string name = export_file_name_part(title);

  // Front-matter fields are single lines.
  std::string type = base::trim_unicode(request.export_type);
  std::replace_if(type.begin(), type.end(), [](char ch) { return ch == '\n' || ch == '\r'; }, ' ');
  const std::string content = "---\nsource: tessaline\ntype: " + type + "\ncreated_at: " + rfc3339_utc_now() +
                              "\n---\n\n# " + title + "\n\n" + base::trim_unicode(request.body);

  // Created exclusively and never through a link: a clash takes the next
  // counter instead of replacing a note.
  // The note is created in the folder as opened, checked by its real path:
  // a folder swapped for a link after the checks above leads nowhere else.
  TESS_ASSIGN(auto real_root, real_vault_root(fs::path(s.vault_root)));
  auto folder = base::open_folder(out);
  if (!folder.ok()) return base::err("写入知识库文件失败: " + folder.error());
  TESS_TRY(check_opened_in_vault(folder->get(), out, real_root));
  fs::path path;
  int fd = -1;
  for (uint64_t n = 0;; ++n) {
    const std::string counter = n == 0 ? "" : (n < 10 ? "-0" : "-") + std::to_string(n);
    const std::string file = std::string(stamp) + "-" + name + counter + ".md";
    path = out / fs::path(file);
    fd = ::openat(folder->get(), file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) break;
    if (errno != EEXIST) return base::err("写入知识库文件失败: " + std::string(std::strerror(errno)));
  }
  size_t written = 0;
  while (written < content.size()) {
    ssize_t w = ::write(fd, content.data() + written, content.size() - written);
    if (w < 0) {
      if (errno == EINTR) continue;
      std::string why = std::strerror(errno);
      ::close(fd);
      return base::err("写入知识库文件失败: " + why);
    }
    written += static_cast<size_t>(w);
  }
  if (::close(fd) != 0) return base::err("写入知识库文件失败: " + std::string(std::strerror(errno)));
  ObsidianExportResult r;
  r.absolute_path = path_to_slash_string(path);
  auto rel = relative_under(path, fs::path(s.vault_root));
  r.relative_path = rel ? path_to_slash_string(*rel) : r.absolute_path;
  return r;
}

base::Result<ObsidianOutputDirectoryStatus> output_directory_status(const KnowledgeSourceSettings& s) {
  TESS_ASSIGN(fs::path out, resolve_output_dir(s));
  std::error_code ec;
  return ObsidianOutputDirectoryStatus{s.output_dir, path_to_slash_string(out), fs::is_directory(out, ec)};
}

}  // namespace knowledge
