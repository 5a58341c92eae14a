// Turns one file (PDF, DOCX, PPTX, XLSX, CSV, Markdown, text) into text with
// Markdown structure: "## Page n", "## Slide n", "## Sheet: name" headings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/record.h"

namespace base {
class ZipArchive;
}

namespace knowledge {

using base::ZipArchive;

struct ParseDocumentResult {
  bool success = false;
  std::string text;
  std::optional<std::string> error;
  std::optional<uint64_t> page_count;
};
TESS_RECORD(ParseDocumentResult, "ParseDocumentResult", TESS_FIELD(success), TESS_FIELD(text), TESS_FIELD(error),
            TESS_FIELD(page_count))

// Never fails outside the record: a failure is success false with the message.
ParseDocumentResult parse_document_file(const std::filesystem::path& path);
ParseDocumentResult parse_docx_text(const std::filesystem::path& path);
// The same for a file already open as `fd` (read from its start, by offset);
// `name` gives the extension. With `open_error` set (fd -1) the open failed
// with that errno, reported as the branch's read failure.
ParseDocumentResult parse_open_document(int fd, const std::filesystem::path& name, int open_error = 0);

// The entry named exactly `name` as UTF-8 text; none when missing,
// unreadable or not UTF-8.
std::optional<std::string> read_zip_entry_text(const ZipArchive& archive, std::string_view name);
// Non-blank contents of the elements named `tag` (any namespace prefix), in
// document order, entities unescaped.
std::vector<std::string> extract_xml_text_runs(std::string_view xml, std::string_view tag);
// The five predefined entities, in the order lt, gt, amp, quot, apos.
std::string unescape_xml_entities(std::string_view text);
std::string rows_to_markdown_table(const std::vector<std::vector<std::string>>& rows);

}  // namespace knowledge
