import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { applyLanguage } from "../shared/i18n";
import {
  assignProfileToDevices,
  type CommandTemplate,
  describeDeviceCommands,
  loadCommandProfiles,
  loadCommandTemplates,
  PROFILES_KEY,
  PROFILES_MIGRATION_KEY,
  resolveDeviceCommands,
  resolveDeviceCustomCommands,
  saveCommandTemplates,
  TEMPLATES_KEY,
  TEMPLATES_MIGRATION_KEY,
} from "./templates";
import { CAPABILITY_KEYS, DeviceCommandCatalog, VENDOR_LABELS } from "./vendors";

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(async () => {
  vi.restoreAllMocks();
  await applyLanguage("zh-CN");
});

const store = (key: string, value: unknown) => localStorage.setItem(key, JSON.stringify(value));
const template = (fields: Partial<CommandTemplate>): CommandTemplate => ({
  id: "t",
  name: "t",
  scope: "vendor",
  vendor: "华为",
  commands: {},
  customCommands: [],
  enabled: true,
  updatedAt: "2026-01-01T00:00:00.000Z",
  ...fields,
});

const huaweiSwitch = { id: "d1", name: "sw1", vendor: "华为", metadata: { deviceGroup: "dc-1" } };
const otherSwitch = { id: "d2", name: "sw2", vendor: "华为", metadata: { deviceGroup: "dc-1" } };

describe("loading templates", () => {
  it("gives eight vendor templates with full catalogue rows when nothing is stored", () => {
    const list = loadCommandTemplates();
    expect(list.map((t) => t.id)).toEqual(VENDOR_LABELS.map((l) => `vendor-${l}`));
    expect(list[0]).toMatchObject({ name: "华为 默认命令", scope: "vendor", enabled: true, commands: DeviceCommandCatalog["华为"] });
    expect(localStorage.getItem(TEMPLATES_MIGRATION_KEY)).toBeNull();
  });

  it("fills a stored vendor template that changes one key up to all 27", () => {
    store(TEMPLATES_KEY, [template({ id: "vendor-华为", name: "华为 默认命令", commands: { get_config: "display saved-configuration" } })]);
    const [huawei] = loadCommandTemplates();
    expect(Object.keys(huawei.commands)).toEqual([...CAPABILITY_KEYS]);
    expect(huawei.commands.get_config).toBe("display saved-configuration");
    expect(huawei.commands.get_arp).toBe("display arp");
  });

  it("localises default names and keeps the user's own", async () => {
    store(TEMPLATES_KEY, [
      template({ id: "vendor-华为", name: "华为 默认命令" }),
      template({ id: "vendor-思科", vendor: "思科", name: "My Cisco set" }),
    ]);
    await applyLanguage("en-US");
    const [huawei, cisco, h3c] = loadCommandTemplates();
    expect(huawei.name).toBe("Huawei Default Commands");
    expect(cisco.name).toBe("My Cisco set");
    expect(h3c.name).toBe("H3C Default Commands");
  });

  it("keeps vendor templates in label order, drops unknown vendors, and appends the other scopes", () => {
    store(TEMPLATES_KEY, [
      template({ id: "g", scope: "device_group", deviceGroup: "dc-1" }),
      template({ id: "vendor-思科", vendor: "思科" }),
      template({ id: "vendor-Fortinet", vendor: "Fortinet" }),
      template({ id: "dev", scope: "device", deviceId: "d1" }),
    ]);
    expect(loadCommandTemplates().map((t) => t.id)).toEqual([...VENDOR_LABELS.map((l) => `vendor-${l}`), "g", "dev"]);
  });

  it("moves Juniper templates kept as other once, and writes the flag back", () => {
    store(TEMPLATES_KEY, [template({ id: "vendor-其他", vendor: "其他", commands: { get_config: "show configuration | no-more" } })]);
    const list = loadCommandTemplates();
    expect(list.find((t) => t.id === "vendor-Juniper")?.commands.get_config).toBe("show configuration | no-more");
    expect(list.find((t) => t.id === "vendor-其他")?.commands.get_config).toBe("show running-config");
    expect(localStorage.getItem(TEMPLATES_MIGRATION_KEY)).toBe("juniper-v1");
    expect(JSON.parse(localStorage.getItem(TEMPLATES_KEY)!)[0]).toMatchObject({ id: "vendor-Juniper", vendor: "Juniper" });

    // After the flag, a template kept as other stays where it is.
    store(TEMPLATES_KEY, [template({ id: "vendor-其他", vendor: "其他", commands: { get_config: "show configuration" } })]);
    expect(loadCommandTemplates().find((t) => t.id === "vendor-其他")?.commands.get_config).toBe("show configuration");
  });

  it("falls back to the defaults on unparsable text and leaves it stored", () => {
    localStorage.setItem(TEMPLATES_KEY, "{not json");
    expect(loadCommandTemplates()).toHaveLength(8);
    expect(localStorage.getItem(TEMPLATES_KEY)).toBe("{not json");
  });

  it("reads a stored template without `enabled` as enabled and keeps a disabled one disabled", () => {
    store(TEMPLATES_KEY, [
      { ...template({ id: "a", scope: "device", deviceId: "d1" }), enabled: undefined },
      template({ id: "b", scope: "device", deviceId: "d1", enabled: false }),
    ]);
    expect(loadCommandTemplates().slice(8).map((t) => [t.id, t.enabled])).toEqual([
      ["a", true],
      ["b", false],
    ]);
  });

  it("saves the list with the migration flag", () => {
    saveCommandTemplates([template({ id: "x" })]);
    expect(JSON.parse(localStorage.getItem(TEMPLATES_KEY)!)[0].id).toBe("x");
    expect(localStorage.getItem(TEMPLATES_MIGRATION_KEY)).toBe("juniper-v1");
  });
});

