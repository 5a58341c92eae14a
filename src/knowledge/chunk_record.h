// Chunk records: metadata derived from a chunk's text, and the stored chunk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/record.h"

namespace knowledge {

// A list of 32-bit floats; its JSON form writes each value in the shortest
// text that reads back to the same float, and null for NaN or infinity.
struct Embedding {
  std::vector<float> values;
  bool operator==(const Embedding&) const = default;
};

struct ChunkMetadata {
  std::string document_type;
  std::string upload_time;
  std::string folder_id;
  std::optional<std::string> source_label;
  std::optional<uint64_t> page_number;
  std::optional<uint64_t> slide_number;
  std::optional<std::string> sheet_name;
  std::optional<std::string> section_path;
  bool operator==(const ChunkMetadata&) const = default;
};
TESS_RECORD(ChunkMetadata, "ChunkMetadata", TESS_FIELD_AS(document_type, "documentType"),
            TESS_FIELD_AS(upload_time, "uploadTime"), TESS_FIELD_AS(folder_id, "folderId"),
            TESS_FIELD_AS(source_label, "sourceLabel"), TESS_FIELD_AS(page_number, "pageNumber"),
            TESS_FIELD_AS(slide_number, "slideNumber"), TESS_FIELD_AS(sheet_name, "sheetName"),
            TESS_FIELD_AS(section_path, "sectionPath"))

struct KnowledgeChunk {
  std::string id;
  std::string document_id;
  std::string document_name;
  std::string content;
  Embedding embedding;
  uint64_t chunk_index = 0;
  ChunkMetadata metadata;
};
TESS_RECORD(KnowledgeChunk, "KnowledgeChunk", TESS_FIELD_AS(id, "id"), TESS_FIELD_AS(document_id, "documentId"),
            TESS_FIELD_AS(document_name, "documentName"), TESS_FIELD_AS(content, "content"),
            TESS_FIELD_AS(embedding, "embedding"), TESS_FIELD_AS(chunk_index, "chunkIndex"),
            TESS_FIELD_AS(metadata, "metadata"))

// Where a chunk comes from (page, slide, sheet, heading path) and its label.
ChunkMetadata chunk_source_label(std::string_view document_type, std::string_view upload_time,
                                 std::string_view folder_id, std::string_view chunk_text);

// Records of one document: the i-th text with the i-th vector (the shorter
// list decides), ids "{document id}_chunk_{i}".
std::vector<KnowledgeChunk> build_chunk_record(const std::string& document_id, const std::string& document_name,
                                               const std::string& document_type, const std::string& upload_time,
                                               const std::string& folder_id, std::vector<std::string> chunks,
                                               std::vector<std::vector<float>> embeddings);

// The decimal number after the first occurrence of `keyword` (ASCII letters
// compared without case), anything in between skipped.
std::optional<uint64_t> number_after_keyword(std::string_view text, std::string_view keyword);

// The stored JSON text of a vector ("[0.5,0.25]", null for non-finite).
std::string embedding_json_text(const std::vector<float>& v);

}  // namespace knowledge

namespace base {
template <>
struct JsonIo<knowledge::Embedding> {
  static Result<knowledge::Embedding> read(const Json& v, const ReadCtx& ctx);
  static Json write(const knowledge::Embedding& e);
};
}  // namespace base
