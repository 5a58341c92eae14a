import { act } from "react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { type Device, listDevices } from "../inventory";
import { resetDeviceStoreForTest } from "../inventory/store";
import { applyLanguage } from "../shared/i18n";
import { forgetOpenedStoresForTest } from "../shared/store-files";
import { inFrame, mount, type Mounted, until } from "../test-support/dom";
import { type FakeCore, installFakeCore } from "../test-support/fake-core";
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
