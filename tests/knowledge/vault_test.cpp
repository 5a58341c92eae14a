#include <gtest/gtest.h>

#include <algorithm>

#include "base/fs.h"
#include "fixtures.h"
#include "knowledge/vault.h"
#include "knowledge_app.h"
#include "support/pattern.h"

namespace {

using base::Json;
using namespace knowledge;
using knowledge_test::temp_dir;
using knowledge_test::write_file;
namespace fs = std::filesystem;

TEST(VaultText, PathsAndFingerprints) {
  EXPECT_EQ(content_hash_hex("abc"), "ef09e0f4895a251d");
  EXPECT_EQ(content_hash_hex(""), "30406ea523c53def");
  EXPECT_NE(content_hash_hex("abcdefgh"), content_hash_hex("abcdefgi"));  // a whole 8-byte word
  EXPECT_EQ(normalize_vault_path(" \\a\\b\\ "), "a/b");
  EXPECT_EQ(normalize_vault_path("///"), "");
  EXPECT_EQ(vault_parent_folder("a/b/c.md"), "a/b");
  EXPECT_EQ(vault_parent_folder("c.md"), "");
}

TEST(VaultText, MarkdownNotes) {
  const std::pair<std::string, std::string> cases[] = {
      {"---\ntitle: x\n---\nBody", "Body"},
      {"---\ntitle: x\nBody", "---\ntitle: x\nBody"},
      {"---\n---\nBody", "---\n---\nBody"},
      {"a\r\nb\rc", "a\nb\rc"},
      {"See [[Note]], [[Note|the note]], [[Note| ]], [[Note#Part]], [[#Part]] and ![[img.png]].",
       "See Note, the note, Note, Note,  and ."},
      {"[[open", "[[open"},
      {"x[[]]y", "xy"},
      {"\xEF\xBB\xBF---\nk: v\n---\nB", "\xEF\xBB\xBF---\nk: v\n---\nB"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(markdown_note_text(in), want) << in;
}

TEST(VaultText, ExportNameParts) {
  const std::pair<std::string, std::string> cases[] = {
      {"OSPF 邻居 / 诊断: R1↔R2?", "OSPF 邻居 诊断 R1R2"},
      {"a\tb", "a b"},
      {"[R1.2] (old)_x", "[R1.2] (old)_x"},
      {"!!!", "Tessaline Export"},
      {"  ", "Tessaline Export"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(export_file_name_part(in), want) << in;
}

TEST(VaultText, OutputFoldersStayInTheVault) {
  for (const char* good : {"Tessaline Outputs", "", "exports/ai", "exports\\ai", "a..b", ".hidden"})
    EXPECT_TRUE(check_output_dir(good).ok()) << good;
  for (const char* bad : {"../out", "..", "a/../../b", "./x", "a\\..\\..\\b", "/etc", "C:/x"})
    EXPECT_FALSE(check_output_dir(bad).ok()) << bad;
}

TEST(VaultScan, SkipsHiddenToolAndOutputFolders) {
  const fs::path root = temp_dir("scan");
  for (const char* f : {"a.md", "README.MD", "sub/deep/n.txt", "exports/other/x.md", "exports/ai/y.md", ".hidden.md",
                        "photo.png", "notes.md.bak", "noext", ".obsidian/c.md", ".trash/t.md", "node_modules/m.md",
                        " .private/p.md", "Tessaline Outputs/o.md"})
    write_file(root / f, "x");
  fs::create_directory_symlink(root / "sub", root / "linked");
  struct Case {
    std::string output_dir;
    std::vector<std::string> want;
  } cases[] = {
      {"Tessaline Outputs",
       {"README.MD", "a.md", "exports/ai/y.md", "exports/other/x.md", "sub/deep/n.txt"}},
      {"exports/ai", {"README.MD", "Tessaline Outputs/o.md", "a.md", "exports/other/x.md", "sub/deep/n.txt"}},
      {"Exports/ai",  // case counts
       {"README.MD", "Tessaline Outputs/o.md", "a.md", "exports/ai/y.md", "exports/other/x.md", "sub/deep/n.txt"}},
  };
  for (const auto& c : cases) {
    std::vector<VaultFile> files;
    ASSERT_TRUE(scan_vault_files(root, root, c.output_dir, files).ok());
    std::vector<std::string> got;
    for (const auto& f : files) got.push_back(f.relative_path);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.want) << c.output_dir;
    for (const auto& f : files)
      if (f.relative_path == "README.MD") EXPECT_EQ(f.extension, "md");
  }
  std::vector<VaultFile> files;
  EXPECT_FALSE(scan_vault_files(root, root / "missing", "", files).ok());
}

class VaultCommands : public knowledge_test::KnowledgeApp {
 protected:
  fs::path vault = temp_dir("vault");
  Json configure(const Json& request) { return ok("set_obsidian_vault_config", {{"request", request}}); }
};

TEST_F(VaultCommands, SavesTheConfiguration) {
  EXPECT_TRUE(ok("get_obsidian_vault_config").is_null());
  EXPECT_TRUE(ok("get_obsidian_output_directory_status").is_null());
  const std::string root = vault.string();
  struct Case {
    Json request;
    std::string output_dir;
  } cases[] = {
      {{{"vaultRoot", " " + root + " "}}, "Tessaline Outputs"},
      {{{"vaultRoot", root}, {"outputDir", nullptr}}, "Tessaline Outputs"},
      {{{"vaultRoot", root}, {"outputDir", ""}}, ""},
      {{{"vaultRoot", root}, {"outputDir", " Exports "}}, "Exports"},
      {Json::array({root, nullptr}), "Tessaline Outputs"},
  };
  for (const auto& c : cases) {
    Json saved = configure(c.request);
    EXPECT_EQ(base::dump(saved), base::dump(Json{{"sourceType", "obsidian"}, {"vaultRoot", root},
                                                 {"outputDir", c.output_dir}, {"lastSyncAt", nullptr}}));
    EXPECT_EQ(ok("get_obsidian_vault_config"), saved);
  }
  // The last synchronisation time survives a save; bad folders change nothing.
  {
    auto d = db();
    ASSERT_TRUE(d.exec("UPDATE knowledge_source_settings SET last_sync_at = '2026-01-01T00:00:00+00:00'").ok());
  }
  EXPECT_EQ(configure({{"vaultRoot", root}})["lastSyncAt"], "2026-01-01T00:00:00+00:00");
  write_file(vault / "file.md", "x");
  for (const std::string& bad : {(vault / "file.md").string(), (vault / "missing").string(), std::string("  ")})
    EXPECT_EQ(fails("set_obsidian_vault_config", {{"request", {{"vaultRoot", bad}}}}), "所选路径不是有效的知识库文件夹");
  EXPECT_EQ(fails("set_obsidian_vault_config", {{"request", {{"vaultRoot", root}, {"outputDir", "../out"}}}}),
            "输出目录必须是知识库文件夹内的相对路径：../out");
  EXPECT_EQ(ok("get_obsidian_vault_config")["outputDir"], "Tessaline Outputs");
}

// The array form holds the folder and the output folder, exactly two
// values; whether to only check is said by name.
TEST_F(VaultCommands, TheArrayFormHoldsTwoValues) {
  const std::string root = vault.string();
  const std::string prefix = "invalid args `request` for command `set_obsidian_vault_config`: ";
  struct Case {
    Json request;
    std::string error;  // empty: saved
  } cases[] = {
      {Json::array({root, "Out"}), ""},
      {Json::array({root}), "invalid length 1, expected struct SetObsidianVaultConfigRequest with 2 elements"},
      {Json::array({root, nullptr, true}), "invalid length 3, expected fewer elements in array"},
      {Json::array(), "invalid length 0, expected struct SetObsidianVaultConfigRequest with 2 elements"},
      {"folder", "invalid type: string \"folder\", expected struct SetObsidianVaultConfigRequest"},
      {{{"vaultRoot", root}, {"checkOnly", "yes"}}, "invalid type: string \"yes\", expected a boolean"},
      {{{"checkOnly", true}}, "missing field `vaultRoot`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(base::dump(c.request));
    auto answer = app.call("set_obsidian_vault_config", {{"request", c.request}});
    if (c.error.empty()) {
      ASSERT_TRUE(answer.ok) << answer.error;
      EXPECT_EQ(answer.value["outputDir"], "Out");
    } else {
      ASSERT_FALSE(answer.ok);
      EXPECT_EQ(answer.error, prefix + c.error);
    }
  }
  EXPECT_EQ(ok("get_obsidian_vault_config")["outputDir"], "Out");
}

TEST_F(VaultCommands, ACheckOnlyAnswersWhatWouldBeSavedAndSavesNothing) {
  const std::string first = vault.string();
  configure({{"vaultRoot", first}});
  const fs::path other = temp_dir("vault-other");
  const Json checked = configure({{"vaultRoot", other.string()}, {"checkOnly", true}});
  EXPECT_EQ(checked["vaultRoot"], other.string());
  EXPECT_EQ(ok("get_obsidian_vault_config")["vaultRoot"], first);
  // Refused exactly as a save would be, and still nothing saved.
  EXPECT_EQ(fails("set_obsidian_vault_config", {{"request", {{"vaultRoot", (other / "missing").string()}, {"checkOnly", true}}}}),
            "所选路径不是有效的知识库文件夹");
  EXPECT_EQ(ok("get_obsidian_vault_config")["vaultRoot"], first);
  EXPECT_EQ(configure({{"vaultRoot", other.string()}, {"checkOnly", false}})["vaultRoot"], other.string());
  EXPECT_EQ(ok("get_obsidian_vault_config")["vaultRoot"], other.string());
}

TEST_F(VaultCommands, ExportsNotesIntoTheOutputFolder) {
  configure({{"vaultRoot", vault.string()}});
  const Json request = {{"title", "  OSPF 邻居 / 诊断: R1↔R2? "}, {"body", "\n\nline 1\nline 2\n\n"},
                        {"exportType", " qa-note\nsource: evil "}};
  EXPECT_EQ(fails("export_markdown_to_obsidian", {{"request", request}}),
            "导出目录不存在：Tessaline Outputs。请先确认创建后再导出。");
  EXPECT_FALSE(fs::exists(vault / "Tessaline Outputs"));
  EXPECT_EQ(ok("get_obsidian_output_directory_status")["exists"], false);

  Json create = request;
  create["createOutputDirIfMissing"] = true;
  Json first = ok("export_markdown_to_obsidian", {{"request", create}});
  Json second = ok("export_markdown_to_obsidian", {{"request", create}});
  const std::string rel = first["relativePath"];
  EXPECT_TRUE(test_support::full_match(rel, R"(Tessaline Outputs/\d{8}-\d{6}-OSPF 邻居 诊断 R1R2\.md)")) << rel;
  EXPECT_EQ(first["absolutePath"], vault.string() + "/" + rel);
  const std::string rel2 = second["relativePath"];
  if (rel.substr(0, 33) == rel2.substr(0, 33))  // same second
    EXPECT_EQ(rel2, rel.substr(0, rel.size() - 3) + "-01.md");
  auto text = base::read_file(vault / rel);
  ASSERT_TRUE(text.ok());
  EXPECT_TRUE(test_support::full_match(
      *text, "---\nsource: tessaline\ntype: qa-note source: evil\ncreated_at: "
             R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)"
             "\n---\n\n# OSPF 邻居 / 诊断: R1↔R2\\?\n\nline 1\nline 2"))
      << *text;
  Json status = ok("get_obsidian_output_directory_status");
  EXPECT_EQ(base::dump(status), base::dump(Json{{"outputDir", "Tessaline Outputs"},
                                                {"absolutePath", vault.string() + "/Tessaline Outputs"},
                                                {"exists", true}}));
}

TEST_F(VaultCommands, NameClashesTakeTheNextCounterAndNeverFollowLinks) {
  configure({{"vaultRoot", vault.string()}, {"outputDir", ""}});
  const Json request = {{"title", "Same"}, {"body", "b"}, {"exportType", "qa-note"}};
  // Occupy every name of this second and the next: a plain note, and a link
  // that an export must not write through.
  const fs::path outside = temp_dir("outside") / "target.md";
  write_file(outside, "keep");
  for (std::time_t t : {std::time(nullptr), std::time(nullptr) + 1}) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    write_file(vault / (std::string(stamp) + "-Same.md"), "old");
    fs::create_symlink(outside, vault / (std::string(stamp) + "-Same-01.md"));
  }
  Json r = ok("export_markdown_to_obsidian", {{"request", request}});
  EXPECT_TRUE(test_support::full_match(std::string(r["relativePath"]), R"(\d{8}-\d{6}-Same-02\.md)"))
      << r["relativePath"];
  EXPECT_EQ(*base::read_file(outside), "keep");
}

TEST_F(VaultCommands, OutputFoldersOutsideTheVaultAreRefused) {
  configure({{"vaultRoot", vault.string()}});
  const fs::path outside = temp_dir("escape");
  fs::create_directory_symlink(outside, vault / "link");
  const Json request = {{"title", "t"}, {"body", "b"}, {"exportType", "qa-note"}, {"createOutputDirIfMissing", true}};
  for (const std::string& stored : {std::string("../out"), outside.string(), std::string("link"),
                                    std::string("link/deeper")}) {
    auto d = db();
    auto st = d.prepare("UPDATE knowledge_source_settings SET output_dir = ?1");
    st->bind(1, stored);
    ASSERT_TRUE(st->run().ok());
    EXPECT_NE(fails("export_markdown_to_obsidian", {{"request", request}}).find("知识库文件夹内"), std::string::npos)
        << stored;
    EXPECT_NE(fails("get_obsidian_output_directory_status").find("知识库文件夹内"), std::string::npos) << stored;
  }
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(fs::exists(vault.parent_path() / "out"));
}

TEST_F(VaultCommands, ListsFoldersOfIndexedNotes) {
  EXPECT_EQ(ok("list_obsidian_directories"), Json::array());
  auto d = db();
  auto add = [&](const std::string& rel, const std::string& source, bool generated) {
    UploadDocumentRequest r;
    r.document_id = "obsidian:" + rel;
    r.document_name = rel;
    r.document_type = "md";
    r.upload_time = "t";
    r.folder_id = "";
    r.source_type = source;
    r.relative_path = rel;
    r.is_generated = generated;
    ASSERT_TRUE(upsert_knowledge_document(d, r).ok());
  };
  for (const char* rel : {"a/b/x.md", "a/y.md", "z.md", "根目录/w.md"}) add(rel, "obsidian", false);
  add("gen/x.md", "obsidian", true);
  add("legacy/x.md", "legacy", false);
  EXPECT_EQ(base::dump(ok("list_obsidian_directories")),
            R"([{"path":"a","depth":1,"noteCount":2},{"path":"a/b","depth":2,"noteCount":1},)"
            R"({"path":"根目录","depth":0,"noteCount":2}])");
}

}  // namespace

namespace {

// What a note's path leads to when it is opened decides: a note (or a folder
// on its way) swapped for a link into the data folder or out of the vault
// after the scan is not read, and an export never lands outside the vault.
TEST_F(VaultCommands, NotesAndExportsReachOnlyTheVaultAsOpened) {
  configure({{"vaultRoot", vault.string()}, {"outputDir", "out"}});
  write_file(data() / "enterprise-node-secrets.json", "{\"n\":\"SECRET\"}");
  write_file(vault / "plain.txt", "plain words");
  const fs::path outside = temp_dir("vault-outside");
  write_file(outside / "away.txt", "not in the vault");
  fs::create_symlink(data() / "enterprise-node-secrets.json", vault / "secret.txt");
  fs::create_symlink(outside, vault / "away");
  fs::create_symlink(data(), vault / "core");
  const fs::path real_root = real_vault_root(vault).value();
  struct Case {
    fs::path note;
    bool read;
  };
  const Case cases[] = {
      {vault / "plain.txt", true},
      {vault / "secret.txt", false},
      {vault / "away/away.txt", false},
      {vault / "core/enterprise-node-secrets.json", false},
  };
  for (const auto& c : cases) {
    auto note = read_vault_note(c.note, "txt", real_root);
    EXPECT_EQ(note.ok(), c.read) << c.note;
    if (note.ok()) EXPECT_EQ(note->text, "plain words");
    else EXPECT_NE(note.error().find("知识库文件夹内"), std::string::npos) << note.error();
  }
  // A vault that now resolves into the data folder is no vault.
  EXPECT_FALSE(real_vault_root(vault / "core").ok());

  // The output folder, a real folder when checked, a link to the data folder when written.
  fs::create_directory_symlink(data(), vault / "out");
  const Json request = {{"title", "t"}, {"body", "b"}, {"exportType", "qa-note"}};
  EXPECT_NE(fails("export_markdown_to_obsidian", {{"request", request}}).find("知识库文件夹内"), std::string::npos);
  for (const auto& e : fs::directory_iterator(data())) EXPECT_NE(e.path().extension(), ".md") << e.path();
}

}  // namespace