describe("loading profiles", () => {
  it("applies removed keys, then adds the defaults of the uncovered vendors", () => {
    store(PROFILES_KEY, [{ id: "profile-华为", name: "华为 默认模板", vendor: "华为", commands: {}, removedKeys: ["get_arp"], updatedAt: "t" }]);
    const list = loadCommandProfiles();
    expect(list.map((p) => p.vendor)).toEqual(["华为", "思科", "H3C", "锐捷", "Arista", "Juniper", "Linux", "其他"]);
    expect(list[0].commands.get_arp).toBe("");
    expect(list[0].commands.get_config).toBe("display current-configuration");
    expect(list[0].removedKeys).toEqual([]);
    expect(list[0].customCommands).toEqual([]);
    expect(localStorage.getItem(PROFILES_MIGRATION_KEY)).toBe("juniper-v1");
  });

  it("gives the defaults for an empty stored list", () => {
    store(PROFILES_KEY, []);
    expect(loadCommandProfiles().map((p) => p.id)).toEqual(VENDOR_LABELS.map((l) => `profile-${l}`));
  });

  it("moves a Juniper profile kept as other", () => {
    store(PROFILES_KEY, [{ id: "profile-其他", name: "junos set", vendor: "其他", commands: {}, updatedAt: "t" }]);
    const list = loadCommandProfiles();
    expect(list[0]).toMatchObject({ id: "profile-Juniper", vendor: "Juniper" });
    expect(list.filter((p) => p.vendor === "Juniper")).toHaveLength(1);
  });
});

