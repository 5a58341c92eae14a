// The device-access commands: argument records in, audit, then the area's
// functions (the dispatcher has applied the table's permission).
#include <cstring>
#include <exception>

#include "accounts/guard.h"
#include "base/fs.h"
#include "command/command_registry.h"
#include "command/user_files.h"
#include "device/batch.h"
#include "device/deployment.h"
#include "device/login_fields.h"
#include "device/records.h"
#include "device/run_thread.h"
#include "device/salted_text.h"
#include "device/ssh_exec.h"
#include "device/ssh_session.h"
#include "device/telnet.h"
#include "device/upload.h"

namespace device {
namespace {

std::string task_failure(const char* what) { return std::string("任务执行错误: ") + what; }

// Runs a blocking job (the handler already runs on a worker of the blocking
// pool); a fault inside it becomes an error text instead of ending the process.
template <class F>
auto guarded(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception& e) {
    return base::err(task_failure(e.what()));
  } catch (...) {
    return base::err(task_failure("unknown failure"));
  }
}

// The audit target of a deployment's rows, as the audit view names it ("批量部署").
constexpr const char* kDeploymentTarget = "batch_deployment";

// One device's step of a run: which run, which device, reached how, doing what.
base::Json step_detail(const std::string& run_id, const std::string& device_id, const char* protocol,
                       const std::string& host, std::optional<uint16_t> port, const char* step,
                       base::Json extra = base::Json::object()) {
  const uint16_t reached = port.value_or(std::string_view(protocol) == "telnet" ? 23 : 22);
  base::Json detail{{"run_id", run_id}, {"device_id", device_id}, {"protocol", protocol}, {"host", host},
                    {"port", reached}, {"step", step}};
  for (auto it = extra.begin(); it != extra.end(); ++it) detail[it.key()] = it.value();
  return detail;
}

std::string transfer_mode_text(FileTransferMode m) {
  return m == FileTransferMode::Scp ? "scp" : m == FileTransferMode::Sftp ? "sftp" : "auto";
}

// How a step reaches its device; the run's target must be the same.
DeploymentTarget ssh_target(const std::string& ip, const std::optional<uint16_t>& port, const std::string& user) {
  return DeploymentTarget{"", "ssh", ip, port.value_or(22), user};
}
DeploymentTarget telnet_target(const TelnetCommandConfig& c) {
  return DeploymentTarget{"", "telnet", c.ip, c.port.value_or(23), c.username.value_or("")};
}

// A local file opened as the user's, copied where no path reaches it: the
// bytes checked are the bytes sent.
base::Result<PrivateCopy> private_upload_copy(command::AppHandle& app, const std::string& local_path,
                                              const std::filesystem::path& dir) {
  TESS_TRY(base::check_path_bytes(local_path));
  TESS_ASSIGN(auto opened, command::open_user_file(app, local_path));
  if (opened.error != 0)
    return base::err("无法读取要上传的文件 " + local_path + ": " + std::strerror(opened.error));
  return private_copy(opened.fd.get(), dir);
}

base::Result<std::filesystem::path> data_dir_of(command::Ctx& ctx) {
  auto d = ctx.app().data_dir();
  if (!d.ok()) return base::err("无法打开数据目录: " + d.error());
  return d;
}

}  // namespace

