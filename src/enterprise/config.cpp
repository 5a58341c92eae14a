#include "enterprise/config.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <unistd.h>

#include "base/base64.h"
#include "base/fs.h"
#include "base/ids.h"
#include "base/json.h"
#include "base/log.h"
#include "base/text.h"
#include "command/app_handle.h"
#include "command/command_registry.h"

namespace enterprise {

namespace {

constexpr const char* kRecordKey = "enterpriseModeConfig";

// The one lock of the core's writers of the file (one per application).
struct ConfigLock {
  std::mutex mutex;
};

// What the files held when last read or written, decoded, kept while their
// bytes stay the same: a master answering many children reads both for every
// request, and parsing them grew with every child paired. Comparing the
// bytes (not a time stamp) sees every writer, the page and other programs
// included.
struct FileCache {
  std::mutex mutex;
  std::optional<std::string> config_bytes;
  std::shared_ptr<const EnterpriseModeConfig> config;
  std::unique_ptr<base::Json> top;  // the parsed file, taken by the next save for its merge
  std::optional<std::string> secrets_bytes;
  std::shared_ptr<const NodeSecrets> secrets;
};

bool same_bytes(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return a.has_value() == b.has_value() && (!a || *a == *b);
}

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

// The file's top-level object as parsed, from the cache while its bytes are
// those it was parsed from; an empty one when there is none or it does not parse.
base::Json top_of(FileCache& cache, const std::optional<std::string>& present) {
  {
    // Only saves read it, one at a time under the configuration's lock, and
    // each puts back what it wrote.
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (cache.top && same_bytes(cache.config_bytes, present)) {
      base::Json top = std::move(*cache.top);
      cache.top.reset();
      return top;
    }
  }
  if (present && base::utf8_valid(*present)) {
    auto parsed = base::parse_json(*present);
    if (parsed.ok() && parsed.value().is_object()) return std::move(parsed).value();
  }
  return base::Json::object();
}

// Remembers what was just written: its bytes, its tree and the record it
// decodes to (a save writes the known members as they are, so that is the
// record itself, with the version default the loader fills in).
void remember_config(FileCache& cache, std::string bytes, base::Json top, const EnterpriseModeConfig* config) {
  std::shared_ptr<const EnterpriseModeConfig> decoded;
  if (config) {
    auto copy = std::make_shared<EnterpriseModeConfig>(*config);
    if (!copy->policyVersion) copy->policyVersion = "local";
    decoded = std::move(copy);
  }
  std::lock_guard<std::mutex> lock(cache.mutex);
  cache.config_bytes = std::move(bytes);
  cache.top = std::make_unique<base::Json>(std::move(top));
  cache.config = std::move(decoded);
}

base::Status save_locked(command::AppHandle& app, const EnterpriseModeConfig& config) {
  TESS_ASSIGN(auto path, enterprise_config_path(app));
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return base::err(os_error(ec.value()));
  // Keep what the page stores beside the record (cachedSession, offlineUsers,
  // anything newer than this build) and every other top-level member.
  auto& cache = app.state<FileCache>();
  TESS_ASSIGN(auto present, read_config_bytes(path));
  base::Json top = top_of(cache, present);
  base::Json record = top.contains(kRecordKey) && top[kRecordKey].is_object() ? std::move(top[kRecordKey])
                                                                              : base::Json::object();
  base::Json known = encode(config);
  for (auto it = known.begin(); it != known.end(); ++it) record[it.key()] = std::move(it.value());
  top[kRecordKey] = std::move(record);
  std::string text = base::dump_pretty_sorted(top, 2);
  TESS_TRY(base::write_file_atomic(path, text));
  remember_config(cache, std::move(text), std::move(top), &config);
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

base::Result<std::shared_ptr<const EnterpriseModeConfig>> load_enterprise_config_shared(command::AppHandle& app) {
  TESS_ASSIGN(auto path, enterprise_config_path(app));
  TESS_ASSIGN(auto bytes, read_config_bytes(path));
  auto& cache = app.state<FileCache>();
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (cache.config && same_bytes(cache.config_bytes, bytes)) return cache.config;
  }
  std::shared_ptr<const EnterpriseModeConfig> decoded;
  if (!bytes) {
    decoded = std::make_shared<const EnterpriseModeConfig>(default_config());
  } else {
    TESS_ASSIGN(auto config, decode_text(*bytes));
    decoded = std::make_shared<const EnterpriseModeConfig>(std::move(config));
  }
  std::lock_guard<std::mutex> lock(cache.mutex);
  if (!same_bytes(cache.config_bytes, bytes)) cache.top.reset();
  cache.config_bytes = std::move(bytes);
  cache.config = decoded;
  return decoded;
}

base::Result<EnterpriseModeConfig> load_enterprise_config(command::AppHandle& app) {
  TESS_ASSIGN(auto shared, load_enterprise_config_shared(app));
  return *shared;
}

base::Status save_enterprise_config(command::AppHandle& app, const EnterpriseModeConfig& config) {
  auto& lock = app.state<ConfigLock>();
  std::lock_guard<std::mutex> guard(lock.mutex);
  return save_locked(app, config);
}

namespace {

NodeSecrets decode_secrets(const std::optional<std::string>& bytes) {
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

}  // namespace

base::Result<std::shared_ptr<const NodeSecrets>> load_node_secrets_shared(command::AppHandle& app) {
  TESS_ASSIGN(auto dir, app.data_dir());
  TESS_ASSIGN(auto bytes, read_config_bytes(dir / kSecretsFileName));
  auto& cache = app.state<FileCache>();
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (cache.secrets && same_bytes(cache.secrets_bytes, bytes)) return cache.secrets;
  }
  auto decoded = std::make_shared<const NodeSecrets>(decode_secrets(bytes));
  std::lock_guard<std::mutex> lock(cache.mutex);
  cache.secrets_bytes = std::move(bytes);
  cache.secrets = decoded;
  return decoded;
}

base::Result<NodeSecrets> load_node_secrets(command::AppHandle& app) {
  TESS_ASSIGN(auto shared, load_node_secrets_shared(app));
  return *shared;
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
    std::string text = base::dump_pretty(out, 2);
    TESS_TRY(base::write_file_atomic(dir / kSecretsFileName, text));
    secrets.changed = false;
    auto& cache = app.state<FileCache>();
    auto kept = std::make_shared<const NodeSecrets>(std::move(secrets));
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.secrets_bytes = std::move(text);
    cache.secrets = std::move(kept);
  }
  return save_locked(app, config);
}

namespace {

// What this installation is (enterprise_set_mode) and whom the master trusts.
constexpr std::string_view kCoreMembers[] = {"customerMode", "nodeRole", "pairingCodes", "childNodes",
                                             "batchDeploymentApprovals"};
// A master's policies are changed by its console's commands only.
constexpr std::string_view kMasterMembers[] = {"syncPolicy", "approvalPolicy", "policyVersion"};

}  // namespace

bool is_core_member(const EnterpriseModeConfig& stored, std::string_view member) {
  for (auto m : kCoreMembers)
    if (m == member) return true;
  if (is_master(stored))
    for (auto m : kMasterMembers)
      if (m == member) return true;
  return false;
}

std::string core_member_refusal(std::string_view member) {
  return "企业配置中的 " + std::string(member) + " 只能由程序核心修改，页面不能写入。";
}

base::Result<base::Json> write_from_page(command::AppHandle& app, const command::StoreWrite& change) {
  auto& lock = app.state<ConfigLock>();
  std::lock_guard<std::mutex> guard(lock.mutex);
  TESS_ASSIGN(auto path, enterprise_config_path(app));
  TESS_ASSIGN(auto present, read_config_bytes(path));
  base::Json top = top_of(app.state<FileCache>(), present);
  const base::Json stored_record =
      top.contains(kRecordKey) && top[kRecordKey].is_object() ? top[kRecordKey] : base::Json::object();
  auto decoded = base::read<EnterpriseModeConfig>(stored_record);
  const bool stored_readable = decoded.ok();
  const EnterpriseModeConfig stored = stored_readable ? decoded.value() : default_config();
  // A member as the core would write what it holds now (the defaults when
  // the file has none), beside the file's own text of it.
  const base::Json known = base::write(stored);

  // The core's members of the stored record, kept whatever the page writes.
  base::Json core = base::Json::object();
  for (auto it = stored_record.begin(); it != stored_record.end(); ++it)
    if (is_core_member(stored, it.key())) core[it.key()] = it.value();

  using Kind = command::StoreWrite::Kind;
  const bool whole_file = change.kind == Kind::Clear;
  if (whole_file || change.key == kRecordKey) {
    base::Json record = core;
    if (change.kind == Kind::Set) {
      if (!change.value.is_object()) return base::err("企业配置必须是 JSON 对象。");
      for (auto it = change.value.begin(); it != change.value.end(); ++it) {
        if (is_core_member(stored, it.key())) {
          const auto raw = stored_record.find(it.key());
          const auto as_known = known.find(it.key());
          // Compared as values: the page may order an object's members otherwise.
          const base::Json sent = base::sorted_keys(it.value());
          const bool same = (raw != stored_record.end() && base::sorted_keys(*raw) == sent) ||
                            (raw == stored_record.end() && as_known != known.end() && base::sorted_keys(*as_known) == sent);
          if (!same) return base::err(core_member_refusal(it.key()));
          continue;
        }
        record[it.key()] = it.value();
      }
      // The lists the page no longer sends are the core's to start (empty);
      // policies it leaves out stay as stored (it leaves them out on a master).
      for (auto m : kCoreMembers)
        if (!record.contains(m) && known.contains(m) && known[std::string(m)].is_array())
          record[std::string(m)] = known[std::string(m)];
      for (auto m : kMasterMembers)
        if (!record.contains(m) && stored_record.contains(m)) record[std::string(m)] = stored_record[std::string(m)];
      // The core must still read what the page leaves behind.
      if (stored_readable) {
        auto check = base::read<EnterpriseModeConfig>(record);
        if (!check.ok()) return base::err("企业配置无法保存: " + check.error());
      }
    }
    if (whole_file) top = base::Json::object();
    if (record.empty()) top.erase(kRecordKey);
    else top[kRecordKey] = std::move(record);
  } else if (change.kind == Kind::Set) {
    top[change.key] = change.value;
  } else {
    top.erase(change.key);
  }
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return base::err(os_error(ec.value()));
  top = base::sorted_keys(top);
  std::string text = base::dump_pretty(top, 2);
  TESS_TRY(base::write_file_atomic(path, text));
  remember_config(app.state<FileCache>(), std::move(text), top, nullptr);
  return top;
}

void stamp_policy_version(EnterpriseModeConfig& config) {
  config.policyVersion = "master-" + std::to_string(base::unix_millis());
}

std::string config_file_text(const EnterpriseModeConfig& config) {
  return base::dump_pretty(base::sorted_keys(base::Json{{kRecordKey, encode(config)}}), 2);
}

}  // namespace enterprise
