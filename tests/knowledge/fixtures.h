// Small document fixtures the knowledge tests build themselves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace knowledge_test {

enum class ZipMethod : uint16_t { stored = 0, deflate = 8, bzip2 = 12, zstd = 93 };

struct ZipFile {
  std::string name;
  std::string data;
};

// A ZIP archive whose entries are all written with `method`.
std::string make_zip(const std::vector<ZipFile>& files, ZipMethod method = ZipMethod::deflate);
// A PDF with one page per text; an empty text gives a blank page.
std::string make_pdf(const std::vector<std::string>& pages);

std::string docx_document_xml(const std::string& body_xml);
std::vector<ZipFile> docx_parts(const std::string& body_xml);

void write_file(const std::filesystem::path& path, const std::string& bytes);
std::filesystem::path temp_dir(const std::string& name);

}  // namespace knowledge_test
