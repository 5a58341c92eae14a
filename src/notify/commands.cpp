// send_smtp_notification: one mail, nothing kept and nothing logged. The
// exchange waits on the server on a thread of its own, so a server that
// never speaks leaves the blocking pool to other commands.
#include "notify/commands.h"

#include "command/command_registry.h"
#include "command/own_thread.h"
#include "notify/smtp.h"

namespace notify {

void register_commands(command::CommandRegistry& r) {
  r.add("send_smtp_notification", [](command::Ctx& ctx, SendSmtpNotificationRequest request) -> command::Answer {
    return command::run_off_pool(ctx.app(), [request = std::move(request)]() mutable {
      return send_smtp_mail_blocking(std::move(request));
    });
  });
}

}  // namespace notify
