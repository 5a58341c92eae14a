// One synchronisation run: the selected, complete sources fetched in turn
// (NetBox before phpIPAM), imported, recorded as sync_runs rows, audited.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/record.h"
#include "base/result.h"
#include "ipam/records.h"
#include "ipam/sources.h"
#include "ipam/sync_import.h"

namespace command {
class AppHandle;
}

namespace ipam {

struct IpamSyncRequest {
  std::optional<std::vector<std::string>> sources;
  IpamSourceConfig config;
  std::vector<DeviceLink> device_links;
};
TESS_RECORD(IpamSyncRequest, "IpamSyncRequest", TESS_FIELD(sources), TESS_FIELD(config),
            TESS_FIELD_DEFAULT(device_links))

struct IpamSyncResult {
  bool success = true;
  uint64_t added = 0;
  uint64_t updated = 0;
  uint64_t conflicts = 0;
  uint64_t failed = 0;
  std::vector<std::string> messages;
};
TESS_RECORD(IpamSyncResult, "IpamSyncResult", TESS_FIELD(success), TESS_FIELD(added),
            TESS_FIELD(updated), TESS_FIELD(conflicts), TESS_FIELD(failed), TESS_FIELD(messages))

// Where a NetBox turn spent its time: the fetch (HTTP and JSON, on a
// thread of its own) and the import's work in the store, and whether the
// import followed the fetch page by page or had to wait for its end.
struct NetBoxSyncTimes {
  double fetch_ms = 0;
  double store_ms = 0;
  bool overlapped = false;
};

// The longest the store's write lock is held while the fetch still runs:
// past it the pages imported so far are rolled back and imported again once
// the fetch has ended, so other writers are not kept waiting on NetBox.
inline constexpr std::chrono::milliseconds kOverlapHold{1000};

// Fetches and imports one NetBox source: the error is the fetch's, and then
// nothing was written. Each page is imported while the next is fetched.
base::Result<IpamImportSummary> sync_netbox_source(base::Db& db, const NetBoxIpamConfig& config,
                                                   const DeviceLinkMap& devices, NetBoxSyncTimes* times = nullptr,
                                                   std::chrono::milliseconds hold = kOverlapHold);

// Trimmed address -> device id; blank addresses left out, the last link wins.
DeviceLinkMap device_link_map(const std::vector<DeviceLink>& links);

// The run after the permission check. A sync_runs row that cannot be
// written ends it with that error, after the audit entry with the totals
// reached so far.
base::Result<IpamSyncResult> run_ipam_sync(command::AppHandle& app, const IpamSyncRequest& request);

}  // namespace ipam
