#include "enterprise/config.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <map>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <vector>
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

// A file's bytes as last read or written; null when there is no file.
using Bytes = std::shared_ptr<const std::string>;

// What one file held when last read or written, decoded, kept while its bytes
// stay the same: a master answering many children reads both files for every
// request, and parsing them grew with every child paired. Comparing the
// bytes (not a time stamp) sees every writer, the page and other programs
// included. Readers share `view`; writers edit `master` in place under the
// configuration's lock, so a change costs what it changes, not a copy of
// every child. Each copy is current while its `*_of` is `bytes`.
template <class T>
struct Kept {
  bool seen = false;
  Bytes bytes;
  std::shared_ptr<const T> view;
  Bytes view_of;
  std::unique_ptr<T> master;
  Bytes master_of;
  bool busy = false;  // a writer is editing `master`

  bool view_current() const { return view && view_of == bytes; }
  bool master_current() const { return master && master_of == bytes; }
};

// The members of the file beside the record's known ones, as the indented
// text they have at their depth: the file's other top-level members, and the
// record's members the core does not know (what the page keeps there).
struct Layout {
  std::vector<std::pair<std::string, std::string>> top;
  std::vector<std::pair<std::string, std::string>> record;
};

std::string indented(std::string text, size_t spaces) {
  // Pretty text has line breaks only between tokens (strings escape theirs).
  std::string out;
  out.reserve(text.size() + spaces * 16);
  for (char c : text) {
    out += c;
    if (c == '\n') out.append(spaces, ' ');
  }
  return out;
}

// Text of a value as it stands `depth` levels deep in the file.
std::string pretty_at(const base::Json& v, size_t depth) {
  std::string text = base::dump_pretty_sorted(v, 2);
  return depth == 0 ? text : indented(std::move(text), 2 * depth);
}

// The written text of list elements, kept by content: a save re-encodes only
// the elements that are new or changed since they were last written.
template <class T>
class TextCache {
 public:
  void start() {
    ++generation_;
    previous_.swap(current_);
    current_.clear();
  }
  // The text of the list's element `index`.
  const std::string& text(const T& v, const std::string& key, size_t index) {
    // Mostly the element the last write had at this place, or one before
    // it (a new element at the front): no look-up for those.
    Entry* found = nullptr;
    for (size_t back = 0; back < 2 && !found; ++back)
      if (index >= back && index - back < previous_.size() && previous_[index - back]->value == v)
        found = previous_[index - back];
    if (!found) {
      auto [lo, hi] = entries_.equal_range(key);
      for (auto it = lo; it != hi && !found; ++it)
        if (it->second.value == v) found = &it->second;
    }
    // Elements stand three levels deep: file, record, list.
    if (!found) found = &entries_.emplace(key, Entry{v, pretty_at(base::write(v), 3), 0})->second;
    found->used = generation_;
    current_.push_back(found);
    return found->text;
  }
  // Forgets what the last write did not use, once that outweighs the rest.
  void finish(size_t live) {
    previous_.clear();
    if (entries_.size() <= 2 * live + 64) return;
    std::erase_if(entries_, [&](const auto& e) { return e.second.used != generation_; });
  }

 private:
  struct Entry {
    T value;
    std::string text;
    uint64_t used = 0;
  };
  std::unordered_multimap<std::string, Entry> entries_;
  uint64_t generation_ = 0;
  std::vector<Entry*> previous_, current_;  // by place in the last write's list
};

// The secrets file's entries as written, by node id: a save encodes only
// the keys that changed since.
using SecretTexts = std::map<std::string, std::pair<NodeSecrets::Keys, std::string>>;

struct FileCache {
  std::mutex mutex;
  Kept<EnterpriseModeConfig> config;
  std::optional<Layout> layout;  // of config.bytes
  Bytes layout_of;
  Kept<NodeSecrets> secrets;
  // Used by writers only, under the configuration's lock.
  TextCache<EnterprisePairingCode> codes;
  TextCache<EnterpriseChildNode> nodes;
  TextCache<BatchDeploymentApproval> approvals;
  SecretTexts secret_texts;
};

