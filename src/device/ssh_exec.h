// One-shot SSH runs: a command text run once on a device in exec mode or
// typed into a PTY shell with the vendor CLI dialogue rules.
#pragma once

#include <filesystem>

#include "base/result.h"
#include "device/types.h"

namespace device {

SshExecutionMode resolve_execution_mode(const SshConfig& config);

// Blocking: logs in, runs and answers the result, or one error text when the
// run cannot reach a result. `data_dir` holds the remembered host keys.
base::Result<SshExecutionResult> execute_ssh_command(const SshConfig& config,
                                                     const std::filesystem::path& data_dir);

}  // namespace device
