#include "ai/outbound_settings.h"

#include <filesystem>
#include <mutex>

#include "accounts/backup_rules.h"
#include "accounts/guard.h"
#include "base/fs.h"

namespace ai {

namespace {

constexpr const char* kRecordKey = "appSettings";
constexpr const char* kChannels = "notificationChannels";
constexpr const char* kModelMembers[] = {"providers", "embedding", "reranker"};

bool is_model_member(std::string_view key) {
  for (std::string_view m : kModelMembers)
    if (key == m) return true;
  return false;
}

// Members compared as values: the page may order an object's keys otherwise.
bool same(const base::Json* a, const base::Json* b) {
  if (!a || !b) return a == b || (a ? a->is_null() : b->is_null());
  return base::sorted_keys(*a) == base::sorted_keys(*b);
}

const base::Json* member(const base::Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A channel's members that hold a credential: the mail login, the webhook
// address (its query or path may carry the key) and every header value.
constexpr const char* kPlainSecrets[] = {"username", "url"};
constexpr const char* kEncryptedSecrets[] = {"password"};

const base::Json* channel_by_id(const base::Json& channels, const base::Json& id) {
  if (!channels.is_array() || !id.is_string()) return nullptr;
  for (const auto& c : channels)
    if (c.is_object() && c.contains("id") && c["id"] == id) return &c;
  return nullptr;
}

// The channels without their encrypted secrets: the page encrypts each afresh
// on every save, so two writes of the same channels differ only there.
base::Json without_secrets(const base::Json& channels) {
  base::Json out = channels;
  if (!out.is_array()) return out;
  for (auto& channel : out) {
    if (!channel.is_object()) continue;
    for (const char* m : kEncryptedSecrets) channel.erase(m);
    if (auto h = channel.find("headers"); h != channel.end() && h->is_array())
      for (auto& header : *h)
        if (header.is_object()) header.erase("value");
  }
  return out;
}

bool is_mask(const base::Json& v) { return v.is_string() && v.get<std::string>() == kMaskedSecret; }

// The channels a page sent with each secret it sent back as its mask (it read
// the file masked) taken from the stored channel of the same id, a header's
// value from the stored header of the same key.
base::Json unmasked(base::Json sent, const base::Json& stored) {
  if (!sent.is_array()) return sent;
  for (auto& channel : sent) {
    if (!channel.is_object()) continue;
    const base::Json* before = channel_by_id(stored, channel.contains("id") ? channel["id"] : base::Json());
    if (!before) continue;
    auto restore = [&](const char* m) {
      auto it = channel.find(m);
      if (it != channel.end() && is_mask(*it) && before->contains(m)) *it = (*before)[m];
    };
    for (const char* m : kPlainSecrets) restore(m);
    for (const char* m : kEncryptedSecrets) restore(m);
    auto headers = channel.find("headers");
    auto kept = before->find("headers");
    if (headers == channel.end() || !headers->is_array() || kept == before->end() || !kept->is_array()) continue;
    for (auto& header : *headers) {
      if (!header.is_object() || !header.contains("value") || !is_mask(header["value"])) continue;
      for (const auto& old : *kept)
        if (old.is_object() && old.contains("key") && old["key"] == header["key"] && old.contains("value")) {
          header["value"] = old["value"];
          break;
        }
    }
  }
  return sent;
}

}  // namespace

base::Json masked_channel_secrets(base::Json file) {
  auto record = file.is_object() ? file.find(kRecordKey) : file.end();
  if (!file.is_object() || record == file.end() || !record->is_object()) return file;
  auto channels = record->find(kChannels);
  if (channels == record->end() || !channels->is_array()) return file;
  auto mask = [](base::Json& value) {
    if (value.is_null() || (value.is_string() && value.get<std::string>().empty())) return;
    value = kMaskedSecret;
  };
  for (auto& channel : *channels) {
    if (!channel.is_object()) continue;
    for (const char* m : kPlainSecrets)
      if (auto it = channel.find(m); it != channel.end()) mask(*it);
    for (const char* m : kEncryptedSecrets)
      if (auto it = channel.find(m); it != channel.end()) mask(*it);
    if (auto h = channel.find("headers"); h != channel.end() && h->is_array())
      for (auto& header : *h)
        if (header.is_object())
          if (auto v = header.find("value"); v != header.end()) mask(*v);
  }
  return file;
}

namespace {

// Members every user sets for themselves.
constexpr const char* kOwnMembers[] = {"theme", "language"};

// Whether the page sent one of them changed.
bool changes_own_member(const base::Json& sent, const base::Json* stored) {
  for (std::string_view m : kOwnMembers) {
    const base::Json* now = member(sent, m);
    if (now && !same(now, stored ? member(*stored, m) : nullptr)) return true;
  }
  return false;
}

bool sends_anywhere(const base::Json& channels) {
  if (!channels.is_array()) return !channels.is_null();
  for (const auto& c : channels)
    if (!c.is_object() || c.value("enabled", false) != false) return true;
  return false;
}

base::Result<base::Json> change_model_config(const base::Json& stored, const command::StoreWrite& change,
                                             const ManageCheck& may_manage) {
  using Kind = command::StoreWrite::Kind;
  base::Json next = stored;
  if (change.kind == Kind::Clear) {
    for (auto m : kModelMembers)
      if (member(stored, m)) {
        TESS_TRY(may_manage(true));
        break;
      }
    return base::Json::object();
  }
  const bool guarded = is_model_member(change.key);
  if (change.kind == Kind::Set) {
    if (guarded && !same(member(stored, change.key), &change.value)) TESS_TRY(may_manage(true));
    next[change.key] = change.value;
  } else {
    if (guarded && member(stored, change.key)) TESS_TRY(may_manage(true));
    next.erase(change.key);
  }
  return next;
}

base::Result<base::Json> change_app_settings(const base::Json& stored, const command::StoreWrite& change,
                                             const ManageCheck& may_manage) {
  using Kind = command::StoreWrite::Kind;
  const base::Json* record = member(stored, kRecordKey);
  const base::Json* channels = record ? member(*record, kChannels) : nullptr;
  const bool has_channels = channels && !channels->is_null();
  base::Json next = stored;
  if (change.kind == Kind::Clear) {
    if (has_channels) TESS_TRY(may_manage(true));
    return base::Json::object();
  }
  if (change.key != kRecordKey) {
    if (change.kind == Kind::Set) next[change.key] = change.value;
    else next.erase(change.key);
    return next;
  }
  if (change.kind == Kind::Delete) {
    if (has_channels) TESS_TRY(may_manage(true));
    next.erase(change.key);
    return next;
  }
  base::Json sent = change.value;
  // A mask sent back (from a page that read the file masked) is never stored over the real value.
  if (has_channels && member(sent, kChannels)) sent[kChannels] = unmasked(sent[kChannels], *channels);
  const base::Json* sent_channels = member(sent, kChannels);
  if (!sent.is_object()) {
    if (has_channels) TESS_TRY(may_manage(true));
  } else if (!sent_channels) {
    // Left out: the stored channels stay.
    if (has_channels) sent[kChannels] = *channels;
  } else if (!has_channels) {
    // The page's defaults where none were stored send nothing anywhere.
    if (sends_anywhere(*sent_channels) && !may_manage(false).ok()) {
      if (!changes_own_member(sent, record)) TESS_TRY(may_manage(true));
      sent.erase(kChannels);
    }
  } else if (!same(sent_channels, channels) && !may_manage(false).ok()) {
    // The same channels encrypted anew, or a theme or language change however
    // the page rebuilt its channels (filled with its defaults in the new
    // language): the stored channels are kept, and that is no refusal.
    const bool only_secrets_differ =
        base::sorted_keys(without_secrets(*sent_channels)) == base::sorted_keys(without_secrets(*channels));
    if (!only_secrets_differ && !changes_own_member(sent, record)) TESS_TRY(may_manage(true));
    sent[kChannels] = *channels;
  }
  next[change.key] = std::move(sent);
  return next;
}

struct SettingsLock {
  std::mutex mutex;
};

// The store plug-in's own bound for a store file.
constexpr size_t kMaxSettingsFileBytes = size_t{512} << 20;

base::Result<base::Json> read_object(const std::filesystem::path& path, std::string_view name) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return base::Json::object();
  // Bounded and regular only, as the store plug-in reads the same file: a
  // FIFO put there would otherwise hold the lock every guarded write waits on.
  TESS_ASSIGN(auto text, base::read_regular_file(path, kMaxSettingsFileBytes, "存储文件过大: " + std::string(name)));
  auto parsed = base::parse_json(text);
  if (!parsed.ok()) return base::err("无法读取存储文件 " + std::string(name) + ": " + parsed.error());
  if (!parsed->is_object()) return base::err("无法读取存储文件 " + std::string(name) + ": 内容不是 JSON 对象");
  return std::move(parsed).value();
}

command::StoreFileGuard guard_for(std::string name) {
  return {{}, [name](command::AppHandle& app, const command::StoreWrite& change) -> base::Result<base::Json> {
            auto& lock = app.state<SettingsLock>();
            std::lock_guard<std::mutex> guard(lock.mutex);
            TESS_ASSIGN(auto dir, app.data_dir());
            const auto path = dir / name;
            TESS_ASSIGN(auto stored, read_object(path, name));
            auto may_manage = [&app](bool record_refusal) {
              return accounts::require_setup_or_permission(app, "settings.manage", record_refusal);
            };
            TESS_ASSIGN(auto next, apply_settings_change(name, stored, change, may_manage));
            TESS_TRY(base::write_file_atomic(path, base::dump_pretty(next, 2)));
            return next;
          },
          // The sign-in screen reads the theme and language here: the channels'
          // credentials only for a signed-in session (its pages send the
          // notifications with them, as they call the models with their keys).
          name == kAppSettingsFile ? std::function<base::Json(command::AppHandle&, base::Json)>(
                                         [](command::AppHandle& app, base::Json file) {
                                           if (accounts::require_setup_or_permission(app, "", false).ok())
                                             return file;
                                           return masked_channel_secrets(std::move(file));
                                         })
                                   : nullptr};
}

}  // namespace

base::Result<base::Json> apply_settings_change(std::string_view name, const base::Json& stored,
                                               const command::StoreWrite& change,
                                               const ManageCheck& may_manage) {
  if (name == kModelConfigFile) return change_model_config(stored, change, may_manage);
  return change_app_settings(stored, change, may_manage);
}

std::optional<std::string> outbound_replacement_needs(std::string_view name, const base::Json& stored,
                                                      const base::Json& incoming) {
  // A restore replaces the file whole: any guarded member it changes, a
  // channel's secret included (a restore re-encrypts nothing), needs the right.
  bool changes = false;
  if (name == kModelConfigFile) {
    for (auto m : kModelMembers) changes = changes || !same(member(stored, m), member(incoming, m));
  } else {
    const base::Json* before = member(stored, kRecordKey);
    const base::Json* after = member(incoming, kRecordKey);
    changes = !same(before ? member(*before, kChannels) : nullptr, after ? member(*after, kChannels) : nullptr);
  }
  if (!changes) return std::nullopt;
  return std::string("settings.manage");
}

base::Status write_synced_app_settings(command::AppHandle& app, base::Json record, int64_t stamp_ms) {
  if (!record.is_object()) return base::err("主控同步的应用设置不是对象。");
  std::lock_guard<std::mutex> guard(app.state<SettingsLock>().mutex);
  TESS_ASSIGN(auto dir, app.data_dir());
  const auto path = dir / kAppSettingsFile;
  TESS_ASSIGN(auto stored, read_object(path, kAppSettingsFile));
  stored[kRecordKey] = std::move(record);
  stored[std::string(kRecordKey) + "UpdatedAt"] = stamp_ms;
  TESS_TRY(base::write_file_atomic(path, base::dump_pretty(stored, 2)));
  app.store_files_replaced({kAppSettingsFile});
  return {};
}

void guard_outbound_settings(command::CommandRegistry& r) {
  r.guard_store_file(kModelConfigFile, guard_for(kModelConfigFile));
  r.guard_store_file(kAppSettingsFile, guard_for(kAppSettingsFile));
  for (const char* name : {kModelConfigFile, kAppSettingsFile})
    accounts::register_backup_file_rule(name, [name](const base::Json& stored, const base::Json& incoming) {
      return outbound_replacement_needs(name, stored, incoming);
    });
}

}  // namespace ai
