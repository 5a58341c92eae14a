// The write-back dialog's own rules: which rows a write-back covers and
// which of them may be sent, and how statuses, match sources and actions
// are labelled.
import type { WritebackObjectType } from "./commands";

export const WRITEBACK_KINDS: WritebackObjectType[] = ["vlan_groups", "vlans", "prefixes", "ip_addresses"];

export const isWritebackKind = (tab: string): tab is WritebackObjectType => (WRITEBACK_KINDS as string[]).includes(tab);

interface ScopeRow {
  id: string;
  review_status: string;
  source_status: string;
}

export interface WritebackScope {
  objectType: WritebackObjectType;
  scopeRows: ScopeRow[];
  eligibleIds: string[];
  totalCount: number;
  excludedCount: number;
  /** The number of selected addresses when the scope is a selection, else null. */
  selectedCount: number | null;
}

/**
 * `shown` is every row the list's search keeps (all pages). On the address
 * tab a selection narrows the scope to the selected rows among them, even
 * when the search shows none of them (then the scope is empty).
 */
export function writebackScope(objectType: WritebackObjectType, shown: readonly ScopeRow[], selected: ReadonlySet<string>): WritebackScope {
  const bySelection = objectType === "ip_addresses" && selected.size > 0;
  const picked = bySelection ? shown.filter((r) => selected.has(r.id)) : [];
  const scopeRows = bySelection ? picked : [...shown];
  const eligibleIds = scopeRows.filter((r) => r.review_status === "approved" && r.source_status !== "conflict").map((r) => r.id);
  return {
    objectType,
    scopeRows,
    eligibleIds,
    totalCount: scopeRows.length,
    excludedCount: scopeRows.length - eligibleIds.length,
    selectedCount: bySelection ? picked.length : null,
  };
}

export type Tone = "success" | "info" | "warning" | "neutral" | "danger";

const STATUS_TONES: Record<string, Tone> = {
  ready_update: "success",
  ready_create: "info",
  skip_missing_definition: "warning",
  skip_ambiguous_match: "warning",
  skip_unsupported: "neutral",
  skip_unchanged: "neutral",
  error: "danger",
};

/** The i18n key of a known value (else null: the value itself is shown) and the badge tone. */
export function statusLabel(status: string | null | undefined): { key: string | null; tone: Tone } {
  if (status && status in STATUS_TONES) return { key: `ipam.writeback.status.${status}`, tone: STATUS_TONES[status] };
  return { key: null, tone: "neutral" };
}

export function matchSourceKey(source: string | null | undefined): string | null {
  return source === "external_ref" || source === "natural_key" ? `ipam.writeback.match.${source}` : null;
}

export function actionKey(action: string | null | undefined): string | null {
  return action === "created" || action === "updated" || action === "skipped" || action === "failed" ? `ipam.writeback.action.${action}` : null;
}
