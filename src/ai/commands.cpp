// proxy_http_request: one outside HTTP exchange for the signed-in page.
#include "ai/commands.h"

#include "accounts/guard.h"
#include "ai/http_proxy.h"
#include "command/command_registry.h"

namespace ai {

void register_commands(command::CommandRegistry& r) {
  r.add("proxy_http_request", [](command::Ctx&, HttpRequest request) -> base::Result<HttpProxyResponse> {
    // The table's row asks for a session only; refused here too until the
    // dispatcher applies the table's access rule itself.
    if (!accounts::current_session()) return base::err("请先登录后再操作。");
    return proxy_http_request(request);
  });
}

}  // namespace ai