std::string os_error(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// What a look at a file found: `same` when it holds the kept bytes (or is
// still missing), else what it holds now (nothing: no file).
struct Look {
  bool same = false;
  Bytes bytes;
};

// Reads the file, compared with `kept` as it comes in: a file that did not
// change is read into no new memory.
base::Result<Look> look_at(const std::filesystem::path& path, bool seen, const Bytes& kept) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Look{seen && !kept, nullptr};
    return base::err(os_error(errno));
  }
  std::string out;
  bool matching = seen && kept;
  size_t at = 0;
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
    const size_t got = static_cast<size_t>(n);
    if (matching && (at + got > kept->size() || std::memcmp(buf, kept->data() + at, got) != 0)) {
      matching = false;
      out.assign(*kept, 0, at);
    }
    if (!matching) out.append(buf, got);
    at += got;
  }
  ::close(fd);
  if (matching && at == kept->size()) return Look{true, kept};
  if (matching) out.assign(*kept, 0, at);
  return Look{false, std::make_shared<const std::string>(std::move(out))};
}

const std::vector<std::string>& known_members() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    const base::Json all = base::write(default_config());
    for (auto it = all.begin(); it != all.end(); ++it) out.push_back(it.key());
    return out;
  }();
  return names;
}

bool is_known_member(const std::string& name) {
  const auto& names = known_members();
  return std::find(names.begin(), names.end(), name) != names.end();
}

struct DecodedConfig {
  EnterpriseModeConfig config;
  Layout layout;
};

DecodedConfig default_decoded() { return DecodedConfig{default_config(), {}}; }

base::Result<DecodedConfig> decode_config(const Bytes& bytes) {
  if (!bytes) return default_decoded();
  const std::string& text = *bytes;
  if (!base::utf8_valid(text)) return base::err("stream did not contain valid UTF-8");
  auto doc = base::parse_json_document(text);
  if (!doc.ok()) return std::move(doc).take_error();
  const base::Json& top = doc.value().value;
  if (!top.is_object()) return default_decoded();
  DecodedConfig out;
  for (auto it = top.begin(); it != top.end(); ++it)
    if (it.key() != kRecordKey) out.layout.top.emplace_back(it.key(), pretty_at(it.value(), 1));
  auto it = top.find(kRecordKey);
  if (it == top.end()) {
    out.config = default_config();
    return out;
  }
  if (it->is_object())
    for (auto m = it->begin(); m != it->end(); ++m)
      if (!is_known_member(m.key())) out.layout.record.emplace_back(m.key(), pretty_at(m.value(), 2));
  // Read without the document: a member named twice counts with its later value.
  auto record = base::read<EnterpriseModeConfig>(*it);
  if (record.ok()) {
    out.config = std::move(record).value();
  } else {
    base::log_line("[Enterprise]", "企业配置记录无法读取，使用默认配置: " + record.error());
    out.config = default_config();
  }
  if (!out.config.policyVersion) out.config.policyVersion = "local";
  return out;
}

