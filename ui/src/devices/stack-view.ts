// What the link editor's stack view shows: the stack evidence of the newest
// collection that has one (else an empty one built for the device), its
// members and internal links from observation, else from the baseline.
import { analyzeStack, type StackEvidence, type StackHealth } from "../device-runs";
import type { Device } from "../inventory";

export interface StackMemberRow {
  name: string;
  serial: string;
  role: string;
  status: string;
}

export interface StackLinkRow {
  sideA: string;
  sideB: string;
  status: string;
  source: "command" | "manual" | "netbox" | "unknown";
  consistent: boolean;
}

export interface StackView {
  logicalDevice: string;
  managementIp: string;
  master: string | null;
  confirmed: boolean;
  members: StackMemberRow[];
  links: StackLinkRow[];
  findings: string[];
  gaps: string[];
  health: StackHealth | string;
}

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);
const text = (v: unknown) => (typeof v === "string" ? v : typeof v === "number" ? String(v) : "");

function snapshotStack(device: Device): StackEvidence | null {
  for (const snap of device.collectionHistory ?? []) {
    const stack = isObject(snap.data) ? snap.data.stack : undefined;
    if (isObject(stack)) return stack as unknown as StackEvidence;
  }
  return null;
}

/** The view is offered only when the device or one of its collections has stack data. */
export function hasStackData(device: Device): boolean {
  return isObject(device.metadata?.stack) || snapshotStack(device) !== null;
}

function linkSource(raw: unknown): StackLinkRow["source"] {
  return raw === "manual" || raw === "netbox" || raw === "command" ? raw : "unknown";
}

export function stackViewOf(device: Device): StackView {
  const evidence = snapshotStack(device) ?? analyzeStack(device, {});
  const baseline = isObject(device.metadata?.stack) ? device.metadata.stack : {};
  const confirmed = evidence.hasConfirmedBaseline === true;
  const observedMembers = Array.isArray(evidence.observedMembers) ? evidence.observedMembers : [];
  const observedLinks = Array.isArray(evidence.observedLinks) ? evidence.observedLinks : [];
  const memberName = (id: unknown) => `${evidence.logicalDeviceName || device.name} member ${text(id)}`;

  let members: StackMemberRow[];
  if (observedMembers.length > 0) {
    members = observedMembers.map((m) => ({ name: memberName(m.memberId), serial: text(m.serialNumber), role: text(m.role), status: text(m.status) }));
  } else {
    const list = Array.isArray(baseline.members) ? baseline.members.filter(isObject) : [];
    members = list.map((m) => ({
      name: text(m.deviceName) || memberName(m.memberId),
      serial: text(m.serialNumber ?? m.serial),
      role: text(m.role),
      status: text(m.status),
    }));
  }

  let links: StackLinkRow[];
  if (observedLinks.length > 0) {
    const consistent = confirmed && evidence.healthState !== "drifted";
    links = observedLinks.map((l) => ({
      sideA: `${text(l.memberA)} / ${text(l.portA)}`,
      sideB: `${text(l.memberB)} / ${text(l.portB)}`,
      status: text(l.status),
      source: "command",
      consistent,
    }));
  } else {
    const list = Array.isArray(baseline.links) ? baseline.links.filter(isObject) : [];
    links = list.map((l) => ({
      sideA: `${text(l.memberA)} / ${text(l.portA)}`,
      sideB: `${text(l.memberB)} / ${text(l.portB)}`,
      status: text(l.status),
      source: linkSource(l.source),
      consistent: confirmed,
    }));
  }

  return {
    logicalDevice: evidence.logicalDeviceName || device.name,
    managementIp: evidence.managementIp || device.ip,
    master: evidence.currentMasterMemberId ?? null,
    confirmed,
    members,
    links,
    findings: (Array.isArray(evidence.findings) ? evidence.findings : []).slice(0, 4),
    gaps: (Array.isArray(evidence.evidenceGaps) ? evidence.evidenceGaps : []).slice(0, 4),
    health: evidence.healthState,
  };
}
