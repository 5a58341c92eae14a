#include "knowledge/commands.h"

#include <cerrno>
#include <system_error>

#include "base/fs.h"
#include "base/rows.h"
#include "base/text.h"
#include "command/command_registry.h"
#include "command/runtime.h"
#include "command/user_files.h"
#include "knowledge/document_parser.h"
#include "knowledge/ingest.h"
#include "knowledge/retrieval.h"
#include "knowledge/store.h"
#include "knowledge/vault.h"

namespace knowledge {
namespace {

// Runs each statement with the optional text parameter, all in one transaction.
base::Status run_in_transaction(base::Db& db, std::initializer_list<const char*> statements,
                                const std::string* param) {
  TESS_ASSIGN(auto tx, base::Transaction::begin(db));
  for (const char* sql : statements) {
    TESS_ASSIGN(auto st, db.prepare(sql));
    if (param) st.bind(1, *param);
    TESS_TRY(st.run());
  }
  return tx.commit();
}

base::Result<std::optional<KnowledgeSourceSettings>> vault_settings(command::AppHandle& app) {
  TESS_ASSIGN(auto db, open_knowledge_db(app));
  return load_source_settings(db, "obsidian");
}

}  // namespace

void register_commands(command::CommandRegistry& r) {
  r.add("set_obsidian_vault_config",
        [](command::Ctx& ctx, SetObsidianVaultConfigRequest request) -> base::Result<KnowledgeSourceSettings> {
          TESS_ASSIGN(auto db, open_knowledge_db(ctx.app()));
          // A folder the user chose; the vault already set may be set again
          // (a failed switch puts the old one back).
          const std::string root = base::trim_unicode(request.vault_root);
          TESS_TRY(base::check_path_bytes(root));
          auto current = load_source_settings(db, "obsidian");
          const bool same = current.ok() && current->has_value() && !root.empty() &&
                            (*current)->vault_root == path_to_slash_string(std::filesystem::path(root));
          if (!same && !root.empty()) TESS_TRY(ctx.app().check_user_path(root, command::PathUse::Read));
          return set_obsidian_vault_config_impl(db, request);
        });

  r.add("get_obsidian_vault_config", [](command::Ctx& ctx) -> base::Result<std::optional<KnowledgeSourceSettings>> {
    return vault_settings(ctx.app());
  });

  r.add("list_obsidian_directories", [](command::Ctx& ctx) -> base::Result<std::vector<ObsidianDirectory>> {
    TESS_ASSIGN(auto db, open_knowledge_db(ctx.app()));
    return list_obsidian_directories_impl(db);
  });

  r.add("export_markdown_to_obsidian",
        [](command::Ctx& ctx, ExportMarkdownRequest request) -> base::Result<ObsidianExportResult> {
          TESS_ASSIGN(auto settings, vault_settings(ctx.app()));
          if (!settings) return base::err("请先选择知识库文件夹");
          return export_markdown(*settings, request);
        });

  r.add("get_obsidian_output_directory_status",
        [](command::Ctx& ctx) -> base::Result<std::optional<ObsidianOutputDirectoryStatus>> {
          TESS_ASSIGN(auto settings, vault_settings(ctx.app()));
          if (!settings) return std::optional<ObsidianOutputDirectoryStatus>{};
          TESS_ASSIGN(auto status, output_directory_status(*settings));
          return std::optional<ObsidianOutputDirectoryStatus>(std::move(status));
        });

  r.add("query_task_status", [](command::Ctx& ctx, std::string task_id) -> base::Result<TaskProgress> {
    auto progress = ctx.app().state<KnowledgeJobs>().registry.progress(task_id);
    if (!progress) return base::err("任务不存在");
    return *progress;
  });

  r.add("cancel_task", [](command::Ctx& ctx, std::string task_id) -> base::Result<bool> {
    return ctx.app().state<KnowledgeJobs>().registry.cancel(task_id);
  });

  r.add("upload_document",
        [](command::Ctx& ctx, UploadDocumentRequest request, EmbeddingConfig config,
           std::optional<std::string> priority) -> base::Result<std::string> {
          return start_upload(ctx.app(), std::move(request), std::move(config), priority);
        });

  r.add("sync_obsidian_vault",
        [](command::Ctx& ctx, EmbeddingConfig config, std::optional<std::string> task_id) -> command::Answer {
          return sync_obsidian_vault(ctx.app(), std::move(config), std::move(task_id));
        });

  r.add("query_knowledge_base",
        [](command::Ctx& ctx, std::string query_text, std::vector<float> query_embedding,
           std::optional<uint64_t> top_k, std::optional<float> min_similarity,
           std::optional<std::vector<std::string>> scope_paths,
           std::optional<RerankerConfig> reranker) -> command::Answer {
          command::AppHandle& app = ctx.app();
          auto dir = app.data_dir();
          if (!dir.ok()) return command::Answer::failure(dir.error());
          auto db = open_knowledge_db(app);
          if (!db.ok()) return command::Answer::failure(db.error());
          KnowledgeQuery q{std::move(query_text), std::move(query_embedding), top_k, min_similarity,
                           std::move(scope_paths), std::move(reranker)};
          auto ranked = rank_knowledge_query(*db, q, &app.state<VectorCache>(), dir->string());
          if (!ranked.ok()) return command::Answer::failure(ranked.error());
          if (!ranked->rerank)
            return command::detail::to_answer(
                base::Result<std::vector<KnowledgeSearchResult>>(finish_ranked_query(*db, std::move(*ranked), nullptr)));
          // The reranking service is waited for on the io workers; the
          // connection stays open for the widening that follows its answer.
          struct Pending {
            base::Db db;
            RankedQuery ranked;
          };
          auto pending = std::make_shared<Pending>(Pending{std::move(db).value(), std::move(ranked).value()});
          return command::Answer::when([&app, pending](std::function<void(command::Answer)> reply) {
            base::http::Request request = *pending->ranked.rerank;
            rerank_documents_async(app.runtime().io(), std::move(request),
                                   [&app, pending, reply = std::move(reply)](RerankPairs pairs) {
                                     app.runtime().post_blocking([pending, reply, pairs = std::move(pairs)] {
                                       reply(command::detail::to_answer(base::Result<std::vector<KnowledgeSearchResult>>(
                                           finish_ranked_query(pending->db, std::move(pending->ranked), &pairs))));
                                     });
                                   });
          });
        });

  r.add("parse_document", [](command::Ctx& ctx, std::string file_path) -> base::Result<ParseDocumentResult> {
    TESS_TRY(base::check_path_bytes(file_path));
    // Parsed through the descriptor whose real path was checked.
    TESS_ASSIGN(auto opened, command::open_user_file(ctx.app(), file_path));
    if (opened.error == ENOENT || opened.error == ENOTDIR) return base::err("文件不存在: " + file_path);
    return parse_open_document(opened.fd.get(), file_path, opened.error);
  });

  r.add("get_document_chunks",
        [](command::Ctx& ctx, std::string document_id) -> base::Result<std::vector<KnowledgeChunk>> {
          TESS_ASSIGN(auto db, open_knowledge_db(ctx.app()));
          auto chunks = load_document_chunks(db, document_id);
          if (!chunks.ok()) return base::err("文档不存在");
          return chunks;
        });

  r.add("get_knowledge_stats", [](command::Ctx& ctx) -> base::Result<KnowledgeStats> {
    TESS_ASSIGN(auto db, open_knowledge_db(ctx.app()));
    KnowledgeStats stats;
    TESS_ASSIGN(stats.total_chunks, base::count_rows(db, "SELECT COUNT(1) FROM knowledge_chunks"));
    TESS_ASSIGN(stats.document_count, base::count_rows(db, "SELECT COUNT(1) FROM knowledge_documents"));
    return stats;
  });

  r.add("get_knowledge_documents", [](command::Ctx& ctx) -> base::Result<std::vector<KnowledgeDocumentInfo>> {
    TESS_ASSIGN(auto db, open_knowledge_db(ctx.app()));
    TESS_ASSIGN(auto st, db.prepare("SELECT d.document_id, d.document_name, d.document_type, d.upload_time, d.folder_id, "
                                    "COUNT(c.id) AS chunk_count FROM knowledge_documents d "
                                    "LEFT JOIN knowledge_chunks c ON d.document_id = c.document_id "
                                    "GROUP BY d.document_id, d.document_name, d.document_type, d.upload_time, d.folder_id "
                                    "ORDER BY d.upload_time DESC"));
    std::vector<KnowledgeDocumentInfo> out;
    for (;;) {
      TESS_ASSIGN(bool more, st.step());
      if (!more) break;
      out.push_back({st.text(0), st.text(1), st.text(2), st.text(3), st.text(4), st.int64(5)});
    }
    return out;
  });

  r.add("delete_document_vectors", [](command::Ctx& ctx, std::string document_id) -> base::Status {
    TESS_ASSIGN(auto db, open_knowledge_db(ctx.app()));
    return delete_document_rows(db, document_id);
  });

  r.add("rebind_knowledge_documents",
        [](command::Ctx& ctx, std::string folder_id, std::vector<std::string> document_ids) -> base::Status {
          TESS_ASSIGN(auto db, open_knowledge_db(ctx.app()));
          if (document_ids.empty()) return {};
          TESS_ASSIGN(auto tx, base::Transaction::begin(db));
          TESS_ASSIGN(auto st, db.prepare("UPDATE knowledge_documents SET folder_id = ?1 WHERE document_id = ?2"));
          for (const auto& id : document_ids) {
            TESS_TRY(st.reset());
            st.bind(1, folder_id).bind(2, id);
            TESS_TRY(st.run());
          }
          return tx.commit();
        });

  r.add("delete_knowledge_folder_documents", [](command::Ctx& ctx, std::string folder_id) -> base::Status {
    TESS_ASSIGN(auto db, open_knowledge_db(ctx.app()));
    return run_in_transaction(
        db,
        {"DELETE FROM knowledge_chunks_fts WHERE document_id IN "
         "(SELECT document_id FROM knowledge_documents WHERE folder_id = ?1)",
         "DELETE FROM knowledge_chunks WHERE document_id IN "
         "(SELECT document_id FROM knowledge_documents WHERE folder_id = ?1)",
         "DELETE FROM knowledge_documents WHERE folder_id = ?1"},
        &folder_id);
  });

  r.add("reset_legacy_knowledge_base", [](command::Ctx& ctx) -> base::Status {
    TESS_ASSIGN(auto db, open_knowledge_db(ctx.app()));
    return run_in_transaction(
        db, {"DELETE FROM knowledge_chunks_fts", "DELETE FROM knowledge_chunks", "DELETE FROM knowledge_documents"},
        nullptr);
  });
}

}  // namespace knowledge