describe("resolving a device's commands", () => {
  it("lets a group template remove a capability and a device template restore it for that device only", () => {
    const templates = [
      ...loadCommandTemplates(),
      template({ id: "g", scope: "device_group", deviceGroup: "dc-1", commands: { get_logs: "  " } }),
      template({ id: "d", scope: "device", deviceId: "d1", vendor: "思科", commands: { get_logs: " display logbuffer size 50 " } }),
    ];
    expect(resolveDeviceCommands(huaweiSwitch, templates).get_logs).toBe("display logbuffer size 50");
    expect(resolveDeviceCommands(otherSwitch, templates)).not.toHaveProperty("get_logs");
    expect(resolveDeviceCommands({ ...otherSwitch, metadata: { deviceGroup: "dc-2" } }, templates).get_logs).toBe("display logbuffer");
  });

  it("ignores a disabled template", () => {
    const templates = [template({ id: "d", scope: "device", deviceId: "d1", enabled: false, commands: { get_config: "other" } })];
    expect(resolveDeviceCommands(huaweiSwitch, templates).get_config).toBe("display current-configuration");
  });

  it("applies templates by scope, not by list order", () => {
    const templates = [
      template({ id: "d", scope: "device", deviceId: "d1", commands: { get_arp: "device" } }),
      template({ id: "g", scope: "device_group", deviceGroup: "dc-1", commands: { get_arp: "group" } }),
      template({ id: "v", commands: { get_arp: "vendor" } }),
    ];
    expect(resolveDeviceCommands(huaweiSwitch, templates).get_arp).toBe("device");
    expect(resolveDeviceCommands(otherSwitch, templates).get_arp).toBe("group");
  });

  it("does not match a group template of another vendor", () => {
    const templates = [template({ id: "g", scope: "device_group", vendor: "思科", deviceGroup: "dc-1", commands: { get_arp: "x" } })];
    expect(resolveDeviceCommands(huaweiSwitch, templates).get_arp).toBe("display arp");
  });

  it("leaves out capabilities without a command and adds custom and removed keys", () => {
    const templates = [
      template({
        id: "v",
        customCommands: [
          { key: "get_ntp", label: "NTP", command: " display ntp status ", section: "general" },
          { key: "blank", label: "b", command: "  ", section: "general" },
        ],
        removedKeys: ["get_serial"],
      }),
    ];
    const commands = resolveDeviceCommands(huaweiSwitch, templates);
    expect(commands.get_ntp).toBe("display ntp status");
    expect(commands).not.toHaveProperty("blank");
    expect(commands).not.toHaveProperty("get_serial");
    expect(commands).not.toHaveProperty("get_disk");
    expect(resolveDeviceCustomCommands(huaweiSwitch, templates).map((c) => c.key)).toEqual(["get_ntp"]);
  });

  it("gives a Linux server kept as other the Linux template's commands", () => {
    const server = { id: "s", vendor: "其他", assetKind: "linux" };
    const commands = resolveDeviceCommands(server, loadCommandTemplates());
    expect(commands.get_disk).toBe("df -h");
    expect(commands).not.toHaveProperty("get_config");
  });

  it("describes sources and moves a key that was deleted and set again to the end", () => {
    const templates = [
      template({ id: "v", commands: { disable_paging: "", get_config: "display saved-configuration" } }),
      template({ id: "d", scope: "device", deviceId: "d1", commands: { disable_paging: "screen-length 0" } }),
    ];
    const described = describeDeviceCommands(huaweiSwitch, templates);
    expect(described[0]).toEqual({ key: "get_config", command: "display saved-configuration", source: "vendor" });
    expect(described.at(-1)).toEqual({ key: "disable_paging", command: "screen-length 0", source: "device" });
    expect(described[1]).toEqual({ key: "get_serial", command: "display device elabel brief", source: "default" });
  });
});

describe("handing a profile to devices", () => {
  it("gives device templates to the profile's vendor only and skips existing ones unless told to overwrite", async () => {
    const profile = loadCommandProfiles()[0];
    const devices = [
      { id: "d1", name: "sw1", vendor: "华为" },
      { id: "d2", name: "sw2", vendor: "华为" },
      { id: "c1", name: "r1", vendor: "思科" },
    ];
    const existing = [template({ id: "device-d2", scope: "device", deviceId: "d2", name: "mine" })];
    const kept = assignProfileToDevices(profile, devices, existing, false);
    expect(kept).toMatchObject({ assigned: ["d1"], skipped: ["d2"], otherVendor: ["c1"] });
    expect(kept.templates.find((t) => t.id === "device-d1")).toMatchObject({
      name: "sw1 采集/巡检命令（华为 默认模板）",
      scope: "device",
      vendor: "华为",
      deviceId: "d1",
      enabled: true,
    });
    expect(kept.templates.find((t) => t.id === "device-d2")?.name).toBe("mine");
    const replaced = assignProfileToDevices(profile, devices, existing, true);
    expect(replaced.assigned).toEqual(["d1", "d2"]);
    expect(replaced.templates.filter((t) => t.id === "device-d2")).toHaveLength(1);
    await applyLanguage("en-US");
    expect(assignProfileToDevices(profile, devices.slice(0, 1), [], false).templates[0].name).toBe(
      `sw1 Collection / Inspection Commands (${profile.name})`,
    );
  });
});
