import { describe, expect, it } from "vitest";
import type { Device } from "../inventory";
import {
  buildRemoteMkdirCommand,
  buildRemoteUploadPath,
  chooseScriptExecutionMode,
  copyCommandText,
  copyLogsText,
  decodeScriptFile,
  filterOptions,
  filterTargets,
  formatFileSize,
  importScriptText,
  joinedOutput,
  mergeSuggestions,
  offeredInMode,
  parseDirectoryListing,
  runTargets,
  runningCommandSummary,
  scriptDeviceLog,
  scriptExecutionModeFor,
  scriptResultFields,
  uploadDeviceLog,
  uploadResultFields,
  waitedSeconds,
} from "./logic";
import { type BatchDeviceResult, type FileUploadResult, newTask, pendingResult } from "./records";

const linux = { osType: "linux" as const, vendor: "Linux" };
const huawei = { vendor: "华为", model: "S5700" };

describe("chooseScriptExecutionMode", () => {
  it.each([
    ["display version", "shell"],
    ["ping 10.0.0.1", "auto"],
    ["ping a\nping b", "shell"],
    ["uname -a\r\nuptime", "shell"],
    ["", "auto"],
    ["  \n\t\r\n ", "auto"],
    ["  Show Running-Config  ", "shell"],
    ["commit", "shell"],
    ["configure terminal", "shell"],
    ["set", "auto"],
    ["set system host-name r1", "shell"],
    ["dir flash:", "shell"],
    ["uptime", "auto"],
  ])("%j runs in %s mode", (script, mode) => {
    expect(chooseScriptExecutionMode(script)).toBe(mode);
  });
});

describe("scriptExecutionModeFor", () => {
  it.each([
    [linux, "uname -a\nhostname\nid", "exec"],
    [linux, "display version", "exec"],
    [{ assetKind: "linux" as const, vendor: "其他" }, "uptime", "exec"],
    [huawei, "uname -a\nhostname\nid", "shell"],
    [huawei, "ping 10.0.0.1", "auto"],
  ])("%j with %j runs in %s mode", (device, script, mode) => {
    expect(scriptExecutionModeFor(device, script)).toBe(mode);
  });
});

describe("the waiting device card", () => {
  it.each([
    ["uname -a\nhostname\n\nid", { command: "uname -a", more: 2 }],
    ["  display version  ", { command: "display version", more: 0 }],
    ["", { command: "", more: 0 }],
  ])("%j is summed up as %j", (script, summary) => {
    expect(runningCommandSummary(script)).toEqual(summary);
  });

  const start = "2026-01-01T00:00:00.000Z";
  it.each([
    [start, Date.parse(start) + 3999, 3],
    [start, Date.parse(start) - 5000, 0],
    [undefined, Date.parse(start), 0],
    ["not a time", Date.parse(start), 0],
  ])("started %j, now %j: waited %j s", (at, now, seconds) => {
    expect(waitedSeconds(at, now)).toBe(seconds);
  });
});

describe("buildRemoteUploadPath", () => {
  it.each([
    ["flash:", "a.bin", "flash:/a.bin"],
    ["/tmp///", "a.bin", "/tmp/a.bin"],
    ["/", "a.bin", "/a.bin"],
    ["  /opt/new dir ", " f.tgz ", "/opt/new dir/f.tgz"],
    ["bootflash:/", "x", "bootflash:/x"],
    ["/tmp\r", "a.bin", "/tmp/a.bin"],
  ])("(%j, %j) gives %j", (dir, name, path) => {
    expect(buildRemoteUploadPath(dir, name)).toBe(path);
  });

  it.each([
    ["/tmp", "x/y", "文件名不能包含路径分隔符。"],
    ["/tmp", "x\\y", "文件名不能包含路径分隔符。"],
    ["/tmp", "x\0y", "文件名不能包含路径分隔符。"],
    ["  ", "a.bin", "远端目录不能为空。"],
    ["/tmp", " ", "文件名不能为空。"],
    ["/tmp\nreboot", "a.bin", "远端目录包含非法字符。"],
    ["/tmp\rx", "a.bin", "远端目录包含非法字符。"],
  ])("(%j, %j) is refused with %j", (dir, name, text) => {
    expect(() => buildRemoteUploadPath(dir, name)).toThrow(text);
  });
});

