import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeCore, type FakeCore } from "../test-support/fake-core";
import { resetInventoryForTest } from "../test-support/inventory";
import { decryptDeviceSecret, encryptDeviceSecret, opensslEncrypt } from "../shared/cipher";
import {
  addAlert,
  addCollectionSnapshot,
  addDevice,
  deleteDevice,
  deleteDevices,
  DeviceAuditError,
  getCollectionHistory,
  getDevice,
  importDevices,
  listDevices,
  loadDataSourceConfig,
  mergeLinkRelations,
  readDevices,
  saveAllDevices,
  saveConfigVersion,
  saveDataSourceConfig,
  saveHealthReport,
  updateCollectionSnapshot,
  updateDevice,
  withoutDeviceAudit,
} from "./store";
import type { Device } from "./types";
import { applyLanguage } from "../shared/i18n";

const FILE = "devices.json";
const ALL = ["device.read", "device.write", "device.delete"];
let core: FakeCore;
let permissions: string[];
let audits: Array<{ action: string; target: string; detail: Record<string, unknown> }>;

beforeEach(() => {
  resetInventoryForTest();
  permissions = ALL;
  audits = [];
  core = installFakeCore({
    commercial_current_session: () => ({ username: "olga", permissions }),
    commercial_record_audit: (a) => {
      audits.push(a as (typeof audits)[number]);
      return null;
    },
  });
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  core.uninstall();
  vi.restoreAllMocks();
});

const fileInventory = () => core.saved.get(FILE)?.devices as { devices: Device[]; migrationVersions?: Record<string, string>; lastSync?: string };
const fileDevices = () => fileInventory().devices;
const saves = () => core.called("plugin:store|save").length;
const seed = (devices: Partial<Device>[], extra: Record<string, unknown> = { migrationVersions: { juniperVendor: "juniper-v1" } }) =>
  core.saved.set(FILE, { devices: { devices, ...extra } });
const base = (id: string, more: Partial<Device> = {}): Partial<Device> => ({ id, name: id, ip: `10.0.0.${id.length}`, vendor: "华为", ...more });

describe("vendor migration", () => {
  it("runs once per file and keeps other migrations", async () => {
    seed(
      [
        base("ex", { vendor: "其他", model: "EX4300-48T" }),
        base("named", { vendor: "其他", metadata: { originalVendor: "Juniper Networks" } }),
        base("plain", { vendor: "其他", model: "S5700" }),
      ],
      { migrationVersions: { other: "x" } },
    );
    const devices = await listDevices();
    expect(devices.map((d) => d.vendor)).toEqual(["Juniper", "Juniper", "其他"]);
    expect(fileInventory().migrationVersions).toEqual({ other: "x", juniperVendor: "juniper-v1" });
    expect(fileDevices().map((d) => d.vendor)).toEqual(["Juniper", "Juniper", "其他"]);
    expect(saves()).toBe(1);
    await listDevices();
    expect(saves()).toBe(1);
  });

  it("records the migration on an empty file too", async () => {
    expect(await listDevices()).toEqual([]);
    expect(fileInventory().migrationVersions).toEqual({ juniperVendor: "juniper-v1" });
  });

  it("still shows a Juniper device kept as other after the migration ran", async () => {
    seed([base("late", { vendor: "其他", model: "mx-204" })]);
    expect((await getDevice("late"))?.vendor).toBe("Juniper");
    expect(saves()).toBe(0);
  });
});

