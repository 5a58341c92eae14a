// The knowledge page's plain logic: task ids, the stored id of the running
// synchronisation, what the progress panel and the report show, the page's
// process-wide snapshot and the shared directory load.
import { translate } from "../shared/i18n";
import {
  type KnowledgeStats,
  type KnowledgeSourceSettings,
  listObsidianDirectories,
  type ObsidianDirectory,
  type ObsidianSyncReport,
  type OutputDirectoryStatus,
  type TaskProgress,
} from "./commands";

export const ACTIVE_SYNC_KEY = "knowledge_active_sync_task_id";
export const LEGACY_FOLDERS_KEY = "knowledge_folders";
export const POLL_MS = 700;

/** "obsidian-sync-<ms>-<up to 8 base-36 digits of a random fraction>". */
export function newSyncTaskId(now: number = Date.now(), random: number = Math.random()): string {
  const digits = random.toString(36).replace(/^0\./, "").slice(0, 8);
  return `obsidian-sync-${now}-${/^[0-9a-z]+$/.test(digits) ? digits : "0"}`;
}

export const isFinalStatus = (status: string | undefined) =>
  status === "Ready" || status === "Failed" || status === "Cancelled";

export function readActiveSyncTask(): string | null {
  try {
    return window.localStorage.getItem(ACTIVE_SYNC_KEY);
  } catch {
    return null;
  }
}

export function storeActiveSyncTask(taskId: string | null): void {
  try {
    if (taskId === null) window.localStorage.removeItem(ACTIVE_SYNC_KEY);
    else window.localStorage.setItem(ACTIVE_SYNC_KEY, taskId);
  } catch {
    // browser storage unavailable: the task is only followed while the page stays
  }
}

export function syncSummaryText(report: ObsidianSyncReport): string {
  return translate("knowledge.report.summary", {
    total: report.totalNotes,
    indexed: report.indexedNotes,
    updated: report.updatedNotes,
    deleted: report.deletedNotes,
    skipped: report.skippedNotes,
    failed: report.failedNotes,
  });
}

/** The percentage shown (0 to 100) and the bar's width, never under 6 per cent. */
export function progressFigures(progress: number): { percent: number; barWidth: number } {
  const value = Number.isFinite(progress) ? Math.round(progress * 100) : 0;
  return { percent: Math.min(100, Math.max(0, value)), barWidth: Math.min(100, Math.max(6, value)) };
}

/** The counts line of a record, or null when it has no total yet (the preparing text shows). */
export function progressCounts(progress: TaskProgress): { processed: number; total: number } | null {
  const total = progress.total_chunks ?? 0;
  if (!total) return null;
  return { processed: progress.processed_chunks ?? 0, total };
}

export function typeCountsText(byType: Record<string, number> | undefined): string {
  const entries = Object.entries(byType ?? {}).sort(([a], [b]) => a.localeCompare(b));
  return entries.length > 0 ? entries.map(([key, count]) => `${key}: ${count}`).join(" · ") : "-";
}

export const directoryIndent = (depth: number, step: number) => Math.max(0, (depth - 1) * step);

// ---- process-wide values ---------------------------------------------------------

export interface KnowledgePageSnapshot {
  vaultConfig: KnowledgeSourceSettings | null;
  outputStatus: OutputDirectoryStatus | null;
  directories: ObsidianDirectory[];
  stats: KnowledgeStats;
  embeddingReady: boolean;
  takenAt: number;
}

let snapshot: KnowledgePageSnapshot | null = null;

export const pageSnapshot = () => snapshot;

export function updateSnapshot(patch: Partial<Omit<KnowledgePageSnapshot, "takenAt">>): void {
  const base: KnowledgePageSnapshot = snapshot ?? {
    vaultConfig: null,
    outputStatus: null,
    directories: [],
    stats: { totalChunks: 0, documentCount: 0 },
    embeddingReady: false,
    takenAt: 0,
  };
  snapshot = { ...base, ...patch, takenAt: Date.now() };
}

export function discardSnapshot(): void {
  snapshot = null;
}

let directoriesLoad: Promise<ObsidianDirectory[]> | null = null;

/** Overlapping loads share one request; a failing load gives the empty list. */
export function loadDirectoriesShared(): Promise<ObsidianDirectory[]> {
  if (!directoriesLoad) {
    directoriesLoad = listObsidianDirectories()
      .then((list) => (Array.isArray(list) ? list : []))
      .catch(() => [])
      .finally(() => {
        directoriesLoad = null;
      });
  }
  return directoriesLoad;
}
