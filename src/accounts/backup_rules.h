// What a backup import needs beyond data.migrate. An import grants nothing
// its importer lacks: each section it writes needs the permission of the
// command that writes the same data (roles user.manage, the inventory
// device.write and device.delete for devices it drops, the IPAM sources
// ipam.sync). A file whose content decides more than its data (where data
// leaves the machine) is judged by the area that guards it, through a rule
// registered here at start-up.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/json.h"

namespace accounts {

// The permission a restore needs to replace `stored` (an empty object when
// there is no file) by `incoming` whole, or none.
using BackupFileRule =
    std::function<std::optional<std::string>(const base::Json& stored, const base::Json& incoming)>;
void register_backup_file_rule(std::string file, BackupFileRule rule);

}  // namespace accounts
