// Plain records of device access shared by the runs, the commands and the
// tests. Their JSON forms are declared in device/records.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace device {

// The judgement of one command line.
struct SshCommandLog {
  std::string command;
  bool success = false;
  std::string output;
  std::string raw_output;
  std::optional<std::string> error;
};

// The result of one run on one device.
struct SshExecutionResult {
  std::string ip;
  bool success = false;
  std::string output;
  std::string raw_output;
  std::optional<std::string> error;
  std::vector<SshCommandLog> command_logs;
  std::string timestamp;
};

// Interactive SSH terminal.
struct SshConnectionConfig {
  std::string ip;
  std::optional<uint16_t> port;
  std::string username;
  std::optional<std::string> password;
  std::optional<std::string> private_key;
};

// Interactive Telnet terminal.
struct TelnetConnectionConfig {
  std::string ip;
  std::optional<uint16_t> port;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<uint64_t> timeout;
};

// One-shot Telnet run.
struct TelnetCommandConfig {
  std::string ip;
  std::optional<uint16_t> port;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::string command;
  std::optional<std::vector<std::string>> pre_commands;
  std::optional<uint64_t> timeout;
};

enum class SshExecutionMode { Auto, Shell, Exec };

// One-shot SSH run.
struct SshConfig {
  std::string ip;
  std::optional<uint16_t> port;
  std::string username;
  std::optional<std::string> password;
  std::optional<std::string> private_key;
  std::optional<std::string> enable_password;
  std::string command;
  std::optional<std::vector<std::string>> pre_commands;
  SshExecutionMode execution_mode = SshExecutionMode::Auto;
  // The device's own time-out, seconds: bounds its login (at most the login
  // timeout), so a device that accepts and never answers ends the run soon.
  std::optional<uint64_t> timeout;
};

// One command of a series, sent after waiting `pause_ms` past the previous
// command's answer (no wait before the first).
struct SshSeriesStep {
  std::string command;
  uint64_t pause_ms = 0;
};

// Several command texts in one SSH login, each run as a one-shot run of it
// would run (exec or shell by the same rule; one shell for all shell texts).
struct SshSeriesConfig {
  std::string ip;
  std::optional<uint16_t> port;
  std::string username;
  std::optional<std::string> password;
  std::optional<std::string> private_key;
  std::optional<std::string> enable_password;
  std::optional<std::vector<std::string>> pre_commands;
  std::vector<SshSeriesStep> steps;
  SshExecutionMode execution_mode = SshExecutionMode::Auto;
  // Names the series in its progress events.
  std::optional<std::string> series_id;
};

// What one command of a series gave: the run's result, or the error a
// one-shot run of it would have ended with.
struct SshSeriesStepResult {
  uint64_t index = 0;
  std::string command;
  std::optional<SshExecutionResult> result;
  std::optional<std::string> error;
};

struct SshSeriesResult {
  std::string ip;
  std::vector<SshSeriesStepResult> steps;
  std::string timestamp;
};

// The login fields shared by one-shot runs, batch runs and uploads.
struct SshLoginFields {
  std::string ip;
  std::optional<uint16_t> port;
  std::string username;
  std::optional<std::string> password;
  std::optional<std::string> private_key;
  std::optional<uint64_t> timeout_seconds;  // the device's own, when it has one
};

struct BatchDeployRequest {
  std::vector<std::string> ips;
  std::string username;
  std::optional<std::string> password;
  std::optional<std::string> private_key;
  std::string command;
};

enum class FileTransferMode { Auto, Scp, Sftp };

struct SshFileTransferConfig {
  std::string ip;
  std::optional<uint16_t> port;
  std::string username;
  std::optional<std::string> password;
  std::optional<std::string> private_key;
  // The device's own time-out (seconds): bounds the login, as for a run.
  std::optional<uint64_t> timeout;
};

struct FileUploadRequest {
  SshFileTransferConfig sshConfig;
  std::string localPath;
  std::string remotePath;
  FileTransferMode transferMode = FileTransferMode::Auto;
};

struct FileUploadResult {
  std::string ip;
  bool success = false;
  std::string local_path;
  std::string remote_path;
  std::string transfer_mode;
  uint64_t bytes = 0;
  uint64_t duration_ms = 0;
  std::optional<std::string> error;
  std::string timestamp;
};

}  // namespace device
