#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <optional>
#include <map>
#include <mutex>
#include <set>

#include "../peers/ai_peer.h"
#include "command/own_thread.h"
#include "fixtures.h"
#include "knowledge/embedding.h"
#include "knowledge/tasks.h"
#include "knowledge/vault.h"
#include "knowledge_app.h"

namespace {

using base::Json;
using namespace knowledge;
using knowledge_test::temp_dir;
using knowledge_test::write_file;
namespace fs = std::filesystem;

TEST(TaskRegistry, RecordsProgressAndCancels) {
  TaskRegistry reg;
  EXPECT_FALSE(reg.progress("none"));
  EXPECT_FALSE(reg.cancel("none"));
  reg.update("none", {});  // no entry is created
  EXPECT_FALSE(reg.progress("none"));
  reg.register_task("t", "doc", TaskPriority::Normal);
  EXPECT_EQ(base::dump(base::write(*reg.progress("t"))),
            R"({"status":"Pending","progress":0.0,"current_step":"等待处理","total_chunks":null,)"
            R"("processed_chunks":null,"error":null})");
  for (auto [given, stored] : {std::pair{1.5, 1.0}, {-0.2, 0.0}, {0.25, 0.25}}) {
    reg.report(std::string("t"), TaskStatus::Processing, given, "s", 4, 1);
    EXPECT_EQ(reg.progress("t")->progress, stored);
  }
  EXPECT_TRUE(reg.cancel("t"));
  EXPECT_TRUE(reg.cancel_flag("t")->load());
  auto p = *reg.progress("t");
  EXPECT_EQ(p.status, TaskStatus::Cancelled);
  EXPECT_EQ(p.current_step, "任务已取消");
  EXPECT_EQ(p.processed_chunks, 1u);
  // The running job's later writes no longer hide the cancel.
  reg.report(std::string("t"), TaskStatus::Processing, 0.5, "later", 4, 2);
  EXPECT_EQ(reg.progress("t")->status, TaskStatus::Cancelled);
  EXPECT_FALSE(reg.cancel("t"));
  // A finished task stays as it is.
  reg.register_task("t", "doc", TaskPriority::High);
  reg.report(std::string("t"), TaskStatus::Ready, 1, "done", 4, 4);
  EXPECT_FALSE(reg.cancel("t"));
  EXPECT_EQ(reg.progress("t")->status, TaskStatus::Ready);
  EXPECT_FALSE(reg.cancel_flag("t")->load());
  EXPECT_EQ(priority_from_text(std::string("HIGH")), TaskPriority::Normal);
  EXPECT_EQ(priority_from_text(std::string("low")), TaskPriority::Low);
}

class Jobs : public knowledge_test::KnowledgeApp {
 protected:
  peers::AiPeer peer;
  fs::path vault = temp_dir("jobs-vault");