describe("buildRemoteMkdirCommand", () => {
  it.each([
    [linux, "/opt/new dir", "mkdir -p -- '/opt/new dir'"],
    [linux, " /opt/it's ", "mkdir -p -- '/opt/it'\\''s'"],
    [linux, "/tmp/$(reboot)", "mkdir -p -- '/tmp/$(reboot)'"],
    [huawei, "flash:/new", "mkdir flash:/new"],
    [linux, "/", null],
    [huawei, "flash:", null],
    [linux, "  ", null],
  ])("%j %j gives %j", (device, dir, command) => {
    expect(buildRemoteMkdirCommand(device, dir)).toBe(command);
  });

  it("refuses a directory that would start a second command line", () => {
    expect(() => buildRemoteMkdirCommand(huawei, "flash:/a\nreboot")).toThrow("远端目录包含非法字符。");
  });
});

describe("script files", () => {
  const utf8 = new TextEncoder().encode("display version\n显示");
  // "显示版本" in GB18030 (not valid UTF-8).
  const gb = new Uint8Array([0xcf, 0xd4, 0xca, 0xbe, 0xb0, 0xe6, 0xb1, 0xbe]);

  it.each([
    ["UTF-8", utf8, "display version\n显示"],
    ["GB18030", gb, "显示版本"],
    ["empty", new Uint8Array(), ""],
  ])("decodes %s", (_name, bytes, text) => {
    expect(decodeScriptFile(bytes)).toBe(text);
  });

  it.each([
    ["a NUL byte", new Uint8Array([0x73, 0x68, 0x00, 0x0a]), "文件看起来不是可执行文本脚本，检测到二进制内容。"],
    ["bytes neither encoding takes", new Uint8Array([0x61, 0xff, 0xfe, 0xff]), "文件无法按 UTF-8 或 GB18030 解码。"],
  ])("refuses %s", (_name, bytes, text) => {
    expect(() => decodeScriptFile(bytes)).toThrow(text);
  });

  it("refuses a blank import but keeps the text of a good one as it is", () => {
    expect(() => importScriptText(new TextEncoder().encode(" \r\n\t"))).toThrow("文件内容为空，无法导入。");
    expect(() => importScriptText(new Uint8Array())).toThrow("文件内容为空，无法导入。");
    expect(importScriptText(new TextEncoder().encode("  show clock\n"))).toBe("  show clock\n");
  });
});

