#include "device/deployment.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "base/ids.h"
#include "base/text.h"
#include "command/app_handle.h"

namespace device {
namespace {

// Runs started and not yet used up; the oldest go first beyond this.
constexpr size_t kMaxKeptRuns = 32;

struct DeviceSteps {
  bool mkdir_sent = false;
  bool done = false;
};

struct KeptRun {
  uint64_t order = 0;
  std::string operation;
  std::string content;
  std::optional<DeploymentUpload> upload;
  std::map<std::string, DeviceSteps> devices;
};

struct DeploymentRuns {
  std::mutex mutex;
  uint64_t next_order = 0;
  std::map<std::string, KeptRun, std::less<>> runs;
};

constexpr const char* kUnknownRun = "批量部署任务不存在或已结束，请重新开始下发。";
constexpr const char* kNotInRun = "该设备不在本次批量部署的目标中。";
constexpr const char* kStepUsed = "该设备已在本次批量部署中执行过，再次执行需要重新开始下发。";
constexpr const char* kOtherContent = "下发内容与本次批量部署开始时的内容不一致。";

std::string single_quoted(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

}  // namespace

std::string upload_approval_content(const DeploymentUpload& u) {
  return u.filename + ":" + std::to_string(u.size) + ":" + u.remoteDir + ":" + u.transferMode + ":" +
         (u.createRemoteDir ? "true" : "false");
}

base::Result<command::DeploymentRun> deployment_run_of(const DeploymentStart& start) {
  command::DeploymentRun run;
  run.operation = start.operation;
  run.deviceIds = start.deviceIds;
  if (start.deviceIds.empty()) return base::err("批量部署至少需要一台目标设备。");
  if (start.operation == "script") {
    if (!start.content || base::trim_unicode(*start.content).empty()) return base::err("批量部署的脚本不能为空。");
    run.content = *start.content;
  } else if (start.operation == "file_upload") {
    if (!start.upload) return base::err("文件上传缺少上传设置。");
    const auto& u = *start.upload;
    if (u.transferMode != "auto" && u.transferMode != "scp" && u.transferMode != "sftp")
      return base::err("无效的传输方式: " + u.transferMode);
    TESS_TRY(remote_upload_path(u.remoteDir, u.filename));
    run.content = upload_approval_content(u);
  } else {
    return base::err("无效的批量部署类型: " + start.operation);
  }
  return run;
}

base::Result<std::string> remote_upload_path(std::string_view directory, std::string_view filename) {
  std::string dir = base::trim_unicode(directory);
  std::string name = base::trim_unicode(filename);
  if (dir.empty()) return base::err("远端目录不能为空。");
  if (name.empty()) return base::err("文件名不能为空。");
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) return base::err("文件名不能包含路径分隔符。");
  if (dir.find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos) return base::err("远端目录包含非法字符。");
  if (dir.back() == ':') return dir + "/" + name;
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  return dir + "/" + name;
}

std::vector<std::string> remote_mkdir_commands(std::string_view directory) {
  std::string dir = base::trim_unicode(directory);
  if (dir.empty() || dir == "/" || dir.back() == ':') return {};
  return {"mkdir -p -- " + single_quoted(dir), "mkdir " + dir};
}

DeploymentStarted keep_deployment_run(command::AppHandle& app, const DeploymentStart& start) {
  KeptRun run;
  run.operation = start.operation;
  if (start.upload) run.upload = start.upload;
  else run.content = start.content.value_or("");
  for (const auto& id : start.deviceIds) run.devices.emplace(id, DeviceSteps{});
  DeploymentStarted started{"deploy-run-" + base::uuid_v4(), start.operation, start.deviceIds.size()};
  auto& runs = app.state<DeploymentRuns>();
  std::lock_guard<std::mutex> lock(runs.mutex);
  run.order = runs.next_order++;
  runs.runs.emplace(started.runId, std::move(run));
  while (runs.runs.size() > kMaxKeptRuns) {
    auto oldest = std::min_element(runs.runs.begin(), runs.runs.end(),
                                   [](const auto& a, const auto& b) { return a.second.order < b.second.order; });
    runs.runs.erase(oldest);
  }
  return started;
}

base::Status claim_deployment_step(command::AppHandle& app, std::string_view run_id, std::string_view device_id,
                                   const DeploymentStep& step) {
  auto& runs = app.state<DeploymentRuns>();
  std::lock_guard<std::mutex> lock(runs.mutex);
  auto it = runs.runs.find(run_id);
  if (it == runs.runs.end()) return base::err(kUnknownRun);
  KeptRun& run = it->second;
  auto device = run.devices.find(std::string(device_id));
  if (device == run.devices.end()) return base::err(kNotInRun);
  DeviceSteps& steps = device->second;
  if (steps.done) return base::err(kStepUsed);
  if (step.kind == DeploymentStepKind::Command && run.operation == "script") {
    if (step.text != run.content) return base::err(kOtherContent);
    steps.done = true;
  } else if (step.kind == DeploymentStepKind::Command) {
    // An upload run's only command: the mkdir of its directory, once, before the upload.
    if (!run.upload || !run.upload->createRemoteDir || steps.mkdir_sent) return base::err(kOtherContent);
    auto allowed = remote_mkdir_commands(run.upload->remoteDir);
    if (std::find(allowed.begin(), allowed.end(), step.text) == allowed.end()) return base::err(kOtherContent);
    steps.mkdir_sent = true;
  } else {
    if (run.operation != "file_upload" || !run.upload) return base::err(kOtherContent);
    auto path = remote_upload_path(run.upload->remoteDir, run.upload->filename);
    if (!path.ok() || path.value() != step.text || step.transfer_mode != run.upload->transferMode)
      return base::err(kOtherContent);
    steps.done = true;
  }
  // A run whose every device is done is over.
  if (std::all_of(run.devices.begin(), run.devices.end(), [](const auto& d) { return d.second.done; }))
    runs.runs.erase(it);
  return {};
}

}  // namespace device