  Json ollama() const {
    return {{"provider", "ollama"}, {"apiKey", ""}, {"baseUrl", "127.0.0.1:" + std::to_string(peer.http_port())},
            {"modelName", "nomic"}};
  }
  Json openai() const {
    return {{"provider", "openai"}, {"mode", "api"}, {"apiKey", "sk-test"}, {"baseUrl", peer.url("/v1")},
            {"modelName", "text-embedding-3-small"}};
  }
  size_t posts(const std::string& path) const {
    size_t n = 0;
    for (const auto& r : peer.requests()) n += r["method"] == "POST" && r["path"] == path;
    return n;
  }
  Json sync(const std::string& task = "sync-task") {
    return ok("sync_obsidian_vault", {{"embeddingConfig", ollama()}, {"taskId", task}});
  }
  Json status(const std::string& task) { return ok("query_task_status", {{"taskId", task}}); }
  void make_vault() {
    for (const char* f : {"a.md", "sub/b.md", ".obsidian/x.md", "node_modules/y.md", "Tessaline Outputs/z.md"})
      write_file(vault / f, std::string("# ") + f + "\n\nOSPF area notes of " + f);
    ok("set_obsidian_vault_config", {{"request", {{"vaultRoot", vault.string()}}}});
  }
  static std::string upload_text(size_t sections) {
    std::string text;
    for (size_t i = 0; i < sections; ++i) text += "# Part " + std::to_string(i) + "\n\nBody " + std::to_string(i) + "\n\n";
    return text;
  }
  Json upload_args(const std::string& id, size_t sections) const {
    return {{"request", {{"documentId", id}, {"documentName", id + ".md"}, {"content", upload_text(sections)},
                         {"folderId", "f"}, {"documentType", "md"}, {"uploadTime", "2026-12-16"}}},
            {"embeddingConfig", openai()}};
  }
  Json wait_final(const std::string& task) {
    Json last;
    EXPECT_TRUE(eventually([&] {
      last = status(task);
      return last["status"] == "Ready" || last["status"] == "Failed" || last["status"] == "Cancelled";
    })) << base::dump(last);
    return last;
  }
};

TEST_F(Jobs, SynchronisesTheVaultAndSkipsUnchangedNotes) {
  make_vault();
  Json first = sync();
  EXPECT_EQ(first["totalNotes"], 2);
  EXPECT_EQ(first["indexedNotes"], 2);
  EXPECT_EQ(first["updatedNotes"], 0);
  EXPECT_EQ(first["errors"], Json::array());
  EXPECT_EQ(first["parseQuality"]["byType"], Json({{"md", 2}}));
  EXPECT_EQ(posts("/api/embed"), 2u);
  Json done = status("sync-task");
  EXPECT_EQ(done["status"], "Ready");
  EXPECT_EQ(done["progress"].get<double>(), 1.0);
  EXPECT_EQ(done["current_step"], "同步完成");
  EXPECT_EQ(done["total_chunks"], 2);
  EXPECT_EQ(done["processed_chunks"], 2);
  EXPECT_EQ(ok("get_obsidian_vault_config")["lastSyncAt"], first["lastSyncAt"]);
  EXPECT_EQ(base::dump(ok("list_obsidian_directories")),
            R"([{"path":"sub","depth":1,"noteCount":1},{"path":"根目录","depth":0,"noteCount":1}])");

  Json again = sync();
  EXPECT_EQ(again["indexedNotes"], 0);
  EXPECT_EQ(again["skippedNotes"], 2);
  EXPECT_EQ(again["parseQuality"]["unchangedDocuments"], 2);
  EXPECT_EQ(posts("/api/embed"), 2u);

  fs::rename(vault / "a.md", vault / "c.md");
  Json renamed = sync();
  EXPECT_EQ(renamed["indexedNotes"], 1);
  EXPECT_EQ(renamed["deletedNotes"], 1);
  EXPECT_EQ(renamed["skippedNotes"], 1);
  auto d = db();
  auto st = d.prepare("SELECT group_concat(document_id, ',') FROM (SELECT document_id FROM knowledge_documents "
                      "ORDER BY document_id)");
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(st->text(0), "obsidian:c.md,obsidian:sub/b.md");
}

TEST_F(Jobs, ANoteIsReportedIndexedOnlyOnceItIsCommitted) {
  for (int i = 0; i < 4; ++i) write_file(vault / ("n" + std::to_string(i) + ".md"), "OSPF note " + std::to_string(i));
  ok("set_obsidian_vault_config", {{"request", {{"vaultRoot", vault.string()}}}});
  // What another connection sees at each "done" record.
  std::vector<std::pair<std::string, int64_t>> seen;
  app.state<KnowledgeJobs>().registry.set_observer([&](const std::string&, const TaskProgress& p) {
    if (p.current_step.rfind("已完成", 0) != 0) return;
    auto other = db();
    auto st = other.prepare("SELECT COUNT(1) FROM knowledge_chunks");
    seen.emplace_back(p.current_step, st.ok() && *st->step() ? st->int64(0) : -1);
  });
  Json r = sync();
  EXPECT_EQ(r["indexedNotes"], 4);
  ASSERT_FALSE(seen.empty());
  for (const auto& [step, committed] : seen) {
    const int64_t done = std::stoll(step.substr(std::string("已完成 ").size()));
    EXPECT_GE(committed, done) << step;
  }
  EXPECT_EQ(seen.back().first, "已完成 4/4 个文档");
}

TEST_F(Jobs, AFailedNoteKeepsItsOldChunks) {
  make_vault();
  sync();
  std::vector<float> old_vector;
  {
    auto d = db();
    auto chunks = load_document_chunks(d, "obsidian:sub/b.md");
    ASSERT_TRUE(chunks.ok() && !chunks->empty());
    old_vector = chunks->front().embedding.values;
  }
  write_file(vault / "sub/b.md", "# changed\n\nFAILME text");
  peer.configure({{"embed_fail_containing", "FAILME"}});
  Json r = sync();
  EXPECT_EQ(r["failedNotes"], 1);
  EXPECT_EQ(r["parseQuality"]["failedDocuments"], 1);
  ASSERT_EQ(r["errors"].size(), 1u);
  EXPECT_EQ(r["errors"][0].get<std::string>().rfind(
                "sub/b.md: 生成向量失败 - Embedding API 请求失败 (500 Internal Server Error): ", 0),
            0u)
      << r["errors"][0];
  EXPECT_EQ(status("sync-task")["current_step"], "同步完成，1 个文档失败");
  Json hits = ok("query_knowledge_base", {{"queryText", "OSPF"}, {"queryEmbedding", old_vector}});
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0]["chunk"]["documentId"], "obsidian:sub/b.md");
  EXPECT_NE(hits[0]["chunk"]["content"].get<std::string>().find("OSPF area notes of sub/b.md"), std::string::npos);
}

