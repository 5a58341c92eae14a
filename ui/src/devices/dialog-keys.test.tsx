// The device page's dialogs as desktop dialogs: Escape closes each (not while
// it saves), the template dialogs can be left without keeping their edits,
// and the device form marks every field it cannot be saved without.
import { act, type ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import ConfigManagementDialog from "../device-config/ConfigManagementDialog";
import CommandTemplateEditor from "../device-jobs/CommandTemplateEditor";
import { JobConfirmDialog } from "../device-jobs/JobsToolbar";
import PromptEditor from "../device-jobs/PromptEditor";
import { type Device, loadCommandProfiles } from "../inventory";
import { resetDeviceStoreForTest } from "../inventory/store";
import { closeDialog } from "../shared/dialog";
import { applyLanguage } from "../shared/i18n";
import { forgetOpenedStoresForTest } from "../shared/store-files";
import { inFrame, mount, type Mounted } from "../test-support/dom";
import { type FakeCore, installFakeCore } from "../test-support/fake-core";
import { DEVICE_EDITOR } from "../test-support/inventory";
import ConnectionDialog, { connectionPatch, requiredConnectionFields } from "./ConnectionDialog";
import DeviceForm, { formValuesOf, missingRequired, requiredFields } from "./DeviceForm";
import LinkEditor from "./LinkEditor";
import TemplateDialog from "./TemplateDialog";
import { defaultSets } from "./template-store";

let core: FakeCore;
let view: Mounted;

const sw1: Device = { id: "d1", name: "sw1", ip: "10.0.0.1", vendor: "华为", model: "S5700", assetKind: "network", metadata: { deviceGroup: "core" } };

const escape = () => act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true })));
const click = (text: string) => {
  const button = [...view.host.querySelectorAll("button")].find((b) => b.textContent === text);
  if (!button) throw new Error("no button " + text);
  act(() => button.click());
};

beforeEach(async () => {
  localStorage.clear();
  forgetOpenedStoresForTest();
  resetDeviceStoreForTest();
  closeDialog();
  await applyLanguage("zh-CN");
  vi.spyOn(console, "error").mockImplementation(() => {});
  core = installFakeCore({ ...DEVICE_EDITOR, get_data_source_config: () => ({}) });
  core.saved.set("devices.json", { devices: { devices: [sw1] } });
  view = mount();
});
afterEach(() => {
  view.unmount();
  core.uninstall();
  vi.restoreAllMocks();
});

type Dialog = (close: () => void, busy: boolean) => ReactNode;

const templateDialog: Dialog = (close) => (
  <TemplateDialog kind="ssh" set={defaultSets().ssh} switches={[]} onSelect={() => {}} onAdd={() => {}} onRemove={() => {}} onEdit={() => {}} onApply={() => {}} onClose={() => {}} onCancel={close} />
);

const DIALOGS: Array<[string, Dialog]> = [
  ["TemplateDialog", templateDialog],
  ["ConnectionDialog", (close, busy) => <ConnectionDialog kind="ssh" device={sw1} saving={busy} onSave={() => {}} onError={() => {}} onCancel={close} />],
  ["DeviceForm", (close, busy) => <DeviceForm device={sw1} saving={busy} onSave={() => {}} onCancel={close} />],
  ["CommandTemplateEditor", (close) => <CommandTemplateEditor devices={[sw1]} ticked={() => []} filtered={[sw1]} device={null} onClose={close} />],
  ["LinkEditor", (close) => <LinkEditor device={sw1} devices={[sw1]} onClose={close} onSaved={() => {}} onFocus={() => {}} />],
  ["PromptEditor", (close) => <PromptEditor onClose={close} />],
  ["ConfigManagementDialog", (close) => <ConfigManagementDialog device={sw1} onClose={close} onChanged={() => {}} />],
  ["JobConfirm", (close) => <JobConfirmDialog plan={{ kind: "collection", run: [], skip: [] }} onConfirm={() => {}} onCancel={close} />],
];

describe("Escape", () => {
  it.each(DIALOGS)("closes %s", async (_, dialog) => {
    const close = vi.fn();
    await view.render(inFrame(dialog(close, false)));
    expect(view.host.querySelector("[role=dialog]")).not.toBeNull();
    escape();
    expect(close).toHaveBeenCalledTimes(1);
  });

  it.each(DIALOGS.filter(([name]) => name === "ConnectionDialog" || name === "DeviceForm"))("leaves %s open while it saves", async (_, dialog) => {
    const close = vi.fn();
    await view.render(inFrame(dialog(close, true)));
    escape();
    expect(close).not.toHaveBeenCalled();
  });
});