describe("device results", () => {
  it.each([
    [{ output: " ok ", raw_output: "ok", error: null }, "ok"],
    [{ output: "ok", raw_output: "ok\n--More--", error: null }, "ok\n\nRAW:\nok\n--More--"],
    [{ output: "", raw_output: "", error: "连接失败" }, "ERROR: 连接失败"],
    [{ output: "x", raw_output: "  ", error: "bad" }, "x\n\nERROR: bad"],
  ])("joins %j", (result, text) => {
    expect(joinedOutput({ ip: "h", success: true, ...result })).toBe(text);
  });

  it("takes status, output, raw output, error and logs from a run's answer", () => {
    const log = { command: "display version", success: true, output: "VRP", raw_output: "VRP\r\n", error: null };
    expect(scriptResultFields({ ip: "h", success: true, output: "VRP", raw_output: "VRP", error: null, command_logs: [log] })).toEqual({
      status: "success",
      success: true,
      output: "VRP",
      rawOutput: "VRP",
      commandLogs: [log],
    });
    expect(scriptResultFields({ ip: "h", success: false, output: "", raw_output: "", error: "Authentication failed" })).toEqual({
      status: "failed",
      success: false,
      output: "ERROR: Authentication failed",
      rawOutput: "Authentication failed",
      error: "Authentication failed",
      commandLogs: [],
    });
    expect(scriptResultFields({ ip: "h", success: true }).output).toBe("（无输出）");
  });

  const upload = (more: Partial<FileUploadResult>): FileUploadResult => ({
    ip: "h",
    success: true,
    local_path: "/srv/a.bin",
    remote_path: "/tmp/a.bin",
    transfer_mode: "scp",
    bytes: 1536,
    duration_ms: 42,
    error: null,
    timestamp: "2026-01-01 00:00:00",
    ...more,
  });

  it("summarises an upload", () => {
    const ok = uploadResultFields(upload({}));
    expect(ok.uploadOutput).toBe("上传成功：/srv/a.bin -> /tmp/a.bin\n方式：scp\n大小：1536 bytes\n耗时：42 ms");
    expect(ok.status).toBe("success");
    expect(ok.error).toBeUndefined();
    const bad = uploadResultFields(upload({ success: false, transfer_mode: "auto", error: "SFTP 上传失败: denied" }));
    expect([bad.status, bad.output, bad.uploadError, bad.error]).toEqual(["failed", "SFTP 上传失败: denied", "SFTP 上传失败: denied", "SFTP 上传失败: denied"]);
    expect(uploadResultFields(upload({ success: false, error: null })).error).toBe("文件上传失败");
  });

  it("a changed host key reads as such in an upload's and a script's failure", () => {
    const key =
      "Host key verification failed for 10.0.0.1:22: the server's host key differs from the one remembered at the first connection " +
      "(remembered SHA256:AAAA, presented SHA256:BBBB); if the device's key really changed, accept the new key in the device's SSH terminal";
    const bad = uploadResultFields(upload({ success: false, transfer_mode: "auto", error: `SCP failed: ${key}; SFTP failed: ${key}` }));
    for (const text of [bad.error, bad.uploadError, bad.output])
      expect(text).toBe(
        "设备 10.0.0.1:22 的 SSH 主机密钥已变更，未连接设备（可能存在中间人攻击）。记录的指纹: SHA256:AAAA；设备出示的指纹: SHA256:BBBB。如确认设备已更换密钥，请在设备管理页打开该设备的 SSH 终端，核对指纹后接受新密钥。",
      );
    const stopped = scriptResultFields({ ip: "h", success: false, output: "y", raw_output: "y", error: "output larger than 8 MiB; stopped" });
    expect(stopped.error).toBe("设备输出超过 8 MiB，已停止读取");
  });

  const result = (more: Partial<BatchDeviceResult>): BatchDeviceResult => ({ ...pendingResult({ id: "d", name: "sw", ip: "10.0.0.1" }), ...more });

  it.each([
    [
      "command logs",
      {
        commandLogs: [
          { command: "display version", success: true, output: " VRP ", raw_output: "", error: null },
          { command: "display foo", success: false, output: "", raw_output: "", error: "Error: Unrecognized command" },
        ],
      },
      "#1 $ display version\nVRP\n\n#2 $ display foo\n（无输出）\nERROR: Error: Unrecognized command",
    ],
    ["an error inside the output", { output: "x\nERROR: boom", error: "boom", rawOutput: "x" }, "x\nERROR: boom"],
    ["output, error and raw", { output: "x", error: "boom", rawOutput: "raw-x" }, "x\n\nERROR: boom\n\nRAW:\nraw-x"],
    ["nothing", {}, "（无输出）"],
  ])("shows a script device's log from %s", (_name, more, text) => {
    expect(scriptDeviceLog(result(more))).toBe(text);
  });

  it("shows an upload device's log", () => {
    expect(uploadDeviceLog(result({ uploadOutput: "上传成功", uploadError: "x", error: "y" }))).toBe("上传成功\n\nERROR: x\n\n最终错误: y");
    expect(uploadDeviceLog(result({}))).toBe("（无输出）");
  });

  it("copies every device's log, and the command or the upload's paths", () => {
    const task = newTask("script", "display version", [
      { id: "a", name: "sw1", ip: "10.0.0.1" },
      { id: "b", name: "sw2", ip: "10.0.0.2" },
    ]);
    task.deviceResults[0] = { ...task.deviceResults[0], status: "success", output: "VRP" };
    expect(copyLogsText(task)).toBe("sw1 (10.0.0.1) [success]\nVRP\n\n---\n\nsw2 (10.0.0.2) [pending]\n（无输出）");
    expect(copyCommandText(task)).toBe("display version");
    const up = newTask("file_upload", "upload /a /tmp/a", [], {
      localPath: "/a",
      filename: "a",
      size: 1,
      remoteDir: "/tmp",
      remotePath: "/tmp/a",
      transferMode: "auto",
      createRemoteDir: false,
    });
    expect(copyCommandText(up)).toBe("/a -> /tmp/a");
  });
});

