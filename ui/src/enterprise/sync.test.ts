import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { installFakeCore, type FakeCore } from "../test-support/fake-core";
import { resetInventoryForTest } from "../test-support/inventory";
import { decryptDeviceSecret } from "../shared/cipher";
import { readDevices, TEMPLATES_KEY, PROFILES_KEY } from "../inventory";
import { applySyncData, buildSyncSnapshot, ipamWrites } from "./sync";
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

it("writes every enabled section: devices, command templates, IPAM with its input, data sources", async () => {
  core.saved.set("devices.json", { devices: { devices: [device("local-only", "x")], migrationVersions: { juniperVendor: "juniper-v1" } } });
  const applied = await applySyncData({
    ok: true,
    syncPolicy: policy(["devices", "commandTemplates", "ipam", "ipamSources"]),
    snapshot: {
      devices: [device("m1", "S3cret!")],
      commandTemplates: { templates: [{ id: "t1" }], profiles: [{ id: "p1" }] },
      ipam: { prefixes: [{ id: "p-1", prefix_cidr: "10.1.0.0/24", extra: "dropped" }], ipAddresses: [{ id: "a-1", address_cidr: "10.1.0.5/24" }] },
      dataSources: {
        deviceSources: { netbox: { url: "http://nb", token: "tok", enabled: true } },
        ipamSources: { netbox: { url: "http://nb", token: "tok", enabled: true }, phpipam: { url: "", appId: "app", token: "", username: "", password: "pw", authMode: "token", enabled: false } },
      },
    },
  });
  const devices = await readDevices();
  expect(devices.map((d) => d.id)).toEqual(["m1"]);
  expect((devices[0].sshConfig as { password: string }).password).toBe("S3cret!");
  expect(applied.removedDevices).toBe(1);
  expect(JSON.parse(window.localStorage.getItem(TEMPLATES_KEY)!)).toEqual([{ id: "t1" }]);
  expect(JSON.parse(window.localStorage.getItem(PROFILES_KEY)!)).toEqual([{ id: "p1" }]);
  expect(ipamCalls[0]).toEqual(["ipam_upsert_prefix", { input: { id: "p-1", prefix_cidr: "10.1.0.0/24", description: null, review_status: null } }]);
  expect(ipamCalls[1][0]).toBe("ipam_upsert_ip_address");
  const saved = ipamCalls.find(([c]) => c === "ipam_save_source_config")![1] as { config: Record<string, Record<string, unknown>> };
  expect(saved.config.phpipam).toMatchObject({ app_id: "app", auth_mode: "ssl_app_code_token", enabled: false });
  expect(await decryptDeviceSecret(saved.config.phpipam.password as string)).toBe("pw");
  const stored = core.saved.get("devices.json") as Record<string, { netbox: { token: string } }>;
  const sourceKey = Object.keys(stored).find((k) => k !== "devices")!;
  expect(await decryptDeviceSecret(stored[sourceKey].netbox.token)).toBe("tok");
});

it("writes nothing of an IPAM section with a record that has no id, and names the section", async () => {
  await expect(
    applySyncData({ ok: true, syncPolicy: policy(["ipam"]), snapshot: { ipam: { prefixes: [{ id: "p-1" }, { prefix_cidr: "x" }] } } }),
  ).rejects.toThrow(/IPAM VLAN\/子网\/IP/);
  expect(ipamCalls).toEqual([]);
  expect(() => ipamWrites({ vlans: [{ id: "" }] })).toThrow();
});

it("builds only the enabled sections", async () => {
  expect(await buildSyncSnapshot(policy([]))).toEqual({});
  const snapshot = await buildSyncSnapshot(policy(["ipamSources"]));
  expect(Object.keys(snapshot)).toEqual(["dataSources"]);
  expect(snapshot.dataSources).toMatchObject({ ipamSources: { netbox: { url: "http://nb", enabled: true } } });
});
