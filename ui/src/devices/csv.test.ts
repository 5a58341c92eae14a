import { describe, expect, it } from "vitest";
import type { Device } from "../inventory";
import { csvCell, decodeCsvBytes, devicesFromCsv, devicesToCsv, exportFileName, importTemplateCsv, normalizeHeader, parseCsv } from "./csv";

describe("device CSV", () => {
  it.each([
    ["plain", "plain"],
    ["=1+2", "'=1+2"],
    ["+86", "'+86"],
    ["-x", "'-x"],
    ["@SUM(A1)", "'@SUM(A1)"],
    ["\tcmd", "'\tcmd"],
    ["\rcmd", "\"'\rcmd\""],
    ['say "hi"', '"say ""hi"""'],
    ["a,b", '"a,b"'],
    ["a\nb", '"a\nb"'],
    ["mid=dle", "mid=dle"],
  ])("writes %j as %j", (value, expected) => {
    expect(csvCell(value)).toBe(expected);
  });

  it("exports with a BOM, the header and LF rows", () => {
    const device = { id: "1", name: "sw1", ip: "10.0.0.1", vendor: "华为", model: "S5700", metadata: { deviceGroup: "core" } } as Device;
    expect(devicesToCsv([device])).toBe(
      "\uFEFFname,ip,assetKind,vendor,model,serialNumber,device_group,deviceType,rackPosition\nsw1,10.0.0.1,network,华为,S5700,,core,,\n",
    );
    expect(exportFileName(new Date("2026-12-16T23:30:00Z"))).toBe("devices-2026-12-16.csv");
  });

  it("parses quoted fields, doubled quotes, every line end and drops blank rows", () => {
    expect(parseCsv('a,"b,""c"""\r\n\r\n , \rd,"e\nf"\n')).toEqual([
      ["a", 'b,"c"'],
      ["d", "e\nf"],
    ]);
  });

  it.each([
    ["Device_Group", "devicegroup"],
    ["Device Group", "devicegroup"],
    [" DeviceGroup (required)", "devicegroup"],
    ["设备名称（必填）", "设备名称"],
    ["SSH-用户名", "ssh用户名"],
  ])("header %j normalises to %j", (cell, expected) => {
    expect(normalizeHeader(cell)).toBe(expected);
  });

  it("reads a GBK file with Chinese headers, skips rows without group or network model", () => {
    const text = "设备名称（必填）,IP地址,资产类别,厂商,型号,设备组,SSH用户名,SSH密码\n" +
      "核心1,10.0.0.1,network,huawei,S5700,核心,admin,pw\n" +
      "srv,10.0.0.2,Linux服务器,,,机房,,\n" +
      "nomodel,10.0.0.3,network,cisco,,核心,,\n" +
      "nogroup,10.0.0.4,network,cisco,C9300,,,\n";
    const bytes = gbk(text);
    expect(new TextDecoder("utf-8").decode(bytes)).toContain("\uFFFD");
    const parsed = devicesFromCsv(decodeCsvBytes(bytes));
    expect(parsed.skipped).toBe(2);
    expect(parsed.devices.map((d) => [d.name, d.ip, d.vendor, d.assetKind, d.deviceType, d.metadata?.deviceGroup])).toEqual([
      ["核心1", "10.0.0.1", "华为", "network", undefined, "核心"],
      ["srv", "10.0.0.2", "其他", "linux", "Linux 服务器", "机房"],
    ]);
    expect(parsed.devices[0].sshConfig).toEqual({ host: "10.0.0.1", port: 22, username: "admin", authMethod: "password", password: "pw", timeout: 30 });
    expect(parsed.devices[1].sshConfig).toBeUndefined();
  });

  it("reads the filled template without its description row", () => {
    const template = importTemplateCsv();
    expect(devicesFromCsv(template.slice(1))).toEqual({ devices: [], skipped: 0, total: 0 });
    const filled = template + "sw1,10.0.0.9,network,华为,S5700,,核心,,\n";
    const parsed = devicesFromCsv(decodeCsvBytes(new TextEncoder().encode(filled)));
    expect(parsed.total).toBe(1);
    expect(parsed.skipped).toBe(0);
    expect(parsed.devices.map((d) => [d.name, d.ip])).toEqual([["sw1", "10.0.0.9"]]);
    // A device that happens to share one label is still a device.
    const shared = "name,ip,assetKind,vendor,model,serialNumber,device_group\n设备名称,10.0.0.8,network,华为,S5700,,设备组\n";
    expect(devicesFromCsv(shared).devices.map((d) => d.ip)).toEqual(["10.0.0.8"]);
  });

  it("reads its own export back", () => {
    const device = { id: "1", name: "=evil", ip: "10.0.0.1", vendor: "思科", model: "C9300", metadata: { deviceGroup: "a,b" } } as Device;
    const [back] = devicesFromCsv(decodeCsvBytes(new TextEncoder().encode(devicesToCsv([device])))).devices;
    expect([back.name, back.metadata?.deviceGroup, back.vendor]).toEqual(["'=evil", "a,b", "思科"]);
  });
});

/** Encodes with GBK: the test's own two-byte table for the characters it uses. */
function gbk(text: string): Uint8Array {
  const out: number[] = [];
  const decoder = new TextDecoder("gb18030");
  const table = new Map<string, [number, number]>();
  for (let hi = 0x81; hi <= 0xfe && table.size < 20000; hi++) {
    for (let lo = 0x40; lo <= 0xfe; lo++) {
      if (lo === 0x7f) continue;
      const ch = decoder.decode(new Uint8Array([hi, lo]));
      if (ch.length === 1 && !table.has(ch)) table.set(ch, [hi, lo]);
    }
  }
  for (const ch of text) {
    if (ch.charCodeAt(0) < 0x80) out.push(ch.charCodeAt(0));
    else {
      const pair = table.get(ch);
      if (!pair) throw new Error("no GBK code for " + ch);
      out.push(...pair);
    }
  }
  return new Uint8Array(out);
}
