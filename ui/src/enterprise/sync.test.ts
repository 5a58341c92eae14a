import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { installFakeCore, type FakeCore } from "../test-support/fake-core";
import { resetInventoryForTest } from "../test-support/inventory";
import { TEMPLATES_KEY, PROFILES_KEY } from "../inventory";
import { applySyncData, buildSyncSnapshot } from "./sync";
import { defaultSyncPolicy, type EnterpriseSyncPolicy } from "./store";

let core: FakeCore;
const ipamCalls: Array<[string, unknown]> = [];
const ALL = ["device.read", "device.write", "ipam.read", "ipam.write", "ipam.sync"];

beforeEach(() => {
  resetInventoryForTest();
  window.localStorage.clear();
  ipamCalls.length = 0;
  const upsert = (name: string) => (a: Record<string, unknown>) => {
    ipamCalls.push([name, a]);
    if (!("input" in a)) throw "invalid args `input` for command " + name + ": command " + name + " missing required key input";
    return a.input;
  };
  core = installFakeCore({
    commercial_current_session: () => ({ username: "olga", permissions: ALL }),
    commercial_record_audit: () => null,
    ipam_upsert_vlan_group: upsert("ipam_upsert_vlan_group"),
    ipam_upsert_vlan: upsert("ipam_upsert_vlan"),
    ipam_upsert_prefix: upsert("ipam_upsert_prefix"),
    ipam_upsert_ip_address: upsert("ipam_upsert_ip_address"),
    ipam_upsert_ip_range: upsert("ipam_upsert_ip_range"),
    ipam_save_source_config: (a) => {
      ipamCalls.push(["ipam_save_source_config", a]);
      return null;
    },
    ipam_get_source_config: () => ({ netbox: { url: "http://nb", token: "", enabled: true }, phpipam: {} }),
  });
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  core.uninstall();
  vi.restoreAllMocks();
});

const policy = (on: Array<keyof EnterpriseSyncPolicy>) => ({
  ...defaultSyncPolicy(),
  ...Object.fromEntries(on.map((f) => [f, true])),
});

const device = (id: string, password: string) => ({
  id,
  name: id,
  ip: "10.0.0.1",
  vendor: "华为",
  connectionType: "ssh",
  sshConfig: { host: "10.0.0.1", port: 22, username: "admin", password },
});

it("writes only the browser-storage sections; the core's own arrive written, with the devices it dropped", async () => {
  core.saved.set("devices.json", { devices: { devices: [device("local-only", "x")] } });
  const applied = await applySyncData({
    ok: true,
    syncPolicy: policy(["devices", "connectionTemplates", "commandTemplates", "ipam", "ipamSources", "appSettings"]),
    snapshot: {
      devices: [device("m1", "***")],
      connectionTemplates: { sshTemplates: [{ id: "s1" }], activeSshTemplateId: "s1" },
      commandTemplates: { templates: [{ id: "t1" }], profiles: [{ id: "p1" }] },
      ipam: { prefixes: [{ id: "p-1", prefix_cidr: "10.1.0.0/24" }] },
      dataSources: { ipamSources: { phpipam: { token: "***" } } },
      appSettings: { theme: "dark" },
    },
    applied: { sections: ["devices", "ipam", "ipamSources", "appSettings"], removedDevices: 1 },
  });
  expect(applied.removedDevices).toBe(1);
  expect(JSON.parse(window.localStorage.getItem("sshTemplates")!)).toEqual([{ id: "s1" }]);
  expect(window.localStorage.getItem("activeSshTemplateId")).toBe("s1");
  expect(JSON.parse(window.localStorage.getItem(TEMPLATES_KEY)!)).toEqual([{ id: "t1" }]);
  expect(JSON.parse(window.localStorage.getItem(PROFILES_KEY)!)).toEqual([{ id: "p1" }]);
  // The masked copy the page was shown is never written back.
  expect(ipamCalls).toEqual([]);
  expect(core.calls.filter(([c, a]) => c.startsWith("plugin:store|") && a.path !== "branding.json" && !c.endsWith("|get") && !c.endsWith("|load"))).toEqual([]);
  expect(core.saved.get("devices.json")).toEqual({ devices: { devices: [device("local-only", "x")] } });
});

it("stops at the core's first failed section, naming it; the page's sections before it stay written", async () => {
  const answer = {
    ok: true,
    syncPolicy: policy(["devices", "commandTemplates", "ipam", "appSettings"]),
    snapshot: { devices: [], commandTemplates: { templates: [{ id: "t1" }] }, ipam: {}, appSettings: {} },
    applied: { sections: ["devices"], removedDevices: 0, failed: { section: "ipam", message: "无法打开 ipam.db" } },
  };
  await expect(applySyncData(answer)).rejects.toThrow(/IPAM VLAN\/子网\/IP.*无法打开 ipam\.db/);
  expect(JSON.parse(window.localStorage.getItem(TEMPLATES_KEY)!)).toEqual([{ id: "t1" }]);
  // A section the core should have written and did not is no success either.
  await expect(applySyncData({ ...answer, applied: { sections: [], removedDevices: 0 } })).rejects.toThrow(/设备清单.*本机核心未写入该内容/);
});

it("builds only the enabled sections", async () => {
  expect(await buildSyncSnapshot(policy([]))).toEqual({});
  const snapshot = await buildSyncSnapshot(policy(["ipamSources"]));
  expect(Object.keys(snapshot)).toEqual(["dataSources"]);
  expect(snapshot.dataSources).toMatchObject({ ipamSources: { netbox: { url: "http://nb", enabled: true } } });
});
