#include "knowledge/chunk_record.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/text.h"

namespace base {

Result<knowledge::Embedding> JsonIo<knowledge::Embedding>::read(const Json& v, const ReadCtx& ctx) {
  if (!v.is_array()) return detail::invalid_type(ctx, v, "a sequence");
  knowledge::Embedding e;
  e.values.reserve(v.size());
  for (const auto& x : v) {
    if (x.is_null()) e.values.push_back(std::numeric_limits<float>::quiet_NaN());
    else if (x.is_number()) e.values.push_back(static_cast<float>(x.get<double>()));
    else return detail::invalid_type(ctx, x, "f32");
  }
  return e;
}

Json JsonIo<knowledge::Embedding>::write(const knowledge::Embedding& e) {
  Json out = Json::array();
  // Each value in its own shortest digits, null when not finite.
  for (float f : e.values) out.push_back(JsonIo<float>::write(f));
  return out;
}

}  // namespace base

namespace knowledge {
namespace {

std::optional<std::string> section_path_of(std::string_view text) {
  if (text.empty()) return std::nullopt;
  size_t nl = text.find('\n');
  std::string_view first = text.substr(0, nl);
  if (!first.empty() && first.back() == '\r' && nl != std::string_view::npos) first.remove_suffix(1);
  std::string t = base::trim_unicode(first);
  if (t.size() >= 3 && t.front() == '[' && t.back() == ']') {
    size_t a = t.find_first_not_of('[');
    size_t b = t.find_last_not_of(']');
    std::string inner = (a == std::string::npos || b == std::string::npos || b < a) ? "" : t.substr(a, b - a + 1);
    inner = base::trim_unicode(inner);
    if (!inner.empty()) return inner;
  }
  std::optional<std::string> found;
  base::for_each_line(text, [&](std::string_view line) {
    if (found) return;
    std::string l = base::trim_unicode(line);
    if (l.empty() || l[0] != '#') return;
    size_t n = l.find_first_not_of('#');
    if (n == std::string::npos) return;
    std::string rest = base::trim_unicode(std::string_view(l).substr(n));
    if (!rest.empty()) found = std::move(rest);
  });
  return found;
}

}  // namespace

std::optional<uint64_t> number_after_keyword(std::string_view text, std::string_view keyword) {
  std::string t = base::ascii_lower(text), k = base::ascii_lower(keyword);
  size_t at = t.find(k);
  if (at == std::string::npos) return std::nullopt;
  size_t i = at + k.size();
  while (i < t.size() && !(t[i] >= '0' && t[i] <= '9')) ++i;
  if (i >= t.size()) return std::nullopt;
  uint64_t v = 0;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
    uint64_t d = static_cast<uint64_t>(t[i] - '0');
    if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

ChunkMetadata chunk_source_label(std::string_view document_type, std::string_view upload_time,
                                 std::string_view folder_id, std::string_view chunk_text) {
  ChunkMetadata m;
  m.document_type = std::string(document_type);
  m.upload_time = std::string(upload_time);
  m.folder_id = std::string(folder_id);
  m.section_path = section_path_of(chunk_text);
  if (m.section_path) {
    const std::string& path = *m.section_path;
    if (document_type == "pdf") {
      m.page_number = number_after_keyword(path, "page");
    } else if (document_type == "pptx") {
      m.slide_number = number_after_keyword(path, "slide");
    } else if (document_type == "csv" || document_type == "xlsx") {
      std::optional<std::string> rest;
      if (path.starts_with("Sheet:")) rest = path.substr(6);
      else if (path.starts_with("Sheet\xEF\xBC\x9A")) rest = path.substr(8);
      if (rest) {
        std::string t = base::trim_unicode(*rest);
        if (!t.empty()) m.sheet_name = std::move(t);
      }
    }
  }
  if (m.page_number) m.source_label = "PDF 第 " + std::to_string(*m.page_number) + " 页";
  else if (m.slide_number) m.source_label = "Slide " + std::to_string(*m.slide_number);
  else if (m.sheet_name) m.source_label = "Sheet: " + *m.sheet_name;
  else m.source_label = m.section_path;
  return m;
}

std::vector<KnowledgeChunk> build_chunk_record(const std::string& document_id, const std::string& document_name,
                                               const std::string& document_type, const std::string& upload_time,
                                               const std::string& folder_id, std::vector<std::string> chunks,
                                               std::vector<std::vector<float>> embeddings) {
  size_t n = std::min(chunks.size(), embeddings.size());
  std::vector<KnowledgeChunk> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    KnowledgeChunk c;
    c.id = document_id + "_chunk_" + std::to_string(i);
    c.document_id = document_id;
    c.document_name = document_name;
    c.metadata = chunk_source_label(document_type, upload_time, folder_id, chunks[i]);
    c.content = std::move(chunks[i]);
    c.embedding.values = std::move(embeddings[i]);
    c.chunk_index = i;
    out.push_back(std::move(c));
  }
  return out;
}

std::string embedding_json_text(const std::vector<float>& v) {
  // Each value's shortest digits (they read back as the same float) in the
  // JSON library's number layout, written straight into the text: building
  // the array and widening every value to a double cost most of the store.
  std::string out;
  out.reserve(v.size() * 12 + 2);
  out += '[';
  char sci[32], buf[64];
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ',';
    float f = v[i];
    if (!std::isfinite(f)) {
      out += "null";
      continue;
    }
    if (std::signbit(f)) {
      out += '-';
      f = -f;
    }
    if (f == 0) {
      out += "0.0";
      continue;
    }
    // "d.ddde±x": the digits and the decimal exponent of the first one.
    const char* end = std::to_chars(sci, sci + sizeof sci, f, std::chars_format::scientific).ptr;
    int len = 0, exponent = 0;
    const char* c = sci;
    for (; c != end && *c != 'e'; ++c)
      if (*c != '.') buf[len++] = *c;
    if (c != end) std::from_chars(c + 1 + (c[1] == '+'), end, exponent);
    char* stop = nlohmann::detail::dtoa_impl::format_buffer(buf, len, exponent - (len - 1), -4, 15);
    out.append(buf, stop);
  }
  out += ']';
  return out;
}

}  // namespace knowledge