void register_commands(command::CommandRegistry& r) {
  // Connects wait on the device (up to its time-outs): on a thread of their own.
  r.add("connect_ssh_session", [](command::Ctx& ctx, std::string deviceId, SshConnectionConfig config) -> command::Answer {
    if (auto refused = check_login_fields(config); !refused.ok()) return command::Answer::failure(refused.error());
    (void)accounts::write_audit_log(ctx, "system", "ssh.session_connected", "device",
                                    base::Json{{"device_id", deviceId}});
    auto& app = ctx.app();
    return run_off_pool(app, [&app, deviceId, config]() -> base::Status {
      return guarded([&]() -> base::Status { return open_ssh_session(app, deviceId, config); });
    });
  });
  r.add("accept_ssh_host_key",
        [](command::Ctx& ctx, std::string ip, std::optional<uint16_t> port, std::string previous,
           std::string fingerprint) -> base::Status {
          TESS_ASSIGN(auto accepted, guarded([&]() {
                        return accept_ssh_host_key(ctx.app(), ip, port.value_or(22), previous, fingerprint);
                      }));
          (void)accounts::write_audit_log(
              ctx, "system", "ssh.host_key_accepted", "device",
              base::Json{{"address", accepted.address}, {"previous", accepted.previous}, {"accepted", accepted.accepted}});
          return {};
        });
  r.add("send_ssh_session_input", [](command::Ctx& ctx, std::string deviceId, std::string input) -> base::Status {
    return write_ssh_session_input(ctx.app(), deviceId, input);
  });
  r.add("ack_ssh_session_output",
        [](command::Ctx& ctx, std::string deviceId, uint64_t count, std::optional<uint32_t> chunk) -> base::Status {
          return ack_ssh_session_output(ctx.app(), deviceId, count, chunk);
        });
  r.add("disconnect_ssh_session", [](command::Ctx& ctx, std::string deviceId) -> base::Status {
    return close_ssh_session(ctx.app(), deviceId);
  });

  r.add("connect_telnet_session",
        [](command::Ctx& ctx, std::string deviceId, TelnetConnectionConfig config) -> command::Answer {
          if (auto refused = check_login_fields(config); !refused.ok()) return command::Answer::failure(refused.error());
          (void)accounts::write_audit_log(ctx, "system", "telnet.session_connected", "device",
                                          base::Json{{"device_id", deviceId}});
          auto& app = ctx.app();
          return run_off_pool(app, [&app, deviceId, config]() -> base::Status {
            return guarded([&]() -> base::Status { return open_telnet_session(app, deviceId, config); });
          });
        });
  r.add("send_telnet_session_input", [](command::Ctx& ctx, std::string deviceId, std::string input) -> base::Status {
    return write_telnet_session_input(ctx.app(), deviceId, input);
  });
  r.add("ack_telnet_session_output", [](command::Ctx& ctx, std::string deviceId, uint64_t count) -> base::Status {
    return ack_telnet_session_output(ctx.app(), deviceId, count);
  });
  r.add("disconnect_telnet_session", [](command::Ctx& ctx, std::string deviceId) -> base::Status {
    return close_telnet_session(ctx.app(), deviceId);
  });

  // The runs wait on their devices on threads of their own (see run_thread.h).
  r.add("execute_single_ssh", [](command::Ctx& ctx, SshConfig config) -> command::Answer {
    return answer_or_refusal([&]() -> base::Result<command::Answer> {
      TESS_TRY(check_login_fields(config));
      (void)accounts::write_audit_log(ctx, "system", "ssh.execute", "device", base::Json{{"host", config.ip}});
      TESS_ASSIGN(auto dir, data_dir_of(ctx));
      return run_off_pool(ctx.app(), [config, dir] { return guarded([&]() { return execute_ssh_command(config, dir); }); });
    });
  });
  r.add("execute_ssh_series", [](command::Ctx& ctx, SshSeriesConfig config) -> command::Answer {
    return answer_or_refusal([&]() -> base::Result<command::Answer> {
      TESS_TRY(check_login_fields(config));
      (void)accounts::write_audit_log(ctx, "system", "ssh.execute", "device",
                                      base::Json{{"host", config.ip}, {"commands", config.steps.size()}});
      TESS_ASSIGN(auto dir, data_dir_of(ctx));
      auto& app = ctx.app();
      return run_off_pool(app, [&app, config, dir] {
        const size_t total = config.steps.size();
        auto on_step = [&](const SshSeriesStepResult& step) {
          base::Json payload = base::write(step);
          payload["series_id"] = config.series_id ? base::Json(*config.series_id) : base::Json(nullptr);
          payload["ip"] = config.ip;
          payload["total"] = total;
          app.emit("ssh-series-step", payload);
        };
        return guarded([&]() { return execute_ssh_series(config, dir, on_step); });
      });
    });
  });
  r.add("execute_single_telnet", [](command::Ctx& ctx, TelnetCommandConfig config) -> command::Answer {
    if (auto refused = check_login_fields(config); !refused.ok()) return command::Answer::failure(refused.error());
    (void)accounts::write_audit_log(ctx, "system", "telnet.execute", "device", base::Json{{"host", config.ip}});
    return run_off_pool(ctx.app(), [config] { return guarded([&]() { return execute_telnet_command(config); }); });
  });
  // A batch road without a deployment run is one run of its own: the
  // addresses stand for the devices, the command for the content.
  r.add("execute_batch_ssh", [](command::Ctx& ctx, BatchDeployRequest request) -> command::Answer {
    return answer_or_refusal([&]() -> base::Result<command::Answer> {
      TESS_TRY(check_login_fields(request));
      std::vector<DeploymentTarget> targets;
      for (const auto& ip : request.ips) {
        auto t = ssh_target(ip, std::nullopt, request.username);
        t.deviceId = ip;
        targets.push_back(std::move(t));
      }
      const command::DeploymentRun asked{
          "script", deployment_approval_text("script", targets, base::Json{{"content", request.command}})};
      return ctx.after_deployment_admitted(asked, [ctx, request]() mutable {
        (void)accounts::write_audit_log(ctx, "system", "batch.execute", "ssh",
                                        base::Json{{"target_count", request.ips.size()}});
        auto& app = ctx.app();
        return run_off_pool(app, [&app, request]() -> base::Result<std::vector<SshExecutionResult>> {
          return run_batch_ssh(app, request);
        });
      });
    });
  });
  r.add("upload_file_via_ssh", [](command::Ctx& ctx, FileUploadRequest request) -> command::Answer {
    return answer_or_refusal([&]() -> base::Result<command::Answer> {
      TESS_TRY(check_login_fields(request.sshConfig));
      TESS_ASSIGN(auto dir, data_dir_of(ctx));
      TESS_ASSIGN(auto copy, private_upload_copy(ctx.app(), request.localPath, dir));
      const auto& c = request.sshConfig;
      auto target = ssh_target(c.ip, c.port, c.username);
      target.deviceId = c.ip;
      const base::Json upload = {{"remotePath", request.remotePath},
                                 {"sha256", copy.digest.sha256},
                                 {"size", copy.digest.size},
                                 {"transferMode", transfer_mode_text(request.transferMode)}};
      const command::DeploymentRun asked{
          "file_upload", deployment_approval_text("file_upload", {target}, base::Json{{"upload", upload}})};
      auto file = std::make_shared<PrivateCopy>(std::move(copy));
      auto& app = ctx.app();
      return ctx.after_deployment_admitted(asked, [&app, request, dir, file] {
        return run_off_pool(app, [request, dir, file] {
          return guarded([&]() { return upload_file(request, dir, OpenedLocalFile{file->fd.get(), 0}); });
        });
      });
    });
  });

  // The deployment page's road: a run described (what the master would be
  // asked to approve), started once (the gate decides, and may use up the
  // master's approval), then each device's step within it, reached and
  // sending exactly as started.
  r.add("deployment_describe_run", [](command::Ctx& ctx, DeploymentStart run) -> base::Result<DeploymentDescription> {
    return describe_deployment(ctx.app(), std::move(run));
  });
  r.add("deployment_start_run", [](command::Ctx& ctx, DeploymentStart run) -> command::Answer {
    if (run.upload) run.upload->localPath.reset();
    auto asked = deployment_run_of(run);
    if (!asked.ok()) return command::Answer::failure(asked.error());
    return ctx.after_deployment_admitted(asked.value(), [ctx, run]() mutable {
      auto started = keep_deployment_run(ctx.app(), run);
      (void)accounts::write_audit_log(
          ctx, "system", "batch.execute", kDeploymentTarget,
          base::Json{{"operation", run.operation}, {"run_id", started.runId}, {"target_count", run.targets.size()}});
      return command::Answer::success(base::write(started));
    });
  });
  r.add("execute_deployment_step",
        [](command::Ctx& ctx, std::string runId, std::string deviceId, std::optional<SshConfig> ssh,
           std::optional<TelnetCommandConfig> telnet, std::optional<FileUploadRequest> upload) -> command::Answer {
          return answer_or_refusal([&]() -> base::Result<command::Answer> {
            if (int(ssh.has_value()) + int(telnet.has_value()) + int(upload.has_value()) != 1)
              return base::err("批量部署的每一步只能是 SSH、Telnet 或文件上传之一。");
            // Refused before the step is used up.
            if (ssh) TESS_TRY(check_login_fields(*ssh));
            if (telnet) TESS_TRY(check_login_fields(*telnet));
            if (upload) TESS_TRY(check_login_fields(upload->sshConfig));
            TESS_ASSIGN(auto dir, data_dir_of(ctx));
            auto& app = ctx.app();
            if (upload) {
              const auto& c = upload->sshConfig;
              TESS_ASSIGN(auto copy, private_upload_copy(app, upload->localPath, dir));
              TESS_TRY(claim_deployment_step(app, runId, deviceId,
                                             {DeploymentStepKind::Upload, upload->remotePath,
                                              transfer_mode_text(upload->transferMode), ssh_target(c.ip, c.port, c.username),
                                              copy.digest}));
              (void)accounts::write_audit_log(
                  ctx, "system", "batch.execute", kDeploymentTarget,
                  step_detail(runId, deviceId, "ssh", c.ip, c.port, "upload", {{"remote_path", upload->remotePath}}));
              auto file = std::make_shared<PrivateCopy>(std::move(copy));
              return run_off_pool(app, [request = *upload, dir, file]() -> base::Result<base::Json> {
                TESS_ASSIGN(auto result, guarded([&]() {
                              return upload_file(request, dir, OpenedLocalFile{file->fd.get(), 0});
                            }));
                return base::write(result);
              });
            }
            if (ssh) {
              // Preparation commands are not part of what was started (or approved).
              if (ssh->pre_commands && !ssh->pre_commands->empty()) return base::err("批量部署不发送前置命令。");
              TESS_TRY(claim_deployment_step(app, runId, deviceId,
                                             {DeploymentStepKind::Command, ssh->command, {},
                                              ssh_target(ssh->ip, ssh->port, ssh->username), std::nullopt}));
              (void)accounts::write_audit_log(ctx, "system", "batch.execute", kDeploymentTarget,
                                              step_detail(runId, deviceId, "ssh", ssh->ip, ssh->port, "command"));
              return run_off_pool(app, [config = *ssh, dir]() -> base::Result<base::Json> {
                TESS_ASSIGN(auto result, guarded([&]() { return execute_ssh_command(config, dir); }));
                return base::write(result);
              });
            }
            if (telnet->pre_commands && !telnet->pre_commands->empty()) return base::err("批量部署不发送前置命令。");
            TESS_TRY(claim_deployment_step(app, runId, deviceId,
                                           {DeploymentStepKind::Command, telnet->command, {}, telnet_target(*telnet),
                                            std::nullopt}));
            (void)accounts::write_audit_log(ctx, "system", "batch.execute", kDeploymentTarget,
                                            step_detail(runId, deviceId, "telnet", telnet->ip, telnet->port, "command"));
            return run_off_pool(app, [config = *telnet]() -> base::Result<base::Json> {
              TESS_ASSIGN(auto result, guarded([&]() { return execute_telnet_command(config); }));
              return base::write(result);
            });
          });
        });

  // The device store's stored secrets of a whole list in one call; the page
  // keeps its reading rules (plain stays plain, layers unwrapped) and reads a
  // null as a text that does not decrypt. Neither the passphrase nor a text
  // is logged or echoed in an error.
  r.add("decrypt_device_secrets",
        [](command::Ctx&, std::string passphrase,
           std::vector<std::string> texts) -> base::Result<std::vector<std::optional<std::string>>> {
          if (texts.size() > kMaxSaltedTexts)
            return base::err("一次最多解密 " + std::to_string(kMaxSaltedTexts) + " 条设备凭据。");
          return decrypt_salted_texts(passphrase, texts);
        });
}

}  // namespace device
