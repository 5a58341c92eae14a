// send_smtp_notification: one mail, sent on the blocking pool (the table's
// row makes it Async), nothing kept and nothing logged.
#include "notify/commands.h"

#include "command/command_registry.h"
#include "notify/smtp.h"

namespace notify {

void register_commands(command::CommandRegistry& r) {
  r.add("send_smtp_notification", [](command::Ctx&, SendSmtpNotificationRequest request) -> base::Result<std::string> {
    return send_smtp_mail_blocking(std::move(request));
  });
}

}  // namespace notify