describe("a way out without saving", () => {
  it("the SSH, Telnet and SNMP template dialog has a cancel button beside save and close", async () => {
    const close = vi.fn();
    await view.render(inFrame(templateDialog(close, false)));
    click("取消");
    expect(close).toHaveBeenCalledTimes(1);
    expect([...view.host.querySelectorAll(".dialog-actions button")].map((b) => b.textContent)).toEqual(["应用到已勾选设备", "取消", "保存并关闭"]);
  });

  it("cancelling the command templates puts back the profiles it opened with", async () => {
    const before = loadCommandProfiles().map((p) => p.name);
    const close = vi.fn();
    await view.render(inFrame(<CommandTemplateEditor devices={[sw1]} ticked={() => []} filtered={[sw1]} device={null} onClose={close} />));
    click("新建模板");
    expect(loadCommandProfiles()).toHaveLength(before.length + 1);
    click("取消");
    expect(close).toHaveBeenCalledTimes(1);
    expect(loadCommandProfiles().map((p) => p.name)).toEqual(before);
  });
});

describe("required fields", () => {
  it.each([
    ["a network device needs its model", { assetKind: "network" as const }, ["name", "ip", "assetKind", "vendor", "deviceGroup", "model"]],
    ["a network device of another vendor needs the vendor's name", { assetKind: "network" as const, vendor: "其他" }, ["name", "ip", "assetKind", "vendor", "deviceGroup", "model", "customVendor"]],
    ["a Linux server needs no model", { assetKind: "linux" as const, vendor: "其他" }, ["name", "ip", "assetKind", "vendor", "deviceGroup"]],
  ])("%s", (_, patch, expected) => {
    const values = { ...formValuesOf(null), ...patch };
    expect(requiredFields(values)).toEqual(expected);
    const filled = { ...values, name: "a", ip: "10.0.0.9", deviceGroup: "g", model: "m", customVendor: "v" };
    expect(missingRequired(filled)).toBe(false);
    for (const key of expected) expect(missingRequired({ ...filled, [key]: "" }), key).toBe(true);
  });

  it("marks exactly the required fields of the form, the model among them for a network device", async () => {
    await view.render(inFrame(<DeviceForm device={null} onSave={() => {}} onCancel={() => {}} />));
    const marked = [...view.host.querySelectorAll("label")].filter((l) => l.querySelector(".required-mark")).map((l) => l.htmlFor);
    expect(marked).toEqual(["dev-name", "dev-ip", "dev-assetKind", "dev-vendor", "dev-model", "dev-deviceGroup"]);
    expect(view.host.querySelector<HTMLInputElement>("#dev-model")!.required).toBe(true);
    expect(view.host.querySelector<HTMLInputElement>("#dev-serialNumber")!.required).toBe(false);
  });

  it.each([
    ["ssh" as const, { authMethod: "password" }, ["conn-host", "conn-username", "conn-password"]],
    ["ssh" as const, { authMethod: "private_key" }, ["conn-host", "conn-username", "conn-privateKey"]],
    ["telnet" as const, {}, ["conn-host", "conn-password"]],
    ["snmp" as const, {}, []],
  ])("marks the %s connection's required fields, %j", async (kind, patch, expected) => {
    const device: Device = { ...sw1, sshConfig: { host: "10.0.0.1", port: 22, username: "u", password: "p", ...patch } as Device["sshConfig"] };
    await view.render(inFrame(<ConnectionDialog kind={kind} device={device} onSave={() => {}} onError={() => {}} onCancel={() => {}} />));
    const marked = [...view.host.querySelectorAll("label")].filter((l) => l.querySelector(".required-mark")).map((l) => l.htmlFor);
    expect(marked).toEqual(expected);
    // Each marked field is one the connection is refused without.
    const values = { host: "h", port: "22", username: "u", authMethod: "password", password: "p", privateKey: "k", timeout: "10", ...patch };
    for (const key of requiredConnectionFields(kind, values)) expect(typeof connectionPatch(kind, { ...values, [key]: "" }, sw1), key).toBe("string");
  });
});
