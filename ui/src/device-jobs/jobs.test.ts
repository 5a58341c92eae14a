import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CollectionResult } from "../device-runs";
import { addDevice, getDevice, type CommandTemplate, type CommandTemplateProfile, type Device } from "../inventory";
import { HISTORY_LIMIT, OneClickTaskStore, resetOneClickTasksForTest } from "../tasks/store";
import { installFakeCore, type FakeCore } from "../test-support/fake-core";
import { resetInventoryForTest } from "../test-support/inventory";
import { interfaceIpsToIpam, parseArpEntries, parseConfigIpam, writeArpToIpam, type IpamRecords } from "./ipam-sync";
import { backupDeviceConfigs, configurationReadFailure } from "./backup";
import { applyCommandProfile, effectiveDeviceCommands, lastProfileText, removeProfile } from "./command-templates";
import { capScore, parseInspectionReply, repairJson } from "./inspection";
import { backupSummary, planJob, planText, queuedText } from "./plan";
import {
  defaultInspectionPrompts,
  defaultPrompt,
  fillTemplate,
  inspectionPlaceholders,
  loadInspectionPrompts,
  PROMPTS_KEY,
  saveInspectionPrompts,
  type InspectionPromptSettings,
} from "./prompts";
import { collectionConclusion, CONCLUSION_CLEAN, CONCLUSION_FAILED, CONCLUSION_PARTIAL, inspectionConclusion, INSPECTION_FOLLOW_UP, INSPECTION_HIGH_RISK, INSPECTION_STABLE, mdCell } from "./reports";
import { afterConnectionSave } from "./hooks";
import { collectChangedDevices, setJobDepsForTest, startChangedDevicesCollection, startOneClickBackup, startOneClickCollection } from "./tasks";
import { updateDevice } from "../inventory";

let core: FakeCore;
let audits: Array<{ action: string; target: string; detail: Record<string, unknown> }>;
let sshAnswer: (config: Record<string, unknown>) => unknown;

beforeEach(() => {
  resetInventoryForTest();
  resetOneClickTasksForTest();
  setJobDepsForTest(null);
  audits = [];
  sshAnswer = () => ({ ip: "10.0.0.1", success: true, output: "sysname SW1\nreturn", error: null, command_logs: [] });
  core = installFakeCore({
    commercial_current_session: () => ({ username: "olga", permissions: ["device.read", "device.write", "device.delete"] }),
    commercial_record_audit: (a) => {
      audits.push(a as (typeof audits)[number]);
      return null;
    },
    execute_single_ssh: (a) => sshAnswer(a.config as Record<string, unknown>),
  });
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  core.uninstall();
  setJobDepsForTest(null);
  vi.restoreAllMocks();
});

const ssh = { host: "10.0.0.1", port: 22, username: "admin", password: "pw" };
const fixture = (): Device[] => [
  { id: "sw", name: "sw1", ip: "10.0.0.1", vendor: "华为", assetKind: "network", sshConfig: ssh },
  { id: "srv", name: "web-1", ip: "10.0.0.2", vendor: "Linux", assetKind: "linux", osType: "linux", sshConfig: ssh },
  { id: "bare", name: "sw2", ip: "10.0.0.3", vendor: "华为", assetKind: "network" },
];

async function stored(devices: Device[]): Promise<Device[]> {
  const out: Device[] = [];
  for (const d of devices) out.push(await addDevice(d));
  return out;
}


