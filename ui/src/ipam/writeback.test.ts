import { expect, it } from "vitest";
import { actionKey, matchSourceKey, statusLabel, writebackScope } from "./writeback";

const row = (id: string, review_status = "approved", source_status = "local") => ({ id, review_status, source_status });
const rows = [row("a"), row("b", "pending"), row("c", "approved", "conflict"), row("d")];

it.each([
  ["ip_addresses", ["a", "b", "zz"], { ids: ["a"], total: 2, excluded: 1, selected: 2 }],
  ["ip_addresses", [], { ids: ["a", "d"], total: 4, excluded: 2, selected: null }],
  ["ip_addresses", ["zz", "yy"], { ids: [], total: 0, excluded: 0, selected: 0 }],
  ["ip_addresses", ["b"], { ids: [], total: 1, excluded: 1, selected: 1 }],
  ["prefixes", ["a"], { ids: ["a", "d"], total: 4, excluded: 2, selected: null }],
] as const)("%s with selection %j", (kind, selection, want) => {
  const scope = writebackScope(kind, rows, new Set<string>(selection));
  expect({ ids: scope.eligibleIds, total: scope.totalCount, excluded: scope.excludedCount, selected: scope.selectedCount }).toEqual(want);
});

it.each([
  ["ready_update", "ipam.writeback.status.ready_update", "success"],
  ["skip_ambiguous_match", "ipam.writeback.status.skip_ambiguous_match", "warning"],
  ["error", "ipam.writeback.status.error", "danger"],
  ["strange", null, "neutral"],
  [null, null, "neutral"],
] as const)("status %s", (status, key, tone) => {
  expect(statusLabel(status)).toEqual({ key, tone });
});

it("labels match sources and actions it knows, and leaves the rest to show as they are", () => {
  expect([matchSourceKey("natural_key"), matchSourceKey("other"), matchSourceKey(null)]).toEqual(["ipam.writeback.match.natural_key", null, null]);
  expect([actionKey("created"), actionKey("failed"), actionKey("x")]).toEqual(["ipam.writeback.action.created", "ipam.writeback.action.failed", null]);
});
