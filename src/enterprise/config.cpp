#include "enterprise/config.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

#include "base/base64.h"
#include "base/fs.h"
#include "base/ids.h"
#include "base/json.h"
#include "base/log.h"
#include "base/text.h"
#include "command/app_handle.h"

namespace enterprise {

namespace {

constexpr const char* kRecordKey = "enterpriseModeConfig";

// The one lock of the core's writers of the file (one per application).
struct ConfigLock {
  std::mutex mutex;
};

std::string os_error(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// The file's bytes, nothing when it does not exist.
base::Result<std::optional<std::string>> read_config_bytes(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>{};
    return base::err(os_error(errno));
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return base::err(os_error(e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(out));
}

base::Result<EnterpriseModeConfig> decode_text(const std::string& text) {
  if (!base::utf8_valid(text)) return base::err("stream did not contain valid UTF-8");
  auto doc = base::parse_json_document(text);
  if (!doc.ok()) return std::move(doc).take_error();
  const base::Json& top = doc.value().value;
  if (!top.is_object()) return default_config();
  auto it = top.find(kRecordKey);
  if (it == top.end()) return default_config();
  // Read without the document: a member named twice counts with its later value.
  auto record = base::read<EnterpriseModeConfig>(*it);
  EnterpriseModeConfig out;
  if (record.ok()) {
    out = std::move(record).value();
  } else {
    base::log_line("[Enterprise]", "企业配置记录无法读取，使用默认配置: " + record.error());
    out = default_config();
  }
  if (!out.policyVersion) out.policyVersion = "local";
  return out;
}

// Known members of the record, as written.
base::Json encode(const EnterpriseModeConfig& config) { return base::write(config); }

base::Status save_locked(command::AppHandle& app, const EnterpriseModeConfig& config) {
  TESS_ASSIGN(auto path, enterprise_config_path(app));
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return base::err(os_error(ec.value()));
  // Keep what the page stores beside the record (cachedSession, offlineUsers,
  // anything newer than this build) and every other top-level member.
  base::Json top = base::Json::object();
  TESS_ASSIGN(auto present, read_config_bytes(path));
  if (present && base::utf8_valid(*present)) {
    auto parsed = base::parse_json(*present);
    if (parsed.ok() && parsed.value().is_object()) top = std::move(parsed).value();
  }
  base::Json record = top.contains(kRecordKey) && top[kRecordKey].is_object() ? top[kRecordKey]
                                                                              : base::Json::object();
  const base::Json known = encode(config);
  for (auto it = known.begin(); it != known.end(); ++it) record[it.key()] = it.value();
  top[kRecordKey] = std::move(record);
  TESS_TRY(base::write_file_atomic(path, base::dump_pretty(base::sorted_keys(top), 2)));
  app.store_files_replaced({kConfigFileName});
  return {};
}

}  // namespace

EnterpriseModeConfig default_config() {
  EnterpriseModeConfig c;
  c.masterPort = kDefaultMasterPort;
  return c;
}

bool is_master(const EnterpriseModeConfig& config) {
  return config.customerMode == "enterprise" && config.nodeRole == "master";
}

bool is_approved_child(const EnterpriseModeConfig& config, const std::string& node_name) {
  for (const auto& n : config.childNodes)
    if (n.nodeName == node_name && n.status == "approved") return true;
  return false;
}

base::Result<std::filesystem::path> enterprise_config_path(command::AppHandle& app) {
  TESS_ASSIGN(auto dir, app.data_dir());
  return dir / kConfigFileName;
}

base::Result<EnterpriseModeConfig> load_enterprise_config(command::AppHandle& app) {
  TESS_ASSIGN(auto path, enterprise_config_path(app));
  TESS_ASSIGN(auto bytes, read_config_bytes(path));
  if (!bytes) return default_config();
  return decode_text(*bytes);
}

base::Status save_enterprise_config(command::AppHandle& app, const EnterpriseModeConfig& config) {
  auto& lock = app.state<ConfigLock>();
  std::lock_guard<std::mutex> guard(lock.mutex);
  return save_locked(app, config);
}

base::Result<NodeSecrets> load_node_secrets(command::AppHandle& app) {
  TESS_ASSIGN(auto dir, app.data_dir());
  TESS_ASSIGN(auto bytes, read_config_bytes(dir / kSecretsFileName));
  NodeSecrets out;
  if (!bytes) return out;
  auto parsed = base::parse_json(*bytes);
  if (!parsed.ok() || !parsed.value().is_object()) {
    base::log_line("[Enterprise]", "子客户端凭据文件无法读取，已忽略");
    return out;
  }
  // Entries of another form (hashes of earlier builds' secrets) are skipped:
  // such a child pairs again.
  for (auto& [id, entry] : parsed.value().items()) {
    if (!entry.is_object() || !entry.contains("auth") || !entry.contains("seal")) continue;
    if (!entry["auth"].is_string() || !entry["seal"].is_string()) continue;
    auto auth = base::base64_decode(entry["auth"].get<std::string>());
    auto seal = base::base64_decode(entry["seal"].get<std::string>());
    if (auth.ok() && seal.ok()) out.keys_by_node_id[id] = {std::move(auth).value(), std::move(seal).value()};
  }
  return out;
}

base::Status update_enterprise_config(
    command::AppHandle& app, const std::function<bool(EnterpriseModeConfig&, NodeSecrets&)>& change) {
  auto& lock = app.state<ConfigLock>();
  std::lock_guard<std::mutex> guard(lock.mutex);
  TESS_ASSIGN(auto config, load_enterprise_config(app));
  TESS_ASSIGN(auto secrets, load_node_secrets(app));
  if (!change(config, secrets)) return {};
  if (secrets.changed) {
    TESS_ASSIGN(auto dir, app.data_dir());
    base::Json out = base::Json::object();
    for (const auto& [id, keys] : secrets.keys_by_node_id)
      out[id] = base::Json{{"auth", base::base64_encode(keys.auth)}, {"seal", base::base64_encode(keys.seal)}};
    TESS_TRY(base::write_file_atomic(dir / kSecretsFileName, base::dump_pretty(out, 2)));
  }
  return save_locked(app, config);
}

void stamp_policy_version(EnterpriseModeConfig& config) {
  config.policyVersion = "master-" + std::to_string(base::unix_millis());
}

std::string config_file_text(const EnterpriseModeConfig& config) {
  return base::dump_pretty(base::sorted_keys(base::Json{{kRecordKey, encode(config)}}), 2);
}

}  // namespace enterprise