it.each([
  [0, "-"],
  [undefined, "-"],
  [1023, "1023 B"],
  [1024, "1.0 KB"],
  [1536, "1.5 KB"],
  [5 * 1024 * 1024, "5.0 MB"],
  [3.25 * 1024 ** 3, "3.3 GB"],
  [4096 * 1024 ** 3, "4096.0 GB"],
])("file size %j reads %j", (bytes, text) => {
  expect(formatFileSize(bytes)).toBe(text);
});

describe("remote directories", () => {
  it("keeps the absolute paths of a Linux listing", () => {
    const out = "/tmp\n/var/tmp\r\n  /home/ops  \nrelative/dir\n/\nfind: denied\n/home/ops";
    expect(parseDirectoryListing(out, true)).toEqual(["/tmp", "/var/tmp", "/home/ops"]);
  });

  it("keeps the storage names a network device lists, as written", () => {
    const out = "Directory of flash:/\n  FLASH: 1 GB\nbootflash: free\nslot1: sd0: disk1: disk: cfcard:\nmyflash: x";
    expect(parseDirectoryListing(out, false)).toEqual(["flash:", "FLASH:", "bootflash:", "slot1:", "sd0:", "disk1:", "cfcard:"]);
  });

  it("adds the found ones after the defaults", () => {
    expect(mergeSuggestions(["flash:", "disk0:"], ["disk0:", "FLASH:", "slot1:"])).toEqual(["flash:", "disk0:", "FLASH:", "slot1:"]);
  });
});

describe("targets", () => {
  const dev = (id: string, more: Partial<Device>): Device => ({ id, name: id, ip: `10.0.0.${id.length}`, vendor: "华为", ...more });
  const devices = [
    dev("core-sw", { model: "CE6850", deviceType: "交换机", metadata: { deviceGroup: "dc" }, sshConfig: { host: "h" } }),
    dev("edge-r", { vendor: "思科", model: "ISR4451", deviceType: "路由器", telnetConfig: { host: "h" } }),
    dev("web", { vendor: "Linux", deviceType: "服务器", metadata: { deviceGroup: "dc" }, sshConfig: { host: "h" }, telnetConfig: {} }),
    dev("bare", { vendor: "思科" }),
  ];

  it("offers SSH or Telnet devices for scripts and SSH devices for uploads", () => {
    expect(offeredInMode(devices, "script").map((d) => d.id)).toEqual(["core-sw", "edge-r", "web"]);
    expect(offeredInMode(devices, "file_upload").map((d) => d.id)).toEqual(["core-sw", "web"]);
  });

  it.each([
    [{ query: "ISR", vendor: "", group: "", type: "" }, ["edge-r"]],
    [{ query: "10.0.0.3", vendor: "", group: "", type: "" }, ["web"]],
    [{ query: "", vendor: "华为", group: "", type: "" }, ["core-sw"]],
    [{ query: "", vendor: "", group: "dc", type: "" }, ["core-sw", "web"]],
    [{ query: "e", vendor: "", group: "dc", type: "服务器" }, ["web"]],
  ])("filters by %j", (filter, ids) => {
    expect(filterTargets(devices, filter).map((d) => d.id)).toEqual(ids);
  });

  it("offers the sorted distinct values as select options", () => {
    expect(filterOptions(devices)).toEqual({ vendors: ["Linux", "华为", "思科"], groups: ["dc"], types: ["交换机", "服务器", "路由器"] });
  });

  it("runs the offered selected devices in the order of selection", () => {
    expect(runTargets(["web", "gone", "edge-r", "core-sw"], offeredInMode(devices, "file_upload")).map((d) => d.id)).toEqual(["web", "core-sw"]);
  });
});
