// A bound child's copy of its master's shared data. The sections whose
// stores the core keeps (the device inventory, the device and IPAM data
// sources, the IPAM records, the application settings) are written by the
// core from the snapshot it has just fetched, verified and opened, whatever
// the signed-in session may change itself: the master's data is
// authoritative here, and the page gets no road to write devices of its own
// choosing through it. The page writes only its browser-storage sections.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace command {
class AppHandle;
}

namespace enterprise {

struct SyncApplied {
  // The sync-policy flags written, in applying order.
  std::vector<std::string> sections;
  // Devices that were only on this child and went with the master's list.
  int64_t removedDevices = 0;
  // The first section that could not be written, and why; the ones before it stay.
  std::optional<std::string> failedSection;
  std::string failure;
};

// Writes the sections of the sync answer's `snapshot` (secrets open) that its
// `syncPolicy` enables and the core keeps, in order; a section is written
// whole or not at all. Every device, source and channel secret is stored
// encrypted as the page stores it. One audit entry ("device.save_all") for
// the device list.
SyncApplied apply_synced_sections(command::AppHandle& app, const base::Json& answer);

// {sections, removedDevices} and, after a failure, failed: {section, message}.
base::Json applied_json(const SyncApplied& applied);

}  // namespace enterprise
