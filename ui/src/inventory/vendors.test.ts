import { afterEach, describe, expect, it } from "vitest";
import { applyLanguage } from "../shared/i18n";
import {
  assetKindOf,
  CAPABILITY_KEYS,
  defaultCommandsFor,
  DeviceCommandCatalog,
  inferDeviceType,
  isJuniperModel,
  isJuniperText,
  isLinuxDevice,
  needsJuniperVendor,
  normalizeVendor,
  templateLooksJuniper,
  VENDOR_LABELS,
  vendorDisplayName,
} from "./vendors";

afterEach(async () => {
  await applyLanguage("zh-CN");
});

describe("normalizeVendor", () => {
  it.each([
    ["HUAWEI Technologies", "华为"],
    ["华为", "华为"],
    ["h3c", "H3C"],
    [" H3C ", "H3C"],
    ["H3C Comware", "其他"],
    ["Cisco on Linux", "思科"],
    ["思科", "思科"],
    ["Ruijie Networks", "锐捷"],
    ["锐捷", "锐捷"],
    ["Arista Networks", "Arista"],
    ["Juniper EX series", "Juniper"],
    ["JUNOS", "Juniper"],
    ["junipers", "其他"],
    ["Red Hat Enterprise Linux", "Linux"],
    ["Ubuntu 22.04", "Linux"],
    ["SUSE", "Linux"],
    ["linuxbox", "其他"],
    ["服务器", "Linux"],
    ["", "其他"],
    ["   ", "其他"],
    [undefined, "其他"],
    ["Fortinet", "其他"],
  ])("%j → %s", (text, label) => {
    expect(normalizeVendor(text)).toBe(label);
  });
});

describe("Juniper recognition", () => {
  it.each([
    ["EX4300-48T", true],
    ["mx-204", true],
    ["QFX5120", true],
    [" srx300", true],
    ["EXA100", false],
    ["MX", false],
    ["AEX4300", false],
    ["", false],
  ])("isJuniperModel(%j) is %s", (model, expected) => {
    expect(isJuniperModel(model)).toBe(expected);
  });

  it.each([
    ["Juniper Networks", true],
    ["runs junos 21", true],
    ["Juniperish", false],
    [undefined, false],
  ])("isJuniperText(%j) is %s", (text, expected) => {
    expect(isJuniperText(text)).toBe(expected);
  });

  it.each([
    [{ vendor: "其他", model: "EX4300-48T" }, true],
    [{ vendor: "其他", metadata: { originalVendor: "Juniper Networks" } }, true],
    [{ vendor: "其他", model: "S5700" }, false],
    [{ vendor: "Juniper", model: "EX4300-48T" }, false],
    [{ vendor: "思科", model: "MX204", metadata: { originalVendor: "juniper" } }, false],
  ])("needsJuniperVendor(%j) is %s", (device, expected) => {
    expect(needsJuniperVendor(device)).toBe(expected);
  });

  it.each([
    [{ vendor: "其他", commands: { get_config: "show configuration | display set" } }, true],
    [{ vendor: "其他", name: "Junos defaults", commands: {} }, true],
    [{ vendor: "其他", commands: { disable_paging: "set  cli   screen-length 0" } }, true],
    [{ vendor: "其他", customCommands: [{ label: "x", command: "show interfaces extensive" }] }, true],
    [{ vendor: "其他", commands: { get_config: "show running-config" } }, false],
    [{ vendor: "华为", commands: { get_config: "show configuration" } }, false],
  ])("templateLooksJuniper(%j) is %s", (template, expected) => {
    expect(templateLooksJuniper(template)).toBe(expected);
  });
});

describe("asset kind", () => {
  it.each([
    [{ assetKind: "linux" }, "linux", true],
    [{ osType: "linux" }, "linux", true],
    [{ assetKind: "network", osType: "linux" }, "network", true],
    [{ vendor: "其他", model: "Ubuntu server" }, "network", true],
    [{ deviceType: "服务器" }, "network", true],
    [{ vendor: "其他", model: "linuxbox" }, "network", false],
    [{ vendor: "华为", model: "S5735" }, "network", false],
    [{ assetKind: "web", osType: "unknown", deviceType: "Web 类资产" }, "web", false],
    [{ assetKind: "other", vendor: "其他" }, "other", false],
    [{ assetKind: "printer", osType: "linux" }, "linux", true],
  ])("%j: assetKindOf %s, isLinuxDevice %s", (device, kind, linux) => {
    expect(assetKindOf(device)).toBe(kind);
    expect(isLinuxDevice(device)).toBe(linux);
  });
});

