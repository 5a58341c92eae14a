// What the reads say about the question asked: the switch ports that are
// down but show no sign of ever carrying anything (so they explain no fault
// of the device), and what a question asks about by name (its CPU, its
// memory), so the answer speaks to it.
import type { InterfaceStatus, LogEntry } from "../../device-runs/parsers";
import { normalizeInterface } from "../../inventory/interface-names";

// A port name as written in a question, a log line or a listing: a family
// ("GE", "GigabitEthernet", "Eth-Trunk", "10GE") and its number ("0/0/3").
const PORT_TOKEN = /(?<![A-Za-z0-9])((?:\d{2,3}GE)|[A-Za-z][A-Za-z-]*)[ \t]?(\d+(?:\/\d+)*(?:[.:]\d+)?)(?![A-Za-z0-9])/g;
// The families a switch or router port folds into (see normalizeInterface).
const PORT_FAMILY = /^(?:ge|xge|eth|fe|\d{2,3}ge|po|vlan)\d/;

/** The port names a text mentions, each in its folded form. */
export function portNamesIn(text: string): string[] {
  const out: string[] = [];
  for (const m of (text ?? "").matchAll(PORT_TOKEN)) {
    const name = normalizeInterface(`${m[1]}${m[2]}`);
    if (PORT_FAMILY.test(name) && !out.includes(name)) out.push(name);
  }
  return out;
}

// In a port's configuration block: what puts the port to use (a description
// someone wrote, a trunk towards another switch, a bundle, an address).
const IN_USE_LINE = /^\s*(?:description\s+\S|port link-type (?:trunk|hybrid)|switchport mode trunk|eth-trunk\s+\d|channel-group\s+\d|ip address\s+\d)/i;

/** The ports whose configuration block says they are in use. */
export function configuredPorts(configText: string): Set<string> {
  const used = new Set<string>();
  let current: string | null = null;
  for (const line of (configText ?? "").split(/\r?\n/)) {
    const head = /^interface\s+(\S+)/i.exec(line);
    if (head) {
      current = normalizeInterface(head[1]);
      continue;
    }
    // A block ends at the next line that is not indented ("#", "!", another section).
    if (!/^\s/.test(line)) {
      current = null;
      continue;
    }
    if (current && IN_USE_LINE.test(line)) used.add(current);
  }
  return used;
}

/** The local ports of a neighbour listing (the first port each line names). */
export function neighbourPorts(listing: string): Set<string> {
  const ports = new Set<string>();
  for (const line of (listing ?? "").split(/\r?\n/)) {
    const first = portNamesIn(line)[0];
    if (first) ports.add(first);
  }
  return ports;
}

const isUp = (state: unknown) => typeof state === "string" && state.toLowerCase() === "up";
const zeroPercent = (text: unknown) => typeof text === "string" && /^\s*0+(?:\.0+)?\s*%\s*$/.test(text);

export interface PortUse {
  query: string;
  configText: string;
  neighbours: string;
}

/**
 * The ports that are down and show they carry nothing: the listing gives
 * them no traffic and no errors, the question does not name them, and
 * neither the configuration (description, trunk, bundle, address) nor a
 * neighbour ties them to anything. A port whose counters are not listed is
 * never judged idle.
 */
export function idlePorts(interfaces: InterfaceStatus[], use: PortUse): Set<string> {
  const named = new Set(portNamesIn(use.query));
  const configured = configuredPorts(use.configText);
  const neighbours = neighbourPorts(use.neighbours);
  const idle = new Set<string>();
  for (const i of interfaces) {
    if (isUp(i.physical)) continue;
    const name = normalizeInterface(i.interface);
    if (!PORT_FAMILY.test(name)) continue;
    const quiet = zeroPercent(i.inUtilization) && zeroPercent(i.outUtilization) && i.inErrors === 0 && i.outErrors === 0;
    if (quiet && !named.has(name) && !configured.has(name) && !neighbours.has(name)) idle.add(name);
  }
  return idle;
}

/** Whether every alert line is only about idle ports (each names one, and only idle ones). */
export function alertsOnlyAboutIdlePorts(alerts: LogEntry[], idle: Set<string>): boolean {
  if (alerts.length === 0 || idle.size === 0) return false;
  return alerts.every((l) => {
    const ports = portNamesIn(l.message ?? "");
    return ports.length > 0 && ports.every((p) => idle.has(p));
  });
}

export type Focus = "cpu" | "memory";

/** What the question asks about by name. */
export function questionFocus(query: string): Focus[] {
  const out: Focus[] = [];
  if (/cpu|处理器/i.test(query)) out.push("cpu");
  if (/内存|memory|\bmem\b|\bram\b/i.test(query)) out.push("memory");
  return out;
}
