// Interface names an SNMP agent reported, kept for the page's life so the
// link editors can offer them for devices without CLI access.
import type { Device } from "../inventory";
import { naturalSort } from "../shared/natural-order";
import { collectSnmpTopologyInterfaces } from "./collect";

const known = new Map<string, string[]>();

/** The names of a topology interface collection's answer, in natural order. */
export function snmpInterfaceNamesOf(result: unknown): string[] {
  const list = (result as { interfaces?: unknown } | null)?.interfaces;
  if (!Array.isArray(list)) return [];
  const names = list.map((i) => (i as { name?: unknown })?.name).filter((n): n is string => typeof n === "string" && n.trim() !== "");
  return naturalSort(new Set(names.map((n) => n.trim())));
}

export function rememberSnmpInterfaces(deviceId: string, result: unknown): void {
  const names = snmpInterfaceNamesOf(result);
  if (names.length) known.set(deviceId, names);
}

export function knownSnmpInterfaces(deviceId: string): string[] {
  return known.get(deviceId) ?? [];
}

/** The device's SNMP interface names, read once per page life; [] without SNMP settings or on failure. */
export async function readSnmpInterfaces(device: Device): Promise<string[]> {
  if (known.has(device.id)) return known.get(device.id)!;
  if (!device.snmpConfig?.host) return [];
  try {
    rememberSnmpInterfaces(device.id, await collectSnmpTopologyInterfaces(device));
  } catch (error) {
    console.warn(`读取 ${device.name} 的 SNMP 接口失败:`, error);
  }
  return knownSnmpInterfaces(device.id);
}

export function forgetSnmpInterfacesForTest(): void {
  known.clear();
}
