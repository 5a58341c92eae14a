import { describe, expect, it } from "vitest";
import type { Device, LinkRelation } from "../inventory";
import { mirrorOf, putManualLink, removeManualLink } from "./link-edit";

const NOW = "2026-12-17T02:00:00.000Z";
const dev = (id: string, linkRelations: LinkRelation[] = []): Device => ({ id, name: `n-${id}`, ip: "10.0.0.1", vendor: "华为", metadata: { deviceGroup: "lab", linkRelations } });
const netbox: LinkRelation = { id: "netbox-cable-1-a-GE9", type: "peer", localInterface: "GE9", peerDeviceName: "n-c", peerInterface: "GE9", source: "netbox" };

describe("manual links on both ends", () => {
  it("adds one relation to each device, each naming the other with the interfaces swapped", () => {
    const [a, b] = [dev("a", [netbox]), dev("b")];
    const patches = putManualLink(a, b, { type: "uplink", localInterface: " GE0/0/1 ", peerInterface: "Gi1/0/2" }, "link_1", NOW);
    expect(patches.map((p) => p.deviceId)).toEqual(["a", "b"]);
    const [onA, onB] = [patches[0].linkRelations, patches[1].linkRelations];
    expect(onA[0]).toBe(netbox);
    expect(onA[1]).toMatchObject({ id: "link_1", type: "uplink", localInterface: "GE0/0/1", peerDeviceId: "b", peerDeviceName: "n-b", peerInterface: "Gi1/0/2", source: "manual", status: "unknown", confirmed: true, confirmedBy: "local-user", confirmedAt: NOW });
    expect(onB).toEqual([{ id: "link_1", type: "downlink", localInterface: "Gi1/0/2", peerDeviceId: "a", peerDeviceName: "n-a", peerInterface: "GE0/0/1", status: "unknown", source: "manual", confirmed: true, confirmedBy: "local-user", confirmedAt: NOW }]);
  });

  it("edits both records in place and keeps their first confirmation", () => {
    const onA: LinkRelation = { id: "link_1", type: "peer", localInterface: "GE1", peerDeviceId: "b", peerInterface: "GE2", source: "manual", confirmedAt: "earlier", notes: "rack 3" };
    const onB: LinkRelation = { id: "link_1", type: "peer", localInterface: "GE2", peerDeviceId: "a", peerInterface: "GE1", source: "manual" };
    const other: LinkRelation = { id: "link_x", type: "peer", localInterface: "GE7", peerDeviceId: "z", peerInterface: "GE8", source: "manual" };
    const [a, b] = [dev("a", [onA, other]), dev("b", [other, onB])];
    const [pa, pb] = putManualLink(a, b, { type: "peer", localInterface: "GE3", peerInterface: "GE4" }, "unused", NOW, onA);
    expect(pa.linkRelations.map((r) => [r.id, r.localInterface, r.peerInterface])).toEqual([["link_1", "GE3", "GE4"], ["link_x", "GE7", "GE8"]]);
    expect(pa.linkRelations[0]).toMatchObject({ confirmedAt: "earlier", notes: "rack 3" });
    expect(pb.linkRelations.map((r) => [r.id, r.localInterface, r.peerInterface])).toEqual([["link_x", "GE7", "GE8"], ["link_1", "GE4", "GE3"]]);
  });

  it("finds the other end by its interfaces when it was entered on its own, and adds it when missing", () => {
    const onA: LinkRelation = { id: "link_a", type: "peer", localInterface: "GE1", peerDeviceId: "b", peerInterface: "GE2", source: "manual" };
    const entered: LinkRelation = { id: "link_b", type: "peer", localInterface: "ge2", peerDeviceName: "n-a", peerInterface: "GE1", source: "manual" };
    expect(mirrorOf(onA, dev("a", [onA]), dev("b", [entered]))).toBe(entered);
    expect(mirrorOf(onA, dev("a", [onA]), dev("b", [{ ...entered, source: "netbox" }]))).toBeUndefined();
    const [, pb] = putManualLink(dev("a", [onA]), dev("b"), { type: "peer", localInterface: "GE1", peerInterface: "GE2" }, "x", NOW, onA);
    expect(pb.linkRelations).toHaveLength(1);
    expect(pb.linkRelations[0]).toMatchObject({ id: "link_a", peerDeviceId: "a" });
  });

  it("deletes both records and leaves the other device alone when it had none", () => {
    const onA: LinkRelation = { id: "link_1", type: "peer", localInterface: "GE1", peerDeviceId: "b", peerInterface: "GE2", source: "manual" };
    const onB: LinkRelation = { ...onA, localInterface: "GE2", peerDeviceId: "a", peerInterface: "GE1" };
    expect(removeManualLink(dev("a", [netbox, onA]), dev("b", [onB]), onA)).toEqual([
      { deviceId: "a", linkRelations: [netbox] },
      { deviceId: "b", linkRelations: [] },
    ]);
    expect(removeManualLink(dev("a", [onA]), dev("b"), onA)).toEqual([{ deviceId: "a", linkRelations: [] }]);
  });
});