TEST_F(Jobs, ARunThatCannotStartEndsFailed) {
  EXPECT_EQ(fails("sync_obsidian_vault", {{"embeddingConfig", ollama()}, {"taskId", "t1"}}), "请先选择知识库文件夹");
  EXPECT_EQ(status("t1")["status"], "Failed");
  EXPECT_EQ(status("t1")["error"], "请先选择知识库文件夹");
  make_vault();
  fs::remove_all(vault);
  EXPECT_EQ(fails("sync_obsidian_vault", {{"embeddingConfig", ollama()}, {"taskId", "t2"}}),
            "当前知识库文件夹路径无效，请重新选择");
  EXPECT_EQ(status("t2")["current_step"], "当前知识库文件夹路径无效");
  EXPECT_FALSE(ok("cancel_task", {{"taskId", "t2"}}).get<bool>());
  EXPECT_EQ(status("t2")["status"], "Failed");
  EXPECT_EQ(fails("query_task_status", {{"taskId", "never"}}), "任务不存在");
  EXPECT_FALSE(ok("cancel_task", {{"taskId", "never"}}).get<bool>());
}

TEST_F(Jobs, ACancelledSynchronisationStopsBetweenNotesAndDeletesNothing) {
  for (int i = 0; i < 6; ++i) write_file(vault / ("n" + std::to_string(i) + ".md"), "note " + std::to_string(i));
  ok("set_obsidian_vault_config", {{"request", {{"vaultRoot", vault.string()}}}});
  sync();
  for (int i = 0; i < 6; ++i) write_file(vault / ("n" + std::to_string(i) + ".md"), "changed " + std::to_string(i));
  peer.configure({{"embed_delay_ms", 300}});
  std::thread canceller([&] {
    eventually([&] {
      auto a = app.call("query_task_status", {{"taskId", "second"}});
      return a.ok && a.value["status"] == "Processing" && a.value["processed_chunks"].is_number() &&
             a.value["processed_chunks"].get<int>() >= 1;
    });
    EXPECT_TRUE(app.call("cancel_task", {{"taskId", "second"}}).value.get<bool>());
  });
  EXPECT_EQ(fails("sync_obsidian_vault", {{"embeddingConfig", ollama()}, {"taskId", "second"}}), "任务已取消");
  canceller.join();
  EXPECT_EQ(status("second")["status"], "Cancelled");
  EXPECT_LT(posts("/api/embed"), 6u + 6u);
  auto d = db();
  auto st = d.prepare("SELECT COUNT(1) FROM knowledge_documents");
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(st->int64(0), 6);
}

