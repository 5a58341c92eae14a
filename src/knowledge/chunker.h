// Section-aware chunking of a document's text by cl100k_base token counts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace knowledge {

class Tokenizer;

// Trims every line and turns heading-like lines into "## " headings set off
// by blank lines (plain-text documents get sections this way).
std::string promote_heading_lines(std::string_view text);

// Heading test for plain text ("1.2 Scope", "第一章 总则", "一、概述", "# x").
bool is_heading_line(std::string_view line);

// The whole chunker: sections at headings, each chunk of a titled section
// prefixed "[Guide > Install]\n\n". Sizes are token counts.
std::vector<std::string> chunk_document_text(std::string_view text, size_t chunk_size, size_t overlap);

// Packs one section body into chunks (no heading prefix); may be empty.
std::vector<std::string> split_section_into_chunks(std::string_view body, size_t chunk_size, size_t overlap);

// The same with a given tokenizer; nullptr packs by characters (4 per token),
// as when the tokenizer cannot be had.
std::vector<std::string> split_section_into_chunks(std::string_view body, size_t chunk_size, size_t overlap,
                                                   const Tokenizer* tokenizer);
std::vector<std::string> chunk_document_text(std::string_view text, size_t chunk_size, size_t overlap,
                                             const Tokenizer* tokenizer);

// A chunk with its token count, which the chunker knows already (the same
// count the tokenizer gives the text); none without a tokenizer.
struct CountedChunk {
  std::string text;
  std::optional<size_t> tokens;
};
std::vector<CountedChunk> chunk_document_counted(std::string_view text, size_t chunk_size, size_t overlap,
                                                 const Tokenizer* tokenizer);

// The whole sentences at the end of `chunk` whose token counts add up to at
// most `overlap`, joined with "。"; may be empty.
std::string build_overlap_tail(std::string_view chunk, const Tokenizer& tokenizer, size_t overlap);

}  // namespace knowledge