NodeSecrets decode_secrets(const Bytes& bytes) {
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

// The secrets file's text: two-space indented, entries in id order.
std::string secrets_text(const NodeSecrets& secrets, SecretTexts& kept) {
  if (secrets.keys_by_node_id.empty()) {
    kept.clear();
    return "{}";
  }
  std::string out = "{";
  out.reserve(secrets.keys_by_node_id.size() * 160);
  auto at = kept.begin();
  bool first = true;
  for (const auto& [id, keys] : secrets.keys_by_node_id) {
    // Both in id order: walk them side by side, dropping what is gone.
    while (at != kept.end() && at->first < id) at = kept.erase(at);
    if (at == kept.end() || at->first != id) at = kept.emplace_hint(at, id, std::pair{keys, std::string()});
    auto& [known, text] = at->second;
    if (text.empty() || known.auth != keys.auth || known.seal != keys.seal) {
      known = keys;
      text.clear();
      base::append_json_string(text, id);
      text += ": {\n    \"auth\": \"";
      text += base::base64_encode(keys.auth);
      text += "\",\n    \"seal\": \"";
      text += base::base64_encode(keys.seal);
      text += "\"\n  }";
    }
    out += first ? "\n  " : ",\n  ";
    first = false;
    out += text;
    ++at;
  }
  kept.erase(at, kept.end());
  out += "\n}";
  return out;
}

// A reader's copy of one file: the kept one while the file holds the same
// bytes, else decoded afresh (and kept).
template <class T, class Decode>
base::Result<std::shared_ptr<const T>> read_kept(std::mutex& mutex, Kept<T>& kept, const std::filesystem::path& path,
                                                 Decode&& decode) {
  Look look;
  for (int attempt = 0;; ++attempt) {
    bool seen;
    Bytes known;
    {
      std::lock_guard<std::mutex> lock(mutex);
      seen = kept.seen;
      known = kept.bytes;
    }
    TESS_ASSIGN(look, look_at(path, seen, known));
    if (!look.same) break;
    std::lock_guard<std::mutex> lock(mutex);
    // A writer came between: look again.
    if (kept.bytes != known && attempt < 3) continue;
    if (kept.bytes != known) break;
    if (kept.view_current()) return kept.view;
    // The writers' copy is current: copy it once for every reader to come.
    if (kept.master_current() && !kept.busy) {
      kept.view = std::make_shared<const T>(*kept.master);
      kept.view_of = known;
      return kept.view;
    }
    break;
  }
  TESS_ASSIGN(T decoded, decode(look.bytes));
  auto view = std::make_shared<const T>(std::move(decoded));
  std::lock_guard<std::mutex> lock(mutex);
  if (!look.same) {
    kept.seen = true;
    kept.bytes = look.bytes;
  }
  if (kept.bytes == look.bytes) {
    kept.view = view;
    kept.view_of = look.bytes;
  }
  return std::shared_ptr<const T>(std::move(view));
}

// A writer's copy, under the configuration's lock: the kept one, edited in
// place, while the file holds the same bytes. `decode` also answers the file
// layout (config) or nothing. Marks it busy until `check_in`.
template <class T, class Decode>
base::Result<T*> check_out(std::mutex& mutex, Kept<T>& kept, const std::filesystem::path& path, Decode&& decode) {
  bool seen;
  Bytes known;
  {
    std::lock_guard<std::mutex> lock(mutex);
    seen = kept.seen;
    known = kept.bytes;
  }
  TESS_ASSIGN(auto look, look_at(path, seen, known));
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!look.same) {
      kept.seen = true;
      kept.bytes = look.bytes;
    }
    if (kept.bytes == look.bytes) {
      if (!kept.master_current() && kept.view_current()) {
        kept.master = std::make_unique<T>(*kept.view);
        kept.master_of = kept.bytes;
      }
      if (kept.master_current()) {
        kept.busy = true;
        return kept.master.get();
      }
    }
  }
  TESS_ASSIGN(T decoded, decode(look.bytes));
  std::lock_guard<std::mutex> lock(mutex);
  kept.master = std::make_unique<T>(std::move(decoded));
  kept.master_of = look.bytes;
  kept.busy = true;
  return kept.master.get();
}

// Ends a writer's edit: `written` is the file's new text when the edit was
// saved, null when the copy still stands for the file (unchanged), and the
// copy is dropped when `dropped` (edited but not saved).
template <class T>
void check_in(std::mutex& mutex, Kept<T>& kept, Bytes written, bool dropped) {
  std::unique_ptr<T> gone;
  {
    std::lock_guard<std::mutex> lock(mutex);
    kept.busy = false;
    if (written) {
      kept.seen = true;
      kept.bytes = written;
      kept.master_of = written;
      kept.view.reset();
      kept.view_of.reset();
    } else if (dropped) {
      gone = std::move(kept.master);
      kept.master_of.reset();
    }
  }
}

base::Result<Layout> layout_of(FileCache& cache, const Bytes& bytes) {
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (cache.layout && cache.layout_of == bytes) return *cache.layout;
  }
  // Only a file that does not parse has none: the save then writes the record alone.
  if (bytes && !base::utf8_valid(*bytes)) return Layout{};
  auto decoded = decode_config(bytes);
  if (!decoded.ok()) return Layout{};
  return std::move(decoded.value().layout);
}

