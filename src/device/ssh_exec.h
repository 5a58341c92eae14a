// One-shot SSH runs: a command text run once on a device in exec mode or
// typed into a PTY shell with the vendor CLI dialogue rules.
#pragma once

#include <filesystem>
#include <functional>

#include "base/result.h"
#include "device/cli_run.h"
#include "device/types.h"

namespace device {

SshExecutionMode resolve_execution_mode(const SshConfig& config);

// Blocking: logs in, runs and answers the result, or one error text when the
// run cannot reach a result. `data_dir` holds the remembered host keys;
// `bounds` limit each command's read.
base::Result<SshExecutionResult> execute_ssh_command(const SshConfig& config,
                                                     const std::filesystem::path& data_dir,
                                                     const ReadBounds& bounds = {});

// Blocking: one login for the series' command texts, run in order, each as
// its one-shot run would run it (exec, or the one shell set up once for
// every shell text), waiting each step's pause first. `on_step` hears each
// step as it ends. A failed login is the error; a step's own failure is its
// result's error and the next step follows.
base::Result<SshSeriesResult> execute_ssh_series(const SshSeriesConfig& config,
                                                 const std::filesystem::path& data_dir,
                                                 const std::function<void(const SshSeriesStepResult&)>& on_step,
                                                 const ReadBounds& bounds = {});

}  // namespace device
