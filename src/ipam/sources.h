// How the core reaches the outside IPAM systems: the NetBox and phpIPAM
// sections of ipam_sources.json, their reading rules, and the readiness
// tests the synchronisation and write-back apply before using a section.
#pragma once

#include <optional>
#include <string>

#include "base/record.h"
#include "base/result.h"

namespace command {
class AppHandle;
}

namespace ipam {

struct NetBoxIpamConfig {
  std::string url;
  std::string token;
  bool enabled = false;
};
TESS_RECORD(NetBoxIpamConfig, "NetBoxIpamConfig", TESS_FIELD(url), TESS_FIELD(token),
            TESS_FIELD(enabled))

enum class PhpIpamAuthMode { UserToken, SslUserToken, SslAppCodeToken };

struct PhpIpamConfig {
  std::string url;
  std::string app_id;
  std::string token;
  std::string username;
  std::string password;
  PhpIpamAuthMode auth_mode = PhpIpamAuthMode::SslAppCodeToken;
  bool enabled = false;
};

struct IpamSourceConfig {
  std::optional<NetBoxIpamConfig> netbox;
  std::optional<PhpIpamConfig> phpipam;
};

const char* auth_mode_name(PhpIpamAuthMode m);

// The file's two-space layout, without a final line break.
std::string source_config_file_text(const IpamSourceConfig& config);
// A copy whose credential fields read "***" (empty ones stay empty), for
// sessions that may see the configuration but not use it.
IpamSourceConfig masked_credentials(IpamSourceConfig config);

// ipam_sources.json: absent gives both sections absent; otherwise the
// file-system's or the JSON reader's message (with line and column).
base::Result<IpamSourceConfig> load_ipam_sources(command::AppHandle& app);
// Replaces the file atomically, readable by the owner only.
base::Status save_ipam_sources(command::AppHandle& app, const IpamSourceConfig& config);
// The given record, else the stored one.
base::Result<IpamSourceConfig> resolve_source_config(command::AppHandle& app,
                                                     std::optional<IpamSourceConfig> given);

// Enabled, with url and token non-empty (lengths only: blanks pass).
bool netbox_config_complete(const std::optional<NetBoxIpamConfig>& section);
// Enabled, url and app_id non-blank, and the mode's credentials non-blank.
bool phpipam_config_complete(const std::optional<PhpIpamConfig>& section);
// The phpIPAM section when complete, else "phpIPAM 未启用或配置不完整".
base::Result<PhpIpamConfig> phpipam_config_ready(const IpamSourceConfig& config);

}  // namespace ipam

namespace base {
template <>
struct JsonIo<ipam::PhpIpamAuthMode> {
  static Result<ipam::PhpIpamAuthMode> read(const Json& v, const ReadCtx& ctx);
  static Json write(ipam::PhpIpamAuthMode m) { return std::string(ipam::auth_mode_name(m)); }
};
}  // namespace base

namespace ipam {
TESS_RECORD(PhpIpamConfig, "PhpIpamConfig", TESS_FIELD(url), TESS_FIELD(app_id), TESS_FIELD(token),
            TESS_FIELD_DEFAULT(username), TESS_FIELD_DEFAULT(password), TESS_FIELD_DEFAULT(auth_mode),
            TESS_FIELD(enabled))
TESS_RECORD(IpamSourceConfig, "IpamSourceConfig", TESS_FIELD(netbox), TESS_FIELD(phpipam))
}  // namespace ipam