// The file's text for `config` beside `layout`, as dump_pretty_sorted writes
// the merged tree: members sorted by name at every level, two spaces a level.
std::string file_text(FileCache& cache, const EnterpriseModeConfig& config, const Layout& layout, size_t hint) {
  // The record's members but its lists, encoded as written (lists empty).
  EnterpriseModeConfig shell;
  shell.customerMode = config.customerMode;
  shell.nodeRole = config.nodeRole;
  shell.masterPort = config.masterPort;
  shell.masterAddress = config.masterAddress;
  shell.nodeName = config.nodeName;
  shell.pairingCode = config.pairingCode;
  shell.syncPolicy = config.syncPolicy;
  shell.approvalPolicy = config.approvalPolicy;
  shell.policyVersion = config.policyVersion;
  shell.lastSyncAt = config.lastSyncAt;
  const base::Json scalars = base::write(shell);

  struct Member {
    std::string_view name;
    std::string text;
    int list = -1;  // 0 codes, 1 nodes, 2 approvals
  };
  std::vector<Member> members;
  members.reserve(scalars.size() + layout.record.size());
  for (auto it = scalars.begin(); it != scalars.end(); ++it) {
    const std::string& name = it.key();
    int list = name == "pairingCodes" ? 0 : name == "childNodes" ? 1 : name == "batchDeploymentApprovals" ? 2 : -1;
    members.push_back({name, list < 0 ? pretty_at(it.value(), 2) : std::string(), list});
  }
  for (const auto& [name, text] : layout.record) members.push_back({name, text, -1});
  std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.name < b.name; });

  std::string out;
  out.reserve(hint + 4096);
  const auto put_key = [&](std::string_view name, size_t spaces) {
    out += '\n';
    out.append(spaces, ' ');
    base::append_json_string(out, name);
    out += ": ";
  };
  const auto put_list = [&](auto& texts, const auto& list) {
    if (list.empty()) {
      out += "[]";
      return;
    }
    texts.start();
    out += '[';
    for (size_t i = 0; i < list.size(); ++i) {
      if (i) out += ',';
      out += "\n      ";
      const auto& e = list[i];
      if constexpr (std::is_same_v<std::decay_t<decltype(e)>, EnterprisePairingCode>) out += texts.text(e, e.code, i);
      else out += texts.text(e, e.id, i);
    }
    out += "\n    ]";
    texts.finish(list.size());
  };
  const auto put_record = [&] {
    out += '{';
    for (size_t i = 0; i < members.size(); ++i) {
      if (i) out += ',';
      put_key(members[i].name, 4);
      switch (members[i].list) {
        case 0: put_list(cache.codes, config.pairingCodes); break;
        case 1: put_list(cache.nodes, config.childNodes); break;
        case 2: put_list(cache.approvals, config.batchDeploymentApprovals); break;
        default: out += members[i].text;
      }
    }
    out += "\n  }";
  };

  std::vector<std::pair<std::string_view, const std::string*>> top;
  top.reserve(layout.top.size() + 1);
  for (const auto& [name, text] : layout.top) top.emplace_back(name, &text);
  top.emplace_back(kRecordKey, nullptr);
  std::sort(top.begin(), top.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  out += '{';
  for (size_t i = 0; i < top.size(); ++i) {
    if (i) out += ',';
    put_key(top[i].first, 2);
    if (top[i].second) out += *top[i].second;
    else put_record();
  }
  out += "\n}";
  return out;
}

// Writes `config` beside what the file keeps besides it; answers the text.
base::Result<Bytes> write_config(command::AppHandle& app, FileCache& cache, const EnterpriseModeConfig& config,
                                 const Bytes& present) {
  TESS_ASSIGN(auto path, enterprise_config_path(app));
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return base::err(os_error(ec.value()));
  // Keep what the page stores beside the record (cachedSession, offlineUsers,
  // anything newer than this build) and every other top-level member.
  TESS_ASSIGN(auto layout, layout_of(cache, present));
  auto text = std::make_shared<const std::string>(file_text(cache, config, layout, present ? present->size() : 0));
  TESS_TRY(base::write_file_atomic(path, *text));
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.layout = std::move(layout);
    cache.layout_of = text;
  }
  app.store_files_replaced({kConfigFileName});
  return Bytes(std::move(text));
}

base::Result<EnterpriseModeConfig> decode_config_only(FileCache& cache, const Bytes& bytes) {
  TESS_ASSIGN(auto decoded, decode_config(bytes));
  std::lock_guard<std::mutex> lock(cache.mutex);
  cache.layout = std::move(decoded.layout);
  cache.layout_of = bytes;
  return std::move(decoded.config);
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
  auto& cache = app.state<FileCache>();
  return read_kept(cache.mutex, cache.config, path, [&](const Bytes& b) { return decode_config_only(cache, b); });
}

base::Result<EnterpriseModeConfig> load_enterprise_config(command::AppHandle& app) {
  TESS_ASSIGN(auto shared, load_enterprise_config_shared(app));
  return *shared;
}

