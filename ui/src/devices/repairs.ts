// Repairs the page makes when it loads the list: an inferred device type for
// devices without one, and the serial number the newest collection found.
import { parseSerialNumber } from "../device-runs";
import { type Device, type DevicePatch, inferDeviceType } from "../inventory";

const SERIAL_COMMANDS = ["get_serial", "get_version", "get_modules"];

/** The serial of the newest snapshot that gives one: its own, else parsed from its outputs. */
export function collectedSerial(device: Device): string | null {
  for (const snap of device.collectionHistory ?? []) {
    const data = snap.data as { serialNumber?: unknown; commandOutputs?: Record<string, { output?: unknown } | undefined> } | undefined;
    if (!data || typeof data !== "object") continue;
    if (typeof data.serialNumber === "string" && data.serialNumber.trim()) return data.serialNumber.trim();
    for (const key of SERIAL_COMMANDS) {
      const output = data.commandOutputs?.[key]?.output;
      const serial = typeof output === "string" ? parseSerialNumber(output) : null;
      if (serial) return serial;
    }
  }
  return null;
}

export interface ListRepairs {
  types: Array<[string, DevicePatch]>;
  serials: Array<[string, DevicePatch]>;
}

export function listRepairs(devices: readonly Device[]): ListRepairs {
  const types: ListRepairs["types"] = [];
  const serials: ListRepairs["serials"] = [];
  for (const d of devices) {
    if (!d.deviceType)
      types.push([d.id, { deviceType: inferDeviceType(d.vendor, d.model, d.name, d.metadata?.netboxRole) }]);
    const serial = collectedSerial(d);
    if (serial && serial !== d.serialNumber) serials.push([d.id, { serialNumber: serial }]);
  }
  return { types, serials };
}
