import { describe, expect, it } from "vitest";
import type { Device } from "../inventory";
import type { IpAddressView } from "./commands";
import type { CommandRunResult } from "./device-runner";
import {
  chooseStartDevices,
  macDisplay,
  parseArp,
  parseInterfaces,
  parseMacTable,
  parseNeighbors,
  runTerminalTrace,
  type TraceCommandKey,
  type TraceProgress,
} from "./trace";

const ssh = { host: "192.0.2.1", username: "u", password: "p" };
const device = (id: string, patch: Partial<Device> = {}): Device => ({ id, name: id, ip: "192.0.2.1", vendor: "华为", sshConfig: ssh, ...patch });

function address(patch: Partial<IpAddressView>): IpAddressView {
  return {
    id: "a",
    address_cidr: "10.0.0.9/24",
    host_ip: "10.0.0.9",
    is_static_binding: false,
    mac_address: null,
    learned_interface: null,
    collector_device_id: null,
    description: null,
    user_note: null,
    status: null,
    device_id: null,
    source_status: "local",
    review_status: "approved",
    discovered_by: null,
    last_seen_at: null,
    created_at: "t",
    updated_at: "t",
    prefix_cidr: null,
    ...patch,
  };
}

// Scripted device answers by "<device>/<key>"; every call is recorded.
function scripted(outputs: Record<string, string | Error | CommandRunResult>) {
  const calls: string[] = [];
  const executeCommand = async (d: Device, key: TraceCommandKey): Promise<CommandRunResult> => {
    calls.push(`${d.id}/${key}`);
    const answer = outputs[`${d.id}/${key}`];
    if (answer instanceof Error) throw answer;
    if (answer && typeof answer === "object") return answer;
    return { success: true, output: answer ?? "" };
  };
  return { calls, executeCommand, commandFor: (_d: Device, key: TraceCommandKey) => (key === "get_neighbors" ? "" : `show ${key}`) };
}

describe("parsers", () => {
  it("reads ARP rows with MAC, interface and VLAN; skips unusable addresses", () => {
    const rows = parseArp(
      ["10.0.0.9  aabb.ccdd.eeff  Vlan10", "224.0.0.5 0100.5e00.0005 Vlan1", "0.0.0.0 x", "10.0.0.10 Incomplete VLAN 20 GE1/0/1"].join("\n"),
    );
    expect(rows).toEqual([
      { ip: "10.0.0.9", macAddress: "aa:bb:cc:dd:ee:ff", interfaceName: "Vlan10", vlan: "10" },
      { ip: "10.0.0.10", macAddress: undefined, interfaceName: "GE1/0/1", vlan: "20" },
    ]);
  });

  it("reads MAC table rows and skips logical interfaces", () => {
    expect(parseMacTable("10 aabb.ccdd.eeff DYNAMIC Gi1/0/5\naabb.ccdd.eeff 10 Vlanif10")).toEqual([
      { macAddress: "aa:bb:cc:dd:ee:ff", vlan: "10", interfaceName: "Gi1/0/5" },
    ]);
  });

  it("reads neighbour rows after skipping headers", () => {
    expect(parseNeighbors("Local Intf  Neighbor Dev  Port\nGE1/0/24 SW-ACCESS-2 GE0/0/1 120")).toEqual([
      { localInterface: "GE1/0/24", peerDeviceName: "SW-ACCESS-2", peerInterface: "GE0/0/1" },
    ]);
    // The hold time before the name is no neighbour.
    expect(parseNeighbors("GigabitEthernet0/0/1  120  GigabitEthernet0/0/24  SW-ACCESS-01")).toEqual([
      { localInterface: "GigabitEthernet0/0/1", peerDeviceName: "SW-ACCESS-01", peerInterface: "GigabitEthernet0/0/24" },
    ]);
  });

  it.each([
    ["GE1/0/1 up up Server-A", { interfaceName: "GE1/0/1", status: "up/up", description: "Server-A" }],
    ["Gi1/0/2 Server-A connected 10 a-full a-1000 10/100/1000BaseTX", { interfaceName: "Gi1/0/2", status: "connected", description: "Server-A" }],
  ])("reads the interface line %s", (line, row) => {
    expect(parseInterfaces(line)).toEqual([row]);
  });

  it("gives a following description line to the entry before it", () => {
    expect(parseInterfaces("interface GE1/0/3\nDescription: uplink")).toEqual([{ interfaceName: "GE1/0/3", description: "uplink" }]);
  });

  it.each([
    ["AABB.CCDD.EEFF", "aa:bb:cc:dd:ee:ff"],
    ["aa-bb-cc-dd-ee-ff", "aa:bb:cc:dd:ee:ff"],
    ["not-a-mac", "not-a-mac"],
    ["", undefined],
  ])("shows the MAC %s as %s", (text, shown) => {
    expect(macDisplay(text)).toBe(shown);
  });
});