base::Status save_enterprise_config(command::AppHandle& app, const EnterpriseModeConfig& config) {
  auto& lock = app.state<ConfigLock>();
  std::lock_guard<std::mutex> guard(lock.mutex);
  TESS_ASSIGN(auto path, enterprise_config_path(app));
  auto& cache = app.state<FileCache>();
  bool seen;
  Bytes known;
  {
    std::lock_guard<std::mutex> cache_lock(cache.mutex);
    seen = cache.config.seen;
    known = cache.config.bytes;
  }
  TESS_ASSIGN(auto look, look_at(path, seen, known));
  TESS_ASSIGN(auto written, write_config(app, cache, config, look.bytes));
  std::lock_guard<std::mutex> cache_lock(cache.mutex);
  cache.config.seen = true;
  cache.config.bytes = std::move(written);
  return {};
}

base::Result<std::shared_ptr<const NodeSecrets>> load_node_secrets_shared(command::AppHandle& app) {
  TESS_ASSIGN(auto dir, app.data_dir());
  auto& cache = app.state<FileCache>();
  return read_kept(cache.mutex, cache.secrets, dir / kSecretsFileName,
                   [](const Bytes& b) -> base::Result<NodeSecrets> { return decode_secrets(b); });
}

base::Result<NodeSecrets> load_node_secrets(command::AppHandle& app) {
  TESS_ASSIGN(auto shared, load_node_secrets_shared(app));
  return *shared;
}

base::Status update_enterprise_config(
    command::AppHandle& app, const std::function<bool(EnterpriseModeConfig&, NodeSecrets&)>& change) {
  auto& lock = app.state<ConfigLock>();
  std::lock_guard<std::mutex> guard(lock.mutex);
  TESS_ASSIGN(auto path, enterprise_config_path(app));
  TESS_ASSIGN(auto dir, app.data_dir());
  auto& cache = app.state<FileCache>();
  TESS_ASSIGN(EnterpriseModeConfig * config,
              check_out(cache.mutex, cache.config, path, [&](const Bytes& b) { return decode_config_only(cache, b); }));
  // Until said otherwise, an edit that ends here was not saved: its copies go.
  Bytes config_written, secrets_written;
  bool config_dropped = true, secrets_dropped = true;
  struct CheckIn {
    FileCache& cache;
    const Bytes& config_written;
    const Bytes& secrets_written;
    const bool& config_dropped;
    const bool& secrets_dropped;
    bool secrets_out = false;
    ~CheckIn() {
      check_in(cache.mutex, cache.config, config_written, config_dropped);
      if (secrets_out) check_in(cache.mutex, cache.secrets, secrets_written, secrets_dropped);
    }
  } check_in_at_end{cache, config_written, secrets_written, config_dropped, secrets_dropped};
  TESS_ASSIGN(NodeSecrets * secrets,
              check_out(cache.mutex, cache.secrets, dir / kSecretsFileName,
                        [](const Bytes& b) -> base::Result<NodeSecrets> { return decode_secrets(b); }));
  check_in_at_end.secrets_out = true;
  Bytes present;
  {
    std::lock_guard<std::mutex> cache_lock(cache.mutex);
    present = cache.config.master_of;
  }
  const bool save = change(*config, *secrets);
  // The secrets are edited only where marked changed.
  secrets_dropped = secrets->changed;
  if (!save) return {};
  if (secrets->changed) {
    auto text = std::make_shared<const std::string>(secrets_text(*secrets, cache.secret_texts));
    TESS_TRY(base::write_file_atomic(dir / kSecretsFileName, *text));
    secrets->changed = false;
    secrets_written = std::move(text);
    secrets_dropped = false;
  }
  TESS_ASSIGN(config_written, write_config(app, cache, *config, present));
  // As the loader reads what was written.
  if (!config->policyVersion) config->policyVersion = "local";
  config_dropped = false;
  return {};
}

