import { describe, expect, it } from "vitest";
import type { Device } from "../inventory";
import { aggregateGroups, aggregateGroupsOf, deviceInterfaces, interfaceChoices, isPortName, physicalPorts } from "./links";

describe("link relation interfaces", () => {
  it("a collection offers the physical port and the trunk, never the VLAN interface", () => {
    const device = {
      id: "d",
      name: "sw",
      ip: "10.0.0.1",
      vendor: "华为",
      collectionHistory: [
        { id: "s", timestamp: "", success: true, data: { interfaces: [{ name: "GigabitEthernet0/0/1" }, { name: "Vlanif10" }, { name: "Eth-Trunk1" }] } },
      ],
    } as Device;
    expect(deviceInterfaces(device)).toEqual({ names: ["GigabitEthernet0/0/1"], origin: "collection" });
    expect(aggregateGroups(device)).toEqual({ names: ["Eth-Trunk1"], origin: "collection" });
  });

  it.each([
    ["interface GigabitEthernet0/0/1", true],
    ["Gi1/0/1", true],
    ["ge-0/0/1", true],
    ["Vlan-interface10", false],
    ["LoopBack0", false],
    ["MEth0/0/1", false],
    ["NULL0", false],
    ["Tunnel1", false],
    ["Gi 1/0/1", false],
    ["lo0", false],
  ])("%s is a port: %s", (name, port) => {
    expect(isPortName(name)).toBe(port);
  });

  it("builds groups from member statements; physical lists leave aggregates out", () => {
    const config = "interface GigabitEthernet1/0/1\n channel-group 5 mode active\n eth-trunk 3\n port link-aggregation group 2\n bundle id 7\n gigether-options 802.3ad ae0\ninterface Bridge-Aggregation9";
    expect(aggregateGroupsOf([], config)).toEqual(["ae0", "Bridge-Aggregation2", "Bridge-Aggregation9", "Bundle-Ether7", "Eth-Trunk3", "Port-channel5"]);
    expect(physicalPorts(["Port-channel1", "Te1/1", "Te1/1", "ae1"])).toEqual(["Te1/1"]);
    // Natural order: slot numbers read as numbers.
    expect(physicalPorts(["GE0/0/10", "GE0/0/2", "GE0/0/1", "GE1/0/1"])).toEqual(["GE0/0/1", "GE0/0/2", "GE0/0/10", "GE1/0/1"]);
    const fromConfig = { id: "d", name: "r", ip: "", vendor: "思科", configVersions: [{ id: "v", version: "V1", timestamp: "", config: config }] } as Device;
    expect(deviceInterfaces(fromConfig)).toEqual({ names: ["GigabitEthernet1/0/1"], origin: "config" });
  });

  it("offers the SNMP interfaces of a device without collections, leaving VLAN and loopback interfaces out", () => {
    const bare = { id: "d", name: "ap", ip: "10.0.0.2", vendor: "其他" } as Device;
    expect(interfaceChoices(bare, ["GigabitEthernet0/0/10", "Vlanif10", "InLoopBack0", "GigabitEthernet0/0/2", "GE0/0/2", "eth0", "LoopBack1"])).toEqual([
      "eth0",
      "GigabitEthernet0/0/2",
      "GigabitEthernet0/0/10",
    ]);
  });
});
