// The local WebSocket status server: a listener on 127.0.0.1 whose clients
// get a welcome message, then the latest record of every known device, then
// every status record of the device monitor's hub as it is published.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "telemetry/monitors.h"
#include "telemetry/status_hub.h"

namespace boost::asio {
class io_context;
}

namespace telemetry {

struct WsServerOptions {
  uint16_t port = 8765;
  // Upgrades carrying an Origin header are accepted only from these; an
  // upgrade without one (a native client) is accepted.
  std::vector<std::string> allowed_origins;
};

// Binds the listener at once (an error text when the port cannot be bound)
// and serves until `stopper` stops it, which also closes its connections.
// Answers the bound port.
base::Result<uint16_t> start_ws_server(boost::asio::io_context& io, WsServerOptions options,
                                       std::shared_ptr<StatusHub> hub,
                                       std::shared_ptr<Stopper> stopper);

// The welcome message's text.
std::string welcome_message_text();
// The status message's text for one record.
std::string status_message_text(const DeviceStatusUpdate& update);

}  // namespace telemetry
