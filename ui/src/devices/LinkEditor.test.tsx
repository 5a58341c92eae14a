import { act } from "react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { type Device, listDevices } from "../inventory";
import { resetDeviceStoreForTest } from "../inventory/store";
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