describe("plans of one-click tasks", () => {
  it("runs only network devices with a command channel for a backup, and names why the others stay out", () => {
    const plan = planJob("backup", fixture());
    expect(plan.run.map((p) => [p.device.id, p.channel])).toEqual([["sw", "SSH/Telnet"]]);
    expect(plan.skip.map((s) => [s.device.id, s.reason])).toEqual([
      ["srv", "非网络设备不支持配置备份"],
      ["bare", "缺少 SSH/Telnet 配置"],
    ]);
    expect(planText(plan)).toBe("本次任务范围：已勾选设备。共 3 台，将执行 1 台，不执行 2 台。");
  });

  it.each([
    [{ sshConfig: ssh, telnetConfig: { host: "h" }, snmpConfig: { host: "h" } }, "SSH"],
    [{ telnetConfig: { host: "h" }, snmpConfig: { host: "h" } }, "Telnet"],
    [{ snmpConfig: { host: "h" } }, "SNMP"],
    [{}, null],
  ])("gives a collection the first configured channel of %j", (connections, channel) => {
    const plan = planJob("collection", [{ id: "x", name: "x", ip: "1.1.1.1", vendor: "华为", ...connections } as Device]);
    if (channel) expect(plan.run[0].channel).toBe(channel);
    else expect(plan.skip[0].reason).toBe("缺少 SSH/Telnet/SNMP 配置");
  });

  it.each([
    [{ success: 1, failed: 0, skipped: 2 }, "成功 1 台，跳过 2 台"],
    [{ success: 0, failed: 1, skipped: 0 }, "成功 0 台，失败 1 台"],
    [{ success: 2, failed: 1, skipped: 1 }, "成功 2 台，失败 1 台，跳过 1 台"],
  ])("summarises the backup counts %j", (counts, text) => {
    expect(backupSummary(counts)).toBe(text);
  });
});

describe("the task queue", () => {
  it("queues a second task behind the running one and starts it when the first ends", async () => {
    let release!: () => void;
    const first = OneClickTaskStore.enqueueBackgroundTask({
      kind: "backup", title: "一键备份", devices: [],
      run: (task) => new Promise<void>((r) => (release = () => (task.finish("completed", "成功 0 台"), r()))),
    });
    expect(first).toMatchObject({ queued: false, position: 0 });
    let secondStarted = false;
    const second = OneClickTaskStore.enqueueBackgroundTask({
      kind: "collection", title: "一键采集", devices: [],
      run: async (task) => {
        secondStarted = true;
        task.finish("completed", "成功 0 台设备");
      },
    });
    expect(second).toMatchObject({ queued: true, position: 1 });
    expect(queuedText("一键采集", second.position)).toBe("一键采集已加入后台队列，前方还有 0 个任务。");
    expect(secondStarted).toBe(false);
    release();
    await second.done;
    expect(secondStarted).toBe(true);
    expect(OneClickTaskStore.history().map((r) => r.title)).toEqual(["一键采集", "一键备份"]);
  });

  it("keeps the newest 50 finished tasks: the 51st drops the oldest", async () => {
    for (let i = 1; i <= HISTORY_LIMIT + 1; i++) {
      await OneClickTaskStore.enqueue({ kind: "backup", title: `task ${i}`, devices: [], run: async (t) => t.finish("completed", "") });
    }
    const titles = OneClickTaskStore.history().map((r) => r.title);
    expect(titles).toHaveLength(50);
    expect(titles[0]).toBe("task 51");
    expect(titles).not.toContain("task 1");
    expect(JSON.parse(localStorage.getItem("backgroundBatchTaskHistory")!)).toHaveLength(50);
  });

  it("stores as many of the newest records as browser storage holds", async () => {
    const real = Storage.prototype.setItem;
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(function (this: Storage, key: string, value: string) {
      if (key === "backgroundBatchTaskHistory" && value.length > 3000) throw new DOMException("quota", "QuotaExceededError");
      real.call(this, key, value);
    });
    const big = "x".repeat(1000);
    for (let i = 1; i <= 4; i++) {
      await OneClickTaskStore.enqueue({
        kind: "backup", title: `t${i}`, devices: [],
        run: async (t) => (t.addArtifact({ deviceId: "d", deviceName: "d", deviceIp: "", filename: "a.txt", mimeType: "text/plain", content: big }), t.finish("completed", "")),
      });
    }
    expect(OneClickTaskStore.history().map((r) => r.title)).toEqual(["t4", "t3", "t2", "t1"]);
    const kept = JSON.parse(localStorage.getItem("backgroundBatchTaskHistory")!);
    expect(kept.map((r: { title: string }) => r.title)).toEqual(["t4", "t3"]);
  });

  it("ignores progress, artifacts and finishing for a task that is not current", async () => {
    await OneClickTaskStore.enqueue({ kind: "backup", title: "a", devices: [], run: async (t) => t.finish("completed", "done") });
    const before = OneClickTaskStore.currentTask();
    OneClickTaskStore.reportTaskProgress("batch-0-other", [{ deviceId: "x", deviceName: "x", deviceIp: "", status: "error" }]);
    OneClickTaskStore.finishBackgroundTask("batch-0-other", "failed", "no");
    expect(OneClickTaskStore.currentTask()).toBe(before);
  });
});

