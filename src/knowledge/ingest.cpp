#include "knowledge/ingest.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "base/ids.h"
#include "base/log.h"
#include "command/app_handle.h"
#include "command/own_thread.h"
#include "command/runtime.h"
#include "knowledge/chunker.h"
#include "knowledge/tokenizer.h"
#include "knowledge/vault.h"

namespace fs = std::filesystem;

namespace knowledge {
namespace {

constexpr size_t kChunkTokens = 400;
constexpr size_t kOverlapTokens = 60;

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A document row and its chunks in one transaction: either both are written
// or neither is, so no note reads as indexed without its chunks.
std::optional<StoreFailure> store_document(base::Db& db, const UploadDocumentRequest& row,
                                           std::vector<KnowledgeChunk> chunks, const Tokenizer* tokenizer) {
  std::vector<StoredNote> notes(1);
  notes[0].row = row;
  notes[0].chunks = std::move(chunks);
  return std::move(store_notes(db, notes, tokenizer).front());
}

const Tokenizer* tokenizer_or_null() {
  auto t = shared_tokenizer();
  return t.ok() ? *t : nullptr;
}

// How long stopping waits for running ingests to write their last record.
constexpr auto kStopWait = std::chrono::seconds(2);

// The jobs hear of the runtime's stop before its threads are joined, while
// the io workers and the pool still run the jobs' last steps.
KnowledgeJobs& attached_jobs(command::AppHandle& app) {
  KnowledgeJobs& jobs = app.state<KnowledgeJobs>();
  std::call_once(jobs.attached, [&] {
    app.runtime().on_stop([&jobs] {
      std::vector<std::shared_ptr<BatchRun>> live;
      {
        std::lock_guard lock(jobs.runs_mutex);
        jobs.stopping = true;
        for (auto& w : jobs.runs)
          if (auto run = w.lock()) live.push_back(std::move(run));
        jobs.runs.clear();
      }
      jobs.registry.permits().close();
      for (auto& run : live) run->stop();
      std::unique_lock lock(jobs.runs_mutex);
      jobs.runs_ended.wait_for(lock, kStopWait, [&] { return jobs.ingests_running == 0; });
    });
  });
  return jobs;
}

// ---- document ingest ----

// A queued upload that will get no permit: the pool closed while it waited.
void refuse_upload(KnowledgeJobs& jobs, const std::string& task_id) {
  if (jobs.stopping)
    jobs.registry.update(task_id, TaskProgress{TaskStatus::Cancelled, 0, "任务已取消", {}, {}, {}});
  else
    jobs.registry.update(task_id, TaskProgress{TaskStatus::Failed, 0, "获取任务许可失败", {}, {},
                                               "获取任务许可失败: 任务许可池已关闭"});
}

// One ingest from its permit to its end. Chunking and storing run on the
// blocking pool; the embedding requests and the waits between their
// attempts run on the io workers and hold no thread. The permit goes back
// when the last step lets go of the job.
struct Ingest {
  Ingest(command::AppHandle& app, KnowledgeJobs& jobs, std::string task_id, Permit permit,
         UploadDocumentRequest request, EmbeddingConfig config)
      : app(app),
        owner(jobs.shared_from_this()),
        jobs(jobs),
        task_id(std::move(task_id)),
        permit(std::move(permit)),
        request(std::move(request)),
        config(std::move(config)) {
    std::lock_guard lock(jobs.runs_mutex);
    ++jobs.ingests_running;
  }
  ~Ingest() {
    std::lock_guard lock(jobs.runs_mutex);
    --jobs.ingests_running;
    jobs.runs_ended.notify_all();
  }
  command::AppHandle& app;
  const std::shared_ptr<KnowledgeJobs> owner;
  KnowledgeJobs& jobs;
  const std::string task_id;
  Permit permit;
  const UploadDocumentRequest request;
  const EmbeddingConfig config;
  CancelFlag flag;
  uint64_t n = 0;

