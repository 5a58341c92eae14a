import { expect, it } from "vitest";
import type { PrefixView } from "./commands";
import { filterRows, normalizeIpv4Prefix, usagePercent, visibleSelection } from "./lists";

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