describe("configuration backup", () => {
  it.each([
    ["a failed run", { success: false, output: "", error: "Connection closed by 10.0.0.1" }, "Connection closed by 10.0.0.1"],
    ["a time-out reported on the command", {
      success: true, output: "sysname SW1", error: null,
      command_logs: [{ command: "display current-configuration", success: false, error: "Timed out waiting for the prompt" }],
    }, "Timed out waiting for the prompt"],
    ["an empty answer", { success: true, output: "  \n", error: null }, "配置采集返回空结果"],
    ["a CLI error", { success: true, output: "Error: Unrecognized command found at '^' position.", error: null }, "配置采集失败: 设备返回命令错误"],
  ])("records %s as a failure and keeps it out of the versions", async (_, answer, reason) => {
    const [sw] = await stored([fixture()[0]]);
    const good = await backupDeviceConfigs([sw], { description: "一键备份" });
    expect(good.success).toBe(1);
    sshAnswer = () => ({ ip: "10.0.0.1", ...answer });
    const bad = await backupDeviceConfigs([sw], { description: "一键备份" });
    expect(bad).toMatchObject({ success: 0, failed: 1 });
    expect(bad.failedDevices[0].reason).toBe(reason);
    const versions = (await getDevice(sw.id))!.configVersions!;
    expect(versions).toHaveLength(1);
    expect(versions[0].config).toBe("sysname SW1\nreturn");
  });

  it("judges only the configuration command's own log", () => {
    const run = { ip: "x", success: true, output: "sysname A", error: null, command_logs: [{ command: "screen-length 0 temporary", success: false, error: "x" }] };
    expect(configurationReadFailure("display current-configuration", run)).toBeNull();
  });

  it("backs up one of three devices as a version, with artifact, summary and one audit row", async () => {
    const devices = await stored(fixture());
    const notes: string[] = [];
    const plan = planJob("backup", devices);
    const task = startOneClickBackup(devices, plan.run.map((p) => p.device), { notify: (_t, m) => notes.push(m) });
    await task.done;
    const record = OneClickTaskStore.history()[0];
    expect(record).toMatchObject({ kind: "backup", title: "一键备份", status: "completed", message: "成功 1 台，跳过 2 台", total: 1 });
    expect(record.artifacts.map((a) => [a.filename.replace(/\d{4}-\d{2}-\d{2}/, "DATE"), a.mimeType, a.content])).toEqual([
      ["sw1_config_DATE.txt", "text/plain;charset=utf-8", "sysname SW1\nreturn"],
    ]);
    const [version] = (await getDevice(devices[0].id))!.configVersions!;
    expect(version.version).toMatch(/^V\d{8}_\d{4}_Manual$/);
    expect(version.description).toBe("一键备份");
    expect((await getDevice(devices[2].id))!.configVersions).toEqual([]);
    // The store's own rows are suppressed while the task writes.
    expect(audits.map((a) => a.action)).toEqual(["device.created", "device.created", "device.created", "device.one_click_task_completed"]);
    expect(audits[3]).toEqual({
      action: "device.one_click_task_completed",
      target: "devices",
      detail: { task_id: record.id, task_type: "backup", target_count: 3, success: 1, failed: 0, skipped: 2 },
    });
    expect(notes).toEqual(["一键备份完成：成功 1 台，跳过 2 台"]);
  });
});