describe("read form", () => {
  it("reads the old group name and decrypts secrets, also twice-encrypted ones", async () => {
    const once = await encryptDeviceSecret("pw-1");
    const twice = await encryptDeviceSecret(once);
    seed([
      base("a", {
        metadata: { site: "dc-1" },
        sshConfig: { username: "u", password: once, enablePassword: twice, privateKey: "plainkeylinewithoutanyspaces" },
        snmpConfig: { community: "public" },
      }),
    ]);
    const [device] = await listDevices();
    expect(device.metadata?.deviceGroup).toBe("dc-1");
    expect(device.sshConfig).toEqual({ username: "u", password: "pw-1", enablePassword: "pw-1", privateKey: "plainkeylinewithoutanyspaces" });
    expect(device.snmpConfig?.community).toBe("public");
    expect(device.undecryptableSecrets).toBeUndefined();
  });

  it("reports a secret that does not decrypt and keeps it on the next write", async () => {
    const foreign = await opensslEncrypt("secret", "another-passphrase");
    seed([base("a", { sshConfig: { username: "u", password: foreign } }), base("b")]);
    const [a] = await listDevices();
    expect(a.sshConfig?.password).toBe("");
    expect(a.undecryptableSecrets).toEqual(["sshConfig.password"]);
    await updateDevice("b", { name: "b2" });
    const stored = fileDevices()[0];
    expect(stored.sshConfig?.password).toBe(foreign);
    expect(stored.undecryptableSecrets).toBeUndefined();
    // A new value from the page replaces it.
    await updateDevice("a", { sshConfig: { username: "u", password: "fresh" } });
    expect(await decryptDeviceSecret(fileDevices()[0].sshConfig?.password)).toBe("fresh");
    expect((await getDevice("a"))?.undecryptableSecrets).toBeUndefined();
  });

  it("encrypts plain stored secrets at the next change of any device, never twice", async () => {
    const kept = await encryptDeviceSecret("old");
    seed([base("a", { telnetConfig: { password: "plain" } }), base("b", { sshConfig: { password: kept, enablePassword: "" } })]);
    await updateDevice("b", { notes: "x" });
    const [a, b] = fileDevices();
    expect(a.telnetConfig?.password?.startsWith("U2FsdGVkX1")).toBe(true);
    expect(await decryptDeviceSecret(a.telnetConfig?.password)).toBe("plain");
    // An unchanged secret keeps its text; an empty one is left out.
    expect(b.sshConfig?.password).toBe(kept);
    expect(b.sshConfig && "enablePassword" in b.sshConfig).toBe(false);
  });
});

describe("permissions and audit", () => {
  it("adds a device with its password encrypted and audits it", async () => {
    const device = await addDevice({ name: "core-1", ip: "10.1.1.1", vendor: "华为", sshConfig: { username: "admin", password: "S3cret!" } });
    expect(device.id).toMatch(/^device-\d+-[0-9a-z]{1,9}$/);
    expect(device).toMatchObject({ alerts: [], configVersions: [], sshConfig: { password: "S3cret!" } });
    // Never probed: no status yet, shown as unknown.
    expect(device.status).toBeUndefined();
    expect(device.createdAt).toBe(device.updatedAt);
    const stored = fileDevices()[0];
    expect(stored.sshConfig?.password?.startsWith("U2FsdGVkX1")).toBe(true);
    expect(JSON.stringify(core.saved.get(FILE))).not.toContain("S3cret!");
    expect(audits).toEqual([{ action: "device.created", target: "devices", detail: { device_id: device.id, name: "core-1", ip: "10.1.1.1" } }]);
  });

  it("keeps a free vendor text beside the label", async () => {
    const device = await addDevice({ name: "x", ip: "10.9.9.9", vendor: "Fortinet" });
    expect(device.vendor).toBe("其他");
    expect(device.metadata?.originalVendor).toBe("Fortinet");
    expect((await addDevice({ name: "y", ip: "10.9.9.8", vendor: "HUAWEI" })).vendor).toBe("华为");
  });

  it.each([
    ["addDevice", "device.write", () => addDevice({ name: "n", ip: "10.0.0.9", vendor: "华为" })],
    ["updateDevice", "device.write", () => updateDevice("a", { name: "n" })],
    ["saveAllDevices", "device.write", () => saveAllDevices([])],
    ["saveConfigVersion", "device.write", () => saveConfigVersion("a", { version: "v", config: "c" })],
    ["importDevices", "device.write", () => importDevices([{ name: "n", ip: "10.0.0.9", vendor: "华为" }])],
    ["deleteDevice", "device.delete", () => deleteDevice("a")],
    ["deleteDevices", "device.delete", () => deleteDevices(["a"])],
  ])("%s is refused without %s before anything is read", async (_name, permission, run) => {
    seed([base("a")]);
    permissions = ["device.read"];
    const gets = core.called("plugin:store|get").length;
    await expect(run()).rejects.toThrow(`当前用户缺少权限: ${permission}`);
    expect(core.called("plugin:store|get").length).toBe(gets);
    expect(saves()).toBe(0);
    expect(audits).toEqual([]);
  });

  it("gives empty reads without device.read", async () => {
    seed([base("a", { collectionHistory: [{ id: "c", timestamp: "t", success: true }] })]);
    permissions = ["device.write"];
    expect(await listDevices()).toEqual([]);
    expect(await getDevice("a")).toBeNull();
    expect(await getCollectionHistory("a")).toEqual([]);
  });

  it("holds back audit entries inside withoutDeviceAudit, also when the work fails", async () => {
    await withoutDeviceAudit(() => addDevice({ name: "a", ip: "10.0.0.1", vendor: "华为" }));
    await expect(
      withoutDeviceAudit(async () => {
        await addDevice({ name: "b", ip: "10.0.0.2", vendor: "华为" });
        throw new Error("bulk failed");
      }),
    ).rejects.toThrow("bulk failed");
    // A change started inside and left to finish after the work is still quiet.
    let late: Promise<unknown> = Promise.resolve();
    await withoutDeviceAudit(() => {
      late = updateDevice(fileDevices()[0].id, { notes: "late" });
    });
    await late;
    expect(audits).toEqual([]);
    await addDevice({ name: "c", ip: "10.0.0.3", vendor: "华为" });
    expect(audits.map((a) => a.action)).toEqual(["device.created"]);
    expect(fileDevices()).toHaveLength(3);
  });

  it("keeps the change written when its audit entry is refused, and says so", async () => {
    core.handlers.commercial_record_audit = () => {
      throw "当前用户缺少权限: audit.read";
    };
    const error = await addDevice({ name: "a", ip: "10.0.0.1", vendor: "华为" }).catch((e) => e);
    expect(error).toBeInstanceOf(DeviceAuditError);
    expect(error.message).toBe("设备数据已保存，但审计记录失败: 当前用户缺少权限: audit.read");
    expect(error.result.name).toBe("a");
    expect(fileDevices()).toHaveLength(1);
  });

  it("refuses a device without a name or an address", async () => {
    await expect(addDevice({ name: " ", ip: "10.0.0.1", vendor: "华为" })).rejects.toThrow("设备名称不能为空");
    await expect(addDevice({ name: "a", ip: "", vendor: "华为" })).rejects.toThrow("设备 IP 地址不能为空");
    expect(core.called("plugin:store|get")).toEqual([]);
    expect(saves()).toBe(0);
  });
});

