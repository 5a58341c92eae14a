// The kept runs, newest first: in the store file deployment-history.json
// inside the shell (the core lets a session read it with device.read and
// change or delete a run with batch.execute), in browser storage outside it.
// The list is bounded: the newest runs only, each output cut to a bounded
// length, and when the storage is full the oldest runs give way, so it never
// grows without end. Every access is one job of a single queue.
import { isDesktopShell } from "../platform";
import { readStoreKey, writeStoreKeys } from "../shared/store-files";
import { serialQueue } from "../shared/serial-queue";
import {
  type BatchDeploymentTask,
  type BatchDeviceResult,
  recount,
  type SshCommandLog,
} from "./records";
import { DEPLOY_TEXTS } from "./texts";

export const HISTORY_KEY = "batch_deployment_history";
export const HISTORY_FILE = "deployment-history.json";
export const HISTORY_STORE_KEY = "batchDeploymentHistory";
export const MAX_HISTORY = 50;
/** Characters kept of one output text of a device. */
export const MAX_OUTPUT_CHARS = 8000;
/** Characters kept of one output text of a single command's log. */
export const MAX_LOG_CHARS = 2000;

function storage(): Storage | null {
  try {
    return typeof window !== "undefined" ? window.localStorage : null;
  } catch {
    return null;
  }
}

/** The head and the tail of a long text, with the number of characters left out between them. */
export function cutText(text: string, max: number): string {
  if (text.length <= max) return text;
  // The note counts towards the bound, so a cut text is never cut again.
  let marker = DEPLOY_TEXTS.cut(text.length - max);
  for (let round = 0; round < 3; round++) marker = DEPLOY_TEXTS.cut(text.length - Math.max(0, max - marker.length));
  const keep = Math.max(0, max - marker.length);
  const head = Math.ceil(keep / 2);
  return text.slice(0, head) + marker + text.slice(text.length - (keep - head));
}

const cutField = (value: unknown, max: number) => (typeof value === "string" ? cutText(value, max) : value);

function boundLog(log: SshCommandLog): SshCommandLog {
  return {
    ...log,
    output: cutField(log.output, MAX_LOG_CHARS) as string,
    raw_output: cutField(log.raw_output, MAX_LOG_CHARS) as string,
    error: cutField(log.error, MAX_LOG_CHARS) as string | null,
  };
}

export function boundResult(result: BatchDeviceResult): BatchDeviceResult {
  const next: BatchDeviceResult = { ...result, commandLogs: result.commandLogs.map(boundLog) };
  for (const key of ["output", "rawOutput", "error", "uploadOutput", "uploadError"] as const) {
    if (typeof next[key] === "string") next[key] = cutText(next[key], MAX_OUTPUT_CHARS);
  }
  return next;
}

function normalizeResult(value: unknown): BatchDeviceResult | null {
  if (!value || typeof value !== "object") return null;
  const r = value as BatchDeviceResult;
  return boundResult({ ...r, commandLogs: Array.isArray(r.commandLogs) ? r.commandLogs : [] });
}

/** A stored entry as the page reads it; null for what is not a run at all. */
export function normalizeTask(value: unknown): BatchDeploymentTask | null {
  if (!value || typeof value !== "object") return null;
  const t = value as BatchDeploymentTask;
  if (typeof t.id !== "string") return null;
  const results = Array.isArray(t.deviceResults) ? t.deviceResults : [];
  const task: BatchDeploymentTask = {
    ...t,
    taskKind: t.taskKind === "file_upload" ? "file_upload" : "script",
    deviceResults: results.map(normalizeResult).filter((r): r is BatchDeviceResult => r !== null),
  };
  // Counts are recounted, targets are what the record holds.
  const counted = recount(task);
  return { ...counted, targetCount: typeof t.targetCount === "number" ? t.targetCount : counted.targetCount };
}

function parsed(value: unknown): BatchDeploymentTask[] {
  if (!Array.isArray(value)) return [];
  return value.map(normalizeTask).filter((t): t is BatchDeploymentTask => t !== null);
}

