// The device and cable pull of one NetBox server, and the configuration
// fetch of one device. Blocking: run on the blocking pool.
#pragma once

#include <atomic>
#include <cstddef>

#include "base/result.h"
#include "netbox/records.h"

namespace netbox {

struct SyncOptions {
  long connect_timeout_ms = 10000;
  long request_timeout_ms = 45000;
  // Each of the two pulls stops with an error after this many pages.
  size_t max_pages = 10000;
  const std::atomic<bool>* abort = nullptr;
};

// All device pages (100 each, config context left out unless the server
// refuses that), then all cable pages (200 each). A cable failure leaves the
// cables empty; any device failure is the error.
base::Result<NetBoxSyncResult> sync_netbox_devices(const NetBoxSyncRequest& request,
                                                   const SyncOptions& options = {});

struct ConfigOptions {
  long timeout_ms = 30000;
  const std::atomic<bool>* abort = nullptr;
};

// Rendered configuration, else local context data, else config context.
base::Result<NetBoxConfigResult> get_netbox_config(const NetBoxConfigRequest& request,
                                                   const ConfigOptions& options = {});

}  // namespace netbox