const collection = (patch: Partial<CollectionResult> = {}): CollectionResult => ({
  deviceId: "sw",
  deviceIp: "10.0.0.1",
  success: true,
  timestamp: "2026-03-05T10:00:00.000Z",
  data: { configText: "sysname SW1", serialNumber: "SN-1", commandOutputs: { get_version: { command: "display version", output: "VRP", success: true } } },
  errors: [],
  ...patch,
});

describe("collections", () => {
  it("stores the snapshot, the version and the serial, and fails a device whose collection did not succeed", async () => {
    const devices = await stored(fixture());
    setJobDepsForTest({
      collect: async (d) =>
        d.name === "sw1" ? collection({ deviceId: d.id }) : collection({ deviceId: d.id, success: false, data: {}, errors: ["登录失败", "超时"] }),
    });
    const task = startOneClickCollection([devices[0], devices[1]]);
    await task.done;
    const record = OneClickTaskStore.history()[0];
    expect(record).toMatchObject({ status: "failed", message: "成功 1 台，失败 1 台，ARP 同步 IP 0 条" });
    expect(record.progress.find((p) => p.deviceName === "web-1")).toMatchObject({ status: "error", message: "登录失败；超时" });
    expect(record.artifacts.map((a) => a.filename)).toEqual(["采集分析报告-sw1-2026-03-05.md", "采集分析报告-web-1-2026-03-05.md"]);
    const sw = (await getDevice(devices[0].id))!;
    expect(sw.serialNumber).toBe("SN-1");
    expect(sw.configVersions![0]).toMatchObject({ config: "sysname SW1", description: "自动化采集同步" });
    expect(sw.collectionHistory![0]).toMatchObject({ success: true, summary: { hasVersion: true, interfaces: 0 } });
    expect(sw.collectionHistory![0].id).toMatch(/^collection-\d+-[0-9a-z]{6}$/);
    expect((await getDevice(devices[1].id))!.configVersions).toEqual([]);
    expect(audits.at(-1)!.detail).toMatchObject({ task_type: "collection", target_count: 2, success: 1, failed: 1 });
  });

  it("keeps nothing of a collection the core refused for permission, and names the refusal once", async () => {
    const devices = await stored(fixture());
    let sent = 0;
    sshAnswer = () => {
      sent++;
      throw "当前用户缺少权限: ssh.execute";
    };
    await startOneClickCollection([devices[0]]).done;
    const record = OneClickTaskStore.history()[0];
    expect(record.status).toBe("failed");
    expect(record.progress[0]).toMatchObject({ status: "error", message: "当前用户缺少权限: ssh.execute" });
    expect(record.artifacts).toEqual([]);
    expect(sent).toBe(1);
    const sw = (await getDevice(devices[0].id))!;
    expect(sw.collectionHistory ?? []).toEqual([]);
    expect(sw.configVersions ?? []).toEqual([]);
  });

  it("leaves devices without a channel out of a changed-device collection and queues nothing without any", async () => {
    const devices = await stored(fixture());
    expect(startChangedDevicesCollection([devices[2]], "导入后自动化采集设备数据")).toBeNull();
    setJobDepsForTest({ collect: async (d) => collection({ deviceId: d.id }) });
    const task = startChangedDevicesCollection(devices, "导入后自动化采集设备数据")!;
    await task.done;
    const record = OneClickTaskStore.history()[0];
    expect(record.total).toBe(2);
    expect(record.message).toBe("成功 2 台，写入 VLAN 0、子网 0、IP 0");
    expect((await getDevice(devices[0].id))!.configVersions![0].description).toBe("自动化采集设备数据");
    expect(audits.at(-1)!.detail).toMatchObject({ task_type: "auto_collection", target_count: 2 });
  });
});