async function readList(): Promise<BatchDeploymentTask[]> {
  if (isDesktopShell()) return parsed(await readStoreKey(HISTORY_FILE, HISTORY_STORE_KEY));
  const store = storage();
  if (!store) return [];
  const text = store.getItem(HISTORY_KEY);
  return text === null ? [] : parsed(JSON.parse(text));
}

/** Writes the newest entries; a full browser storage drops the oldest until the list fits. */
async function writeList(list: BatchDeploymentTask[]): Promise<void> {
  let kept = list.slice(0, MAX_HISTORY);
  if (isDesktopShell()) return writeStoreKeys(HISTORY_FILE, { [HISTORY_STORE_KEY]: kept });
  const store = storage();
  if (!store) return;
  for (;;) {
    try {
      store.setItem(HISTORY_KEY, JSON.stringify(kept));
      return;
    } catch (error) {
      if (kept.length <= 1) throw error;
      kept = kept.slice(0, -1);
    }
  }
}

const { enqueue } = serialQueue();

/** The kept runs; a read that fails (or is not allowed) is logged and gives none. */
function load(): Promise<BatchDeploymentTask[]> {
  return enqueue(async () => {
    try {
      return await readList();
    } catch (error) {
      console.error("加载批量部署历史失败:", error);
      return [];
    }
  });
}

function bound(task: BatchDeploymentTask): BatchDeploymentTask {
  return { ...task, deviceResults: task.deviceResults.map(boundResult) };
}

/** How a save of a run ended: the list as written, or what kept it from being written. */
export type HistorySave = { saved: true; list: BatchDeploymentTask[] } | { saved: false; error: unknown };

/** Replaces the entry with the same id, or puts the task first; a failed write is logged and answered. */
function upsert(task: BatchDeploymentTask): Promise<HistorySave> {
  return enqueue(async (): Promise<HistorySave> => {
    try {
      const list = await readList();
      const entry = bound(task);
      const at = list.findIndex((t) => t.id === task.id);
      if (at >= 0) list[at] = entry;
      else list.unshift(entry);
      await writeList(list);
      return { saved: true, list: list.slice(0, MAX_HISTORY) };
    } catch (error) {
      console.error("保存批量部署历史失败:", error);
      return { saved: false, error };
    }
  });
}

/** Deletes one run; rejects when the store refuses (a user without the deploying right). */
function remove(id: string): Promise<BatchDeploymentTask[]> {
  return enqueue(async () => {
    const list = await readList();
    const next = list.filter((t) => t.id !== id);
    if (next.length !== list.length) await writeList(next);
    return next;
  });
}

/** Deletes every run; rejects as `remove` does. */
function clear(): Promise<void> {
  return enqueue(async () => {
    if (isDesktopShell()) return writeList([]);
    storage()?.removeItem(HISTORY_KEY);
  });
}

export const DeploymentHistoryStore = { load, upsert, delete: remove, clear };

/**
 * Runs left "running" by a closed or reloaded window: they are never resumed,
 * so they end "failed" and their unfinished devices say why.
 */
export function closeInterruptedRuns(now: Date = new Date()): Promise<number> {
  return enqueue(async () => {
    let closed = 0;
    try {
      const list = await readList();
      const at = now.toISOString();
      const next = list.map((task) => {
        if (task.status !== "running") return task;
        closed++;
        const deviceResults = task.deviceResults.map((r) =>
          r.status === "pending" || r.status === "running"
            ? { ...r, status: "failed" as const, success: false, endedAt: at, error: r.error || DEPLOY_TEXTS.interrupted }
            : r,
        );
        const successCount = deviceResults.filter((r) => r.status === "success").length;
        return {
          ...task,
          status: "failed" as const,
          endedAt: task.endedAt || at,
          deviceResults,
          successCount,
          failedCount: task.targetCount - successCount,
        };
      });
      if (closed > 0) await writeList(next);
    } catch (error) {
      console.error("保存批量部署历史失败:", error);
    }
    return closed;
  });
}