TEST_F(Jobs, UploadEmbedsInBatchesOfAHundred) {
  std::mutex m;
  std::vector<knowledge::TaskProgress> writes;
  app.state<KnowledgeJobs>().registry.set_observer([&](const std::string&, const TaskProgress& p) {
    std::lock_guard lock(m);
    writes.push_back(p);
  });
  const std::string task = ok("upload_document", upload_args("big", 250));
  Json last = wait_final(task);
  EXPECT_EQ(last["status"], "Ready") << base::dump(last);
  std::vector<std::string> seen;
  {
    std::lock_guard lock(m);
    for (const auto& w : writes) {
      char p[16];
      std::snprintf(p, sizeof p, "%.2f", w.progress);
      seen.push_back(std::string(base::write(w.status)) + " " + p + " " + w.current_step + " " +
                     (w.processed_chunks ? std::to_string(*w.processed_chunks) : "-"));
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "Processing 0.10 正在分块文本... -",
                      "Processing 0.30 分块完成，共 250 个块，正在生成向量... 0",
                      "Processing 0.54 正在生成向量... (100/250) 100",
                      "Processing 0.78 正在生成向量... (200/250) 200",
                      "Processing 0.90 正在生成向量... (250/250) 250",
                      "Indexing 0.90 正在保存向量索引... 250",
                      "Ready 1.00 向量化完成 250",
                  }));
  std::vector<size_t> sizes;
  for (const auto& r : peer.requests())
    if (r["path"] == "/v1/embeddings") sizes.push_back(base::parse_json(r["body"].get<std::string>())->at("input").size());
  EXPECT_EQ(sizes, (std::vector<size_t>{100, 100, 50}));
  auto d = db();
  auto st = d.prepare("SELECT COUNT(1), MIN(chunk_index), MAX(chunk_index) FROM knowledge_chunks WHERE document_id = 'big'");
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(st->int64(0), 250);
  EXPECT_EQ(st->int64(2), 249);
}

TEST_F(Jobs, ABatchThatAlwaysFailsEndsFailedAfterThreeAttempts) {
  peer.script("/v1/embeddings", Json::array({{{"status", 503}, {"body", "busy"}}}));
  const std::string task = ok("upload_document", upload_args("doc", 3));
  Json last = wait_final(task);
  EXPECT_EQ(last["status"], "Failed");
  EXPECT_EQ(last["current_step"], "生成向量失败");
  EXPECT_EQ(last["error"], "生成向量失败（重试3次后）: Embedding API 请求失败 (503 Service Unavailable): busy");
  EXPECT_EQ(last["processed_chunks"], 0);
  EXPECT_EQ(posts("/v1/embeddings"), 3u);
}