describe("automated collection after a change", () => {
  it("collects the changed devices as stored now, and only while the switch is on", async () => {
    const [bare] = await stored([fixture()[2]]);
    const seen: Device[] = [];
    setJobDepsForTest({ collect: async (d) => (seen.push(d), collection({ deviceId: d.id, data: { commandOutputs: {} } })) });
    afterConnectionSave(bare.id, async () => {});
    await new Promise((r) => setTimeout(r, 20));
    expect(seen).toEqual([]);

    await updateDevice(bare.id, { sshConfig: ssh });
    localStorage.setItem("autoCollectAfterConnectionSave", "true");
    const task = await collectChangedDevices([bare.id], "连接配置后自动化采集设备数据");
    await task!.done;
    expect(seen.map((d) => d.sshConfig?.host)).toEqual(["10.0.0.1"]);
    expect(OneClickTaskStore.history()[0].title).toBe("连接配置后自动化采集设备数据");
  });
});

describe("ARP tables into IPAM", () => {
  it.each([
    ["Huawei", "IP ADDRESS      MAC ADDRESS     EXPIRE(M) TYPE        INTERFACE      VPN-INSTANCE\n10.0.10.5       00e0-fc12-3456  20        D-0         Vlanif10", { ip: "10.0.10.5", mac: "00:e0:fc:12:34:56", interfaceName: "Vlanif10" }],
    ["Cisco", "Protocol  Address          Age (min)  Hardware Addr   Type   Interface\nInternet  10.0.20.7               3   aabb.cc00.0102  ARPA   Vlan20", { ip: "10.0.20.7", mac: "aa:bb:cc:00:01:02", interfaceName: "Vlan20" }],
    ["Linux", "10.0.30.9 dev eth0 lladdr 52:54:00:ab:cd:ef REACHABLE", { ip: "10.0.30.9", mac: "52:54:00:ab:cd:ef", interfaceName: "eth0" }],
  ])("reads a %s ARP line", (_, text, entry) => {
    expect(parseArpEntries(text)).toEqual([entry]);
  });

  it("leaves out incomplete entries and repeats", () => {
    expect(parseArpEntries("10.0.0.1 dev eth0 INCOMPLETE\n\n10.0.0.2 dev eth0 lladdr 52:54:00:00:00:02\n10.0.0.2 dev eth1 lladdr 52:54:00:00:00:03")).toHaveLength(1);
  });

  it("updates a stored address with its own fields kept and adds a new one", async () => {
    core.handlers.ipam_list_ip_addresses = () => [{ id: "ip-1", address_cidr: "10.0.0.5/24", host_ip: "10.0.0.5", user_note: "printer", status: "reserved" }];
    core.handlers.ipam_upsert_ip_address = () => ({});
    const written = await writeArpToIpam({ id: "sw", name: "sw1" }, [
      { ip: "10.0.0.5", mac: "00:00:00:00:00:05", interfaceName: "Vlanif10" },
      { ip: "10.0.0.6", mac: "00:00:00:00:00:06", interfaceName: "" },
    ]);
    expect(written).toBe(2);
    const inputs = core.called("ipam_upsert_ip_address").map((a) => a.input as Record<string, unknown>);
    expect(inputs[0]).toMatchObject({ id: "ip-1", address_cidr: "10.0.0.5/24", user_note: "printer", status: "reserved", mac_address: "00:00:00:00:00:05", learned_interface: "Vlanif10", collector_device_id: "sw" });
    expect(inputs[1]).toEqual({ address_cidr: "10.0.0.6/32", mac_address: "00:00:00:00:00:06", collector_device_id: "sw", description: "ARP 采集自 sw1", status: "active" });
  });

  it("reads VLANs, subnets and interface addresses of a configuration", () => {
    const config = [
      "vlan batch 10 20 to 22",
      "vlan 10",
      " name users",
      "#",
      "interface Vlanif10",
      " ip address 10.0.10.1 255.255.255.0",
      "interface GigabitEthernet0/0/1",
      " ip address 192.0.2.9/30",
      "interface LoopBack0",
      " ip address 10.255.0.1 255.255.255.255",
    ].join("\n");
    expect(parseConfigIpam(config)).toEqual({
      vlans: [{ vlanId: 10, name: "users" }, { vlanId: 20, name: "" }, { vlanId: 21, name: "" }, { vlanId: 22, name: "" }],
      prefixes: ["10.0.10.0/24", "192.0.2.8/30"],
      ipAddresses: [{ address: "10.0.10.1/24", interfaceName: "Vlanif10" }, { address: "192.0.2.9/30", interfaceName: "GigabitEthernet0/0/1" }],
    });
    expect(interfaceIpsToIpam([{ interfaceName: "eth0", address: "172.16.5.20", prefixLength: 20 }, { interfaceName: "lo", address: "::1", prefixLength: 128 }])).toEqual({
      vlans: [],
      prefixes: ["172.16.0.0/20"],
      ipAddresses: [{ address: "172.16.5.20/20", interfaceName: "eth0" }],
    });
  });

  it("adds up what changed devices wrote to IPAM, fetching a configuration the collection lacked", async () => {
    const devices = await stored(fixture());
    const written: IpamRecords[] = [];
    setJobDepsForTest({
      collect: async (d) => collection({ deviceId: d.id, data: { arpTable: "10.0.0.9 aabb.cc00.0109 Vlanif10", commandOutputs: {} } }),
      readConfig: async () => "vlan 30\ninterface Vlanif30\n ip address 10.0.30.1 255.255.255.0",
      writeIpam: async (_d, records) => (written.push(records), { vlans: records.vlans.length, prefixes: records.prefixes.length, ipAddresses: records.ipAddresses.length }),
      syncArp: async () => 1,
    });
    await startChangedDevicesCollection([devices[0]], "连接配置后自动化采集设备数据")!.done;
    expect(written).toEqual([{ vlans: [{ vlanId: 30, name: "" }], prefixes: ["10.0.30.0/24"], ipAddresses: [{ address: "10.0.30.1/24", interfaceName: "Vlanif30" }] }]);
    expect(OneClickTaskStore.history()[0].message).toBe("成功 1 台，写入 VLAN 1、子网 1、IP 2");
    expect((await getDevice(devices[0].id))!.configVersions![0]).toMatchObject({ description: "自动化采集设备数据", config: expect.stringContaining("vlan 30") });
    expect(audits.at(-1)!.detail).toMatchObject({ task_type: "auto_collection", vlans: 1, prefixes: 1, ip_addresses: 2 });
  });

  it("writes nothing for a blank ARP table even with ARP sync chosen", async () => {
    const devices = await stored([fixture()[0]]);
    const synced: string[] = [];
    setJobDepsForTest({
      collect: async (d) => collection({ deviceId: d.id, data: { arpTable: "  \n", commandOutputs: {} } }),
      syncArp: async (_d, text) => (synced.push(text), 1),
    });
    await startOneClickCollection(devices, {}, { syncArp: true }).done;
    expect(synced).toEqual([]);
    expect(OneClickTaskStore.history()[0].message).toBe("成功 1 台设备，ARP 同步 IP 0 条");
  });
});

