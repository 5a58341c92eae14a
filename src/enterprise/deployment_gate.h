// The enterprise child's check of a batch deployment before it starts: when
// the master's policy asks for its approval, the run starts only by using up
// an approval the master gave under the run's key.
#pragma once

#include <functional>
#include <string>

#include "base/result.h"
#include "command/command_registry.h"

namespace enterprise {

// SHA-256 (hex) of the run's text: what the master approved, exactly.
std::string deployment_request_key(const command::DeploymentRun& run);

// The refusal of a gated run without a usable approval; names its key.
std::string approval_needed_text(const std::string& request_key);

// Installed as the registry's deployment gate. An installation that is not a
// bound child admits every run at once. A bound child asks its master for
// the policy (the kept one when the master cannot be reached, refusing when
// there is none) and, when it asks for approval, uses the approval up; the
// decision comes through `done` once the master answered, and no thread
// waits for it meanwhile.
void check_deployment_run(command::AppHandle& app, const command::DeploymentRun& run,
                          std::function<void(base::Status)> done);

}  // namespace enterprise
