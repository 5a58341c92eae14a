import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Device } from "../inventory";
import { errorText } from "../platform";
import { installFakeCore, type FakeCore } from "../test-support/fake-core";
import { DeploymentHistoryStore, HISTORY_FILE, HISTORY_KEY, HISTORY_STORE_KEY } from "./history";
import { newTask } from "./records";
import { BatchTaskRunner } from "./runner";

let core: FakeCore;
let runner: BatchTaskRunner;
// The core's deployment steps by road; each answers as the one-shot run of that road would.
type StepHandler = (args: Record<string, unknown>) => unknown;
let steps: { ssh?: StepHandler; telnet?: StepHandler; upload?: StepHandler };
const ROAD_KEY = { ssh: "config", telnet: "config", upload: "request" } as const;
/** The steps sent on one road, in the shape of that road's one-shot call ({config} or {request}). */
const stepsCalled = (road: "ssh" | "telnet" | "upload") =>
  core
    .called("execute_deployment_step")
    .filter((a) => road in a)
    .map((a) => ({ [ROAD_KEY[road]]: a[road] }) as Record<string, unknown>);

const ssh = (host: string) => ({ host, port: 2222, username: "ops", password: "pw-1", privateKey: "KEY" });
const devices: Record<string, Device> = {
  vrp: { id: "d-vrp", name: "sw1", ip: "10.0.0.1", vendor: "华为", model: "CE6850", sshConfig: { ...ssh("127.0.0.1"), enablePassword: "never" } },
  telnet: { id: "d-tel", name: "r1", ip: "10.0.0.2", vendor: "思科", telnetConfig: { host: "127.0.0.2", username: "  admin ", password: "tpw" } },
  linux: { id: "d-lx", name: "web", ip: "10.0.0.3", vendor: "Linux", osType: "linux", sshConfig: ssh("127.0.0.3") },
  bare: { id: "d-bare", name: "bare", ip: "10.0.0.4", vendor: "思科" },
};

