// A batch deployment's run as the core keeps it: started once through the
// installation's deployment gate (on an enterprise child that may use up the
// master's approval), then every device's step checked against what the run
// was started for, each device once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.h"
#include "base/json.h"
#include "base/record.h"
#include "base/result.h"
#include "command/command_registry.h"

namespace command {
class AppHandle;
}

namespace device {

// One target as the run will reach it: the device, the road ("ssh" or
// "telnet"), the address and port connected to and the login user (empty
// when the road logs in without one).
struct DeploymentTarget {
  std::string deviceId;
  std::string protocol;
  std::string address;
  uint16_t port = 0;
  std::string username;
};

// An upload run's settings, as the page shows and the master approves them.
// The file is bound by its SHA-256 (lower-case hex) and size; `localPath`
// only asks the description to read them from the file.
struct DeploymentUpload {
  std::string filename;
  uint64_t size = 0;
  std::string remoteDir;
  std::string transferMode = "auto";
  bool createRemoteDir = false;
  std::optional<std::string> sha256;
  std::optional<std::string> localPath;
};

// What the page asks to start: a script run carries the script as `content`,
// an upload run its `upload` settings.
struct DeploymentStart {
  std::string operation;
  std::vector<DeploymentTarget> targets;
  std::optional<std::string> content;
  std::optional<DeploymentUpload> upload;
};

struct DeploymentStarted {
  std::string runId;
  std::string operation;
  uint64_t targetCount = 0;
};

// What a start would ask the master to approve: the text the master is shown
// (`content`), its SHA-256 (`requestKey`), and the upload as described (its
// file's SHA-256 and size read by the core).
struct DeploymentDescription {
  std::string requestKey;
  std::string content;
  std::string operation;
  uint64_t targetCount = 0;
  std::optional<DeploymentUpload> upload;
};

TESS_RECORD(DeploymentTarget, "DeploymentTarget", TESS_FIELD(deviceId), TESS_FIELD(protocol), TESS_FIELD(address),
            TESS_FIELD(port), TESS_FIELD_DEFAULT(username))
TESS_RECORD(DeploymentUpload, "DeploymentUpload", TESS_FIELD(filename), TESS_FIELD_DEFAULT(size),
            TESS_FIELD(remoteDir), TESS_FIELD_DEFAULT(transferMode), TESS_FIELD_DEFAULT(createRemoteDir),
            TESS_FIELD(sha256), TESS_FIELD(localPath))
TESS_RECORD(DeploymentStart, "DeploymentStart", TESS_FIELD(operation), TESS_FIELD(targets), TESS_FIELD(content),
            TESS_FIELD(upload))
TESS_RECORD(DeploymentStarted, "DeploymentStarted", TESS_FIELD(runId), TESS_FIELD(operation),
            TESS_FIELD(targetCount))
TESS_RECORD(DeploymentDescription, "DeploymentDescription", TESS_FIELD(requestKey), TESS_FIELD(content),
            TESS_FIELD(operation), TESS_FIELD(targetCount), TESS_FIELD(upload))

// A local file's SHA-256 (lower-case hex) and size.
struct FileDigest {
  std::string sha256;
  uint64_t size = 0;
  bool operator==(const FileDigest&) const = default;
};
// Reads `fd` from its start to its end; with `copy_to` set, writes every
// byte there too, so what was hashed is what the copy holds.
base::Result<FileDigest> digest_file(int fd, int copy_to = -1);
// A private copy of `fd` (an unlinked file in `dir`, which no path reaches)
// and its digest: an upload sends the copy, so the bytes checked are the
// bytes sent, whatever happens to the file meanwhile. The copy's descriptor
// is at its start.
struct PrivateCopy {
  base::FileFd fd;
  FileDigest digest;
};
base::Result<PrivateCopy> private_copy(int fd, const std::filesystem::path& dir);

// The approval text of a run: a JSON object with the operation, the
// targets (sorted by device id) and the run's own members (`content` of a
// script, `upload` of an upload). Its SHA-256 is the approval's key.
std::string deployment_approval_text(const std::string& operation, std::vector<DeploymentTarget> targets,
                                     const base::Json& members);

// The run the gate is asked about; a malformed start (an upload without
// its file's SHA-256 included) is refused.
base::Result<command::DeploymentRun> deployment_run_of(const DeploymentStart& start);

// The description of a start; an upload with `localPath` is read for its
// digest (the path checked as the user's).
base::Result<DeploymentDescription> describe_deployment(command::AppHandle& app, DeploymentStart start);

// "{directory}/{name}" with the page's checks ("flash:" gives "flash:/name").
base::Result<std::string> remote_upload_path(std::string_view directory, std::string_view filename);
// The mkdir commands an upload run may send first (Linux and network forms);
// none when the directory needs none.
std::vector<std::string> remote_mkdir_commands(std::string_view directory);

// Keeps a run the gate admitted; its id.
DeploymentStarted keep_deployment_run(command::AppHandle& app, const DeploymentStart& start);

// One device's step of a kept run: a command line text (a script run's
// script, or an upload run's mkdir before its upload) or an upload to the
// remote path `text` with `transfer_mode`, over `target` (its device id
// unused), an upload with the digest of the file it sends.
enum class DeploymentStepKind { Command, Upload };
struct DeploymentStep {
  DeploymentStepKind kind = DeploymentStepKind::Command;
  std::string text;
  std::string transfer_mode;
  DeploymentTarget target;
  std::optional<FileDigest> file;
};
// Marks the step used, or refuses it (unknown run, device outside the run,
// a device's second step, a target, login user, content or file other than
// the started run's).
base::Status claim_deployment_step(command::AppHandle& app, std::string_view run_id, std::string_view device_id,
                                   const DeploymentStep& step);

}  // namespace device
