// "Test connection" of the connection dialogs: one harmless read with the
// settings as typed (not yet stored), answering whether the device answered.
import { isLinuxDevice, resolveDeviceCommands, type Device, type DeviceSnmpConfig, type DeviceSshConfig, type DeviceTelnetConfig } from "../inventory";
import { errorText } from "../platform";
import { coreErrorText } from "../shared/core-errors";
import * as core from "./commands";
import { normalizeSnmpConfig, type SnmpDeviceResult } from "./collect";
import { runSshCommand, runTelnetCommand } from "./runs";

export type ConnectionTest = { ok: true; ms: number; detail: string } | { ok: false; ms: number; error: string };

/** The read a login is tried with: the device's version command, on a server "uname -a". */
export function probeCommandOf(device: Device): string {
  if (isLinuxDevice(device)) return "uname -a";
  try {
    const version = (resolveDeviceCommands(device) as Record<string, string>).get_version;
    if (typeof version === "string" && version.trim()) return version;
  } catch {
    // An unknown vendor: the common form.
  }
  return "show version";
}

const firstLine = (text: string) => text.split(/\r?\n/).map((l) => l.trim()).find(Boolean)?.slice(0, 160) ?? "";

async function timed(work: () => Promise<{ ok: boolean; detail: string }>, now: () => number): Promise<ConnectionTest> {
  const started = now();
  try {
    const { ok, detail } = await work();
    return ok ? { ok: true, ms: now() - started, detail } : { ok: false, ms: now() - started, error: detail };
  } catch (error) {
    return { ok: false, ms: now() - started, error: errorText(error) };
  }
}

export function testSshConnection(device: Device, config: DeviceSshConfig, now = () => Date.now()): Promise<ConnectionTest> {
  return timed(async () => {
    const r = await runSshCommand(device, probeCommandOf(device), config);
    return { ok: r.success, detail: r.success ? firstLine(r.output) : r.error || firstLine(r.output) };
  }, now);
}

export function testTelnetConnection(device: Device, config: DeviceTelnetConfig, now = () => Date.now()): Promise<ConnectionTest> {
  return timed(async () => {
    const r = await runTelnetCommand(device, probeCommandOf(device), config);
    return { ok: r.success, detail: r.success ? firstLine(r.output) : r.error || firstLine(r.output) };
  }, now);
}

/** SNMP answers when the agent names itself (sysName or sysDescr). */
export function testSnmpConnection(config: DeviceSnmpConfig, now = () => Date.now()): Promise<ConnectionTest> {
  return timed(async () => {
    const snmp = await core.collectSnmpDevice<SnmpDeviceResult>({ ...(await normalizeSnmpConfig(config)) });
    const name = snmp.system?.sysName || snmp.system?.sysDescr || "";
    return snmp.success !== false && name ? { ok: true, detail: firstLine(String(name)) } : { ok: false, detail: (snmp.errors ?? []).map((e) => coreErrorText(e)).join("; ") || "SNMP" };
  }, now);
}
