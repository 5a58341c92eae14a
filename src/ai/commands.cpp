// proxy_http_request: one outside HTTP exchange for the signed-in page (the
// dispatcher refuses callers without a session, as the command's row says).
// call_ai_api_command: one audited chat answer ("ai.inspect" from the row).
// mcp_call: the assistant gateway; each module checks its own permissions.
#include "ai/commands.h"

#include "accounts/guard.h"
#include "ai/chat.h"
#include "ai/http_proxy.h"
#include "ai/mcp.h"
#include "ai/outbound_settings.h"
#include "command/command_registry.h"

namespace ai {

void register_commands(command::CommandRegistry& r) {
  guard_outbound_settings(r);
  r.add("proxy_http_request", [](command::Ctx&, HttpRequest request) -> base::Result<base::Json> {
    TESS_ASSIGN(auto answer, proxy_http_request(request));
    return to_json(std::move(answer));
  });

  r.add("call_ai_api_command",
        [](command::Ctx& ctx, std::string provider, std::string model, std::string api_key,
           std::optional<std::string> base_url, std::string prompt) -> base::Result<std::string> {
          // Provider and model only: never the key, the address or the prompt.
          (void)accounts::write_audit_log(ctx, "system", "ai.inspect", "ai",
                                          base::Json{{"provider", provider}, {"model", model}});
          return call_llm_chat({std::move(provider), std::move(model), std::move(api_key), std::move(base_url),
                                std::move(prompt)},
                               chat_limits(ctx.app()));
        });

  r.add("mcp_call", [](command::Ctx& ctx, std::string module_id, McpRequest request) -> base::Result<McpResponse> {
    return mcp_dispatch_module(ctx, module_id, request);
  });
}

}  // namespace ai
