#include "ipam/sources.h"

#include <system_error>

#include "base/fs.h"
#include "base/text.h"
#include "command/app_handle.h"

namespace base {

Result<ipam::PhpIpamAuthMode> JsonIo<ipam::PhpIpamAuthMode>::read(const Json& v, const ReadCtx& ctx) {
  using ipam::PhpIpamAuthMode;
  static const std::vector<std::string_view> names = {"user_token", "ssl_user_token",
                                                      "ssl_app_code_token", "static_token"};
  auto by_name = [&](const std::string& s) -> Result<PhpIpamAuthMode> {
    if (s == "user_token") return PhpIpamAuthMode::UserToken;
    if (s == "ssl_user_token") return PhpIpamAuthMode::SslUserToken;
    if (s == "ssl_app_code_token" || s == "static_token") return PhpIpamAuthMode::SslAppCodeToken;
    return detail::unknown_variant(ctx, s, names);
  };
  if (v.is_string()) return by_name(v.get<std::string>());
  // The tagged form of a unit variant: {"ssl_user_token": null}.
  if (v.is_object()) {
    if (v.size() != 1) return detail::invalid_value(ctx, v, "map with a single key");
    auto it = v.begin();
    if (!it.value().is_null()) return detail::invalid_type(ctx, it.value(), "unit variant");
    return by_name(it.key());
  }
  return detail::invalid_type(ctx, v, "string or map");
}

}  // namespace base

namespace ipam {

namespace {
constexpr const char* kFileName = "ipam_sources.json";
constexpr const char* kNoDataDir = "Failed to resolve app data directory";

bool blank(const std::string& s) { return base::trim_unicode(s).empty(); }

base::Result<std::filesystem::path> sources_path(command::AppHandle& app) {
  auto dir = app.data_dir();
  if (!dir.ok()) return base::err(kNoDataDir);
  return dir.value() / kFileName;
}

void mask(std::string& s) {
  if (!s.empty()) s = "***";
}
}  // namespace

const char* auth_mode_name(PhpIpamAuthMode m) {
  switch (m) {
    case PhpIpamAuthMode::UserToken: return "user_token";
    case PhpIpamAuthMode::SslUserToken: return "ssl_user_token";
    case PhpIpamAuthMode::SslAppCodeToken: return "ssl_app_code_token";
  }
  return "ssl_app_code_token";
}

std::string source_config_file_text(const IpamSourceConfig& config) {
  return base::dump_pretty(base::write(config), 2);
}

IpamSourceConfig masked_credentials(IpamSourceConfig config) {
  if (config.netbox) mask(config.netbox->token);
  if (config.phpipam) {
    mask(config.phpipam->token);
    mask(config.phpipam->username);
    mask(config.phpipam->password);
  }
  return config;
}

base::Result<IpamSourceConfig> load_ipam_sources(command::AppHandle& app) {
  TESS_ASSIGN(auto path, sources_path(app));
  std::error_code ec;
  auto st = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(st)) return IpamSourceConfig{};
  TESS_ASSIGN(std::string text, base::read_file(path));
  if (!base::utf8_valid(text)) return base::err("stream did not contain valid UTF-8");
  return base::read_document<IpamSourceConfig>(text);
}

base::Status save_ipam_sources(command::AppHandle& app, const IpamSourceConfig& config) {
  TESS_ASSIGN(auto path, sources_path(app));
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return base::err(ec.message());
  TESS_TRY(base::write_file_atomic(path, source_config_file_text(config)));
  // The file holds credentials: the owner alone may read it.
  std::filesystem::permissions(path,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace, ec);
  if (ec) return base::err(ec.message());
  return {};
}

base::Result<IpamSourceConfig> resolve_source_config(command::AppHandle& app,
                                                     std::optional<IpamSourceConfig> given) {
  if (given) return std::move(*given);
  return load_ipam_sources(app);
}

bool netbox_config_complete(const std::optional<NetBoxIpamConfig>& s) {
  return s && s->enabled && !s->url.empty() && !s->token.empty();
}

bool phpipam_config_complete(const std::optional<PhpIpamConfig>& s) {
  if (!s || !s->enabled || blank(s->url) || blank(s->app_id)) return false;
  if (s->auth_mode == PhpIpamAuthMode::SslAppCodeToken) return !blank(s->token);
  return !blank(s->username) && !blank(s->password);
}

base::Result<PhpIpamConfig> phpipam_config_ready(const IpamSourceConfig& config) {
  if (!phpipam_config_complete(config.phpipam)) return base::err("phpIPAM 未启用或配置不完整");
  return *config.phpipam;
}

}  // namespace ipam