  void write(TaskStatus s, double p, std::string step, std::optional<uint64_t> total,
             std::optional<uint64_t> processed, std::optional<std::string> error = std::nullopt) {
    jobs.registry.update(task_id, TaskProgress{s, p, std::move(step), total, processed, std::move(error)});
  }
  // A cancelled task shows what cancel_task wrote; one ended by the
  // application's stop says so itself.
  bool stop_here(std::optional<uint64_t> total = std::nullopt, std::optional<uint64_t> processed = std::nullopt) {
    if (flag->load()) return true;
    if (!jobs.stopping) return false;
    write(TaskStatus::Cancelled, 0, "任务已取消", total, processed);
    return true;
  }
};

void store_ingest(const std::shared_ptr<Ingest>& job, BatchOutcome embedded, std::vector<std::string> chunks);

// On the blocking pool, once the permit is held: chunks the text and starts
// the embedding.
void begin_ingest(const std::shared_ptr<Ingest>& job) {
  Ingest& j = *job;
  j.flag = j.jobs.registry.cancel_flag(j.task_id);
  if (!j.flag) j.flag = std::make_shared<std::atomic<bool>>(false);
  if (j.stop_here()) return;

  j.write(TaskStatus::Processing, 0.1, "正在分块文本...", {}, {});
  const bool markdown = j.request.document_type == "markdown" || j.request.document_type == "md";
  const std::string text = markdown ? j.request.content : promote_heading_lines(j.request.content);
  std::vector<std::string> chunks = chunk_document_text(text, kChunkTokens, kOverlapTokens);
  j.n = chunks.size();
  const uint64_t n = j.n;
  if (n == 0) {
    j.write(TaskStatus::Failed, 0, "分块失败", {}, {}, "文档内容为空或分块失败");
    return;
  }
  if (j.stop_here()) return;
  j.write(TaskStatus::Processing, 0.3, "分块完成，共 " + std::to_string(n) + " 个块，正在生成向量...", n, 0);

  BatchHooks hooks;
  // The hooks live with the run, which the job outlives.
  Ingest* raw = job.get();
  hooks.should_stop = [raw] { return raw->flag->load() || raw->jobs.stopping.load(); };
  hooks.on_progress = [raw](size_t done, size_t total) {
    raw->write(TaskStatus::Processing, 0.3 + 0.6 * static_cast<double>(done) / static_cast<double>(total),
               "正在生成向量... (" + std::to_string(done) + "/" + std::to_string(total) + ")", raw->n, done);
  };
  hooks.retry_delay = j.jobs.retry_delay;
  auto kept = std::make_shared<std::vector<std::string>>(chunks);
  auto run = embed_in_batches(j.app.runtime().io(), j.config, std::move(chunks), std::move(hooks),
                              [job, kept](BatchOutcome embedded) {
                                job->app.runtime().post_blocking([job, kept, embedded = std::move(embedded)]() mutable {
                                  store_ingest(job, std::move(embedded), std::move(*kept));
                                });
                              });
  bool stop_now = false;
  {
    std::lock_guard lock(j.jobs.runs_mutex);
    // A stop that came after the check above missed this run: end it here.
    stop_now = j.jobs.stopping;
    if (!stop_now) j.jobs.runs.push_back(run);
    // Runs that ended leave the list as others join it.
    std::erase_if(j.jobs.runs, [](const std::weak_ptr<BatchRun>& w) { return w.expired(); });
  }
  if (stop_now) run->stop();
}

// On the blocking pool, once the vectors are in (or the run ended without them).
void store_ingest(const std::shared_ptr<Ingest>& job, BatchOutcome embedded, std::vector<std::string> chunks) {
  Ingest& j = *job;
  const uint64_t n = j.n;
  if (embedded.kind == BatchOutcome::Stopped) {
    j.write(TaskStatus::Cancelled, 0, "任务已取消", n, embedded.completed);
    return;
  }
  if (embedded.kind == BatchOutcome::Failed) {
    j.write(TaskStatus::Failed, 0, "生成向量失败", n, embedded.completed, embedded.error);
    return;
  }
  if (j.stop_here(n, n)) return;
  const UploadDocumentRequest& request = j.request;
  std::vector<KnowledgeChunk> records =
      build_chunk_record(request.document_id, request.document_name, request.document_type, request.upload_time,
                         request.folder_id, std::move(chunks), std::move(embedded.vectors));
  j.write(TaskStatus::Indexing, 0.9, "正在保存向量索引...", n, n);
  if (j.stop_here(n, n)) return;
  auto db = open_knowledge_db(j.app);
  if (!db.ok()) {
    j.write(TaskStatus::Failed, 0, "初始化数据库失败", n, n, "初始化知识库数据库失败");
    return;
  }
  if (auto failure = store_document(*db, request, std::move(records), tokenizer_or_null())) {
    if (failure->step == StoreStep::Row)
      j.write(TaskStatus::Failed, 0, "保存文档失败", n, n, "保存文档失败: " + failure->error);
    else
      j.write(TaskStatus::Failed, 0, "保存向量失败", n, n, "保存向量失败: " + failure->error);
    return;
  }
  j.write(TaskStatus::Ready, 1.0, "向量化完成", n, n);
}

// ---- vault synchronisation ----

int64_t modification_seconds(const fs::path& p, std::string& error) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) {
    error = std::error_code(errno, std::generic_category()).message();
    return -1;
  }
  return st.st_mtim.tv_sec < 0 ? 0 : static_cast<int64_t>(st.st_mtim.tv_sec);
}