describe("login fields", () => {
  it.each([
    ["zh-CN", "设备“r1”的Telnet 密码含有回车、换行或其他控制字符，设备清单未保存"],
    ["en-US", "The Telnet password of device “r1” contains a carriage return, line feed or another control character; the inventory was not saved"],
  ] as const)("refuses to store one with a control character, and keeps one stored before (%s)", async (language, refusal) => {
    await applyLanguage(language);
    seed([base("old", { sshConfig: { host: "10.0.0.9", port: 22, username: "legacy\u0007" } })]);
    const backdoor = "pw\rconfigure terminal\rusername backdoor privilege 15 secret 0 X\rend\rwrite memory";
    await expect(addDevice({ name: "r1", ip: "10.0.0.1", vendor: "思科", telnetConfig: { host: "10.0.0.1", port: 23, username: "admin", password: backdoor } })).rejects.toThrow(refusal);
    for (const sshConfig of [{ username: "admin\n" }, { username: "admin", password: "pw\u0085" }, { username: "admin", enablePassword: "en\u001b[A" }])
      await expect(updateDevice("old", { name: "r1", sshConfig: { host: "10.0.0.9", port: 22, ...sshConfig } })).rejects.toThrow("r1");
    expect(saves()).toBe(0);
    // A field the change leaves as it was is not this change's to refuse.
    expect(await updateDevice("old", { notes: "n" })).not.toBeNull();
    expect(fileDevices()[0].notes).toBe("n");
    await applyLanguage("zh-CN");
  });
});

