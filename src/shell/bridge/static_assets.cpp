// The asset table as the bridge serves it: as the desktop origin does.
#include "context/assets.h"
#include "shell/bridge/routes.h"

namespace shell::bridge {

std::optional<HttpReply> serve_static(const std::string& target) {
  auto asset = context::serve_asset(target);
  if (!asset) return std::nullopt;
  HttpReply r;
  r.content_type = asset->content_type;
  r.body = std::move(asset->body);
  r.no_store = false;
  return r;
}

}  // namespace shell::bridge