describe("start devices", () => {
  it("ranks core before access before unranked, at most six", () => {
    const devices = [
      device("plain-1"),
      device("edge", { metadata: { netboxRole: "access" } }),
      device("core-1"),
      device("srv", { osType: "linux" as Device["osType"] }),
      ...Array.from({ length: 6 }, (_, i) => device(`plain-${i + 2}`)),
    ];
    expect(chooseStartDevices(devices, undefined).map((d) => d.id)).toEqual(["core-1", "edge", "plain-1", "plain-2", "plain-3", "plain-4"]);
  });

  it("uses only named devices when the record names one, even an ineligible one", () => {
    const devices = [device("core-1"), device("srv", { osType: "linux" as Device["osType"] })];
    expect(chooseStartDevices(devices, address({ device_id: "srv" }))).toEqual([]);
  });
});

describe("runTerminalTrace", () => {
  it("refuses an invalid address before any command", async () => {
    const s = scripted({});
    await expect(runTerminalTrace({ ip: "10.0.0.256" }, { devices: [device("sw")], ipAddresses: [], ...s })).rejects.toThrow("请输入有效的 IPv4 地址");
    expect(s.calls).toEqual([]);
  });

  it("follows a link relation to the access switch and reads the port", async () => {
    const devices = [
      device("core-sw", { metadata: { linkRelations: [{ source: "manual", localInterface: "GE1/0/24", peerDeviceId: "acc-sw" }] } }),
      device("acc-sw"),
    ];
    const s = scripted({
      "core-sw/get_mac_table": "10 aabb.ccdd.eeff DYNAMIC GE1/0/24",
      "acc-sw/get_mac_table": "10 aabb.ccdd.eeff DYNAMIC GE1/0/5",
      "acc-sw/get_interface_description": "GE1/0/5 up up Printer-3F",
    });
    const progress: TraceProgress[] = [];
    const result = await runTerminalTrace(
      { ip: "10.0.0.9" },
      { devices, ipAddresses: [address({ mac_address: "AABB.CCDD.EEFF" })], ...s, onProgress: (p) => void progress.push(p) },
    );
    expect(result.macAddress).toBe("aa:bb:cc:dd:ee:ff");
    expect(s.calls).not.toContain("core-sw/get_arp");
    expect(result.path.map((p) => [p.deviceId, p.interfaceName, p.role, p.evidenceType])).toEqual([
      ["core-sw", "GE1/0/24", "transit", "link_relation"],
      ["acc-sw", "GE1/0/5", "access", "mac_table"],
    ]);
    expect(result.finalLocation).toEqual({ switchId: "acc-sw", switchName: "acc-sw", port: "GE1/0/5", interfaceDescription: "Printer-3F", portStatus: "up/up" });
    expect(result.confidence).toBe("high");
    expect(result.vlan).toBe("10");
    expect(result.warnings).toEqual(["acc-sw 未配置 get_neighbors 命令"]);
    expect(progress.map((p) => p.phase)).toEqual(["starting", "selecting_start", "querying_mac", "following_link", "querying_mac", "querying_interface", "completed"]);
    expect(progress.at(-1)).toMatchObject({ message: "已确认最终接入位置", current: 8, total: 8 });
  });

  // The neighbour table is read: every command has its text.
  const withNeighbours = (outputs: Record<string, string>) => ({ ...scripted(outputs), commandFor: (_d: Device, key: TraceCommandKey) => `show ${key}` });
  const core = (patch: Partial<Device> = {}) => device("core", { name: "SW-CORE-01", ...patch });
  const coreTables = {
    "core/get_mac_table": "aabb-ccdd-eeff 10 - - GE0/0/1 dynamic",
    "core/get_interface_description": "GE0/0/1 up up 上行链路",
  };

  it("follows the LLDP neighbour on the port, however the table writes the port, and never stops at the uplink", async () => {
    const devices = [core(), device("acc", { name: "SW-ACCESS-01" })];
    const s = withNeighbours({
      ...coreTables,
      "core/get_neighbors": "Local Interface  Exptime(s)  Neighbor Interface  Neighbor Device\nGigabitEthernet0/0/1  120  GigabitEthernet0/0/24  SW-ACCESS-01",
      "acc/get_mac_table": "aabb-ccdd-eeff 10 - - GE0/0/5 dynamic",
      "acc/get_interface_description": "GE0/0/5 up up PC-3F-12",
    });
    const progress: TraceProgress[] = [];
    const result = await runTerminalTrace(
      { ip: "10.0.0.9" },
      { devices, ipAddresses: [address({ mac_address: "aabb-ccdd-eeff" })], ...s, onProgress: (p) => void progress.push(p) },
    );
    expect(result.path.map((p) => [p.deviceId, p.interfaceName, p.role])).toEqual([
      ["core", "GE0/0/1", "transit"],
      ["acc", "GE0/0/5", "access"],
    ]);
    expect(result.finalLocation).toMatchObject({ switchId: "acc", port: "GE0/0/5", interfaceDescription: "PC-3F-12" });
    expect(result.confidence).toBe("high");
    expect(result.evidence.map((e) => e.message)).toContain("SW-CORE-01 GE0/0/1 邻居为 SW-ACCESS-01");
    // The uplink's own listings are never read.
    expect(s.calls).not.toContain("core/get_interface_description");
    expect(progress.filter((p) => p.phase === "following_link").map((p) => p.message)).toEqual(["SW-CORE-01 GE0/0/1 邻居为 SW-ACCESS-01"]);
    expect(result.warnings).toEqual([]);
  });

  it("grades a port its description calls an uplink medium, as an aggregate", async () => {
    const s = withNeighbours({ ...coreTables, "core/get_neighbors": "" });
    const result = await runTerminalTrace({ ip: "10.0.0.9" }, { devices: [core()], ipAddresses: [address({ mac_address: "aabb-ccdd-eeff" })], ...s });
    expect(result.finalLocation).toMatchObject({ port: "GE0/0/1", interfaceDescription: "上行链路" });
    expect(result.confidence).toBe("medium");
    expect(result.warnings).toEqual(["SW-CORE-01 GE0/0/1 像聚合或上联端口，未确认最终接入口"]);
  });

  it.each([
    ["a neighbour the inventory lacks", {}, "GE0/0/1  SW-ACC-9  GE0/0/24  120", "SW-ACC-9"],
    ["a relation to a device the inventory lacks", { metadata: { linkRelations: [{ source: "netbox", localInterface: "GigabitEthernet0/0/1", peerDeviceName: "SW-ACC-7" }] } }, "", "SW-ACC-7"],
  ])("never grades a port high that faces another device: %s", async (_, patch, neighbours, peer) => {
    const s = withNeighbours({ ...coreTables, "core/get_interface_description": "GE0/0/1 up up Port-1", "core/get_neighbors": neighbours });
    const result = await runTerminalTrace({ ip: "10.0.0.9" }, { devices: [core(patch as Partial<Device>)], ipAddresses: [address({ mac_address: "aabb-ccdd-eeff" })], ...s });
    expect(result.finalLocation).toMatchObject({ switchId: "core", port: "GE0/0/1", interfaceDescription: "Port-1", portStatus: "up/up" });
    expect(result.confidence).toBe("medium");
    expect(result.warnings).toEqual([`SW-CORE-01 GE0/0/1 的对端 ${peer} 不在设备清单中，可能是上联端口，未确认最终接入口`]);
  });

  it("finds the MAC by ARP, and grades an aggregate port medium", async () => {
    const s = scripted({
      "gw/get_arp": "10.0.0.9 aabb.ccdd.eeff Vlanif20",
      "gw/get_mac_table": "aabb.ccdd.eeff 20 Eth-Trunk1",
    });
    const result = await runTerminalTrace({ ip: "10.0.0.9" }, { devices: [device("gw")], ipAddresses: [], ...s });
    expect(result.evidence[0]).toEqual({ deviceId: "gw", deviceName: "gw", type: "arp", message: "gw ARP 表命中 10.0.0.9 -> aa:bb:cc:dd:ee:ff" });
    expect(result.path[0]).toMatchObject({ interfaceName: "Vlanif20", role: "gateway", evidenceType: "arp" });
    expect(result.confidence).toBe("medium");
    expect(result.warnings).toContain("gw Eth-Trunk1 像聚合或上联端口，未确认最终接入口");
  });

  it("stops at a link loop and at a MAC missing from the table", async () => {
    const loop = [
      device("a", { metadata: { linkRelations: [{ source: "m", localInterface: "GE1/0/1", peerDeviceName: "B" }] } }),
      device("b", { name: "B", metadata: { linkRelations: [{ source: "m", localInterface: "GE1/0/2", peerDeviceId: "a" }] } }),
    ];
    const s = scripted({ "a/get_mac_table": "aabb.ccdd.eeff 1 GE1/0/1", "b/get_mac_table": "aabb.ccdd.eeff 1 GE1/0/2" });
    const looped = await runTerminalTrace({ ip: "10.0.0.9" }, { devices: loop, ipAddresses: [address({ mac_address: "aabb.ccdd.eeff" })], ...s });
    expect(looped.warnings).toContain("检测到链路循环，停止在 a");
    expect(looped.confidence).toBe("medium");

    const missing = scripted({ "a/get_mac_table": "" });
    const partial = await runTerminalTrace({ ip: "10.0.0.9" }, { devices: [device("a")], ipAddresses: [address({ mac_address: "aabb.ccdd.eeff" })], ...missing });
    expect(partial.path).toEqual([{ deviceId: "a", deviceName: "a", interfaceName: "-", role: "gateway", evidenceType: "partial" }]);
    expect(partial.warnings).toEqual(["a MAC 表未找到 aa:bb:cc:dd:ee:ff"]);
    expect(partial.confidence).toBe("medium");
  });

  it("keeps going after failed or throwing commands, with their warnings", async () => {
    const s = scripted({ "gw/get_arp": { success: false, error: "超时" }, "gw2/get_arp": new Error("当前用户缺少权限: ssh.execute") });
    const result = await runTerminalTrace({ ip: "10.0.0.9" }, { devices: [device("gw"), device("gw2")], ipAddresses: [], ...s });
    expect(result.warnings).toEqual([
      "gw 执行 get_arp 失败：超时",
      "gw2 执行 get_arp 异常：当前用户缺少权限: ssh.execute",
      "未能从现有记录或 ARP 表解析到 MAC 地址",
    ]);
    expect(result.confidence).toBe("low");
  });

  it("stops with the cancellation error once the signal is raised", async () => {
    const controller = new AbortController();
    const s = scripted({});
    const run = runTerminalTrace(
      { ip: "10.0.0.9" },
      { devices: [device("gw")], ipAddresses: [], ...s, signal: controller.signal, onProgress: () => controller.abort() },
    );
    await expect(run).rejects.toThrow("终端溯源任务已取消");
    expect(s.calls).toEqual([]);
  });

  it("warns when no device can be a start point", async () => {
    const result = await runTerminalTrace({ ip: " 10.0.0.9 " }, { devices: [], ipAddresses: [], ...scripted({}) });
    expect(result).toEqual({ queryIp: "10.0.0.9", path: [], confidence: "low", warnings: ["没有找到可远程登录的网络设备作为定位起点"], evidence: [] });
  });
});