// A note read, chunked and embedded, waiting to be stored with others of its
// batch in one transaction.
struct PendingNote {
  uint64_t index = 0;  // its place in the run
  std::string relative_path;
  bool had_entry = false;
};

// Notes are stored in batches: one commit per batch instead of one per note.
// A batch also ends after two seconds, so a slow embedding service does not
// hold written notes back.
constexpr double kStoreBatchSeconds = 2.0;

}  // namespace

std::string start_upload(command::AppHandle& app, UploadDocumentRequest request, EmbeddingConfig config,
                         const std::optional<std::string>& priority) {
  KnowledgeJobs& jobs = attached_jobs(app);
  const std::string task_id = base::uuid_v4();
  jobs.registry.register_task(task_id, request.document_id, priority_from_text(priority));
  // Asked here, so permits follow the order of the requests. While it waits
  // the upload is a callback in the pool, holding no thread; once granted
  // the job's chunking goes to the blocking pool.
  auto args = std::make_shared<std::pair<UploadDocumentRequest, EmbeddingConfig>>(std::move(request), std::move(config));
  jobs.registry.permits().acquire_async([&app, &jobs, task_id, args](bool granted) {
    if (!granted) return refuse_upload(jobs, task_id);
    auto job = std::make_shared<Ingest>(app, jobs, task_id, Permit(&jobs.registry.permits()),
                                        std::move(args->first), std::move(args->second));
    app.runtime().post_blocking([job] { begin_ingest(job); });
  });
  return task_id;
}

