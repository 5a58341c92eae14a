import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { addDevice, getDevice, type Device } from "../inventory";
import { installFakeCore, type FakeCore } from "../test-support/fake-core";
import { DEVICE_EDITOR, resetInventoryForTest } from "../test-support/inventory";
import type { TemplateKind } from "./connection-templates";
import { applyTemplateAndCollect } from "./extras";
import { type AllTemplates, defaultSets } from "./template-store";

let core: FakeCore;

beforeEach(() => {
  resetInventoryForTest();
  core = installFakeCore({ ...DEVICE_EDITOR });
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  core.uninstall();
  vi.restoreAllMocks();
});

function templates(): AllTemplates {
  const sets = defaultSets();
  sets.telnet.templates = [{ ...sets.telnet.templates[0], password: "tel-pw" }];
  sets.snmp.templates = [{ ...sets.snmp.templates[0], version: "v2c", community: "public-ro" }];
  // The built-in SSH template has no user: it cannot be applied.
  return sets;
}

it.each([
  ["telnet", "a Telnet template reaches network devices only", ["sw"]],
  ["snmp", "an SNMP template reaches every device with an address", ["sw", "srv"]],
  ["ssh", "a template that fails on every device", []],
] as const)("after a %s template, only the devices it changed are collected: %s", async (kind: TemplateKind, _what, changed) => {
  const sw = await addDevice({ name: "sw", ip: "10.0.0.1", vendor: "华为", assetKind: "network" });
  const srv = await addDevice({ name: "srv", ip: "10.0.0.2", vendor: "其他", assetKind: "linux", osType: "linux" });
  // A ticked entry without an address (the store keeps none such; the list may show one).
  const bare: Device = { ...sw, id: "bare", name: "bare", ip: " " };
  const followUp = vi.fn();
  const reload = vi.fn(async () => [] as Device[]);
  const result = await applyTemplateAndCollect(kind, templates(), [sw, srv, bare], reload, followUp);
  expect(result.applied.map((d) => d.name)).toEqual(changed);
  expect(result.updatedCount).toBe(changed.length);
  expect(reload).toHaveBeenCalled();
  if (changed.length === 0) {
    expect(followUp).not.toHaveBeenCalled();
  } else {
    expect(followUp).toHaveBeenCalledTimes(1);
    expect((followUp.mock.calls[0][1] as Device[]).map((d) => d.name)).toEqual(changed);
  }
  // What the follow-up was given is what the store now holds a connection for.
  const key = kind === "ssh" ? "sshConfig" : kind === "telnet" ? "telnetConfig" : "snmpConfig";
  for (const device of [sw, srv]) {
    const stored = await getDevice(device.id);
    expect(Boolean(stored?.[key]), device.name).toBe(changed.includes(device.name as never));
  }
});