// A failed answer names its status with the standard phrase, and its body;
// a body that breaks off after the head counts as empty.
TEST_F(Jobs, EmbeddingFailuresNameTheStatusAndTheBody) {
  EmbeddingConfig config = *base::read<EmbeddingConfig>(openai());
  struct Case {
    Json answer;
    std::string error;
  } cases[] = {
      {{{"status", 401}, {"body", "bad key"}}, "Embedding API 请求失败 (401 Unauthorized): bad key"},
      {{{"status", 418}, {"body", "tea"}}, "Embedding API 请求失败 (418 I'm a teapot): tea"},
      {{{"status", 451}, {"body", ""}}, "Embedding API 请求失败 (451 Unavailable For Legal Reasons): "},
      {{{"status", 507}, {"body", "full"}}, "Embedding API 请求失败 (507 Insufficient Storage): full"},
      {{{"status", 599}, {"body", "odd"}}, "Embedding API 请求失败 (599 <unknown status code>): odd"},
      {{{"status", 500}, {"headers", Json::array({Json::array({"Content-Length", "4096"})})}, {"body", "partial"}},
       "Embedding API 请求失败 (500 Internal Server Error): "},
  };
  // The same texts whether the request waits on this thread or on the io workers.
  auto on_io = [&]() -> base::Result<Vectors> {
    std::promise<base::Result<Vectors>> answer;
    embed_batch_async(app.runtime().io(), config, {"alpha"},
                      [&answer](base::Result<Vectors> v) { answer.set_value(std::move(v)); });
    return answer.get_future().get();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(base::dump(c.answer));
    peer.script("/v1/embeddings", Json::array({c.answer, c.answer}));
    for (auto got : {embed_batch(config, {"alpha"}), on_io()}) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), c.error);
    }
  }  // A service whose certificate nothing vouches for is refused on both roads.
  config.base_url = peer.https_url("/v1");
  auto here = embed_batch(config, {"alpha"});
  auto there = on_io();
  ASSERT_FALSE(here.ok());
  ASSERT_FALSE(there.ok());
  EXPECT_EQ(there.error(), here.error());
  EXPECT_EQ(here.error().rfind("发送 Embedding 请求失败: ", 0), 0u) << here.error();
}

TEST_F(Jobs, AnswersThatDoNotFitTheTextsFailTheBatch) {
  struct Case {
    Json settings;
    bool ok;
  } cases[] = {
      {{{"embed_order", "reversed"}}, true},
      {{{"embed_order", nullptr}, {"embed_count_delta", -1}}, false},
      {{{"embed_count_delta", 1}}, false},
  };
  EmbeddingConfig config = *base::read<EmbeddingConfig>(openai());
  const std::vector<std::string> texts = {"alpha", "beta", "gamma"};
  peer.configure({{"embed_dims", 4}});
  auto straight = embed_batch(config, texts);
  ASSERT_TRUE(straight.ok()) << straight.error();
  for (const auto& c : cases) {
    peer.configure(c.settings);
    auto got = embed_batch(config, texts);
    EXPECT_EQ(got.ok(), c.ok) << base::dump(c.settings);
    if (c.ok) EXPECT_EQ(*got, *straight);  // placed by index, not by position
    else EXPECT_NE(got.error().find("不一致"), std::string::npos) << got.error();
  }
  peer.configure({{"embed_count_delta", 0}});
  const std::string task = ok("upload_document", upload_args("doc", 3));
  EXPECT_EQ(wait_final(task)["status"], "Ready");
  peer.configure({{"embed_count_delta", -1}});
  const std::string short_task = ok("upload_document", upload_args("doc", 5));
  Json failed = wait_final(short_task);
  EXPECT_EQ(failed["status"], "Failed");
  auto d = db();
  auto st = d.prepare("SELECT COUNT(1) FROM knowledge_chunks WHERE document_id = 'doc'");
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(st->int64(0), 3);  // the earlier upload's chunks stay
}

