#include "device/deployment.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "base/ids.h"
#include "base/text.h"
#include "command/app_handle.h"
#include "command/user_files.h"

namespace device {
namespace {

// Runs started and not yet used up; the oldest go first beyond this.
constexpr size_t kMaxKeptRuns = 32;

struct DeviceSteps {
  DeploymentTarget target;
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
constexpr const char* kOtherTarget =
    "该设备的连接方式、地址、端口或登录用户与本次批量部署开始（及审批）时的不一致，已拒绝，未连接设备。";
constexpr const char* kOtherFile =
    "要上传的文件与本次批量部署开始（及审批）时的文件不一致（SHA-256 或大小不同），已拒绝，未连接设备。";

// C0 controls, DEL and the C1 controls (as UTF-8): such a field would break
// the text the master is shown.
bool has_control(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 1]) <= 0x9f)
      return true;
  }
  return false;
}

bool is_sha256_hex(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string hex_of(const unsigned char* bytes, size_t n) {
  static const char* kHex = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 15];
  }
  return out;
}

std::string sha256_text(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  return hex_of(digest, len);
}

base::Json target_json(const DeploymentTarget& t) {
  return base::Json{{"address", t.address}, {"deviceId", t.deviceId}, {"port", t.port}, {"protocol", t.protocol},
                    {"username", t.username}};
}

base::Status check_targets(const DeploymentStart& start) {
  if (start.targets.empty()) return base::err("批量部署至少需要一台目标设备。");
  std::set<std::string> seen;
  for (const auto& t : start.targets) {
    if (t.deviceId.empty()) return base::err("批量部署的目标设备缺少标识。");
    if (has_control(t.deviceId) || has_control(t.address) || has_control(t.username))
      return base::err("批量部署目标的设备标识、地址或登录用户含有控制字符，已拒绝。");
    if (!seen.insert(t.deviceId).second) return base::err("批量部署的目标设备重复: " + t.deviceId);
    if (t.protocol != "ssh" && t.protocol != "telnet") return base::err("无效的连接方式: " + t.protocol.substr(0, 32));
    if (start.operation == "file_upload" && t.protocol != "ssh") return base::err("文件上传只能通过 SSH 连接设备。");
    if (base::trim_unicode(t.address).empty()) return base::err("目标设备 " + t.deviceId + " 缺少连接地址。");
    if (t.port == 0) return base::err("目标设备 " + t.deviceId + " 的端口无效。");
  }
  return {};
}

std::string single_quoted(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

}  // namespace

base::Result<FileDigest> digest_file(int fd, int copy_to) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) return base::err("无法计算文件的 SHA-256。");
  FileDigest out;
  std::vector<char> buf(1 << 16);
  for (off_t at = 0;;) {
    ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::err(std::string("无法读取要上传的文件: ") + std::strerror(errno));
    if (n == 0) break;
    EVP_DigestUpdate(md.get(), buf.data(), static_cast<size_t>(n));
    for (ssize_t done = 0; copy_to >= 0 && done < n;) {
      ssize_t w = ::write(copy_to, buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return base::err(std::string("无法复制要上传的文件: ") + std::strerror(errno));
      done += w;
    }
    at += n;
    out.size += static_cast<uint64_t>(n);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(md.get(), digest, &len) != 1) return base::err("无法计算文件的 SHA-256。");
  out.sha256 = hex_of(digest, len);
  return out;
}

base::Result<PrivateCopy> private_copy(int fd, const std::filesystem::path& dir) {
  int copy = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (copy < 0) {
    // No unnamed files on this file system: a named one, unlinked at once.
    std::string name = (dir / ".upload-copy-XXXXXX").string();
    copy = ::mkostemp(name.data(), O_CLOEXEC);
    if (copy >= 0) ::unlink(name.c_str());
  }
  if (copy < 0) return base::err(std::string("无法准备要上传的文件: ") + std::strerror(errno));
  PrivateCopy out{base::FileFd(copy), {}};
  TESS_ASSIGN(out.digest, digest_file(fd, copy));
  if (::lseek(copy, 0, SEEK_SET) != 0) return base::err(std::string("无法准备要上传的文件: ") + std::strerror(errno));
  return out;
}

