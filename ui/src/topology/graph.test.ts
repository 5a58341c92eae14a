import { describe, expect, it } from "vitest";
import type { Device } from "../inventory";
import { buildTopology, cableIdOf, defaultPosition, deviceKind, interfaceStatesOf, linkState, type NodeState, vendorIcon } from "./graph";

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
      ["ends:a|ge0/1~b|ge0/2", "a", "b", "manual", "unknown"],
      ["cable:7", "c", "d", "netbox", "up"], // the cable's own status: a stored device status is no measurement
    ]);
    // An end measured offline takes its link down.
    expect(buildTopology({ devices, liveStatus: new Map([["d", "offline"]]) }).edges.map((e) => e.state)).toEqual(["unknown", "down"]);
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
    expect(buildTopology({ devices }).edges.map((e) => e.id)).toEqual(["ends:a|ge0/1~b|ge0/2"]);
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
    // One end read: down when it is down; up only once the other end is read up too.
    expect(states(new Map([["a", interfaceStatesOf(walk)], ["c", interfaceStatesOf(walk)]]))).toEqual(["down", "unknown"]);
    const bUp = interfaceStatesOf({ interfaces: [{ name: "Eth9", operStatus: "up" }] });
    expect(states(new Map([["c", interfaceStatesOf(walk)], ["b", bUp]]))).toEqual(["up", "up"]);
    expect(interfaceStatesOf({ interfaces: "nope" }).size).toBe(0);
  });

  it.each([
    // [relation status, SNMP a, SNMP b, live status a, live status b, link]
    ["unknown", "up", "up", undefined, undefined, "up"],
    ["up", "up", "", undefined, undefined, "unknown"],
    ["up", "down", "up", undefined, undefined, "down"],
    ["unknown", "lowerLayerDown", "", undefined, undefined, "down"],
    ["unknown", "dormant", "up", undefined, undefined, "unknown"],
    ["up", "", "", undefined, undefined, "up"],
    ["down", "", "", undefined, undefined, "down"],
    ["unknown", "", "", "offline", undefined, "down"],
    // Never probed: no status, so neither the node nor its links are drawn as down.
    ["unknown", "", "", undefined, undefined, "unknown"],
    // A device that answered SNMP is reachable, whatever a probe said of it.
    ["unknown", "up", "up", "online", "offline", "up"],
    ["unknown", "", "up", "offline", "online", "down"],
  ] as const)("relation %s, SNMP %s/%s, live %s/%s: %s", (relation, snmpA, snmpB, liveA, liveB, expected) => {
    const a = dev("a");
    const b = dev("b");
    // Only a device SNMP answered has readings.
    const states = new Map<string, Map<string, string>>();
    if (snmpA) states.set("a", new Map([["ge1", snmpA]]));
    if (snmpB) states.set("b", new Map([["ge2", snmpB]]));
    const measured = new Map<string, NodeState>();
    if (liveA) measured.set("a", liveA);
    if (liveB) measured.set("b", liveB);
    expect(linkState(relation, [{ device: a, iface: "GE1" }, { device: b, iface: "GE2" }], states, measured)).toBe(expected);
  });

  it("never draws a link down for a stored status: devices imported offline, SNMP traffic on the link", () => {
    const devices = [
      dev("a", { status: "offline", ...links({ localInterface: "GE0/0/1", peerDeviceId: "b", peerInterface: "GE0/0/2" }) }),
      dev("b", { status: "offline" }),
    ];
    const interfaces = new Map([
      ["a", interfaceStatesOf({ interfaces: [{ name: "GE0/0/1", operStatus: "up" }] })],
      ["b", interfaceStatesOf({ interfaces: [{ name: "GE0/0/2", operStatus: "up" }] })],
    ]);
    const rates = new Map([["a", new Map([["ge0/0/1", { inBps: 8000, outBps: 16000, utilisation: 1 }]])]]);
    const drawn = buildTopology({ devices, interfaces, rates });
    expect(drawn.edges.map((e) => [e.state, e.traffic?.inBps])).toEqual([["up", 8000]]);
    // Nothing measured yet: unknown, never down.
    expect(buildTopology({ devices }).edges.map((e) => e.state)).toEqual(["unknown"]);
  });

  it("meets an SNMP interface however the relation writes its name, and takes its state", () => {
    const devices = [dev("a", links({ localInterface: "GE0/0/1", peerDeviceId: "b", peerInterface: "Te1/0/1" })), dev("b")];
    const interfaces = new Map([
      ["a", interfaceStatesOf({ interfaces: [{ name: "GigabitEthernet0/0/1", operStatus: "up" }] })],
      ["b", interfaceStatesOf({ interfaces: [{ name: "Ten-GigabitEthernet1/0/1", operStatus: "up" }] })],
    ]);
    expect(buildTopology({ devices, interfaces }).edges.map((e) => e.state)).toEqual(["up"]);
  });

  it("draws a device without a status as unknown, never offline", () => {
    const { nodes } = buildTopology({ devices: [dev("a"), dev("b", { status: "error" })] });
    expect(nodes.map((n) => n.state)).toEqual(["unknown", "offline"]);
  });

  it("carries the traffic of the end that was read, seen from the edge's source", () => {
    const devices = [dev("a", links({ id: "l1", localInterface: "GE1", peerDeviceId: "b", peerInterface: "GE2" })), dev("b"), dev("c", links({ id: "l2", localInterface: "GE3", peerDeviceId: "b", peerInterface: "GE4" }))];
    const rate = { inBps: 1000, outBps: 5000, utilisation: null };
    const rates = new Map([["b", new Map([["ge2", rate]])], ["c", new Map([["ge3", rate]])]]);
    const edges = buildTopology({ devices, rates }).edges;
    expect(edges.map((e) => [e.relation, e.traffic])).toEqual([
      [{ deviceId: "a", id: "l1" }, { inBps: 5000, outBps: 1000, utilisation: null }],
      [{ deviceId: "c", id: "l2" }, rate],
    ]);
  });

  it("places devices at their saved positions, then their own recorded ones, others on a circle, and takes live statuses over stored ones", () => {
    const devices = ["a", "b", "c", "d"].map((id) => dev(id, { status: "online" }));
    devices[2].metadata = { topologyPosition: { x: 7, y: 8 } };
    devices[1].metadata = { topologyPosition: { x: 1, y: 1 } };
    const { nodes } = buildTopology({ devices, positions: { b: { x: 5, y: 6 }, c: { x: NaN, y: 1 } }, liveStatus: new Map([["a", "offline"]]) });
    expect(nodes.map((n) => n.position)).toEqual([{ x: 0, y: -220 }, { x: 5, y: 6 }, { x: 7, y: 8 }, { x: -220, y: 0 }]);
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

it.each([
  [{ vendor: "锐捷" }, "switch", "ruijie-switch"],
  [{ vendor: "其他", metadata: { originalVendor: "深信服" } }, "waf", "sangfor-waf"],
  [{ vendor: "其他", metadata: { originalVendor: "Sangfor" } }, "linux", "sangfor-linux"],
  [{ vendor: "其他", model: "Sundray AP-300" }, "wireless", "sundray-wireless"],
  // A kind the vendor has no icon for, and vendors without icons: the generic drawing.
  [{ vendor: "锐捷" }, "ac", ""],
  [{ vendor: "华为" }, "switch", ""],
] as const)("vendorIcon(%j, %s) is %j", (fields, kind, icon) => {
  expect(vendorIcon(fields, kind)).toBe(icon);
});
