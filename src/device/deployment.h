// A batch deployment's run as the core keeps it: started once through the
// installation's deployment gate (on an enterprise child that may use up the
// master's approval), then every device's step checked against what the run
// was started for, each device once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/record.h"
#include "base/result.h"
#include "command/command_registry.h"

namespace command {
class AppHandle;
}

namespace device {

// An upload run's settings, as the page shows and the master approves them.
struct DeploymentUpload {
  std::string filename;
  uint64_t size = 0;
  std::string remoteDir;
  std::string transferMode = "auto";
  bool createRemoteDir = false;
};

// What the page asks to start: a script run carries the script as `content`,
// an upload run its `upload` settings.
struct DeploymentStart {
  std::string operation;
  std::vector<std::string> deviceIds;
  std::optional<std::string> content;
  std::optional<DeploymentUpload> upload;
};

struct DeploymentStarted {
  std::string runId;
  std::string operation;
  uint64_t targetCount = 0;
};

TESS_RECORD(DeploymentUpload, "DeploymentUpload", TESS_FIELD(filename), TESS_FIELD_DEFAULT(size),
            TESS_FIELD(remoteDir), TESS_FIELD_DEFAULT(transferMode), TESS_FIELD_DEFAULT(createRemoteDir))
TESS_RECORD(DeploymentStart, "DeploymentStart", TESS_FIELD(operation), TESS_FIELD(deviceIds), TESS_FIELD(content),
            TESS_FIELD(upload))
TESS_RECORD(DeploymentStarted, "DeploymentStarted", TESS_FIELD(runId), TESS_FIELD(operation),
            TESS_FIELD(targetCount))

// "{file name}:{size}:{remote directory}:{transfer mode}:{create flag}".
std::string upload_approval_content(const DeploymentUpload& upload);

// The run the gate is asked about; a malformed start is refused.
base::Result<command::DeploymentRun> deployment_run_of(const DeploymentStart& start);

// "{directory}/{name}" with the page's checks ("flash:" gives "flash:/name").
base::Result<std::string> remote_upload_path(std::string_view directory, std::string_view filename);
// The mkdir commands an upload run may send first (Linux and network forms);
// none when the directory needs none.
std::vector<std::string> remote_mkdir_commands(std::string_view directory);

// Keeps a run the gate admitted; its id.
DeploymentStarted keep_deployment_run(command::AppHandle& app, const DeploymentStart& start);

// One device's step of a kept run: a command line text (a script run's
// script, or an upload run's mkdir before its upload) or an upload to the
// remote path `text` with `transfer_mode`.
enum class DeploymentStepKind { Command, Upload };
struct DeploymentStep {
  DeploymentStepKind kind = DeploymentStepKind::Command;
  std::string text;
  std::string transfer_mode;
};
// Marks the step used, or refuses it (unknown run, device outside the run,
// a device's second step, content other than the started run's).
base::Status claim_deployment_step(command::AppHandle& app, std::string_view run_id, std::string_view device_id,
                                   const DeploymentStep& step);

}  // namespace device
