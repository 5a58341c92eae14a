import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { addDevice, getDevice, updateDevice, type Device } from "../inventory";
import { installFakeCore, type FakeCore } from "../test-support/fake-core";
import { DEVICE_EDITOR, resetInventoryForTest } from "../test-support/inventory";
import { discoverLinksFromNeighbors, DISCOVERY_NOTE, parseNeighbors } from "./link-discovery";

let core: FakeCore;

beforeEach(() => {
  resetInventoryForTest();
  core = installFakeCore({
    ...DEVICE_EDITOR,
  });
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  core.uninstall();
  vi.restoreAllMocks();
});

const CDP = `-------------------------
Device ID: R2.example.com
Entry address(es):
  IP address: 10.0.0.2
Platform: Cisco 2911,  Capabilities: Router
Interface: GigabitEthernet0/1,  Port ID (outgoing port): GigabitEthernet0/2
Holdtime : 150 sec`;

const HUAWEI = `LLDP neighbor-information of port 1[GigabitEthernet0/0/1]:
  Chassis type        :macAddress
  Port ID type        :interfaceName
  Port ID             :GigabitEthernet0/0/24
  System name         :SW2
  Management address  :10.0.0.22`;

const LLDPCTL = `Interface:    eth0, via: LLDP, RID: 1, Time: 0 day, 00:10:00
  Chassis:
    SysName:      core-sw
    MgmtIP:       10.0.0.1
  Port:
    PortID:       ifname Gi1/0/5`;

const BRIEF = `Local Intf       Neighbor Dev             Neighbor Intf             Exptime(s)
GE0/0/1          SW3                      GE0/0/2                   104`;

describe("neighbour answers", () => {
  it.each([
    ["CDP detail", CDP, { localInterface: "GigabitEthernet0/1", peerName: "R2.example.com", peerInterface: "GigabitEthernet0/2", peerAddress: "10.0.0.2" }],
    ["Huawei LLDP", HUAWEI, { localInterface: "GigabitEthernet0/0/1", peerName: "SW2", peerInterface: "GigabitEthernet0/0/24", peerAddress: "10.0.0.22" }],
    ["lldpctl", LLDPCTL, { localInterface: "eth0", peerName: "core-sw", peerInterface: "Gi1/0/5", peerAddress: "10.0.0.1" }],
    ["a brief table", BRIEF, { localInterface: "GE0/0/1", peerName: "SW3", peerInterface: "GE0/0/2", peerAddress: "" }],
  ])("reads %s", (_, text, neighbor) => {
    expect(parseNeighbors(text)).toEqual([neighbor]);
  });
});

describe("link discovery", () => {
  async function inventory(): Promise<Device[]> {
    return [
      await addDevice({ name: "R1", ip: "10.0.0.1", vendor: "思科" }),
      await addDevice({ name: "r2", ip: "10.9.9.9", vendor: "思科" }),
    ];
  }

  it("writes one pending relation on both ends, refreshes it on a repeat and keeps a confirmed one", async () => {
    const [r1, r2] = await inventory();
    const text = `${CDP}\n-------------------------\nDevice ID: unknown-box\nInterface: Gi0/3,  Port ID (outgoing port): Gi0/9`;
    const first = await discoverLinksFromNeighbors(r1, text);
    expect(first).toMatchObject({ discovered: 2, matched: 1, unmatchedPeers: ["unknown-box"] });
    expect(new Set(first.updatedDevices)).toEqual(new Set([r1.id, r2.id]));
    const local = (await getDevice(r1.id))!.metadata!.linkRelations!;
    const remote = (await getDevice(r2.id))!.metadata!.linkRelations!;
    expect(local).toEqual([expect.objectContaining({ type: "peer", source: "command", confirmed: false, status: "unknown", notes: DISCOVERY_NOTE, localInterface: "GigabitEthernet0/1", peerDeviceId: r2.id, peerInterface: "GigabitEthernet0/2" })]);
    expect(remote).toEqual([expect.objectContaining({ localInterface: "GigabitEthernet0/2", peerDeviceId: r1.id, peerInterface: "GigabitEthernet0/1" })]);

    await updateDevice(r2.id, { metadata: { linkRelations: [{ ...remote[0], confirmed: true }] } });
    const again = await discoverLinksFromNeighbors((await getDevice(r1.id))!, text);
    expect(again.updatedDevices).toEqual([r1.id]);
    expect((await getDevice(r1.id))!.metadata!.linkRelations).toHaveLength(1);
    expect((await getDevice(r2.id))!.metadata!.linkRelations![0].confirmed).toBe(true);
  });

  it("never links a device to itself", async () => {
    const [r1] = await inventory();
    const result = await discoverLinksFromNeighbors(r1, "Device ID: R1\nInterface: Gi0/1,  Port ID (outgoing port): Gi0/1");
    expect(result).toMatchObject({ matched: 0, unmatchedPeers: ["R1"] });
  });
});