namespace {

base::Result<ObsidianSyncReport> sync_vault(command::AppHandle& app, KnowledgeJobs& jobs, const EmbeddingConfig& config,
                                            const std::optional<std::string>& task_id, SyncTimings* timings) {
  TaskRegistry& reg = jobs.registry;
  CancelFlag flag;
  if (task_id) {
    reg.register_task(*task_id, "__obsidian_vault_sync__", TaskPriority::High);
    flag = reg.cancel_flag(*task_id);
  }
  auto report = [&](TaskStatus s, double p, std::string step, std::optional<uint64_t> total,
                    std::optional<uint64_t> processed, std::optional<std::string> error = std::nullopt) {
    reg.report(task_id, s, p, std::move(step), total, processed, std::move(error));
  };
  double last_progress = 0;
  std::optional<uint64_t> last_total, last_processed;
  auto progress = [&](TaskStatus s, double p, std::string step, std::optional<uint64_t> total,
                      std::optional<uint64_t> processed) {
    last_progress = p;
    last_total = total;
    last_processed = processed;
    report(s, p, std::move(step), total, processed);
  };
  // A run that ends early says so in its record as well as in its answer.
  auto fail = [&](const std::string& error) -> base::Result<ObsidianSyncReport> {
    report(TaskStatus::Failed, 0, "同步失败", last_total, last_processed, error);
    return base::err(error);
  };
  progress(TaskStatus::Pending, 0.02, "正在扫描知识库文件夹...", {}, {});

  auto opened = open_knowledge_db(app);
  if (!opened.ok()) return fail(opened.error());
  base::Db db = std::move(opened).value();
  auto loaded = load_source_settings(db, "obsidian");
  if (!loaded.ok()) return fail(loaded.error());
  if (!loaded->has_value()) return fail("请先选择知识库文件夹");
  const KnowledgeSourceSettings settings = **loaded;
  const fs::path root(settings.vault_root);
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    const std::string error = "当前知识库文件夹路径无效，请重新选择";
    report(TaskStatus::Failed, 0, "当前知识库文件夹路径无效", {}, {}, error);
    return base::err(error);
  }
  // Every note is read from inside the vault as it resolves now.
  auto real_root = real_vault_root(root);
  if (!real_root.ok()) {
    report(TaskStatus::Failed, 0, "当前知识库文件夹路径无效", {}, {}, real_root.error());
    return base::err(real_root.error());
  }
  std::vector<VaultFile> files;
  if (auto scanned = scan_vault_files(root, root, settings.output_dir, files); !scanned.ok()) {
    // Nothing is deleted after a failed scan: the list is incomplete.
    const std::string error = "扫描知识库文件夹失败: " + scanned.error();
    report(TaskStatus::Failed, 0, "扫描知识库文件夹失败", {}, {}, error);
    return base::err(error);
  }
  std::sort(files.begin(), files.end(),
            [](const VaultFile& a, const VaultFile& b) { return a.relative_path < b.relative_path; });
  const uint64_t n = files.size();
  ObsidianSyncReport out;
  KnowledgeParseReport& quality = out.parse_quality;
  out.total_notes = n;
  quality.total_documents = n;
  for (const auto& f : files) ++quality.by_type[f.extension];
  if (n > 0)
    progress(TaskStatus::Processing, 0.08, "已扫描到 " + std::to_string(n) + " 个知识文档，准备建立索引...", n, 0);
  else
    progress(TaskStatus::Processing, 0.9, "未发现可索引的知识文档", 0, 0);

  auto index_entries = load_obsidian_document_index(db);
  if (!index_entries.ok()) return fail(index_entries.error());
  const auto index = index_by_relative_path(std::move(index_entries).value());

  const Tokenizer* tokenizer = tokenizer_or_null();
  auto p_of = [&](uint64_t k) { return 0.1 + 0.8 * static_cast<double>(k) / static_cast<double>(n); };
  std::unordered_set<std::string> met;
  std::vector<PendingNote> pending;
  std::vector<StoredNote> batch;
  size_t pending_chunks = 0;
  Clock::time_point pending_since = Clock::now();
  // Failures by note, so `errors` keeps the notes' order although a batch
  // reports its notes after later ones were read.
  std::vector<std::pair<uint64_t, std::string>> failures;