describe("inferDeviceType", () => {
  it.each([
    ["华为", "USG6630E", "anything", undefined, "防火墙"],
    ["华为", "AR6120", "core-1", undefined, "路由器"],
    ["华为", "S5735-L", "dc-ar-01", undefined, "路由器"],
    ["华为", "Huawei AIR-AC6605", "x", undefined, "无线控制器"],
    ["思科", "WS-C3850", "core-sw", undefined, "交换机"],
    ["思科", "C9300-48P", "x", undefined, "交换机"],
    ["思科", "Cisco Wireless LAN Controller", "x", undefined, "无线控制器"],
    ["H3C", "HP 5130", "x", undefined, "交换机"],
    ["H3C", "MSR3620", "x", undefined, "路由器"],
    ["锐捷", "RG-S5750", "x", undefined, "交换机"],
    ["Arista", "", "border-router", undefined, "路由器"],
    ["Arista", "DCS-7280SR", "x", undefined, "路由器"],
    ["Juniper", "SRX345", "x", undefined, "防火墙"],
    ["Linux", "", "web-01", undefined, "其他"],
    ["其他", "X1", "edge-fw-2", undefined, "防火墙"],
    ["其他", "X1", "lb01", undefined, "交换机"],
    ["其他", "X1", "site-lb-01", undefined, "负载均衡器"],
    // Short tokens only as whole segments of the name.
    ["其他", "X1", "access-sw-01", undefined, "交换机"],
    ["其他", "X1", "campus-ac-01", undefined, "无线控制器"],
    ["其他", "", "guard", undefined, "其他"],
    ["其他", "", "无线核心", undefined, "无线控制器"],
    ["华为", "S5735", "x", "Core Switch", "Core Switch"],
  ])("(%s, %j, %j, %j) → %s", (vendor, model, name, role, type) => {
    expect(inferDeviceType(vendor, model, name, role)).toBe(type);
  });
});

describe("catalogue", () => {
  it("has one row of 27 commands for each of the eight labels", () => {
    expect(VENDOR_LABELS).toEqual(["华为", "思科", "H3C", "锐捷", "Arista", "Juniper", "Linux", "其他"]);
    expect(CAPABILITY_KEYS).toHaveLength(27);
    for (const label of VENDOR_LABELS) expect(Object.keys(DeviceCommandCatalog[label])).toEqual([...CAPABILITY_KEYS]);
  });

  it("gives the Linux-only capabilities to Linux alone", () => {
    for (const key of ["get_uptime", "get_disk", "get_failed_services", "get_top_processes"] as const) {
      const withCommand = VENDOR_LABELS.filter((label) => DeviceCommandCatalog[label][key] !== "");
      expect(withCommand).toEqual(["Linux"]);
    }
  });

  it.each([
    ["HUAWEI", "get_config", "display current-configuration"],
    ["cisco", "disable_paging", "terminal length 0"],
    ["Juniper", "get_stack_logs", 'show log messages | match "virtual-chassis|vc|member|split" | no-more'],
    ["Debian", "get_logs", "journalctl -p warning -n 80 --no-pager 2>/dev/null || dmesg | tail -80"],
    ["Fortinet", "check_health", "show system"],
    ["Arista", "get_stack_members", "show switch"],
    ["Juniper", "get_stack_members", ""],
  ])("defaultCommandsFor(%s).%s is %j", (vendor, key, command) => {
    expect(defaultCommandsFor(vendor)[key as (typeof CAPABILITY_KEYS)[number]]).toBe(command);
  });

  it("hands out copies", () => {
    const row = defaultCommandsFor("华为");
    row.get_config = "changed";
    expect(DeviceCommandCatalog["华为"].get_config).toBe("display current-configuration");
  });

  it("shows English vendor names only in the English interface", async () => {
    expect(vendorDisplayName("华为")).toBe("华为");
    await applyLanguage("en-US");
    expect(VENDOR_LABELS.map(vendorDisplayName)).toEqual(["Huawei", "Cisco", "H3C", "Ruijie", "Arista", "Juniper", "Linux", "Other"]);
    expect(vendorDisplayName("Fortinet")).toBe("Fortinet");
  });
});
