import { describe, expect, it } from "vitest";
import type { Device } from "../inventory";
import { buildTopology, cableIdOf, defaultPosition, deviceKind, interfaceStatesOf } from "./graph";

const dev = (id: string, extra: Partial<Device> = {}): Device => ({ id, name: id, ip: `10.0.0.${id.length}`, vendor: "华为", ...extra });
const links = (...linkRelations: Record<string, unknown>[]) => ({ metadata: { linkRelations: linkRelations.map((r) => ({ source: "manual", ...r })) } });
const cableEnd = (cable: number, device: string, local: string, peer: string, remote: string, status = "up") => ({
  id: `netbox-cable-${cable}-${device}-${local}`,
  type: "peer",
  localInterface: local,
  peerDeviceName: peer,
  peerInterface: remote,
  status,
  source: "netbox",
});

describe("buildTopology", () => {
  it("draws four devices with a manual relation and a NetBox cable (one relation per end) as four nodes and two edges", () => {
    const devices = [
      dev("a", links({ id: "link_1", type: "uplink", localInterface: "Gi0/1", peerDeviceId: "b", peerDeviceName: "b", peerInterface: "Gi0/2" })),
      dev("b"),
      dev("c", { metadata: { linkRelations: [cableEnd(7, "c", "Eth1", "d", "Eth2")] } }),
      dev("d", { status: "offline", metadata: { linkRelations: [cableEnd(7, "d", "Eth2", "c", "Eth1")] } }),
    ];
    const { nodes, edges } = buildTopology({ devices });
    expect(nodes.map((n) => [n.id, n.state])).toEqual([["a", "unknown"], ["b", "unknown"], ["c", "unknown"], ["d", "offline"]]);
    expect(edges.map((e) => [e.id, e.source, e.target, e.origin, e.state])).toEqual([
      ["ends:a|gi0/1~b|gi0/2", "a", "b", "manual", "unknown"],
      ["cable:7", "c", "d", "netbox", "down"], // an end is offline
    ]);
  });

  it("counts a relation recorded on both ends once and skips stacks, unknown peers and self links", () => {
    const devices = [
      dev("a", links(
        { localInterface: "Gi0/1", peerDeviceId: "b", peerInterface: "Gi0/2", type: "peer" },
        { localInterface: "x", peerDeviceName: "nobody", peerInterface: "y" },
        { localInterface: "x", peerDeviceId: "a", peerInterface: "y" },
        { type: "stack", localInterface: "s", peerDeviceId: "b", peerInterface: "s" },
      )),
      dev("b", links({ localInterface: "GI0/2", peerDeviceName: "a", peerInterface: "gi0/1", source: "command" })),
    ];
    expect(buildTopology({ devices }).edges.map((e) => e.id)).toEqual(["ends:a|gi0/1~b|gi0/2"]);
  });

  it("colours an edge by the SNMP interface state first, then the relation's own status", () => {
    const devices = [
      dev("a", links({ localInterface: "GigabitEthernet0/0/1", peerDeviceId: "b", peerInterface: "Eth1", status: "up" })),
      dev("b", { status: "online" }),
      dev("c", links({ localInterface: "lo", peerDeviceId: "b", peerInterface: "Eth9", status: "down" })),
    ];
    const walk = { interfaces: [{ name: "GigabitEthernet0/0/1", operStatus: "down" }, { name: "lo", operStatus: "up" }, { name: "x" }] };
    const states = (interfaces = new Map()) => buildTopology({ devices, interfaces }).edges.map((e) => e.state);
    expect(states()).toEqual(["up", "down"]);
    expect(states(new Map([["a", interfaceStatesOf(walk)], ["c", interfaceStatesOf(walk)]]))).toEqual(["down", "up"]);
    expect(interfaceStatesOf({ interfaces: "nope" }).size).toBe(0);
  });

  it("places devices at their saved positions, others on a circle, and takes live statuses over stored ones", () => {
    const devices = ["a", "b", "c", "d"].map((id) => dev(id, { status: "online" }));
    const { nodes } = buildTopology({ devices, positions: { b: { x: 5, y: 6 }, c: { x: NaN, y: 1 } }, liveStatus: new Map([["a", "offline"]]) });
    expect(nodes.map((n) => n.position)).toEqual([{ x: 0, y: -220 }, { x: 5, y: 6 }, { x: 0, y: 220 }, { x: -220, y: 0 }]);
    expect(nodes[0].state).toBe("offline");
    expect(defaultPosition(0, 1)).toEqual({ x: 0, y: 0 });
    // Neighbours on a large circle stay about 200 px apart.
    const [p, q] = [defaultPosition(0, 60), defaultPosition(1, 60)];
    expect(Math.round(Math.hypot(p.x - q.x, p.y - q.y))).toBe(200);
  });
});

it.each([
  [{ deviceType: "核心交换机" }, "switch"],
  [{ deviceType: "出口路由器" }, "router"],
  [{ deviceType: "边界防火墙" }, "firewall"],
  [{ deviceType: "WAF", model: "firewall" }, "waf"],
  [{ model: "AC6508" }, "switch"],
  [{ deviceType: "无线控制器" }, "ac"],
  [{ name: "floor-ac" }, "ac"],
  [{ deviceType: "无线 AP" }, "wireless"],
  [{ deviceType: "云专线" }, "cloud"],
  [{ assetKind: "linux", deviceType: "Linux 服务器" }, "linux"],
  [{ assetKind: "web", deviceType: "Web 类资产" }, "server"],
  [{ deviceType: "" }, "switch"],
] as const)("deviceKind(%j) is %s", (fields, kind) => {
  expect(deviceKind({ name: "n", ...fields })).toBe(kind);
});

it("reads the cable id of a NetBox relation", () => {
  expect(cableIdOf({ source: "netbox", id: "netbox-cable-42-sw1-Gi1" })).toBe("42");
  expect(cableIdOf({ source: "manual", id: "netbox-cable-42-sw1-Gi1" })).toBe("");
  expect(cableIdOf({ source: "netbox", cableId: 9 })).toBe("9");
});
