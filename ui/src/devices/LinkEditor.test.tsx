import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type Device, listDevices } from "../inventory";
import { resetDeviceStoreForTest } from "../inventory/store";
import { closeDialog, type DialogState, subscribeDialog } from "../shared/dialog";
import { applyLanguage } from "../shared/i18n";
import { forgetOpenedStoresForTest } from "../shared/store-files";
import { inFrame, mount, type Mounted, until } from "../test-support/dom";
import { type FakeCore, installFakeCore } from "../test-support/fake-core";
import { forgetSnmpInterfacesForTest } from "../device-runs";
import LinkEditor from "./LinkEditor";

let core: FakeCore;
let view: Mounted;

const manual = { id: "link_1", type: "uplink", localInterface: "GE1", peerDeviceName: "sw2", peerInterface: "GE2", source: "manual", confirmed: false };
const fromNetbox = { id: "netbox-cable-5-sw1-GE3", type: "peer", localInterface: "GE3", peerDeviceName: "sw3", peerInterface: "GE4", source: "netbox", confirmed: false };
const sw1: Device = { id: "d1", name: "sw1", ip: "10.0.0.1", vendor: "华为", metadata: { linkRelations: [manual, fromNetbox] } };

beforeEach(async () => {
  localStorage.clear();
  forgetOpenedStoresForTest();
  resetDeviceStoreForTest();
  forgetSnmpInterfacesForTest();
  await applyLanguage("zh-CN");
  core = installFakeCore({
    commercial_current_session: () => ({ username: "olga", permissions: ["device.read", "device.write"] }),
    commercial_record_audit: () => null,
  });
  core.saved.set("devices.json", { devices: { devices: [sw1] } });
  view = mount();
});
afterEach(() => {
  view.unmount();
  core.uninstall();
  vi.restoreAllMocks();
});

it("offers no confirm or delete for relations from NetBox, and deleting another keeps them", async () => {
  await view.render(inFrame(<LinkEditor device={sw1} devices={[sw1]} onClose={() => {}} onSaved={() => {}} onFocus={() => {}} />));
  const rows = [...view.host.querySelectorAll(".info-row")];
  const buttons = (row: Element) => [...row.querySelectorAll("button")].map((b) => b.textContent).filter((t) => t !== "sw2" && t !== "sw3");
  expect(rows.map((r) => r.textContent?.includes("NetBox"))).toEqual([false, true]);
  expect(buttons(rows[0])).toEqual(["确认", "删除"]);
  expect(buttons(rows[1])).toEqual([]);

  const remove = [...rows[0].querySelectorAll("button")].find((b) => b.textContent === "删除")!;
  act(() => remove.click());
  await until(() => view.host.querySelectorAll(".info-row").length === 1, "the shorter list");
  const [stored] = await listDevices();
  expect(stored.metadata?.linkRelations?.map((r) => r.id)).toEqual([fromNetbox.id]);
});

