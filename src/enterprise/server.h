// The master server's life: start, stop, status, the suggested address and
// the accept loop. One server per application, recorded in a slot of its
// shared state; nothing of it is stored on disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/record.h"
#include "base/result.h"
#include "enterprise/records.h"

namespace command {
class AppHandle;
}

namespace enterprise {

struct EnterpriseControlStatus {
  bool running = false;
  std::optional<std::string> address;
  uint16_t port = kDefaultMasterPort;
};
TESS_RECORD(EnterpriseControlStatus, "EnterpriseControlStatus", TESS_FIELD(running), TESS_FIELD(address),
            TESS_FIELD(port))

// Limits of the connections: a request's time, how many are open in all and
// from one address (beyond either, the oldest one still sending its request
// is closed to make room), and how many bytes of bodies are being received
// at once in all (a body that does not fit is answered 503).
inline constexpr int kRequestSeconds = 15;
inline constexpr int kMaxConnections = 256;
inline constexpr int kMaxConnectionsPerAddress = 16;
inline constexpr size_t kBodyBudgetBytes = 8 * 1024 * 1024;

// Binds every IPv4 interface on `port` (0: a port the system picks, which is
// reported). Overlapping starts wait for each other; a start while a server
// runs answers its status and binds nothing.
base::Result<EnterpriseControlStatus> start_master_server(command::AppHandle& app, uint16_t port);
base::Result<EnterpriseControlStatus> stop_master_server(command::AppHandle& app);
base::Result<EnterpriseControlStatus> read_master_status(command::AppHandle& app);

// The address children should use: the interface towards the outside, or
// 127.0.0.1 when there is none.
std::string detect_local_ip();
std::string default_master_address(uint16_t port);

}  // namespace enterprise
