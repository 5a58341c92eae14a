// Manual links drawn on the topology: one relation on each device, the two
// kept consistent (same id, each naming the other end), stored as the
// devices' `metadata.linkRelations`.
import type { Device, LinkRelation } from "../inventory";
import { normalizeInterface } from "../inventory/interface-names";

export interface LinkDraft {
  type: string;
  localInterface: string;
  peerInterface: string;
}

/** The whole relation list a device gets. */
export interface RelationPatch {
  deviceId: string;
  linkRelations: LinkRelation[];
}

/** Types a link drawn between two devices can take; aggregates are entered member by member on the device page. */
export const DRAWN_LINK_TYPES = ["uplink", "downlink", "peer"];

const MIRRORED_TYPE: Record<string, string> = { uplink: "downlink", downlink: "uplink" };

const text = (v: unknown) => (typeof v === "string" ? v : "");
export const relationsOf = (device: Device): LinkRelation[] =>
  Array.isArray(device.metadata?.linkRelations) ? device.metadata.linkRelations.filter((r) => !!r && typeof r === "object") : [];

/** Only links entered by hand are edited here; NetBox and discovered ones change at their source. */
export const isEditable = (relation: LinkRelation | undefined) => relation?.source === "manual";

/**
 * The other device's record of the same link: the relation with the same id,
 * else a manual one naming this device with the two interfaces swapped.
 */
export function mirrorOf(relation: LinkRelation, self: Device, peer: Device): LinkRelation | undefined {
  const list = relationsOf(peer);
  const id = text(relation.id);
  const byId = id ? list.find((r) => text(r.id) === id) : undefined;
  if (byId) return byId;
  const local = normalizeInterface(relation.localInterface);
  const remote = normalizeInterface(relation.peerInterface);
  return list.find(
    (r) =>
      r.source === "manual" &&
      (text(r.peerDeviceId) === self.id || (!r.peerDeviceId && text(r.peerDeviceName) === self.name)) &&
      normalizeInterface(r.localInterface) === remote &&
      normalizeInterface(r.peerInterface) === local,
  );
}

function relationFor(self: Device, peer: Device, type: string, local: string, remote: string, id: string, now: string, was?: LinkRelation): LinkRelation {
  return {
    ...was,
    id,
    type,
    localInterface: local,
    peerDeviceId: peer.id,
    peerDeviceName: peer.name,
    peerInterface: remote,
    status: "unknown",
    source: "manual",
    confirmed: true,
    confirmedBy: text(was?.confirmedBy) || "local-user",
    confirmedAt: text(was?.confirmedAt) || now,
  };
}

function replaced(list: LinkRelation[], old: LinkRelation | undefined, next: LinkRelation | null): LinkRelation[] {
  const kept = old ? list.filter((r) => r !== old) : list.slice();
  if (!next) return kept;
  const at = old ? list.indexOf(old) : -1;
  if (at < 0) return [...kept, next];
  kept.splice(at, 0, next);
  return kept;
}

/**
 * The relation lists of both devices after adding a link from `a` to `b`
 * (no `existing`) or replacing the one `existing` names on `a` (with its
 * mirror on `b`, which is added when only one end had it).
 */
export function putManualLink(a: Device, b: Device, draft: LinkDraft, id: string, now: string, existing?: LinkRelation): RelationPatch[] {
  const local = draft.localInterface.trim();
  const remote = draft.peerInterface.trim();
  const mirror = existing ? mirrorOf(existing, a, b) : undefined;
  const forA = relationFor(a, b, draft.type, local, remote, existing ? text(existing.id) || id : id, now, existing);
  const forB = relationFor(b, a, MIRRORED_TYPE[draft.type] ?? draft.type, remote, local, text(forA.id), now, mirror);
  return [
    { deviceId: a.id, linkRelations: replaced(relationsOf(a), existing, forA) },
    { deviceId: b.id, linkRelations: replaced(relationsOf(b), mirror, forB) },
  ];
}

/** The relation lists of both devices without the link (and its mirror). */
export function removeManualLink(a: Device, b: Device, existing: LinkRelation): RelationPatch[] {
  const mirror = mirrorOf(existing, a, b);
  const patches = [{ deviceId: a.id, linkRelations: replaced(relationsOf(a), existing, null) }];
  if (mirror) patches.push({ deviceId: b.id, linkRelations: replaced(relationsOf(b), mirror, null) });
  return patches;
}

/** The draft a stored relation opens the editor with. */
export function draftOf(relation: LinkRelation): LinkDraft {
  return { type: text(relation.type) || "peer", localInterface: text(relation.localInterface), peerInterface: text(relation.peerInterface) };
}