it("offers a device's SNMP interfaces in natural order and saves an interface typed by hand", async () => {
  // Neither device has a CLI collection; the access point's agent reports its ports.
  const ap: Device = { id: "d2", name: "ap1", ip: "10.0.0.2", vendor: "其他", snmpConfig: { version: "v2c", host: "10.0.0.2", community: "public" } };
  const bare: Device = { id: "d1", name: "sw1", ip: "10.0.0.1", vendor: "华为", metadata: {} };
  core.saved.set("devices.json", { devices: { devices: [bare, ap] } });
  core.handlers.collect_snmp_topology_interfaces = () => ({
    host: "10.0.0.2",
    success: true,
    timestamp: "",
    interfaces: [{ name: "GigabitEthernet0/0/10" }, { name: "Vlanif1" }, { name: "GigabitEthernet0/0/2" }],
    errors: [],
  });
  await view.render(inFrame(<LinkEditor device={bare} devices={[bare, ap]} onClose={() => {}} onSaved={() => {}} onFocus={() => {}} />));
  act(() => [...view.host.querySelectorAll("button")].find((b) => b.textContent === "添加/确认链路")!.click());
  const select = view.host.querySelector<HTMLSelectElement>('select[aria-label="对端设备"]')!;
  act(() => {
    select.value = "d2";
    select.dispatchEvent(new Event("change", { bubbles: true }));
  });
  const peerField = () => view.host.querySelector<HTMLInputElement>('input[aria-label="对端接口"]')!;
  const offered = await until(() => {
    const names = [...(peerField().list?.options ?? [])].map((o) => o.value);
    return names.length ? names : null;
  }, "the SNMP interfaces");
  expect(offered).toEqual(["GigabitEthernet0/0/2", "GigabitEthernet0/0/10"]);
  expect(core.called("collect_snmp_topology_interfaces")).toHaveLength(1);

  const type = (input: HTMLInputElement, value: string) => {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    act(() => {
      setter.call(input, value);
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
  };
  type(view.host.querySelector<HTMLInputElement>('input[aria-label="本端接口"]')!, " XGE0/0/49 ");
  type(peerField(), "GigabitEthernet0/0/2");
  act(() => [...view.host.querySelectorAll("button")].find((b) => b.textContent === "保存链路")!.click());
  // The form closes once the store has the relation.
  await until(() => !view.host.querySelector('input[aria-label="对端接口"]'), "the saved link");
  const [stored] = await listDevices();
  expect(stored.metadata?.linkRelations?.[0]).toMatchObject({ localInterface: "XGE0/0/49", peerDeviceId: "d2", peerInterface: "GigabitEthernet0/0/2", source: "manual" });
});

describe("aggregated relations", () => {
  const withTrunk: Device = {
    id: "d1",
    name: "sw1",
    ip: "10.0.0.1",
    vendor: "华为",
    configVersions: [{ id: "v1", version: "V1", timestamp: "", config: "interface Eth-Trunk1\ninterface GigabitEthernet0/0/1\n" }],
    metadata: {},
  };
  const sw2: Device = { id: "d2", name: "sw2", ip: "10.0.0.2", vendor: "华为" };
  const sw3: Device = { id: "d3", name: "sw3", ip: "10.0.0.3", vendor: "华为" };
  let dialog: DialogState | null;
  let unsubscribe: () => void;
  beforeEach(() => {
    closeDialog();
    dialog = null;
    unsubscribe = subscribeDialog((state) => {
      dialog = state.open ? state : null;
    });
  });
  afterEach(() => unsubscribe());

  const button = (text: string) => [...view.host.querySelectorAll("button")].find((b) => b.textContent === text)!;
  const choose = (select: HTMLSelectElement, value: string) =>
    act(() => {
      select.value = value;
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
  const type = (input: HTMLInputElement, value: string) => {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    act(() => {
      setter.call(input, value);
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
  };
  const all = <T extends Element>(selector: string) => [...view.host.querySelectorAll<T>(selector)];
  async function openForm(device: Device, devices: Device[], onFocus: (d: Device) => void = () => {}) {
    core.saved.set("devices.json", { devices: { devices } });
    await view.render(inFrame(<LinkEditor device={device} devices={devices} onClose={() => {}} onSaved={() => {}} onFocus={onFocus} />));
    act(() => button("添加/确认链路").click());
  }
  function fillMember(i: number, local: string, peer: string, port: string) {
    type(all<HTMLInputElement>('input[aria-label="本端接口"]')[i], local);
    choose(all<HTMLSelectElement>('select[aria-label="对端设备"]')[i], peer);
    type(all<HTMLInputElement>('input[aria-label="对端接口"]')[i], port);
  }

  it("saves three members under their group and lists the group, each member's port and each member's peer", async () => {
    const focused: string[] = [];
    await openForm(withTrunk, [withTrunk, sw2, sw3], (d) => focused.push(d.name));
    choose(view.host.querySelector<HTMLSelectElement>('select[aria-label="链路类型"]')!, "aggregate");
    choose(view.host.querySelector<HTMLSelectElement>('select[aria-label="聚合组"]')!, "Eth-Trunk1");
    act(() => button("添加成员").click());
    fillMember(0, "GE0/0/1", "d2", "GE1/0/1");
    fillMember(1, "GE0/0/2", "d2", "GE1/0/2");
    fillMember(2, "GE0/0/3", "d3", "GE2/0/1");
    act(() => button("保存链路").click());
    await until(() => !view.host.querySelector('select[aria-label="聚合组"]'), "the saved aggregate");
    const [stored] = await listDevices();
    const saved = stored.metadata!.linkRelations![0];
    expect(saved).toMatchObject({
      type: "aggregate",
      localInterface: "Eth-Trunk1",
      aggregationGroup: "Eth-Trunk1",
      peerDeviceId: "d2",
      peerDeviceName: "3 条成员链路",
      peerInterface: "GE1/0/1",
      status: "unknown",
      source: "manual",
    });
    const members = saved.members as Array<Record<string, string>>;
    expect(members.map(({ id: _, ...m }) => m)).toEqual([
      { localInterface: "GE0/0/1", peerDeviceId: "d2", peerInterface: "GE1/0/1", peerDeviceName: "sw2" },
      { localInterface: "GE0/0/2", peerDeviceId: "d2", peerInterface: "GE1/0/2", peerDeviceName: "sw2" },
      { localInterface: "GE0/0/3", peerDeviceId: "d3", peerInterface: "GE2/0/1", peerDeviceName: "sw3" },
    ]);
    for (const m of members) expect(m.id).toMatch(/^member_\d+_[0-9a-z]{6}$/);
    expect(new Set(members.map((m) => m.id)).size).toBe(3);

    const row = view.host.querySelector(".info-row")!;
    expect(row.textContent).toContain("聚合链路 (Eth-Trunk1) · Eth-Trunk1: GE0/0/1, GE0/0/2, GE0/0/3 → sw2 GE1/0/1; sw2 GE1/0/2; sw3 GE2/0/1");
    expect(row.textContent).not.toContain("3 条成员链路");
    act(() => [...row.querySelectorAll("button")].find((b) => b.textContent === "sw3")!.click());
    expect(focused).toEqual(["sw3"]);
  });

  it("refuses an aggregate without a group or with fewer than two complete members, and stores nothing", async () => {
    await openForm(withTrunk, [withTrunk, sw2]);
    choose(view.host.querySelector<HTMLSelectElement>('select[aria-label="链路类型"]')!, "mlag");
    fillMember(0, "GE0/0/1", "d2", "GE1/0/1");
    fillMember(1, "GE0/0/2", "d2", "GE1/0/2");
    act(() => button("保存链路").click());  // no group yet
    await until(() => dialog, "the refusal");
    expect(dialog).toMatchObject({ title: "聚合链路信息不完整", message: "请选择聚合组，并至少配置 2 条成员链路：本端成员口、对端设备和对端成员口。" });
    act(() => closeDialog());
    choose(view.host.querySelector<HTMLSelectElement>('select[aria-label="聚合组"]')!, "Eth-Trunk1");
    type(all<HTMLInputElement>('input[aria-label="对端接口"]')[1], "");  // one member left without its peer port
    act(() => button("保存链路").click());
    await until(() => dialog, "the second refusal");
    expect(dialog!.title).toBe("聚合链路信息不完整");
    const [stored] = await listDevices();
    expect(stored.metadata?.linkRelations ?? []).toEqual([]);
  });

  it("links a Linux server without a local interface", async () => {
    const server: Device = { id: "s1", name: "web01", ip: "10.0.0.9", vendor: "其他", assetKind: "linux" } as Device;
    await openForm(server, [server, sw2]);
    choose(view.host.querySelector<HTMLSelectElement>('select[aria-label="对端设备"]')!, "d2");
    type(view.host.querySelector<HTMLInputElement>('input[aria-label="对端接口"]')!, "GE1/0/9");
    act(() => button("保存链路").click());
    await until(() => !view.host.querySelector('input[aria-label="对端接口"]'), "the saved link");
    const [stored] = await listDevices();
    expect(stored.metadata?.linkRelations?.[0]).toMatchObject({ type: "uplink", localInterface: "", peerDeviceId: "d2", peerDeviceName: "sw2", peerInterface: "GE1/0/9" });
    expect(dialog).toBeNull();
  });
});