const tpl = (patch: Partial<CommandTemplate>): CommandTemplate => ({
  id: "t", name: "t", scope: "vendor", vendor: "华为", commands: {}, customCommands: [], enabled: true, updatedAt: "", ...patch,
});

describe("command templates", () => {
  const device: Device = { id: "d1", name: "core-1", ip: "10.0.0.1", vendor: "华为", metadata: { deviceGroup: "core" } };

  it("lets the device group win over the vendor template and a blank device command remove a default", () => {
    const templates = [
      tpl({ id: "g", scope: "device_group", deviceGroup: "core", commands: { get_version: "display version group" } }),
      tpl({ id: "v", commands: { get_version: "display version vendor", get_arp: "display arp all" } }),
      tpl({ id: "d", scope: "device", deviceId: "d1", commands: { get_logs: "" }, customCommands: [{ key: "custom_general_1", label: "BGP", command: "display bgp peer", section: "general" }] }),
      tpl({ id: "other-group", scope: "device_group", deviceGroup: "edge", commands: { get_version: "never" } }),
    ];
    const effective = effectiveDeviceCommands(device, templates);
    expect(effective.id).toBe("device-d1-effective");
    expect(effective.name).toBe("core-1 当前生效命令");
    expect(effective.commands.get_version).toBe("display version group");
    expect(effective.commands.get_arp).toBe("display arp all");
    expect("get_logs" in effective.commands).toBe(false);
    expect(effective.customCommands.map((c) => c.command)).toEqual(["display bgp peer"]);
    expect(Object.keys(effective.commands).every((k) => !k.startsWith("custom_"))).toBe(true);
  });

  const profile: CommandTemplateProfile = { id: "p", name: "华为巡检", vendor: "华为", commands: { get_version: "display version" }, customCommands: [], updatedAt: "" };
  const mix: Device[] = [
    { id: "h1", name: "h1", ip: "1", vendor: "华为" },
    { id: "h2", name: "h2", ip: "2", vendor: "华为" },
    { id: "c1", name: "c1", ip: "3", vendor: "思科" },
  ];

  it("hands a Huawei profile only to the Huawei devices and keeps devices with commands when not overwriting", () => {
    let saved: CommandTemplate[] = [];
    const existing = [tpl({ id: "device-h2", scope: "device", deviceId: "h2", commands: { get_version: "mine" } })];
    const outcome = applyCommandProfile(profile, mix, false, existing, (l) => (saved = l));
    expect(outcome).toMatchObject({ ok: true, title: "命令模板下发完成", message: "已下发 1 台设备。 跳过 1 台（已有设备命令配置）。 未匹配厂商 1 台。" });
    expect(saved.find((t) => t.deviceId === "h1")).toMatchObject({ id: "device-h1", name: "h1 采集/巡检命令（华为巡检）", scope: "device", enabled: true });
    expect(saved.find((t) => t.deviceId === "h2")!.commands.get_version).toBe("mine");
    expect(saved.some((t) => t.deviceId === "c1")).toBe(false);
    const overwritten = applyCommandProfile(profile, mix, true, existing, (l) => (saved = l));
    expect(overwritten.message).toBe("已下发 2 台设备。 未匹配厂商 1 台。");
    expect(saved.find((t) => t.deviceId === "h2")!.commands.get_version).toBe("display version");
  });

  it("never removes the last profile", () => {
    expect(removeProfile([profile], "p")).toBe(lastProfileText());
    expect(removeProfile([profile, { ...profile, id: "q" }], "p")).toEqual([{ ...profile, id: "q" }]);
  });

  it.each([
    [[], "无法下发命令模板", "当前目标设备为空，请调整筛选或勾选设备后重试。"],
    [[mix[2]], "未匹配到可下发设备", "模板厂商为 华为，当前目标设备中没有该厂商设备。"],
  ])("refuses targets %j", (targets, title, message) => {
    const save = vi.fn();
    expect(applyCommandProfile(profile, targets as Device[], true, [], save)).toMatchObject({ ok: false, title, message });
    expect(save).not.toHaveBeenCalled();
  });
});