std::string deployment_approval_text(const std::string& operation, std::vector<DeploymentTarget> targets,
                                     const base::Json& members) {
  std::sort(targets.begin(), targets.end(),
            [](const DeploymentTarget& a, const DeploymentTarget& b) { return a.deviceId < b.deviceId; });
  base::Json list = base::Json::array();
  for (const auto& t : targets) list.push_back(target_json(t));
  base::Json text = members.is_object() ? members : base::Json::object();
  text["operation"] = operation;
  text["targets"] = std::move(list);
  return base::dump_sorted(text);
}

base::Result<command::DeploymentRun> deployment_run_of(const DeploymentStart& start) {
  base::Json members = base::Json::object();
  if (start.operation == "script") {
    if (!start.content || base::trim_unicode(*start.content).empty()) return base::err("批量部署的脚本不能为空。");
    members["content"] = *start.content;
  } else if (start.operation == "file_upload") {
    if (!start.upload) return base::err("文件上传缺少上传设置。");
    const auto& u = *start.upload;
    if (u.transferMode != "auto" && u.transferMode != "scp" && u.transferMode != "sftp")
      return base::err("无效的传输方式: " + u.transferMode);
    TESS_TRY(remote_upload_path(u.remoteDir, u.filename));
    if (!u.sha256 || !is_sha256_hex(*u.sha256)) return base::err("文件上传缺少文件的 SHA-256，请重新选择文件。");
    members["upload"] = base::Json{{"createRemoteDir", u.createRemoteDir}, {"filename", u.filename},
                                   {"remoteDir", u.remoteDir},             {"sha256", *u.sha256},
                                   {"size", u.size},                       {"transferMode", u.transferMode}};
  } else {
    return base::err("无效的批量部署类型: " + start.operation);
  }
  TESS_TRY(check_targets(start));
  return command::DeploymentRun{start.operation, deployment_approval_text(start.operation, start.targets, members)};
}

base::Result<DeploymentDescription> describe_deployment(command::AppHandle& app, DeploymentStart start) {
  if (start.upload && start.upload->localPath) {
    const std::string path = *start.upload->localPath;
    TESS_ASSIGN(auto opened, command::open_user_file(app, path));
    if (opened.error != 0) return base::err("无法读取要上传的文件 " + path + ": " + std::strerror(opened.error));
    TESS_ASSIGN(auto digest, digest_file(opened.fd.get()));
    start.upload->sha256 = digest.sha256;
    start.upload->size = digest.size;
    start.upload->localPath.reset();
  }
  TESS_ASSIGN(auto run, deployment_run_of(start));
  return DeploymentDescription{sha256_text(run.text), run.text, start.operation, start.targets.size(), start.upload};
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
  for (const auto& t : start.targets) run.devices.emplace(t.deviceId, DeviceSteps{t});
  DeploymentStarted started{"deploy-run-" + base::uuid_v4(), start.operation, start.targets.size()};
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
  // Reached as started: the road, the address, the port and the login user.
  const DeploymentTarget& t = steps.target;
  if (step.target.protocol != t.protocol || step.target.address != t.address || step.target.port != t.port ||
      step.target.username != t.username)
    return base::err(kOtherTarget);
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
    if (!step.file || !run.upload->sha256 || step.file->sha256 != *run.upload->sha256 ||
        step.file->size != run.upload->size)
      return base::err(kOtherFile);
    steps.done = true;
  }
  // A run whose every device is done is over.
  if (std::all_of(run.devices.begin(), run.devices.end(), [](const auto& d) { return d.second.done; }))
    runs.runs.erase(it);
  return {};
}

}  // namespace device