TEST_F(Jobs, AtMostThreeUploadsRunAndTheRestStartInRequestOrder) {
  std::mutex m;
  std::map<std::string, std::string> state;
  std::vector<std::string> started;
  size_t most_running = 0;
  app.state<KnowledgeJobs>().registry.set_observer([&](const std::string& id, const TaskProgress& p) {
    std::lock_guard lock(m);
    if (!state.count(id)) started.push_back(id);
    state[id] = std::string(base::write(p.status));
    size_t running = 0;
    for (const auto& [task, s] : state) running += s == "Processing" || s == "Indexing";
    most_running = std::max(most_running, running);
  });
  peer.configure({{"embed_delay_ms", 400}});
  std::vector<std::string> tasks;
  for (int i = 0; i < 5; ++i) tasks.push_back(ok("upload_document", upload_args("d" + std::to_string(i), 2)));
  for (const auto& t : tasks) EXPECT_EQ(wait_final(t)["status"], "Ready");
  std::lock_guard lock(m);
  EXPECT_EQ(most_running, 3u);
  ASSERT_EQ(started.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(started.begin() + 3, started.end()),
            (std::vector<std::string>{tasks[3], tasks[4]}));
}

// Forty uploads against a service that does not answer: three hold the
// permits, the rest wait for theirs without a thread, so a command that
// needs the blocking pool answers while all forty are still unfinished.
// (Stopping the application at the end cuts the three requests short.)
TEST_F(Jobs, QueuedUploadsLeaveTheBlockingPoolFree) {
  peer.configure({{"embed_delay_ms", 60000}});
  // Each call through the pool, its answer awaited for a bounded time.
  auto call_within = [&](std::string_view name, const Json& args) -> std::optional<command::Answer> {
    auto answer = std::make_shared<std::promise<command::Answer>>();
    auto answered = answer->get_future();
    if (!app.dispatcher().invoke(app, name, std::make_shared<const Json>(args),
                                 [answer](command::Answer a) { answer->set_value(std::move(a)); }))
      return std::nullopt;
    if (answered.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return std::nullopt;
    return app.with_value(answered.get());
  };
  std::vector<std::string> tasks;
  for (int i = 0; i < 40; ++i) {
    auto a = call_within("upload_document", upload_args("q" + std::to_string(i), 1));
    ASSERT_TRUE(a && a->ok) << "upload " << i << (a ? ": " + a->error : std::string(" not answered"));
    tasks.push_back(a->value.get<std::string>());
  }
  ASSERT_TRUE(eventually([&] { return posts("/v1/embeddings") == 3; }));
  ASSERT_EQ(app.state<KnowledgeJobs>().registry.permits().waiting(), 37u);

  auto a = call_within("query_knowledge_base", {{"queryText", "BGP"}, {"queryEmbedding", {1, 0}}});
  ASSERT_TRUE(a) << "the query was not answered";
  ASSERT_TRUE(a->ok) << a->error;
  EXPECT_EQ(a->value, Json::array());
  for (size_t i = 0; i < tasks.size(); ++i)
    EXPECT_EQ(status(tasks[i])["status"], i < 3 ? "Processing" : "Pending") << i;
}

// Three uploads whose embedding service never answers: their requests wait
// on the io workers, every thread of the blocking pool stays free.
TEST_F(Jobs, UploadsWaitingOnTheServiceHoldNoPoolThread) {
  knowledge_test::SilentService silent;
  std::vector<std::string> tasks;
  for (int i = 0; i < 3; ++i) {
    Json args = upload_args("w" + std::to_string(i), 1);
    args["embeddingConfig"]["baseUrl"] = silent.url() + "/v1";
    tasks.push_back(ok("upload_document", args));
  }
  ASSERT_TRUE(eventually([&] { return silent.accepted() == 3; }));
  EXPECT_TRUE(knowledge_test::blocking_pool_free(app));
  for (const auto& t : tasks) EXPECT_EQ(status(t)["status"], "Processing");
}

// A vault sync whose embedding service never answers waits on a thread of
// its own: every thread of the blocking pool stays free meanwhile, and
// stopping the application ends the run and its thread.
TEST_F(Jobs, ASyncWaitingOnTheServiceHoldsNoPoolThread) {
  knowledge_test::SilentService silent;
  make_vault();
  Json config = openai();
  config["baseUrl"] = silent.url() + "/v1";
  auto answered = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(app.dispatcher().invoke(app, "sync_obsidian_vault",
                                      std::make_shared<const Json>(Json{{"embeddingConfig", config}, {"taskId", "held"}}),
                                      [answered](command::Answer) { *answered = true; }));
  ASSERT_TRUE(eventually([&] { return silent.accepted() == 1; }));
  EXPECT_EQ(command::own_thread_calls_in_flight(app), 1u);
  EXPECT_TRUE(knowledge_test::blocking_pool_free(app));
  EXPECT_EQ(status("held")["status"], "Processing");
  EXPECT_EQ(ok("get_knowledge_stats")["documentCount"], 0);
  EXPECT_FALSE(*answered);
  app.runtime().stop();
  EXPECT_TRUE(eventually([&] { return command::own_thread_calls_in_flight(app) == 0; }));
  EXPECT_EQ(app.state<KnowledgeJobs>().registry.progress("held")->status, TaskStatus::Cancelled);
}

// Between the attempts at a failing service the uploads wait on a timer:
// every thread of the blocking pool stays free, and stopping the
// application ends the waits at once.
TEST_F(Jobs, RetryWaitsHoldNoPoolThread) {
  app.state<KnowledgeJobs>().retry_delay = [](int) { return std::chrono::minutes(10); };
  peer.script("/v1/embeddings", Json::array({{{"status", 500}, {"body", "down"}}}));
  std::vector<std::string> tasks;
  for (int i = 0; i < 3; ++i) tasks.push_back(ok("upload_document", upload_args("r" + std::to_string(i), 1)));
  ASSERT_TRUE(eventually([&] { return posts("/v1/embeddings") == 3; }));
  EXPECT_TRUE(knowledge_test::blocking_pool_free(app));
  EXPECT_EQ(posts("/v1/embeddings"), 3u);
  for (const auto& t : tasks) EXPECT_EQ(status(t)["status"], "Processing");
}

TEST_F(Jobs, ACancelledUploadWritesNothing) {
  peer.configure({{"embed_delay_ms", 300}});
  std::vector<std::string> tasks;
  for (int i = 0; i < 4; ++i) tasks.push_back(ok("upload_document", upload_args("c" + std::to_string(i), 2)));
  // The fourth waits for a permit; cancelled there it never runs.
  EXPECT_TRUE(ok("cancel_task", {{"taskId", tasks[3]}}).get<bool>());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(wait_final(tasks[i])["status"], "Ready");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Json cancelled = status(tasks[3]);
  EXPECT_EQ(cancelled["status"], "Cancelled");
  EXPECT_EQ(cancelled["current_step"], "任务已取消");
  EXPECT_FALSE(ok("cancel_task", {{"taskId", tasks[0]}}).get<bool>());
  EXPECT_EQ(status(tasks[0])["status"], "Ready");
  auto d = db();
  auto st = d.prepare("SELECT COUNT(1) FROM knowledge_documents WHERE document_id = 'c3'");
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(st->int64(0), 0);
}

TEST_F(Jobs, UploadRefusesEmptyText) {
  Json args = upload_args("empty", 0);
  args["request"]["content"] = "  \n ";
  Json last = wait_final(ok("upload_document", args));
  EXPECT_EQ(last["status"], "Failed");
  EXPECT_EQ(last["current_step"], "分块失败");
  EXPECT_EQ(last["error"], "文档内容为空或分块失败");
  EXPECT_EQ(posts("/v1/embeddings"), 0u);
}

}  // namespace

