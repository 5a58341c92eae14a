import { describe, expect, it, vi } from "vitest";
import type { ConfigVersion } from "../inventory";
import { prepareRollbackPreview, rollbackContent, rollbackFileName, rollbackPackage, staticBaseline } from "./rollback";

const version = (config: string, patch: Partial<ConfigVersion> = {}): ConfigVersion => ({
  id: "config-1",
  version: "V20240101_0000_Manual",
  timestamp: "2024-01-01T00:00:00.000Z",
  config,
  description: "定时备份",
  ...patch,
});

describe("rollback file names", () => {
  it.each([
    [{ name: "R1/core" }, "V20240101_0000_Manual", "R1_core_V20240101_0000_Manual_rollback.cfg"],
    [{ name: "", ip: "10.0.0.1" }, "V1_NetBox_Initial", "10.0.0.1_V1_NetBox_Initial_rollback.cfg"],
    [{ name: 'a\\b:c*d?e"f<g>h|i' }, "V", "a_b_c_d_e_f_g_h_i_V_rollback.cfg"],
    [{ name: "core  sw\t01" }, "V", "core_sw_01_V_rollback.cfg"],
    [{ name: "../../etc/passwd" }, "V", ".._.._etc_passwd_V_rollback.cfg"],
    [{ name: "sw\u0000\u001f1" }, "V", "sw_1_V_rollback.cfg"],
  ])("%o %s → %s", (device, label, expected) => {
    const name = rollbackFileName(device, label);
    expect(name).toBe(expected);
    expect(name).not.toMatch(/[\\/\s]/);
  });
});

describe("rollback packages by vendor", () => {
  it.each([
    ["华为", "华为/H3C 配置文件导入", "先在设备上备份当前配置，并确认管理链路或 Console/OOB 可用。"],
    ["H3C", "华为/H3C 配置文件导入", "先在设备上备份当前配置，并确认管理链路或 Console/OOB 可用。"],
    ["思科", "Cisco/锐捷/Arista 配置文件替换", "先执行 copy running-config startup-config 或等效命令备份当前配置。"],
    ["cisco", "Cisco/锐捷/Arista 配置文件替换", "先执行 copy running-config startup-config 或等效命令备份当前配置。"],
    ["锐捷", "Cisco/锐捷/Arista 配置文件替换", "先执行 copy running-config startup-config 或等效命令备份当前配置。"],
    ["Arista", "Cisco/锐捷/Arista 配置文件替换", "先执行 copy running-config startup-config 或等效命令备份当前配置。"],
    ["Juniper", "通用配置文件导入", "先备份当前配置，并确认有 Console/OOB 或其他可恢复通道。"],
    ["其他", "通用配置文件导入", "先备份当前配置，并确认有 Console/OOB 或其他可恢复通道。"],
  ])("%s → %s", (vendor, mode, first) => {
    const pkg = rollbackPackage({ name: "R1/core", vendor }, version("hostname R1\r\n"));
    expect(pkg.modeLabel).toBe(mode);
    expect(pkg.instructions).toHaveLength(4);
    expect(pkg.instructions[0]).toBe(first);
    expect(pkg.filename).toBe("R1_core_V20240101_0000_Manual_rollback.cfg");
  });

  it("content has LF line ends, no trailing white space and one final LF", () => {
    expect(rollbackContent("hostname R1\r\ninterface g0/1\r\n ip address 10.0.0.1 255.255.255.0\r\n\r\n  \t")).toBe(
      "hostname R1\ninterface g0/1\n ip address 10.0.0.1 255.255.255.0\n",
    );
    expect(rollbackContent("")).toBe("\n");
  });
});

describe("preview baseline", () => {
  const time = (iso: string) => `T(${iso})`;
  const versions = [version("sysname new", { id: "v2", timestamp: "2024-02-01T00:00:00.000Z", description: "" }), version("sysname old")];

  it.each([
    ["the fetched current text", "sysname shown", versions, { label: "页面当前配置", detail: "来自“当前配置”页当前显示内容", text: "sysname shown" }],
    ["the newest version", null, versions, { label: "最近本地版本", detail: "T(2024-02-01T00:00:00.000Z) · 无描述", text: "sysname new" }],
    ["an empty text", null, [], { label: "空配置基线", detail: "未找到可用当前配置，仅用于生成差异预览", text: "" }],
  ])("falls back to %s", (_, current, list, expected) => {
    expect(staticBaseline(current, list, time)).toEqual(expected);
  });

  it("uses a live read when the device has a channel, and keeps the fallback when that read fails", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const target = version("sysname A\nip address 10.0.0.2 255.255.255.0\nvlan 10");
    const base = { version: target, currentText: null, versions, formatTime: time, now: () => new Date("2024-03-01T00:00:00.000Z") };
    const live = await prepareRollbackPreview({
      ...base,
      device: { name: "sw", vendor: "华为", sshConfig: {} },
      fetchLive: async () => "sysname A\nip address 10.0.0.1 255.255.255.0\nstp enable",
    });
    expect(live.baseline).toMatchObject({ label: "实时采集当前配置", detail: "T(2024-03-01T00:00:00.000Z)" });
    expect(live.diff).toEqual({
      added: ["vlan 10"],
      removed: ["stp enable"],
      modified: [{ old: "ip address 10.0.0.1 255.255.255.0", new: "ip address 10.0.0.2 255.255.255.0" }],
    });

    const failed = await prepareRollbackPreview({ ...base, device: { name: "sw", telnetConfig: {} }, fetchLive: () => Promise.reject(new Error("timeout")) });
    expect(failed.baseline.label).toBe("最近本地版本（实时采集失败）");
    expect(failed.baseline.text).toBe("sysname new");

    let asked = false;
    const offline = await prepareRollbackPreview({ ...base, device: { name: "sw" }, fetchLive: async () => ((asked = true), "x") });
    expect(asked).toBe(false);
    expect(offline.baseline.label).toBe("最近本地版本");
  });
});
