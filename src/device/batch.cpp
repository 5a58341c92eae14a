#include "device/batch.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

#include "base/ids.h"
#include "device/ssh_exec.h"
#include "command/app_handle.h"

namespace device {
namespace {

constexpr size_t kMaxParallel = 8;

SshExecutionResult failure_result(const std::string& ip, const std::string& text) {
  SshExecutionResult r;
  r.ip = ip;
  r.error = text;
  r.timestamp = base::local_time_text();
  return r;
}

void log_event(command::AppHandle& app, const std::string& line) { app.emit("ssh-log", base::Json(line)); }

SshExecutionResult device_task(command::AppHandle& app, const SshConfig& cfg,
                               const std::filesystem::path& data_dir) {
  log_event(app, "[连接中] " + cfg.ip + ": 正在连接...\n");
  std::string failure;
  try {
    auto r = execute_ssh_command(cfg, data_dir);
    if (r.ok()) {
      const auto& res = r.value();
      if (res.success) log_event(app, "[成功] " + cfg.ip + ": " + res.output + "\n");
      else log_event(app, "[失败] " + cfg.ip + ": " + res.error.value_or(res.output) + "\n");
      return std::move(r).value();
    }
    failure = "连接失败: " + r.error();
  } catch (const std::exception& e) {
    failure = std::string("任务执行错误: ") + e.what();
  } catch (...) {
    failure = "任务执行错误: unknown failure";
  }
  log_event(app, "[失败] " + cfg.ip + ": " + failure + "\n");
  return failure_result(cfg.ip, failure);
}

}  // namespace

std::vector<SshConfig> build_batch_ssh_configs(const BatchDeployRequest& req) {
  std::vector<SshConfig> out;
  out.reserve(req.ips.size());
  for (const auto& ip : req.ips) {
    SshConfig c;
    c.ip = ip;
    c.username = req.username;
    c.password = req.password;
    c.private_key = req.private_key;
    c.command = req.command;
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<SshExecutionResult> run_batch_ssh(command::AppHandle& app, const BatchDeployRequest& req) {
  auto configs = build_batch_ssh_configs(req);
  std::filesystem::path data_dir;
  if (auto d = app.data_dir(); d.ok()) data_dir = d.value();
  log_event(app, "开始批量执行 SSH 命令...\n");
  std::vector<SshExecutionResult> results(configs.size());
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t i = next++; i < configs.size(); i = next++) {
      if (data_dir.empty()) {
        results[i] = failure_result(configs[i].ip, "连接失败: 无法打开数据目录");
        log_event(app, "[失败] " + configs[i].ip + ": 连接失败: 无法打开数据目录\n");
        continue;
      }
      results[i] = device_task(app, configs[i], data_dir);
    }
  };
  // The batch's own bounded set of workers: never more than kMaxParallel runs.
  std::vector<std::thread> threads;
  size_t n = std::min(kMaxParallel, configs.size());
  for (size_t i = 0; i < n; ++i) threads.emplace_back(worker);
  for (auto& t : threads) t.join();
  log_event(app, "批量执行完成！共处理 " + std::to_string(results.size()) + " 台设备\n");
  return results;
}

}  // namespace device