namespace {

// Stopping the application while uploads run, wait for a permit or sit in a
// synchronisation: the runtime's stop returns in about a second, not after
// the slow embedding service has answered every queued job.
TEST(JobsShutdown, StoppingEndsQueuedAndRunningJobsPromptly) {
  peers::AiPeer peer;
  peer.configure({{"embed_delay_ms", 8000}});
  const Json config = {{"provider", "openai"}, {"mode", "api"}, {"apiKey", "k"}, {"baseUrl", peer.url("/v1")},
                       {"modelName", "m"}};
  const fs::path vault = temp_dir("jobs-stop-vault");
  write_file(vault / "n.md", "# Note\n\nBGP notes");

  std::mutex m;
  std::map<std::string, TaskProgress> last;
  auto app = std::make_unique<app::TestApp>();
  accounts::testing::login_with_permissions(*app, {"knowledge.read", "knowledge.write"});
  app->state<KnowledgeJobs>().registry.set_observer([&](const std::string& id, const TaskProgress& p) {
    std::lock_guard lock(m);
    last[id] = p;
  });
  auto running = [&](const std::string& id) {
    std::lock_guard lock(m);
    auto it = last.find(id);
    return it != last.end() && it->second.status == TaskStatus::Processing;
  };
  app->pick_in_dialog(vault.string());
  ASSERT_TRUE(app->call("set_obsidian_vault_config", {{"request", {{"vaultRoot", vault.string()}}}}).ok);
  std::vector<std::string> uploads;
  for (int i = 0; i < 5; ++i) {
    auto a = app->call("upload_document",
                       {{"request", {{"documentId", "s" + std::to_string(i)}, {"documentName", "s.md"},
                                     {"content", "# Part\n\nBody"}, {"folderId", "f"}, {"documentType", "md"},
                                     {"uploadTime", "t"}}},
                        {"embeddingConfig", config}});
    ASSERT_TRUE(a.ok) << a.error;
    uploads.push_back(a.value.get<std::string>());
  }
  // The sync waits on a thread of its own and its answer on a runtime timer,
  // which a stopped runtime no longer runs: the page it would answer is gone.
  // An answer given before the stop went through says the run was cancelled.
  struct Reply {
    std::mutex m;
    std::optional<command::Answer> answer;
  };
  auto reply = std::make_shared<Reply>();
  ASSERT_TRUE(app->dispatcher().invoke(*app, "sync_obsidian_vault",
                                       std::make_shared<const Json>(Json{{"embeddingConfig", config}, {"taskId", "sync"}}),
                                       [reply](command::Answer a) {
                                         std::lock_guard lock(reply->m);
                                         reply->answer = std::move(a);
                                       }));
  auto embed_posts = [&] {
    size_t n = 0;
    for (const auto& r : peer.requests()) n += r["path"] == "/v1/embeddings";
    return n;
  };
  // Three uploads and the note in flight, two uploads waiting for a permit.
  auto eventually = [](const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
  };
  ASSERT_TRUE(eventually([&] {
    return running(uploads[0]) && running(uploads[1]) && running(uploads[2]) && running("sync") &&
           embed_posts() == 4;
  }));
  EXPECT_EQ(command::own_thread_calls_in_flight(*app), 1u);
  const auto started = std::chrono::steady_clock::now();
  app->runtime().stop();
  // The sync's own thread ends too, its record written.
  EXPECT_TRUE(eventually([&] { return command::own_thread_calls_in_flight(*app) == 0; }));
  app.reset();
  const auto took = std::chrono::steady_clock::now() - started;
  accounts::testing::logout_everyone();
  EXPECT_LT(took, std::chrono::milliseconds(3000));
  {
    std::lock_guard lock(reply->m);
    if (reply->answer) {
      EXPECT_FALSE(reply->answer->ok);
      EXPECT_EQ(reply->answer->error, "任务已取消");
    }
  }
  std::lock_guard lock(m);
  for (const auto& id : uploads) {
    ASSERT_TRUE(last.count(id)) << id;
    EXPECT_EQ(last[id].status, TaskStatus::Cancelled) << id;
    EXPECT_EQ(last[id].current_step, "任务已取消") << id;
  }
  EXPECT_EQ(last["sync"].status, TaskStatus::Cancelled);
  EXPECT_EQ(last["sync"].current_step, "任务已取消");
}

}  // namespace
