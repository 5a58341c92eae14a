#include "knowledge/chunker.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "base/text.h"
#include "knowledge/tokenizer.h"

namespace knowledge {
namespace {

constexpr size_t kMinChunkTokens = 20;

bool is_blank(std::string_view s) { return base::trim_unicode(s).empty(); }

// Paragraphs: pieces between "\n\n", blank ones dropped, kept untrimmed.
std::vector<std::string_view> paragraphs_of(std::string_view body) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  for (;;) {
    size_t at = body.find("\n\n", pos);
    std::string_view piece = body.substr(pos, at == std::string_view::npos ? std::string_view::npos : at - pos);
    if (!is_blank(piece)) out.push_back(piece);
    if (at == std::string_view::npos) break;
    pos = at + 2;
  }
  return out;
}

// Start positions of the non-overlapping fence markers, left to right.
std::vector<size_t> fence_positions(std::string_view body) {
  std::vector<size_t> out;
  for (size_t at = body.find("```"); at != std::string_view::npos; at = body.find("```", at + 3)) out.push_back(at);
  return out;
}

bool is_terminator_at(std::string_view s, size_t i, size_t* len) {
  char c = s[i];
  if (c == '.' || c == '!' || c == '?') {
    *len = 1;
    return true;
  }
  // 。 E3 80 82, ！ EF BC 81, ？ EF BC 9F
  if (i + 3 <= s.size()) {
    std::string_view t = s.substr(i, 3);
    if (t == "\xE3\x80\x82" || t == "\xEF\xBC\x81" || t == "\xEF\xBC\x9F") {
      *len = 3;
      return true;
    }
  }
  return false;
}

std::vector<std::string> pack_by_characters(std::string_view body, size_t chunk_size, size_t overlap) {
  const size_t max_chars = chunk_size * 4;
  const size_t tail_chars = overlap * 4;
  std::vector<std::string> chunks;
  std::string current;
  size_t running = 0;
  for (std::string_view p : paragraphs_of(body)) {
    running += base::utf8_scalar_count(p);
    if (running > max_chars && !current.empty()) {
      chunks.push_back(base::trim_unicode(current));
      std::string tail = tail_chars == 0 ? std::string() : std::string(base::last_code_points(current, tail_chars));
      current = tail + "\n\n" + std::string(p);
      running = base::utf8_scalar_count(current);
    } else {
      if (!current.empty() && running <= max_chars) current += "\n\n";
      current += p;
    }
  }
  std::string last = base::trim_unicode(current);
  if (!last.empty()) chunks.push_back(std::move(last));
  return chunks;
}

std::vector<CountedChunk> pack_by_tokens(std::string_view body, size_t chunk_size, size_t overlap,
                                         const Tokenizer& tok) {
  const bool has_fence = body.find("```") != std::string_view::npos;
  const bool table_candidate =
      body.find('|') != std::string_view::npos && body.find('\n') != std::string_view::npos;
  const std::vector<size_t> fences = has_fence ? fence_positions(body) : std::vector<size_t>{};

  std::vector<std::string> chunks;
  std::string current;
  size_t running = 0;

  auto emit_current = [&] { chunks.push_back(base::trim_unicode(current)); };
  // Adds a piece of `tokens` tokens after `sep`; past chunk_size the current
  // chunk is emitted first and the next one starts with its overlap tail.
  auto add_piece = [&](std::string_view piece, size_t tokens, const char* sep) {
    running += tokens;
    if (running > chunk_size && !current.empty()) {
      emit_current();
      std::string tail = build_overlap_tail(current, tok, overlap);
      current = tail + sep + std::string(piece);
      running = tok.count(current);
    } else {
      if (!current.empty()) current += sep;
      current += piece;
    }
  };

  for (std::string_view p : paragraphs_of(body)) {
    bool in_fence = false;
    if (has_fence) {
      // The fence state is that of the paragraph text's first occurrence.
      size_t first = body.find(p);
      size_t before = 0;
      for (size_t f : fences) {
        if (f + 3 > first) break;
        ++before;
      }
      in_fence = before % 2 == 1;
    }
    const bool is_table =
        table_candidate && p.find('|') != std::string_view::npos && p.find('\n') != std::string_view::npos;
    const size_t k = tok.count(p);

    if (k <= chunk_size) {
      add_piece(p, k, "\n\n");
      continue;
    }

    if (!current.empty()) {
      emit_current();
      current.clear();
      running = 0;
    }
    if (in_fence || is_table) {
      chunks.emplace_back(p);
      continue;
    }
    size_t pos = 0;
    for (;;) {
      size_t nl = p.find('\n', pos);
      std::string_view l = p.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
      add_piece(l, tok.count(l), "\n");
      if (nl == std::string_view::npos) break;
      pos = nl + 1;
    }
  }
  std::string last = base::trim_unicode(current);
  if (!last.empty()) chunks.push_back(std::move(last));

  std::vector<CountedChunk> kept;
  kept.reserve(chunks.size());
  for (auto& c : chunks) {
    const size_t tokens = tok.count(c);
    if (tokens >= kMinChunkTokens) kept.push_back({std::move(c), tokens});
  }
  return kept;
}

std::vector<CountedChunk> split_counted(std::string_view body, size_t chunk_size, size_t overlap,
                                        const Tokenizer* tokenizer) {
  if (tokenizer) return pack_by_tokens(body, chunk_size, overlap, *tokenizer);
  std::vector<CountedChunk> out;
  for (auto& c : pack_by_characters(body, chunk_size, overlap)) out.push_back({std::move(c), std::nullopt});
  return out;
}

std::vector<std::string> texts_of(std::vector<CountedChunk> chunks) {
  std::vector<std::string> out;
  out.reserve(chunks.size());
  for (auto& c : chunks) out.push_back(std::move(c.text));
  return out;
}

struct Section {
  std::string path;
  std::string body;
};

}  // namespace

