// The document parser on a DOCX whose main part is 1 MiB: paragraphs that
// never close (each start tag once searched the rest of the part) against a
// well-formed part of the same size. Both are parsed whole from the file.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "../../tests/knowledge/fixtures.h"
#include "knowledge/document_parser.h"

namespace {

constexpr size_t kPartBytes = size_t{1} << 20;

std::string repeat_to_size(const std::string& piece) {
  std::string out;
  while (out.size() < kPartBytes) out += piece;
  return out;
}

std::filesystem::path write_docx(const std::string& name, const std::string& body) {
  const auto dir = std::filesystem::temp_directory_path() / ("tess-parser-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / name;
  knowledge_test::write_file(path, knowledge_test::make_zip(knowledge_test::docx_parts(body)));
  return path;
}

void parse(benchmark::State& state, const std::filesystem::path& path) {
  size_t text = 0;
  for (auto _ : state) {
    auto r = knowledge::parse_document_file(path);
    if (!r.success) state.SkipWithError(r.error.value_or("failed").c_str());
    text = r.text.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["text_bytes"] = static_cast<double>(text);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPartBytes));
}

void BM_DocxUnclosedParagraphs(benchmark::State& state) {
  static const auto path = write_docx(
      "unclosed.docx", repeat_to_size("<w:p>") + "<w:tbl><w:tr><w:tc><w:t>cell</w:t></w:tc></w:tr></w:tbl>");
  parse(state, path);
}

void BM_DocxWellFormed(benchmark::State& state) {
  static const auto path = write_docx(
      "wellformed.docx",
      repeat_to_size("<w:p><w:pPr><w:pStyle w:val=\"Body\"/></w:pPr><w:r><w:t xml:space=\"preserve\">Interface "
                     "GigabitEthernet0/1 is up, line protocol is up</w:t></w:r></w:p>"));
  parse(state, path);
}

}  // namespace

BENCHMARK(BM_DocxUnclosedParagraphs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocxWellFormed)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::temp_directory_path() / ("tess-parser-bench-" + std::to_string(::getpid())), ec);
  return 0;
}