describe("prompt settings", () => {
  it("fills placeholders with and without inner spaces and drops absent ones", () => {
    expect(fillTemplate("A {{assetInfo}} B {{ assetInfo }} C {{missing}}.", { assetInfo: "x" })).toBe("A x B x C .");
  });

  it("stores a blank template as its default and loads the built-in Chinese default in the current language", () => {
    const saved = saveInspectionPrompts({ networkTemplate: "  ", linuxTemplate: "my linux", collectionTemplate: "c" }, false);
    expect(saved.networkTemplate).toBe(defaultPrompt("network", false));
    expect(JSON.parse(localStorage.getItem(PROMPTS_KEY)!).linuxTemplate).toBe("my linux");
    localStorage.setItem(`${PROMPTS_KEY}:en-US`, JSON.stringify({ networkTemplate: defaultPrompt("network", false), linuxTemplate: "", collectionTemplate: "own" }));
    const english = loadInspectionPrompts(true);
    expect(english.networkTemplate).toBe(defaultPrompt("network", true));
    expect(english.linuxTemplate).toBe(defaultPrompt("linux", true));
    expect(english.collectionTemplate).toBe("own");
    localStorage.setItem(PROMPTS_KEY, "{not json");
    expect(loadInspectionPrompts(false).networkTemplate).toBe(defaultPrompt("network", false));
  });

  it("offers the placeholders in the page's language and loads the defaults with nothing stored", () => {
    expect(inspectionPlaceholders(false).map((p) => [p.key, p.scope])).toEqual([
      ["assetInfo", "all"], ["evidence", "all"], ["customEvidence", "all"], ["baselineChecks", "network"], ["deviceSpecificRequirements", "network"],
      ["scoringGuide", "all"], ["outputSchema", "all"], ["collectionErrors", "collection"], ["outputFormat", "collection"],
    ]);
    expect(inspectionPlaceholders(true)[0].description).toBe("Device or server facts");
    const defaults: InspectionPromptSettings = defaultInspectionPrompts(true);
    expect(loadInspectionPrompts(true)).toEqual(defaults);
    expect(defaults.collectionTemplate).toBe(defaultPrompt("collection", true));
  });
});