bool is_heading_line(std::string_view line) {
  std::string t = base::trim_unicode(line);
  if (t.empty()) return false;
  if (t[0] == '#') return true;
  if (t.starts_with("第")) {
    bool has = t.find("章") != std::string::npos || t.find("节") != std::string::npos;
    if (has) return base::utf8_scalar_count(t) <= 32;
  }
  if (t.size() >= 6 && t.compare(3, 3, "、") == 0) {
    static const char* const numerals[] = {"一", "二", "三", "四", "五", "六", "七", "八", "九", "十"};
    for (const char* n : numerals)
      if (t.compare(0, 3, n) == 0) return true;
  }
  bool digit = false;
  for (size_t i = 0; i < t.size();) {
    char c = t[i];
    if (c >= '0' && c <= '9') {
      digit = true;
      ++i;
    } else if (c == '.') {
      ++i;
    } else if (t.compare(i, 3, "、") == 0) {
      i += 3;
    } else {
      break;
    }
  }
  return digit;
}

std::string promote_heading_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  base::for_each_line(text, [&](std::string_view line) {
    std::string t = base::trim_unicode(line);
    if (t.empty()) {
      out += '\n';
    } else if (is_heading_line(t)) {
      if (!out.empty() && !(out.size() >= 2 && out.compare(out.size() - 2, 2, "\n\n") == 0)) out += '\n';
      out += "## ";
      out += t;
      out += "\n\n";
    } else {
      out += t;
      out += '\n';
    }
  });
  return out;
}

