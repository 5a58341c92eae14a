import { expect, it } from "vitest";
import { normalizeInterface } from "./interface-names";

// Pairs of spellings of one interface: each pair must meet, and the
// neighbouring rows must not meet each other.
const SAME: [string, string][] = [
  ["GE0/0/1", "GigabitEthernet0/0/1"],
  ["Gi1/0/24", "GigabitEthernet 1/0/24"],
  ["interface GigabitEthernet0/0/1", "ge0/0/1"],
  ["XGE1/0/1", "XGigabitEthernet1/0/1"],
  ["Te1/1/1", "Ten-GigabitEthernet1/1/1"],
  ["TenGigabitEthernet1/1/2", "XGE1/1/2"],
  ["Eth1/1", "Ethernet1/1"],
  ["FE0/1", "FastEthernet0/1"],
  ["Fa0/2", "FastEthernet 0/2"],
  ["25GE1/0/1", "Twenty-FiveGigE1/0/1"],
  ["40GE1/0/1", "FortyGigE1/0/1"],
  ["100GE1/0/1", "HundredGigE1/0/1"],
  ["Po1", "Port-channel1"],
  ["Eth-Trunk1", "Port-Channel1"],
  ["Bridge-Aggregation2", "Po2"],
  ["Vlanif10", "Vlan-interface10"],
  ["Vlan10", "vlanif10"],
  ["GE0/0/1.100", "GigabitEthernet0/0/1.100"],
];

it.each(SAME)("%s meets %s", (a, b) => {
  expect(normalizeInterface(a)).toBe(normalizeInterface(b));
  expect(normalizeInterface(a)).not.toBe("");
});

it.each([
  ["GE0/0/1", "GE0/0/10"],
  ["GE0/0/1", "XGE0/0/1"],
  ["GE1/0/1", "25GE1/0/1"],
  ["Eth1/1", "Eth-Trunk1"],
  ["FE0/1", "GE0/1"],
  ["Vlanif10", "Vlanif100"],
  ["eth0", "eth1"],
  ["Po1", "Po10"],
])("%s does not meet %s", (a, b) => {
  expect(normalizeInterface(a)).not.toBe(normalizeInterface(b));
});

it.each([
  ["eth0", "eth0"],
  ["lo", "lo"],
  ["LoopBack0", "loopback0"],
  ["ens18", "ens18"],
  ["ge-0/0/1", "ge-0/0/1"],
  ["  interface   NULL0 ", "null0"],
  ["", ""],
  [undefined, ""],
  [42, ""],
] as const)("normalizeInterface(%j) is %j", (name, folded) => {
  expect(normalizeInterface(name)).toBe(folded);
});