describe("inspection replies", () => {
  it("repairs a fenced reply with a trailing comma and a missing closing brace", () => {
    const reply = '```json\n{"score": 91, "issues": [{"severity": "bad", "description": "d"}], "baselineCompliance": {"passed": 3, "failed": 1,\n```';
    const parsed = parseInspectionReply(reply);
    expect(parsed.score).toBe(91);
    expect(parsed.issues).toEqual([{ severity: "info", category: "configuration", description: "d", recommendation: "" }]);
    expect(parsed.baselineCompliance).toEqual({ passed: 3, failed: 1, details: [] });
    expect(repairJson('{"a": [1, 2')).toBe('{"a": [1, 2]}');
    expect(parseInspectionReply('Here it is: {"score": 72, "issues": []} Hope this helps.').score).toBe(72);
    expect(parseInspectionReply("no json here")).toMatchObject({ score: 50, issues: [{ description: "AI 模型返回的内容中未找到有效的 JSON 格式数据。" }] });
  });

  const issue = (severity: "critical" | "warning" | "info") => ({ severity, category: "security", description: "", recommendation: "" });
  const base = { passed: 0, failed: 0, details: [] as Array<{ item: string; status: string }> };
  it.each([
    [{ score: 95, issues: [issue("critical")], baselineCompliance: base }, undefined, 79],
    [{ score: 95, issues: [issue("critical"), issue("critical")], baselineCompliance: base }, undefined, 69],
    [{ score: 95, issues: [issue("warning"), issue("warning"), issue("warning")], baselineCompliance: base }, undefined, 84],
    [{ score: 95, issues: [], baselineCompliance: { ...base, details: [1, 2, 3].map((i) => ({ item: `c${i}`, status: "fail" })) } }, undefined, 79],
    [{ score: 95, issues: [], baselineCompliance: base }, collection({ success: false }), 59],
    [{ score: 95, issues: [], baselineCompliance: base }, collection(), 95],
  ])("caps the score of %j", (reply, result, score) => {
    expect(capScore(reply, result)).toBe(score);
  });
});

describe("reports", () => {
  it("escapes table cells", () => {
    expect(mdCell("a|b\nc")).toBe("a\\|b<br>c");
    expect(mdCell("")).toBe("-");
  });

  it.each([
    [collection(), CONCLUSION_CLEAN],
    [collection({ errors: ["x"] }), CONCLUSION_PARTIAL],
    [collection({ success: false }), CONCLUSION_FAILED],
  ])("concludes a collection", (result, text) => {
    expect(collectionConclusion(result)).toBe(text);
  });

  it.each([
    [95, ["critical"], INSPECTION_HIGH_RISK],
    [55, [], INSPECTION_HIGH_RISK],
    [90, ["warning"], INSPECTION_FOLLOW_UP],
    [75, [], INSPECTION_FOLLOW_UP],
    [85, ["info"], INSPECTION_STABLE],
  ])("concludes an inspection of score %i with %j", (score, severities, text) => {
    const issues = (severities as Array<"critical" | "warning" | "info">).map((severity) => ({ severity, category: "", description: "", recommendation: "" }));
    expect(inspectionConclusion({ score, issues })).toBe(text);
  });
});