std::string build_overlap_tail(std::string_view chunk, const Tokenizer& tok, size_t overlap) {
  std::vector<std::string_view> sentences;
  size_t start = 0;
  for (size_t i = 0; i < chunk.size();) {
    size_t len = 0;
    if (is_terminator_at(chunk, i, &len)) {
      std::string_view s = chunk.substr(start, i + len - start);
      if (!is_blank(s)) sentences.push_back(s);
      i += len;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < chunk.size()) {
    std::string_view s = chunk.substr(start);
    if (!is_blank(s)) sentences.push_back(s);
  }
  std::string tail;
  size_t total = 0;
  for (auto it = sentences.rbegin(); it != sentences.rend(); ++it) {
    total += tok.count(*it);
    if (total > overlap) break;
    if (tail.empty()) tail = std::string(*it);
    else tail = std::string(*it) + "。" + tail;
  }
  return tail;
}

std::vector<std::string> split_section_into_chunks(std::string_view body, size_t chunk_size, size_t overlap,
                                                   const Tokenizer* tokenizer) {
  return texts_of(split_counted(body, chunk_size, overlap, tokenizer));
}

std::vector<std::string> split_section_into_chunks(std::string_view body, size_t chunk_size, size_t overlap) {
  auto tok = shared_tokenizer();
  return split_section_into_chunks(body, chunk_size, overlap, tok.ok() ? *tok : nullptr);
}

std::vector<CountedChunk> chunk_document_counted(std::string_view text, size_t chunk_size, size_t overlap,
                                                 const Tokenizer* tokenizer) {
  std::vector<Section> sections;
  std::vector<std::pair<size_t, std::string>> stack;
  std::string path, body;

  auto close_section = [&] {
    std::string trimmed = base::trim_unicode(body);
    if (!trimmed.empty()) sections.push_back({path, std::move(trimmed)});
    body.clear();
  };

  base::for_each_line(text, [&](std::string_view line) {
    std::string t = base::trim_unicode(line);
    size_t level = 0;
    std::string title;
    if (!t.empty() && t[0] == '#') {
      size_t n = t.find_first_not_of('#');
      if (n != std::string::npos) {
        level = n;
        title = base::trim_unicode(std::string_view(t).substr(n));
      }
    } else if (!t.empty() && is_heading_line(t)) {
      level = 2;
      title = t;
    }
    if (level > 0) {
      close_section();
      while (!stack.empty() && stack.back().first >= level) stack.pop_back();
      stack.emplace_back(level, std::move(title));
      path.clear();
      for (size_t i = 0; i < stack.size(); ++i) {
        if (i) path += " > ";
        path += stack[i].second;
      }
    }
    body += line;
    body += '\n';
  });
  close_section();

  std::vector<CountedChunk> out;
  for (auto& s : sections) {
    std::vector<CountedChunk> chunks = split_counted(s.body, chunk_size, overlap, tokenizer);
    if (chunks.empty()) {
      std::string whole = s.path.empty() ? s.body : "[" + s.path + "]\n\n" + s.body;
      std::optional<size_t> tokens;
      if (tokenizer) tokens = tokenizer->count(whole);
      out.push_back({std::move(whole), tokens});
      continue;
    }
    // The prefix ends in "]" and line breaks, where the tokenizer's
    // pre-split always ends a piece, and the trimmed chunk cannot begin with
    // a blank: its count adds to the chunk's.
    const std::string prefix = s.path.empty() ? std::string() : "[" + s.path + "]\n\n";
    const size_t prefix_tokens = tokenizer && !prefix.empty() ? tokenizer->count(prefix) : 0;
    for (auto& c : chunks) {
      if (c.tokens) *c.tokens += prefix_tokens;
      out.push_back({prefix + c.text, c.tokens});
    }
  }
  return out;
}

std::vector<std::string> chunk_document_text(std::string_view text, size_t chunk_size, size_t overlap,
                                             const Tokenizer* tokenizer) {
  return texts_of(chunk_document_counted(text, chunk_size, overlap, tokenizer));
}

std::vector<std::string> chunk_document_text(std::string_view text, size_t chunk_size, size_t overlap) {
  auto tok = shared_tokenizer();
  return chunk_document_text(text, chunk_size, overlap, tok.ok() ? *tok : nullptr);
}

}  // namespace knowledge