namespace {

// What this installation is (enterprise_set_mode) and whom the master trusts.
constexpr std::string_view kCoreMembers[] = {"customerMode", "nodeRole", "pairingCodes", "childNodes",
                                             "batchDeploymentApprovals"};
// A master's policies are changed by its console's commands only.
constexpr std::string_view kMasterMembers[] = {"syncPolicy", "approvalPolicy", "policyVersion"};

bool is_mask(const base::Json& v) { return v.is_string() && v.get<std::string>() == kMaskedSecret; }

void mask(base::Json& v) {
  if (v.is_null() || (v.is_string() && v.get<std::string>().empty())) return;
  v = kMaskedSecret;
}

// Each element's member `name` of the record's list `list`.
template <class F>
void each_in_list(base::Json& record, std::string_view list, std::string_view name, F&& f) {
  auto it = record.find(list);
  if (it == record.end() || !it->is_array()) return;
  for (auto& entry : *it)
    if (entry.is_object())
      if (auto m = entry.find(name); m != entry.end()) f(entry, *m);
}

// A child's own members that only its administrator sees: the code it
// paired with, and the secret that signs its requests.
constexpr std::string_view kChildSecrets[] = {"pairingCode", "nodeSecret"};

// The record's secrets masked in place: whoever holds a code can pair a
// child; the node secret signs a child's requests; an offline password hash
// kept by an earlier build can be guessed at offline.
void mask_record(base::Json& record) {
  if (!record.is_object()) return;
  each_in_list(record, "pairingCodes", "code", [](base::Json&, base::Json& v) { mask(v); });
  each_in_list(record, "offlineUsers", "passwordHash", [](base::Json&, base::Json& v) { mask(v); });
  for (auto name : kChildSecrets)
    if (auto secret = record.find(name); secret != record.end()) mask(*secret);
}

// The page's members of `record` with each secret it sent back as its mask
// taken from `stored` (the offline hash from the stored entry of the same
// user); a mask with nothing stored behind it is dropped, never kept.
void unmask_page_members(base::Json& record, const base::Json& stored) {
  for (auto name : kChildSecrets)
    if (auto secret = record.find(name); secret != record.end() && is_mask(*secret)) {
      auto kept = stored.find(name);
      if (kept != stored.end() && !is_mask(*kept)) *secret = *kept;
      else record.erase(secret);
    }
  const auto kept_users = stored.find("offlineUsers");
  each_in_list(record, "offlineUsers", "passwordHash", [&](base::Json& user, base::Json& hash) {
    if (!is_mask(hash)) return;
    if (kept_users != stored.end() && kept_users->is_array() && user.contains("username"))
      for (const auto& old : *kept_users)
        if (old.is_object() && old.contains("username") && old["username"] == user["username"] &&
            old.contains("passwordHash") && !is_mask(old["passwordHash"])) {
          hash = old["passwordHash"];
          return;
        }
    hash = nullptr;
  });
}

// A member of the record as a masked reader was shown it.
base::Json masked_member(std::string_view name, const base::Json& value) {
  base::Json record = base::Json::object();
  record[std::string(name)] = value;
  mask_record(record);
  return record[std::string(name)];
}

}  // namespace

base::Json masked_config_secrets(base::Json file) {
  if (!file.is_object()) return file;
  if (auto record = file.find(kRecordKey); record != file.end()) mask_record(*record);
  return file;
}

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
  auto& cache = app.state<FileCache>();
  TESS_ASSIGN(auto look, look_at(path, false, nullptr));
  base::Json top = base::Json::object();
  if (look.bytes && base::utf8_valid(*look.bytes)) {
    auto parsed = base::parse_json(*look.bytes);
    if (parsed.ok() && parsed.value().is_object()) top = std::move(parsed).value();
  }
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
          // As stored, or as a masked reader was shown it (the stored value stays).
          const bool same =
              (raw != stored_record.end() && (base::sorted_keys(*raw) == sent ||
                                              base::sorted_keys(masked_member(it.key(), *raw)) == sent)) ||
              (raw == stored_record.end() && as_known != known.end() && base::sorted_keys(*as_known) == sent);
          if (!same) return base::err(core_member_refusal(it.key()));
          continue;
        }
        record[it.key()] = it.value();
      }
      unmask_page_members(record, stored_record);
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
  auto text = std::make_shared<const std::string>(base::dump_pretty(top, 2));
  TESS_TRY(base::write_file_atomic(path, *text));
  std::lock_guard<std::mutex> cache_lock(cache.mutex);
  cache.config.seen = true;
  cache.config.bytes = std::move(text);
  return top;
}

void stamp_policy_version(EnterpriseModeConfig& config) {
  config.policyVersion = "master-" + std::to_string(base::unix_millis());
}

std::string config_file_text(const EnterpriseModeConfig& config) {
  return base::dump_pretty(base::sorted_keys(base::Json{{kRecordKey, base::write(config)}}), 2);
}

}  // namespace enterprise