  auto note_failed = [&](uint64_t i, std::string error) {
    ++out.failed_notes;
    failures.emplace_back(i, std::move(error));
  };
  // Stores the waiting notes in one transaction: a note counts as indexed
  // once its batch has committed. When the note the run is at (`current`)
  // is in the batch, its record is written here.
  auto flush = [&](std::optional<uint64_t> current) {
    if (pending.empty()) return;
    const auto started = Clock::now();
    const auto outcome = store_notes(db, batch, tokenizer);
    if (timings) timings->storing_s += seconds_since(started);
    for (size_t k = 0; k < pending.size(); ++k) {
      const PendingNote& p = pending[k];
      const bool at_note = current && *current == p.index;
      if (outcome[k]) {
        const bool row = outcome[k]->step == StoreStep::Row;
        note_failed(p.index, p.relative_path + (row ? ": 保存文档失败 - " : ": 写入索引失败 - ") + outcome[k]->error);
        if (at_note)
          progress(TaskStatus::Processing, p_of(p.index + 1),
                   (row ? "保存文档失败，已跳过：" : "写入索引失败，已跳过：") + p.relative_path, n, p.index + 1);
        continue;
      }
      ++out.indexed_notes;
      if (p.had_entry) ++out.updated_notes;
      if (at_note)
        progress(TaskStatus::Processing, p_of(p.index + 1),
                 "已完成 " + std::to_string(p.index + 1) + "/" + std::to_string(n) + " 个文档", n, p.index + 1);
    }
    quality.indexed_documents = out.indexed_notes;
    pending.clear();
    batch.clear();
    pending_chunks = 0;
  };

  bool cancelled = false;
  std::optional<uint64_t> begun;  // the last note whose work began
  for (uint64_t i = 0; i < n; ++i) {
    if ((flag && flag->load()) || jobs.stopping) {
      cancelled = true;
      break;
    }
    if (!pending.empty() && seconds_since(pending_since) >= kStoreBatchSeconds) flush(std::nullopt);
    const VaultFile& file = files[i];
    const std::string& r = file.relative_path;
    met.insert(r);
    begun = i;
    progress(TaskStatus::Processing, p_of(i),
             "正在同步第 " + std::to_string(i + 1) + "/" + std::to_string(n) + " 个文档：" + r, n, i);
    auto ended = [&](const std::string& step) {
      progress(TaskStatus::Processing, p_of(i + 1), step + r, n, i + 1);
    };
    const auto read_started = Clock::now();
    std::string meta_error;
    const int64_t mtime = modification_seconds(file.absolute_path, meta_error);
    if (mtime < 0) {
      note_failed(i, r + ": 无法读取元数据 - " + meta_error);
      ended("读取失败，已跳过：");
      continue;
    }
    auto note = read_vault_note(file.absolute_path, file.extension, real_root.value());
    if (!note.ok()) {
      note_failed(i, r + ": 解析失败 - " + note.error());
      ended("解析失败，已跳过：");
      continue;
    }
    ++quality.parsed_documents;
    if (note->table_like) ++quality.table_like_documents;
    if (note->suspected_scanned) ++quality.suspected_scanned_documents;
    if (note->warning) quality.warnings.push_back(r + ": " + *note->warning);
    const uint64_t units = note->page_count.value_or(0);
    if (file.extension == "pdf") quality.total_pages += units;
    if (file.extension == "pptx") quality.total_slides += units;
    if (file.extension == "xlsx") quality.total_sheets += units;
    if (note->text.empty()) {
      ++out.skipped_notes;
      ++quality.empty_documents;
      ended("内容为空，已跳过：");
      continue;
    }
    const std::string hash = content_hash_hex(note->text);
    auto entry = index.find(r);
    if (entry != index.end() && entry->second.source_mtime == mtime && entry->second.content_hash == hash) {
      ++out.skipped_notes;
      ++quality.unchanged_documents;
      ended("未发现变更，已跳过：");
      continue;
    }
    std::vector<std::string> chunks;
    std::vector<size_t> token_counts;
    for (auto& c : chunk_document_counted(note->text, kChunkTokens, kOverlapTokens, tokenizer)) {
      chunks.push_back(std::move(c.text));
      if (c.tokens) token_counts.push_back(*c.tokens);
    }
    if (timings) timings->reading_s += seconds_since(read_started);
    if (chunks.empty()) {
      ++out.skipped_notes;
      ended("未生成有效切块，已跳过：");
      continue;
    }
    const auto embed_started = Clock::now();
    auto vectors = embed_batch(config, chunks, &jobs.stopping);
    if (timings) timings->embedding_s += seconds_since(embed_started);
    if (!vectors.ok() && jobs.stopping) {
      // Cut short by the application's stop: not this note's failure.
      cancelled = true;
      break;
    }
    if (!vectors.ok()) {
      note_failed(i, r + ": 生成向量失败 - " + vectors.error());
      ended("向量生成失败，已跳过：");
      continue;
    }
    PendingNote p;
    p.index = i;
    p.relative_path = r;
    p.had_entry = entry != index.end();
    StoredNote stored;
    UploadDocumentRequest& row = stored.row;
    row.document_id = "obsidian:" + r;
    const size_t slash = r.rfind('/');
    row.document_name = slash == std::string::npos ? r : r.substr(slash + 1);
    if (row.document_name.empty()) row.document_name = r;
    row.document_type = file.extension;
    row.upload_time = rfc3339_utc_now();
    row.folder_id = vault_parent_folder(r);
    row.source_type = "obsidian";
    row.relative_path = r;
    row.absolute_path = path_to_slash_string(file.absolute_path);
    row.source_mtime = mtime;
    row.content_hash = hash;
    row.is_generated = false;
    stored.chunks = build_chunk_record(row.document_id, row.document_name, row.document_type, row.upload_time,
                                       row.folder_id, std::move(chunks), std::move(vectors).value());
    // Counts of every chunk, for the chunks that got a vector.
    if (token_counts.size() >= stored.chunks.size()) {
      token_counts.resize(stored.chunks.size());
      stored.token_counts = std::move(token_counts);
    }
    if (pending.empty()) pending_since = Clock::now();
    pending_chunks += stored.chunks.size();
    pending.push_back(std::move(p));
    batch.push_back(std::move(stored));
    if (pending.size() >= kNotesPerStore || pending_chunks >= kChunksPerStore ||
        seconds_since(pending_since) >= kStoreBatchSeconds)
      flush(i);
  }
  flush(begun);
  std::stable_sort(failures.begin(), failures.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& f : failures) out.errors.push_back(std::move(f.second));
  if (cancelled) {
    // Notes not reached were not met: removing "vanished" ones now would
    // delete notes that still exist.
    reg.report(task_id, TaskStatus::Cancelled, last_progress, "任务已取消", last_total, last_processed);
    return base::err("任务已取消");
  }

