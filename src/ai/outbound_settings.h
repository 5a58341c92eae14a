// The page's settings that decide where data leaves the machine: the model
// settings in model-config.json (chat providers with their addresses and
// keys and the default among them, the embedding and the reranker service)
// and the notification channels in app-settings.json (mail server and
// recipients, webhook address). The page writes both files through the
// store plug-in; these guards let a change of those members through only
// for a user holding settings.manage (or while the installation is fresh:
// no account yet and no master bound), and write every other member as the
// page sent it (theme and language live beside the channels: a write that
// changes them keeps the stored channels for anybody else, one that changes
// only the channels is refused). Read by a session without settings.manage,
// app-settings.json shows its channels' credentials masked.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "command/command_registry.h"

namespace ai {

inline constexpr const char* kModelConfigFile = "model-config.json";
inline constexpr const char* kAppSettingsFile = "app-settings.json";

// What a credential of a notification channel reads as for a session
// without settings.manage (an empty one stays empty).
inline constexpr const char* kMaskedSecret = "***";

// app-settings.json's content with every channel credential masked (the mail
// user name and password, the webhook address and each header value); theme,
// language and everything else as stored. A user name or address sent back
// as its mask keeps the stored one; a write from a session without the right
// keeps the stored channels whole.
base::Json masked_channel_secrets(base::Json file);

// Also tells a backup import what replacing either file whole needs.
void guard_outbound_settings(command::CommandRegistry& r);

// The permission a restore needs to replace the file `name` holding `stored`
// by `incoming`: settings.manage when a guarded member changes, else none.
std::optional<std::string> outbound_replacement_needs(std::string_view name, const base::Json& stored,
                                                      const base::Json& incoming);

// Whether the change may touch a guarded member; `record_refusal` false asks
// without an audit row of a refusal.
using ManageCheck = std::function<base::Status(bool record_refusal)>;

// One page change of the file `name` (one of the two above) against what it
// holds now: the content to write, or the refusal. `may_manage` is asked only
// when a guarded member changes.
base::Result<base::Json> apply_settings_change(std::string_view name, const base::Json& stored,
                                               const command::StoreWrite& change, const ManageCheck& may_manage);

// A bound child's application settings as its master's verified sync gives
// them, written by the core whatever the session may change (the record in
// its stored form, secrets already encrypted), under the lock the page's
// writes take, stamped `stamp_ms` as the page stamps its own saves.
base::Status write_synced_app_settings(command::AppHandle& app, base::Json record, int64_t stamp_ms);

}  // namespace ai
