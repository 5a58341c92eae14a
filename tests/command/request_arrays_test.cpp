// Requests written as arrays of their values, through the real dispatcher:
// trailing values that have a default may be left off, a required one may
// not, and a value too many is refused. Nobody is signed in, so a request
// that reads is answered by the guard and nothing runs.
#include <gtest/gtest.h>

#include <string>

#include "app/test_dispatch.h"
#include "base/json.h"

namespace {

using base::Json;

const char* const kNoSession = "请先登录后再操作。";

struct ArrayCase {
  const char* command;
  const char* key;
  Json value;
  // Empty: the request reads; otherwise the reader's message.
  std::string refusal;
};

TEST(RequestArrays, TrailingDefaultsMayBeLeftOff) {
  const Json config = {{"netbox", nullptr}, {"phpipam", nullptr}};
  const Json ssh = {{"ip", "127.0.0.1"}, {"port", 1}, {"username", "u"}, {"password", "p"}};
  const ArrayCase cases[] = {
      // prefix scan: concurrency and device links default
      {"ipam_scan_prefix", "request", Json::array({"127.0.0.0/30"}), ""},
      {"ipam_scan_prefix", "request", Json::array({"127.0.0.0/30", 4}), ""},
      {"ipam_scan_prefix", "request", Json::array({"127.0.0.0/30", nullptr, Json::array()}), ""},
      {"ipam_scan_prefix", "request", Json::array(), "invalid length 0, expected struct IpamScanRequest with 3 elements"},
      {"ipam_scan_prefix", "request", Json::array({"127.0.0.0/30", 4, Json::array(), 1}),
       "invalid length 4, expected fewer elements in array"},
      // synchronisation: the device links default, the configuration does not
      {"ipam_sync_sources", "request", Json::array({nullptr, config}), ""},
      {"ipam_sync_sources", "request", Json::array({Json::array({"netbox"}), config, Json::array()}), ""},
      {"ipam_sync_sources", "request", Json::array({nullptr}), "invalid length 1, expected struct IpamSyncRequest with 3 elements"},
      // write-back: ids, the create switch and the configuration default
      {"ipam_writeback_preview", "request", Json::array({"netbox", "prefixes"}), ""},
      {"ipam_writeback_preview", "request", Json::array({"netbox", "prefixes", Json::array({"a"})}), ""},
      {"ipam_writeback_execute", "request", Json::array({"phpipam", "vlans", Json::array(), true}), ""},
      {"ipam_writeback_execute", "request", Json::array({"netbox", "ip_addresses", Json::array(), false, nullptr}), ""},
      {"ipam_writeback_preview", "request", Json::array({"netbox", "prefixes", Json::array(), false, config}), ""},
      {"ipam_writeback_preview", "request", Json::array({"netbox"}),
       "invalid length 1, expected struct IpamWritebackPreviewRequest with 5 elements"},
      {"ipam_writeback_execute", "request", Json::array({"netbox"}),
       "invalid length 1, expected struct IpamWritebackExecuteRequest with 5 elements"},
      {"ipam_writeback_execute", "request", Json::array({"netbox", "prefixes", Json::array(), false, config, 1}),
       "invalid length 6, expected fewer elements in array"},
      // note export: whether the folder may be created defaults to no
      {"export_markdown_to_obsidian", "request", Json::array({"t", "b", "qa-note"}), ""},
      {"export_markdown_to_obsidian", "request", Json::array({"t", "b", "qa-note", true}), ""},
      {"export_markdown_to_obsidian", "request", Json::array({"t", "b"}),
       "invalid length 2, expected struct ExportMarkdownRequest with 4 elements"},
      // upload: the transfer mode defaults to auto
      {"upload_file_via_ssh", "request", Json::array({ssh, "/nonexistent/file", "/tmp/x"}), ""},
      {"upload_file_via_ssh", "request", Json::array({ssh, "/nonexistent/file", "/tmp/x", "sftp"}), ""},
      {"upload_file_via_ssh", "request", Json::array({ssh, "/nonexistent/file"}),
       "invalid length 2, expected struct FileUploadRequest with 4 elements"},
      // one-shot run: the execution mode defaults to auto; the device's time-out is an object member only
      {"execute_single_ssh", "config", Json::array({"127.0.0.1", 1, "u", "p", nullptr, nullptr, "c", nullptr}), ""},
      {"execute_single_ssh", "config", Json::array({"127.0.0.1", 1, "u", "p", nullptr, nullptr, "c", nullptr, "exec"}), ""},
      {"execute_single_ssh", "config", Json::array({"127.0.0.1", 1, "u", "p", nullptr, nullptr, "c"}),
       "invalid length 7, expected struct SshConfig with 9 elements"},
  };
  app::TestApp app;
  for (const auto& c : cases) {
    const std::string label = std::string(c.command) + " " + base::dump(c.value);
    auto answer = app.call(c.command, {{c.key, c.value}});
    ASSERT_FALSE(answer.ok) << label;
    if (c.refusal.empty()) {
      EXPECT_EQ(answer.error, kNoSession) << label;
    } else {
      EXPECT_EQ(answer.error, "invalid args `" + std::string(c.key) + "` for command `" + c.command + "`: " + c.refusal)
          << label;
    }
  }
}

}  // namespace