const okRun = (ip: string, output: string) => ({
  ip,
  success: true,
  output,
  raw_output: output,
  error: null,
  command_logs: [{ command: "display version", success: true, output, raw_output: output, error: null }],
  timestamp: "2026-01-01 00:00:00",
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

beforeEach(() => {
  localStorage.clear();
  core = installFakeCore();
  steps = {};
  let runs = 0;
  core.handlers.deployment_start_run = (a) => {
    const run = a.run as { operation: string; targets: unknown[] };
    return { runId: `run-${++runs}`, operation: run.operation, targetCount: run.targets.length };
  };
  // The core's description: an upload's file read for its digest.
  core.handlers.deployment_describe_run = (a) => {
    const run = a.run as { operation: string; targets: unknown[]; upload?: Record<string, unknown> };
    const upload = run.upload ? { ...run.upload, localPath: null, sha256: "f".repeat(64), size: 4096 } : null;
    return { requestKey: "k".repeat(64), content: JSON.stringify(run), operation: run.operation, targetCount: run.targets.length, upload };
  };
  core.handlers.execute_deployment_step = (a) => {
    const road = (["ssh", "telnet", "upload"] as const).find((r) => r in a)!;
    const handler = steps[road];
    if (!handler) throw new Error(`no ${road} step expected`);
    return handler({ [ROAD_KEY[road]]: a[road] });
  };
  runner = new BatchTaskRunner();
});

afterEach(() => {
  core.uninstall();
  vi.restoreAllMocks();
});

describe("script runs", () => {
  it("runs one device after another and keeps a completed record", async () => {
    const sshAnswer = deferred<unknown>();
    steps.ssh = () => sshAnswer.promise;
    steps.telnet = () => okRun("127.0.0.2", "Cisco IOS Software");
    const seen: Array<string | null> = [];
    runner.subscribe((t) => seen.push(t ? t.status : null));

    const task = await runner.startScriptRun([devices.vrp, devices.telnet], "  display version \n");
    expect(task!.id).toMatch(/^batch_deploy_\d+_[0-9a-z]{7}$/);
    expect(task!.command).toBe("display version");
    await vi.waitFor(() => expect(stepsCalled("ssh")).toHaveLength(1));
    // The Telnet device waits for the first answer.
    await new Promise((r) => setTimeout(r, 20));
    expect(stepsCalled("telnet")).toHaveLength(0);
    sshAnswer.resolve(okRun("127.0.0.1", "VRP (R) software"));
    await runner.idle();

    // The device's SSH settings hold an enable password: the run uses it.
    expect(stepsCalled("ssh")[0].config).toEqual({
      ip: "127.0.0.1",
      port: 2222,
      username: "ops",
      password: "pw-1",
      private_key: "KEY",
      enable_password: "never",
      command: "display version",
      execution_mode: "shell",
    });
    // One run started in the core for both devices, each step within it.
    // Each device as the run reaches it: SSH where it has SSH settings, else Telnet.
    const targets = [
      { deviceId: "d-vrp", protocol: "ssh", address: "127.0.0.1", port: 2222, username: "ops" },
      { deviceId: "d-tel", protocol: "telnet", address: "127.0.0.2", port: 23, username: "admin" },
    ];
    expect(core.called("deployment_describe_run")).toEqual([{ run: { operation: "script", targets, content: "display version" } }]);
    expect(core.called("deployment_start_run")).toEqual([{ run: { operation: "script", targets, content: "display version" } }]);
    expect(core.called("execute_deployment_step").map((a) => [a.runId, a.deviceId])).toEqual([
      ["run-1", "d-vrp"],
      ["run-1", "d-tel"],
    ]);
    expect(stepsCalled("telnet")[0].config).toEqual({
      ip: "127.0.0.2",
      port: 23,
      username: "admin",
      password: "tpw",
      command: "display version",
      timeout: 10,
    });
    const [kept] = await DeploymentHistoryStore.load();
    expect(kept).toMatchObject({ id: task!.id, status: "completed", taskKind: "script", targetCount: 2, successCount: 2, failedCount: 0 });
    expect(kept.endedAt).toBeTruthy();
    expect(kept.deviceResults.map((r) => [r.id, r.status, r.output])).toEqual([
      ["d-vrp", "success", "VRP (R) software"],
      ["d-tel", "success", "Cisco IOS Software"],
    ]);
    expect(JSON.stringify(kept)).not.toContain("pw-1");
    expect(seen[0]).toBeNull();
    expect(seen.at(-1)).toBe("completed");
    expect(runner.isBusy()).toBe(false);
  });

  it("a key login with an empty stored password sends the key and no password, for scripts and uploads", async () => {
    const keyOnly: Device = { ...devices.linux, sshConfig: { host: "127.0.0.3", port: 2222, username: "ops", authMethod: "private_key", password: "", privateKey: "KEY" } };
    steps.ssh = () => okRun("127.0.0.3", "Linux web 6.1");
    steps.upload = () => ({ success: true, local_path: "/srv/a.bin", remote_path: "/tmp/a.bin", transfer_mode: "sftp", bytes: 1, duration_ms: 1, error: null });
    await runner.startScriptRun([keyOnly], "uname -a");
    await runner.idle();
    await runner.startUploadRun([keyOnly], { localPath: "/srv/a.bin", filename: "a.bin", size: 1, remoteDir: "/tmp", transferMode: "auto", createRemoteDir: false });
    await runner.idle();
    const sent = [stepsCalled("ssh")[0].config, (stepsCalled("upload")[0].request as { sshConfig: unknown }).sshConfig];
    for (const config of sent) {
      expect(config).toMatchObject({ ip: "127.0.0.3", username: "ops", private_key: "KEY" });
      expect(config).not.toHaveProperty("password");
    }
  });

  it("fails devices that are refused or have no connection and goes on", async () => {
    steps.ssh = (a) => {
      const config = a.config as { ip: string };
      if (config.ip === "127.0.0.1") throw "当前用户缺少权限: ssh.execute";
      return { ip: config.ip, success: false, output: "", raw_output: "", error: "Command failed: 127.0.0.3", command_logs: [] };
    };
    await runner.startScriptRun([devices.vrp, devices.bare, devices.linux], "uptime");
    await runner.idle();
    const kept = runner.currentTask()!;
    expect(kept).toMatchObject({ status: "failed", successCount: 0, failedCount: 3 });
    const [refused, bare, linux] = kept.deviceResults;
    expect(refused).toMatchObject({ status: "failed", success: false, error: "当前用户缺少权限: ssh.execute", output: "当前用户缺少权限: ssh.execute" });
    expect(refused.commandLogs).toEqual([
      { command: "连接/执行准备", success: false, output: "当前用户缺少权限: ssh.execute", raw_output: "当前用户缺少权限: ssh.execute", error: "当前用户缺少权限: ssh.execute" },
    ]);
    expect(bare.error).toBe("无法处理 SSH/Telnet 配置，请检查设备连接配置是否正确");
    expect(linux).toMatchObject({ status: "failed", error: "Command failed: 127.0.0.3", output: "ERROR: Command failed: 127.0.0.3" });
    expect(stepsCalled("ssh").map((a) => (a.config as { execution_mode: string }).execution_mode)).toEqual(["auto", "exec"]);
  });

  it("names the Telnet road's missing enable step where the core asks for the SSH settings", async () => {
    const asked = "设备要求输入 enable 密码，但该设备的 SSH 设置中没有 enable 密码；请在设备的 SSH 设置中填写 enable 密码。";
    steps.telnet = () => ({
      ip: "127.0.0.2", success: false, output: "Password:", raw_output: "enable\r\nPassword:", error: asked,
      command_logs: [{ command: "enable", success: false, output: "Password:", raw_output: "Password:", error: asked }],
    });
    await runner.startScriptRun([devices.telnet], "enable\nshow clock");
    await runner.idle();
    const [router] = runner.currentTask()!.deviceResults;
    expect(router.status).toBe("failed");
    expect(router.error).toMatch(/^设备要求输入 enable 密码，但Telnet 连接没有 enable 步骤.*请为该设备配置 SSH 连接并在 SSH 设置中填写 enable 密码/);
    expect(router.output).toContain(`ERROR: ${router.error}`);
    expect(router.commandLogs.map((l) => (l as { error?: string }).error)).toEqual([router.error]);
  });

  it("asks the gate with the core's description and starts only on its yes", async () => {
    steps.ssh = () => okRun("127.0.0.1", "ok");
    const asked: unknown[] = [];
    expect(await runner.startScriptRun([devices.vrp], "reload", async (d) => (asked.push(d), false))).toBeNull();
    expect(asked).toEqual([
      {
        requestKey: "k".repeat(64),
        content: JSON.stringify({ operation: "script", targets: [{ deviceId: "d-vrp", protocol: "ssh", address: "127.0.0.1", port: 2222, username: "ops" }], content: "reload" }),
        operation: "script",
        targetCount: 1,
        upload: null,
      },
    ]);
    expect(core.called("deployment_start_run")).toHaveLength(0);
    await runner.startScriptRun([devices.vrp], "reload", async () => true);
    await runner.idle();
    expect(core.called("deployment_start_run")).toHaveLength(1);
  });

  it("refuses a second start, also while the first waits for the master", async () => {
    const approval = deferred<boolean>();
    const first = runner.startScriptRun([devices.vrp], "display version", () => approval.promise);
    await expect(runner.startScriptRun([devices.vrp], "display version")).rejects.toThrow(
      "已有批量部署任务正在运行，请等待完成后再启动新的任务。",
    );
    approval.resolve(false);
    expect(await first).toBeNull();
    expect(runner.currentTask()).toBeNull();
    expect(localStorage.getItem(HISTORY_KEY)).toBeNull();

    const hold = deferred<unknown>();
    steps.ssh = () => hold.promise;
    await runner.startScriptRun([devices.vrp], "display version", async () => true);
    await expect(runner.startScriptRun([devices.vrp], "x")).rejects.toThrow("已有批量部署任务正在运行");
    hold.resolve(okRun("127.0.0.1", "ok"));
    await runner.idle();
    expect(runner.isBusy()).toBe(false);
  });

  it("a start the core refuses (the master has not approved it) runs nothing and keeps no record", async () => {
    const refusal = "需要企业主控审批：申请标识 ab12 的批量部署没有可用的主控批准。请在批量部署页提交审批申请，主控批准后再开始（每次批准只能执行一次）。";
    core.handlers.deployment_start_run = () => {
      throw refusal;
    };
    steps.ssh = () => okRun("127.0.0.1", "ok");
    await expect(runner.startScriptRun([devices.vrp], "reload", async () => true)).rejects.toThrow(refusal);
    expect(core.called("execute_deployment_step")).toHaveLength(0);
    expect(runner.currentTask()).toBeNull();
    expect(runner.isBusy()).toBe(false);
    expect(localStorage.getItem(HISTORY_KEY)).toBeNull();
  });

  it("fails only the unfinished devices when the run itself breaks off", async () => {
    steps.ssh = (a) => okRun((a.config as { ip: string }).ip, "ok");
    runner.subscribe((t) => {
      if (t?.deviceResults[1].status === "running") throw new Error("存储已损坏");
    });
    await runner.startScriptRun([devices.vrp, devices.linux, devices.vrp], "uptime");
    await runner.idle();
    const kept = (await DeploymentHistoryStore.load())[0];
    expect(kept.status).toBe("failed");
    expect(kept.deviceResults.map((r) => [r.status, r.error ?? null])).toEqual([
      ["success", null],
      ["failed", "存储已损坏"],
      ["failed", "存储已损坏"],
    ]);
    expect([kept.successCount, kept.failedCount]).toEqual([1, 2]);
  });
});

describe("upload runs", () => {
  const upload = { localPath: "/srv/fw/a.bin", filename: "a.bin", size: 2048, remoteDir: "/opt/new dir", transferMode: "auto" as const, createRemoteDir: true };
  const uploaded = (ip: string, remote: string) => ({
    ip,
    success: true,
    local_path: "/srv/fw/a.bin",
    remote_path: remote,
    transfer_mode: "scp",
    bytes: 2048,
    duration_ms: 12,
    error: null,
    timestamp: "t",
  });

  it("creates the directory, uploads, and skips devices whose directory step fails", async () => {
    steps.ssh = (a) => {
      const config = a.config as { ip: string };
      return config.ip === "127.0.0.1"
        ? { ip: config.ip, success: false, output: "Error: Unrecognized command", raw_output: "", error: null, command_logs: [] }
        : { ip: config.ip, success: true, output: "", raw_output: "", error: null, command_logs: [] };
    };
    steps.upload = (a) => uploaded((a.request as { sshConfig: { ip: string } }).sshConfig.ip, "/opt/new dir/a.bin");
    const task = await runner.startUploadRun([devices.linux, devices.vrp, devices.telnet], upload);
    expect(task!.command).toBe("upload /srv/fw/a.bin /opt/new dir/a.bin");
    expect(task!.fileUpload).toEqual({ ...upload, remotePath: "/opt/new dir/a.bin" });
    await runner.idle();
    // The core read the file for its digest; the run is started for that file. The Telnet-only device is no target.
    const targets = [
      { deviceId: "d-lx", protocol: "ssh", address: "127.0.0.3", port: 2222, username: "ops" },
      { deviceId: "d-vrp", protocol: "ssh", address: "127.0.0.1", port: 2222, username: "ops" },
    ];
    const settings = { filename: "a.bin", size: 2048, remoteDir: "/opt/new dir", transferMode: "auto", createRemoteDir: true };
    expect(core.called("deployment_describe_run")).toEqual([
      { run: { operation: "file_upload", targets, upload: { ...settings, localPath: "/srv/fw/a.bin" } } },
    ]);
    expect(core.called("deployment_start_run")).toEqual([
      { run: { operation: "file_upload", targets, upload: { ...settings, size: 4096, sha256: "f".repeat(64) } } },
    ]);

    expect(stepsCalled("ssh").map((a) => a.config)).toEqual([
      { ip: "127.0.0.3", port: 2222, username: "ops", password: "pw-1", private_key: "KEY", command: "mkdir -p -- '/opt/new dir'", execution_mode: "exec" },
      { ip: "127.0.0.1", port: 2222, username: "ops", password: "pw-1", private_key: "KEY", command: "mkdir /opt/new dir", execution_mode: "shell" },
    ]);
    expect(stepsCalled("upload")).toEqual([
      {
        request: {
          sshConfig: { ip: "127.0.0.3", port: 2222, username: "ops", password: "pw-1", private_key: "KEY" },
          localPath: "/srv/fw/a.bin",
          remotePath: "/opt/new dir/a.bin",
          transferMode: "auto",
        },
      },
    ]);
    const [linux, vrp, telnet] = runner.currentTask()!.deviceResults;
    expect(linux).toMatchObject({ status: "success", uploadOutput: expect.stringContaining("上传成功：/srv/fw/a.bin -> /opt/new dir/a.bin") });
    expect(linux.uploadResult?.remote_path).toBe("/opt/new dir/a.bin");
    expect(vrp).toMatchObject({ status: "failed", error: "Error: Unrecognized command" });
    expect(telnet).toMatchObject({ status: "failed", error: "文件上传仅支持已配置 SSH 的设备。" });
    expect(runner.currentTask()!.status).toBe("failed");
  });

  it("the script, the directory step and the transfer carry the device's own time-out, so a hung device ends them (and a Stop) that soon", async () => {
    steps.ssh = (a) => ({ ip: (a.config as { ip: string }).ip, success: true, output: "", raw_output: "", error: null, command_logs: [] });
    steps.upload = (a) => uploaded((a.request as { sshConfig: { ip: string } }).sshConfig.ip, "/opt/new dir/a.bin");
    const timed: Device = { ...devices.linux, sshConfig: { ...devices.linux.sshConfig!, timeout: 7 } };
    await runner.startScriptRun([timed, devices.linux], "uptime");
    await runner.idle();
    await runner.startUploadRun([timed, devices.linux], upload);
    await runner.idle();
    // Two script steps, then each upload's directory step.
    expect(stepsCalled("ssh").map((a) => (a.config as { timeout?: number }).timeout)).toEqual([7, undefined, 7, undefined]);
    expect(stepsCalled("upload").map((a) => (a.request as { sshConfig: { timeout?: number } }).sshConfig.timeout)).toEqual([7, undefined]);
  });

  it("runs no mkdir for a storage root and records a failed transfer", async () => {
    steps.upload = () => ({ ...uploaded("127.0.0.1", "flash:/a.bin"), success: false, transfer_mode: "auto", error: "SFTP upload failed: denied" });
    await runner.startUploadRun([devices.vrp], { ...upload, remoteDir: "flash:" });
    await runner.idle();
    expect(stepsCalled("ssh")).toHaveLength(0);
    expect(runner.currentTask()!.deviceResults[0]).toMatchObject({
      status: "failed",
      error: "SFTP upload failed: denied",
      uploadError: "SFTP upload failed: denied",
      uploadOutput: "SFTP upload failed: denied",
    });
  });

  it.each([
    [{ localPath: " " }, "请选择要上传的文件。"],
    [{ filename: "" }, "文件名不能为空。"],
    [{ filename: "../a" }, "文件名不能包含路径分隔符。"],
    [{ remoteDir: "/tmp\nreboot" }, "远端目录包含非法字符。"],
  ])("refuses %j before the master is asked", async (change, text) => {
    const gate = vi.fn(async () => true);
    await expect(runner.startUploadRun([devices.linux], { ...upload, ...change }, gate)).rejects.toThrow(text);
    expect(gate).not.toHaveBeenCalled();
    expect(runner.isBusy()).toBe(false);
  });
});

describe("a history that does not keep the run", () => {
  // The store fails the writes before the device answers or after it: the last save settled decides.
  it.each([
    [true, false, null],
    [false, true, "无法写入文件 deployment-history.json: 磁盘已满"],
  ])("failing first %s, failing last %s: the run's record is unsaved with %s", async (failFirst, failLast, error) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const answer = deferred<unknown>();
    steps.ssh = () => answer.promise;
    const unsaved = () => {
      const record = runner.unsavedRecord();
      return record && { id: record.id, error: errorText(record.error) };
    };
    const heard: Array<string | null> = [];
    runner.subscribe(() => heard.push(unsaved()?.error ?? null));
    if (failFirst) core.failSave.add(HISTORY_FILE);
    const task = await runner.startScriptRun([devices.vrp], "display version");
    await vi.waitFor(() => expect(stepsCalled("ssh")).toHaveLength(1));
    await DeploymentHistoryStore.load();
    if (failFirst) expect(unsaved()).toEqual({ id: task!.id, error: "无法写入文件 deployment-history.json: 磁盘已满" });
    core.failSave.clear();
    if (failLast) core.failSave.add(HISTORY_FILE);
    answer.resolve(okRun("127.0.0.1", "VRP (R) software"));
    await runner.idle();
    await DeploymentHistoryStore.load();
    // The run ended as the device answered, whatever the store did.
    expect(runner.currentTask()!.status).toBe("completed");
    expect(unsaved()).toEqual(error === null ? null : { id: task!.id, error });
    // The listeners heard the last word.
    expect(heard.at(-1)).toBe(error);
  });
});

describe("a reload", () => {
  it("closes the runs it interrupted when the module is loaded", async () => {
    const task = newTask("script", "display version", [{ id: "a", name: "sw1" }, { id: "b", name: "sw2" }]);
    task.deviceResults[0] = { ...task.deviceResults[0], status: "success", success: true };
    task.deviceResults[1] = { ...task.deviceResults[1], status: "running" };
    core.saved.set(HISTORY_FILE, { [HISTORY_STORE_KEY]: [task] });
    vi.resetModules();
    const fresh = await import("./runner");
    expect(fresh.batchTaskRunner.currentTask()).toBeNull();
    // The closing was queued first: a read after it sees the file it wrote.
    await (await import("./history")).DeploymentHistoryStore.load();
    const [closed] = core.saved.get(HISTORY_FILE)![HISTORY_STORE_KEY] as Array<{ status: string; deviceResults: unknown[]; successCount: number; failedCount: number }>;
    expect(closed.status).toBe("failed");
    expect(closed.deviceResults[1]).toMatchObject({ status: "failed", success: false, error: "应用关闭或刷新，未完成的批量部署不会自动恢复。" });
    expect([closed.successCount, closed.failedCount]).toEqual([1, 1]);
  });
});
