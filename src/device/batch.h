// One command text over SSH on a list of addresses, with "ssh-log" progress.
#pragma once

#include <vector>

#include "device/types.h"

namespace command {
class AppHandle;
}

namespace device {

std::vector<SshConfig> build_batch_ssh_configs(const BatchDeployRequest& request);

// Runs every address on a bounded set of workers; one result per address, in
// order, a failure result for an address whose run errs or dies.
std::vector<SshExecutionResult> run_batch_ssh(command::AppHandle& app, const BatchDeployRequest& request);

}  // namespace device
