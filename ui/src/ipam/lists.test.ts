import { describe, expect, it } from "vitest";
import type { PrefixView } from "./commands";
import { compareAddresses, filterRows, normalizeIpv4Prefix, parseIp, usagePercent, visibleSelection } from "./lists";
import { inputOf, missingRequired } from "./ObjectForm";

const prefix = (id: string, cidr: string, description: string | null): PrefixView => ({
  id,
  prefix_cidr: cidr,
  family: 4,
  description,
  user_note: null,
  source_status: "local",
  review_status: "approved",
  last_seen_at: null,
  created_at: "t",
  updated_at: "t",
  total_addresses: 256,
  used_addresses: 3,
  utilization_percent: 1.171875,
  ip_count: 3,
  child_prefix_count: 0,
  range_count: 0,
});

it.each([
  ["", ["a", "b", "c"]],
  ["10.1", ["a"]],
  ["办公 SCANNED", []],
  ["办公", ["a", "c"]],
  ["  10.2.0.0   机房 ", ["b"]],
])("searches prefixes by %j", (query, ids) => {
  const rows = [prefix("a", "10.1.0.0/24", "办公网"), prefix("b", "10.2.0.0/24", "机房"), prefix("c", "10.3.0.0/24", "办公区")];
  expect(filterRows("prefixes", rows, query).map((r) => r.id)).toEqual(ids);
});

it("keeps only the selected rows still shown, in list order", () => {
  expect(visibleSelection([{ id: "c" }, { id: "a" }], new Set(["a", "b", "c"]))).toEqual(["c", "a"]);
});

it.each([
  ["127.0.0.7/20", "127.0.0.0/20"],
  [" 10.1.2.3/24 ", "10.1.2.0/24"],
  ["10.0.0.1/32", "10.0.0.1/32"],
  ["0.0.0.0/0", "0.0.0.0/0"],
  ["10.0.0.256/24", null],
  ["10.0.0.1/33", null],
  ["10.0.0.01/24", null],
  ["fe80::/64", null],
])("normalises the scanned prefix %s as the core reports it", (text, normalised) => {
  expect(normalizeIpv4Prefix(text)).toBe(normalised);
});

it.each([
  [3, 256, 1.171875, 1.2],
  [0, 0, undefined, 0],
  [300, 256, undefined, 100],
])("usage %d of %d shows %d%%", (used, total, reported, shown) => {
  expect(usagePercent(used, total, reported)).toBe(shown);
});

describe("numeric order", () => {
  it.each([
    [["10.0.0.10/24", "10.0.0.2/24", "10.0.0.1/24"], ["10.0.0.1/24", "10.0.0.2/24", "10.0.0.10/24"]],
    [["10.0.0.0/16", "9.255.0.0/16", "10.0.0.0/8"], ["9.255.0.0/16", "10.0.0.0/8", "10.0.0.0/16"]],
    [["2001:db8::10/64", "::1/128", "2001:db8::9/64", "192.168.0.1/32"], ["192.168.0.1/32", "::1/128", "2001:db8::9/64", "2001:db8::10/64"]],
    [["junk", "10.0.0.1/32"], ["10.0.0.1/32", "junk"]],
  ])("%j sorts as %j", (given, want) => {
    expect([...given].sort(compareAddresses)).toEqual(want);
  });
  it("reads both families and refuses other text", () => {
    expect(parseIp("255.255.255.255/32")).toEqual({ family: 4, value: 4294967295n });
    expect(parseIp("::ffff:1")).toEqual({ family: 6, value: 0xffff0001n });
    for (const bad of ["256.0.0.1", "1::2::3", "1:2:3:4:5:6:7:8:9", "abc"]) expect(parseIp(bad)).toBeNull();
  });
});

describe("object input", () => {
  const row = { id: "a1", address_cidr: "10.0.0.5/24", status: "alive", mac_address: "aa", description: "old", user_note: null, device_id: "d1",
    is_static_binding: true, learned_interface: "ge1", collector_device_id: "c1", review_status: "pending" } as never;
  it("an edit keeps the row's other values and its review status", () => {
    expect(inputOf("ip_addresses", row, { address_cidr: " 10.0.0.6/24 ", status: "", mac_address: "aa", description: "new", user_note: "" })).toEqual({
      id: "a1", address_cidr: "10.0.0.6/24", status: null, mac_address: "aa", description: "new", user_note: null, device_id: "d1",
      is_static_binding: true, learned_interface: "ge1", collector_device_id: "c1", review_status: "pending",
    });
  });
  it.each([
    [{ vlan_id: "10", name: "users" }, false],
    [{ vlan_id: "", name: "users" }, true],
    [{ vlan_id: "1.5", name: "users" }, true],
    [{ vlan_id: "10", name: "  " }, true],
  ])("vlan %j missing: %s", (values, missing) => {
    expect(missingRequired("vlans", values)).toBe(missing);
  });
});