describe("changes", () => {
  it("overlays a patch shallowly and names its fields", async () => {
    seed([base("a", { sshConfig: { username: "u", port: 2222 }, metadata: { deviceGroup: "g", stack: 1 } })]);
    const updated = await updateDevice("a", { metadata: { deviceGroup: "h" }, notes: "n" });
    expect(updated?.metadata).toEqual({ deviceGroup: "h" });
    expect(updated?.sshConfig).toEqual({ username: "u", port: 2222 });
    expect(audits[0].detail).toEqual({ device_id: "a", name: "a", ip: "10.0.0.1", fields: ["metadata", "notes"] });
  });

  it("writes nothing for unknown ids", async () => {
    seed([base("a")]);
    expect(await updateDevice("x", { name: "n" })).toBeNull();
    expect(await deleteDevice("x")).toBe(false);
    expect(await saveConfigVersion("x", { version: "v", config: "c" })).toEqual({ success: false });
    expect(await addAlert("x", { severity: "critical", title: "t", description: "d", resolved: false, source: "ai" })).toBeNull();
    expect(await updateCollectionSnapshot("a", "nope", { success: true })).toBe(false);
    expect(await deleteDevices([])).toEqual({ deleted: 0, missing: 0 });
    expect(saves()).toBe(0);
    expect(audits).toEqual([]);
  });

  it("counts deleted and missing ids once each", async () => {
    seed([base("a"), base("b")]);
    expect(await deleteDevices(["a", "a", "x"])).toEqual({ deleted: 1, missing: 1 });
    expect(fileDevices().map((d) => d.id)).toEqual(["b"]);
    expect(audits).toEqual([{ action: "device.batch_deleted", target: "devices", detail: { deleted: 1, missing: 1 } }]);
    expect(await deleteDevices(["x"])).toEqual({ deleted: 0, missing: 1 });
    expect(audits).toHaveLength(1);
  });

  it("keeps the newest 50 configuration versions", async () => {
    const versions = Array.from({ length: 50 }, (_, i) => ({ id: `v${i}`, version: `V${i}`, timestamp: "t", config: "c" }));
    seed([base("a", { configVersions: versions.slice(0, 49) })]);
    const at49 = await saveConfigVersion("a", { version: "n49", config: "c", source: "ssh", description: "d" });
    expect(at49).toEqual({ success: true, needsCleanup: false, currentCount: 50, deviceName: "a" });
    const at51 = await saveConfigVersion("a", { id: "newest", version: "n50", config: "c" });
    expect(at51).toEqual({ success: true, needsCleanup: true, currentCount: 50, deviceName: "a" });
    const stored = fileDevices()[0].configVersions!;
    expect(stored).toHaveLength(50);
    expect(stored[0].id).toBe("newest");
    expect(stored.map((v) => v.id)).not.toContain("v48");
    expect(audits[0].detail).toMatchObject({ device_id: "a", source: "ssh", description: "d" });
    expect(audits[0].detail.version_id).toMatch(/^config-\d+-/);
  });

  it("keeps the newest 20 collections and patches one", async () => {
    seed([base("a")]);
    for (let i = 0; i < 21; i++) await addCollectionSnapshot("a", { id: `c${i}`, timestamp: "t", success: i % 2 === 0 });
    const history = await getCollectionHistory("a");
    expect(history).toHaveLength(20);
    expect(history[0].id).toBe("c20");
    expect(history.at(-1)?.id).toBe("c1");
    expect(audits.at(-1)).toEqual({ action: "device.collection_saved", target: "devices", detail: { device_id: "a", snapshot_id: "c20", success: true } });
    expect(await updateCollectionSnapshot("a", "c5", { errors: ["e"] })).toBe(true);
    expect((await getCollectionHistory("a")).find((s) => s.id === "c5")).toMatchObject({ success: false, errors: ["e"] });
    expect(audits).toHaveLength(21);
  });

  it("stores health reports and alerts with their audit details", async () => {
    seed([base("a")]);
    expect(await saveHealthReport("a", { score: 72, issues: [1, 2, 3] })).toBe(true);
    await expect(saveHealthReport("a", { score: 1 } as never)).rejects.toThrow("健康报告无效");
    const alert = await addAlert("a", { severity: "critical", title: "t", description: "d", resolved: false, source: "ai" });
    expect(alert?.id).toMatch(/^alert-\d+-/);
    const device = (await getDevice("a"))!;
    expect(device.healthScore).toBe(72);
    expect(device.alerts).toEqual([alert]);
    expect(audits.map((a) => a.detail)).toEqual([
      { device_id: "a", score: 72, issue_count: 3 },
      { device_id: "a", alert_id: alert!.id, severity: "critical", source: "ai" },
    ]);
  });

  it("replaces the whole list and keeps the other inventory members", async () => {
    seed([base("a")], { migrationVersions: { juniperVendor: "juniper-v1" }, extra: 1 });
    await saveAllDevices([base("b", { sshConfig: { password: "p" } }) as Device]);
    expect(fileInventory()).toMatchObject({ extra: 1, migrationVersions: { juniperVendor: "juniper-v1" } });
    expect(fileDevices().map((d) => d.id)).toEqual(["b"]);
    expect(fileDevices()[0].sshConfig?.password).toMatch(/^U2FsdGVkX1/);
    expect(audits[0]).toEqual({ action: "device.save_all", target: "devices", detail: { count: 1 } });
  });

  it("runs changes in call order without losing any", async () => {
    seed([base("a", { tags: [] })]);
    const edits = Array.from({ length: 10 }, (_, i) => updateDevice("a", { notes: `n${i}` }));
    const adds = Array.from({ length: 5 }, (_, i) => addDevice({ name: `d${i}`, ip: `10.2.0.${i}`, vendor: "思科" }));
    const listed = listDevices();
    await Promise.all([...edits, ...adds]);
    expect((await listed).length).toBe(6);
    expect(fileDevices().map((d) => d.name)).toEqual(["a", "d0", "d1", "d2", "d3", "d4"]);
    expect(fileDevices()[0].notes).toBe("n9");
  });

  it("reports a failed write and goes on with later changes", async () => {
    seed([base("a")]);
    core.failSave.add(FILE);
    await expect(updateDevice("a", { notes: "lost" })).rejects.toThrow("磁盘已满");
    core.failSave.delete(FILE);
    expect(fileDevices()[0].notes).toBeUndefined();
    expect((await getDevice("a"))?.notes).toBeUndefined();
    // The failed change does not ride along with the next save.
    await updateDevice("a", { name: "kept" });
    expect(fileDevices()[0]).toMatchObject({ name: "kept" });
    expect(fileDevices()[0].notes).toBeUndefined();
  });
});

