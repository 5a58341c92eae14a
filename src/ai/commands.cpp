// proxy_http_request: one outside HTTP exchange for the signed-in page (the
// dispatcher refuses callers without a session, as the command's row says).
#include "ai/commands.h"

#include "ai/http_proxy.h"
#include "command/command_registry.h"

namespace ai {

void register_commands(command::CommandRegistry& r) {
  r.add("proxy_http_request", [](command::Ctx&, HttpRequest request) -> base::Result<HttpProxyResponse> {
    return proxy_http_request(request);
  });
}

}  // namespace ai
