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
#include "command/own_thread.h"

namespace ai {

namespace {

// The modules that wait on the model (the knowledge module asks it after its search).
bool asks_model(const std::string& module_id) {
  return module_id == "chat" || module_id == "deploy" || module_id == "knowledge";
}

}  // namespace

// Calls that wait on a model or another outside peer do so on threads of
// their own, leaving the blocking pool to other commands.
void register_commands(command::CommandRegistry& r) {
  guard_outbound_settings(r);
  r.add("proxy_http_request", [](command::Ctx& ctx, HttpRequest request) -> command::Answer {
    return command::run_off_pool(ctx.app(), [request = std::move(request)]() -> base::Result<base::Json> {
      TESS_ASSIGN(auto answer, proxy_http_request(request));
      return to_json(std::move(answer));
    });
  });

  r.add("call_ai_api_command",
        [](command::Ctx& ctx, std::string provider, std::string model, std::string api_key,
           std::optional<std::string> base_url, std::string prompt) -> command::Answer {
          // Provider and model only: never the key, the address or the prompt.
          (void)accounts::write_audit_log(ctx, "system", "ai.inspect", "ai",
                                          base::Json{{"provider", provider}, {"model", model}});
          ChatInputs in{std::move(provider), std::move(model), std::move(api_key), std::move(base_url),
                        std::move(prompt)};
          return command::run_off_pool(ctx.app(), [in = std::move(in), limits = chat_limits(ctx.app())] {
            return call_llm_chat(in, limits);
          });
        });

  r.add("mcp_call", [](command::Ctx& ctx, std::string module_id, McpRequest request) -> command::Answer {
    if (!asks_model(module_id)) return command::detail::to_answer(mcp_dispatch_module(ctx, module_id, request));
    return command::run_off_pool(ctx.app(), [ctx, module_id = std::move(module_id), request = std::move(request)]() mutable {
      return mcp_dispatch_module(ctx, module_id, request);
    });
  });
}

}  // namespace ai