describe("import", () => {
  it("merges link relations into the device of the same address", async () => {
    seed([
      base("a", {
        ip: "10.0.0.1",
        model: "old",
        metadata: {
          deviceGroup: "g",
          linkRelations: [
            { id: "m", source: "manual" },
            { id: "n-old", source: "netbox" },
            { id: "c", source: "command" },
          ],
        },
      }),
    ]);
    const result = await importDevices(
      [{ name: "a-nb", ip: "10.0.0.1", vendor: "华为", model: "new", metadata: { netboxRole: "core", linkRelations: [{ id: "n-new", source: "netbox" }] } }],
      true,
    );
    expect(result.added).toEqual([]);
    expect(result.updated).toHaveLength(1);
    const [device] = fileDevices();
    expect(device).toMatchObject({ id: "a", name: "a-nb", model: "new", metadata: { deviceGroup: "g", netboxRole: "core" } });
    expect(device.metadata?.linkRelations?.map((r) => r.id)).toEqual(["m", "c", "n-new"]);
    expect(audits[0]).toEqual({ action: "device.imported", target: "devices", detail: { added: 0, updated: 1, update_existing: true } });
  });

  it.each([
    [[{ id: "m", source: "manual" }], [], ["m"]],
    [[{ id: "m", source: "manual" }], undefined, ["m"]],
    [undefined, [{ id: "x", source: "netbox" }], ["x"]],
    [[{ id: "n", source: "netbox" }, { id: "c", source: "command" }], [{ id: "x", source: "netbox" }], ["c", "x"]],
  ])("mergeLinkRelations(%j, %j) → %j", (current, incoming, ids) => {
    expect(mergeLinkRelations(current, incoming)?.map((r) => r.id)).toEqual(ids);
  });

  it("adds the first of two new devices with one address and skips known ones", async () => {
    seed([base("a", { ip: "10.0.0.1" })]);
    const result = await importDevices([
      { name: "known", ip: "10.0.0.1", vendor: "华为" },
      { name: "first", ip: "10.5.5.5", vendor: "思科", metadata: { initialComments: "hostname first" } },
      { name: "second", ip: "10.5.5.5", vendor: "思科" },
      { name: "", ip: "10.5.5.6", vendor: "思科" },
    ]);
    expect(result.updated).toEqual([]);
    expect(result.added.map((d) => d.name)).toEqual(["first"]);
    expect(fileDevices().map((d) => d.name)).toEqual(["a", "first"]);
    expect(fileDevices()[1].configVersions).toEqual([
      expect.objectContaining({ version: "V0_NetBox_Import", config: "hostname first", source: "netbox", author: "NetBox 同步", description: "从 NetBox 导入的初始配置" }),
    ]);
    expect(audits[0].detail).toEqual({ added: 1, updated: 0, update_existing: false });
  });

  it("updates a device added earlier in the same list instead of adding it twice", async () => {
    const result = await importDevices(
      [
        { name: "one", ip: "10.7.7.7", vendor: "思科" },
        { name: "one-again", ip: "10.7.7.7", vendor: "思科" },
      ],
      true,
    );
    expect(result.added.map((d) => d.name)).toEqual(["one-again"]);
    expect(result.updated).toEqual([]);
    expect(fileDevices()).toHaveLength(1);
  });

  it("writes nothing and audits nothing when nothing changes", async () => {
    seed([base("a", { ip: "10.0.0.1" })]);
    expect(await importDevices([{ name: "a", ip: "10.0.0.1", vendor: "华为" }])).toEqual({ added: [], updated: [] });
    expect(saves()).toBe(0);
    expect(audits).toEqual([]);
  });
});