  progress(TaskStatus::Indexing, 0.94, "正在清理已删除文档...", n, n);
  for (const auto& [path, entry] : index) {
    if (met.count(path)) continue;
    if (delete_document_rows(db, entry.document_id).ok()) ++out.deleted_notes;
  }
  out.last_sync_at = rfc3339_utc_now();
  quality.failed_documents = out.failed_notes;
  KnowledgeSourceSettings updated = settings;
  updated.last_sync_at = out.last_sync_at;
  if (auto st = write_vault_settings(db, updated); !st.ok()) return fail(st.error());
  report(TaskStatus::Ready, 1,
         out.failed_notes == 0 ? "同步完成" : "同步完成，" + std::to_string(out.failed_notes) + " 个文档失败", n, n);
  return out;
}

}  // namespace

base::Result<ObsidianSyncReport> sync_obsidian_vault_impl(command::AppHandle& app, const EmbeddingConfig& config,
                                                          const std::optional<std::string>& task_id,
                                                          SyncTimings* timings) {
  return sync_vault(app, attached_jobs(app), config, task_id, timings);
}

command::Answer sync_obsidian_vault(command::AppHandle& app, EmbeddingConfig config,
                                    std::optional<std::string> task_id) {
  // The jobs' state is taken here and kept by the run, so a run still
  // ending while the application releases its state never looks it up anew.
  std::shared_ptr<KnowledgeJobs> jobs = attached_jobs(app).shared_from_this();
  return command::run_off_pool(app, [&app, jobs, config = std::move(config), task_id = std::move(task_id)] {
    return sync_vault(app, *jobs, config, task_id, nullptr);
  });
}

}  // namespace knowledge
