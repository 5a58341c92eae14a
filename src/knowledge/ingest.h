// Background jobs that fill the knowledge base: the ingest of one uploaded
// document and the synchronisation of the Markdown vault.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/record.h"
#include "base/result.h"
#include "knowledge/embedding.h"
#include "knowledge/store.h"
#include "knowledge/tasks.h"

namespace command {
class AppHandle;
struct Answer;
}

namespace knowledge {

struct KnowledgeParseReport {
  uint64_t total_documents = 0;
  uint64_t parsed_documents = 0;
  uint64_t indexed_documents = 0;
  uint64_t unchanged_documents = 0;
  uint64_t empty_documents = 0;
  uint64_t failed_documents = 0;
  uint64_t suspected_scanned_documents = 0;
  uint64_t table_like_documents = 0;
  uint64_t total_pages = 0;
  uint64_t total_slides = 0;
  uint64_t total_sheets = 0;
  std::map<std::string, uint64_t> by_type;
  std::vector<std::string> warnings;
};
TESS_RECORD(KnowledgeParseReport, "KnowledgeParseReport", TESS_FIELD_AS(total_documents, "totalDocuments"),
            TESS_FIELD_AS(parsed_documents, "parsedDocuments"), TESS_FIELD_AS(indexed_documents, "indexedDocuments"),
            TESS_FIELD_AS(unchanged_documents, "unchangedDocuments"),
            TESS_FIELD_AS(empty_documents, "emptyDocuments"), TESS_FIELD_AS(failed_documents, "failedDocuments"),
            TESS_FIELD_AS(suspected_scanned_documents, "suspectedScannedDocuments"),
            TESS_FIELD_AS(table_like_documents, "tableLikeDocuments"), TESS_FIELD_AS(total_pages, "totalPages"),
            TESS_FIELD_AS(total_slides, "totalSlides"), TESS_FIELD_AS(total_sheets, "totalSheets"),
            TESS_FIELD_AS(by_type, "byType"), TESS_FIELD_AS(warnings, "warnings"))

struct ObsidianSyncReport {
  uint64_t total_notes = 0;
  uint64_t indexed_notes = 0;
  uint64_t updated_notes = 0;
  uint64_t deleted_notes = 0;
  uint64_t skipped_notes = 0;
  uint64_t failed_notes = 0;
  std::string last_sync_at;
  std::vector<std::string> errors;
  KnowledgeParseReport parse_quality;
};
TESS_RECORD(ObsidianSyncReport, "ObsidianSyncReport", TESS_FIELD_AS(total_notes, "totalNotes"),
            TESS_FIELD_AS(indexed_notes, "indexedNotes"), TESS_FIELD_AS(updated_notes, "updatedNotes"),
            TESS_FIELD_AS(deleted_notes, "deletedNotes"), TESS_FIELD_AS(skipped_notes, "skippedNotes"),
            TESS_FIELD_AS(failed_notes, "failedNotes"), TESS_FIELD_AS(last_sync_at, "lastSyncAt"),
            TESS_FIELD_AS(errors, "errors"), TESS_FIELD_AS(parse_quality, "parseQuality"))

// Shared state of the knowledge jobs (one per application handle). A job
// keeps it alive while it runs, so a step dropped when the runtime ends
// never reaches a state already gone.
struct KnowledgeJobs : std::enable_shared_from_this<KnowledgeJobs> {
  TaskRegistry registry;
  // How long an ingest waits before retrying a batch (2 s, then 4 s); tests
  // shorten it. The wait is a timer of the runtime, holding no thread.
  std::function<std::chrono::milliseconds(int attempt)> retry_delay;
  // Set when the application's runtime stops: ingests waiting for a permit
  // give up, running jobs end at their next checkpoint, and retry waits and
  // embedding requests are cut short, so stopping never waits for them.
  std::atomic<bool> stopping{false};
  std::once_flag attached;
  // Ingests from their permit to their end, and their runs of batches, so
  // that stopping can end them and wait until they have said so in their
  // records.
  std::mutex runs_mutex;
  std::condition_variable runs_ended;
  size_t ingests_running = 0;
  std::vector<std::weak_ptr<BatchRun>> runs;
};

// Registers the task, queues the ingest behind the permits and returns the
// task id at once.
std::string start_upload(command::AppHandle& app, UploadDocumentRequest request, EmbeddingConfig config,
                         const std::optional<std::string>& priority);

// Where the vault synchronisation spends its time (for the benchmark).
struct SyncTimings {
  double reading_s = 0;
  double embedding_s = 0;
  double storing_s = 0;
};

base::Result<ObsidianSyncReport> sync_obsidian_vault_impl(command::AppHandle& app, const EmbeddingConfig& config,
                                                          const std::optional<std::string>& task_id,
                                                          SyncTimings* timings = nullptr);

// The command's form: the run waits on the embedding service on a thread of
// its own, holding none of the blocking pool's threads; its answer is the
// run's report or its error.
command::Answer sync_obsidian_vault(command::AppHandle& app, EmbeddingConfig config,
                                    std::optional<std::string> task_id);

}  // namespace knowledge