describe("data source", () => {
  it("keeps the NetBox token encrypted and reads it back", async () => {
    await saveDataSourceConfig({ netbox: { url: "https://nb", token: "tok-123", enabled: true } });
    const stored = core.saved.get(FILE)?.dataSourceConfig as { netbox: { token: string } };
    expect(stored.netbox.token).toMatch(/^U2FsdGVkX1/);
    expect(await loadDataSourceConfig()).toEqual({ netbox: { url: "https://nb", token: "tok-123", enabled: true } });
    await saveDataSourceConfig({});
    expect(await loadDataSourceConfig()).toEqual({});
  });

  it("reads a token the core shows masked as none, keeping the address", async () => {
    core.saved.set(FILE, { dataSourceConfig: { netbox: { url: "https://nb", token: "***", enabled: true } } });
    expect(await loadDataSourceConfig()).toEqual({ netbox: { url: "https://nb", token: "", enabled: true } });
  });

  it("answers {} for a token that does not decrypt", async () => {
    core.saved.set(FILE, { dataSourceConfig: { netbox: { url: "u", token: await opensslEncrypt("t", "other"), enabled: true } } });
    expect(await loadDataSourceConfig()).toEqual({});
  });
});

describe("outside the shell", () => {
  it("refuses changes and reads empty without a core to ask for the session", async () => {
    core.uninstall();
    await expect(addDevice({ name: "a", ip: "10.0.0.1", vendor: "华为" })).rejects.toThrow();
    expect(await listDevices()).toEqual([]);
    expect(localStorage.getItem("devices")).toBeNull();
    await expect(saveDataSourceConfig({})).rejects.toThrow("设备存储需要在桌面应用中使用");
  });
});

describe("a migration that cannot be written", () => {
  it("still lists the devices and writes the migration with the next change", async () => {
    seed([base("ex", { vendor: "其他", model: "EX2300" })], {});
    core.failSave.add(FILE);
    expect((await listDevices()).map((d) => d.vendor)).toEqual(["Juniper"]);
    expect(core.saved.get(FILE)?.devices).toEqual({ devices: [base("ex", { vendor: "其他", model: "EX2300" })] });
    expect(core.files.get(FILE)?.devices).toEqual({ devices: [base("ex", { vendor: "其他", model: "EX2300" })] });
    core.failSave.delete(FILE);
    await updateDevice("ex", { notes: "n" });
    expect(fileInventory().migrationVersions).toEqual({ juniperVendor: "juniper-v1" });
    expect(fileDevices()[0].vendor).toBe("Juniper");
  });
});

describe("a read that fails", () => {
  const failures: Array<[string, () => void, string]> = [
    [
      "the store file",
      () => {
        core.handlers["plugin:store|get"] = () => {
          throw "无法读取文件 devices.json: 权限不足";
        };
      },
      "无法读取文件 devices.json: 权限不足",
    ],
    ["the permission", () => (permissions = ["device.write"]), "当前用户缺少权限: device.read"],
  ];
  it.each(failures)("of %s rejects readDevices with the cause and lists nothing", async (_what, fail, message) => {
    seed([base("a")]);
    expect((await readDevices()).map((d) => d.id)).toEqual(["a"]);
    fail();
    await expect(readDevices()).rejects.toThrow(message);
    expect(await listDevices()).toEqual([]);
    expect(console.error).toHaveBeenCalledWith("加载设备列表失败:", expect.stringContaining(message));
    // The queue goes on after a rejected read.
    delete core.handlers["plugin:store|get"];
    permissions = ALL;
    expect((await readDevices()).map((d) => d.id)).toEqual(["a"]);
  });
});
