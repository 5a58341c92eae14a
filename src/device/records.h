// JSON forms of the device-access records (declared key order).
#pragma once

#include "base/record.h"
#include "device/types.h"

namespace device {

TESS_RECORD(SshCommandLog, "SshCommandLog", TESS_FIELD(command), TESS_FIELD(success),
            TESS_FIELD(output), TESS_FIELD(raw_output), TESS_FIELD(error))

TESS_RECORD(SshExecutionResult, "SshExecutionResult", TESS_FIELD(ip), TESS_FIELD(success),
            TESS_FIELD(output), TESS_FIELD(raw_output), TESS_FIELD(error),
            TESS_FIELD(command_logs), TESS_FIELD(timestamp))

TESS_RECORD(SshConnectionConfig, "SshConnectionConfig", TESS_FIELD(ip), TESS_FIELD(port),
            TESS_FIELD(username), TESS_FIELD(password), TESS_FIELD(private_key))

TESS_RECORD(TelnetConnectionConfig, "TelnetConnectionConfig", TESS_FIELD(ip), TESS_FIELD(port),
            TESS_FIELD(username), TESS_FIELD(password), TESS_FIELD(timeout))

TESS_RECORD(TelnetCommandConfig, "TelnetCommandConfig", TESS_FIELD(ip), TESS_FIELD(port),
            TESS_FIELD(username), TESS_FIELD(password), TESS_FIELD(command),
            TESS_FIELD(pre_commands), TESS_FIELD(timeout))

TESS_ENUM(SshExecutionMode, "SshExecutionMode", {SshExecutionMode::Auto, "auto"},
          {SshExecutionMode::Shell, "shell"}, {SshExecutionMode::Exec, "exec"})

TESS_RECORD(SshConfig, "SshConfig", TESS_FIELD(ip), TESS_FIELD(port), TESS_FIELD(username),
            TESS_FIELD(password), TESS_FIELD(private_key), TESS_FIELD(enable_password),
            TESS_FIELD(command), TESS_FIELD(pre_commands), TESS_FIELD_DEFAULT(execution_mode),
            TESS_FIELD_OBJECT_ONLY(timeout))

TESS_RECORD(SshSeriesStep, "SshSeriesStep", TESS_FIELD(command), TESS_FIELD_DEFAULT(pause_ms))

TESS_RECORD(SshSeriesConfig, "SshSeriesConfig", TESS_FIELD(ip), TESS_FIELD(port), TESS_FIELD(username),
            TESS_FIELD(password), TESS_FIELD(private_key), TESS_FIELD(enable_password),
            TESS_FIELD(pre_commands), TESS_FIELD(steps), TESS_FIELD_DEFAULT(execution_mode),
            TESS_FIELD(series_id))

TESS_RECORD(SshSeriesStepResult, "SshSeriesStepResult", TESS_FIELD(index), TESS_FIELD(command),
            TESS_FIELD(result), TESS_FIELD(error))

TESS_RECORD(SshSeriesResult, "SshSeriesResult", TESS_FIELD(ip), TESS_FIELD(steps), TESS_FIELD(timestamp))

TESS_RECORD(BatchDeployRequest, "BatchDeployRequest", TESS_FIELD(ips), TESS_FIELD(username),
            TESS_FIELD(password), TESS_FIELD(private_key), TESS_FIELD(command))

TESS_ENUM(FileTransferMode, "FileTransferMode", {FileTransferMode::Auto, "auto"},
          {FileTransferMode::Scp, "scp"}, {FileTransferMode::Sftp, "sftp"})

TESS_RECORD(SshFileTransferConfig, "SshFileTransferConfig", TESS_FIELD(ip), TESS_FIELD(port),
            TESS_FIELD(username), TESS_FIELD(password), TESS_FIELD(private_key), TESS_FIELD_OBJECT_ONLY(timeout))

TESS_RECORD(FileUploadRequest, "FileUploadRequest", TESS_FIELD(sshConfig), TESS_FIELD(localPath),
            TESS_FIELD(remotePath), TESS_FIELD_DEFAULT(transferMode))

TESS_RECORD(FileUploadResult, "FileUploadResult", TESS_FIELD(ip), TESS_FIELD(success),
            TESS_FIELD(local_path), TESS_FIELD(remote_path), TESS_FIELD(transfer_mode),
            TESS_FIELD(bytes), TESS_FIELD(duration_ms), TESS_FIELD(error), TESS_FIELD(timestamp))

}  // namespace device
