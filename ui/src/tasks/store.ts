// One-click tasks of the device page (backup, collection, inspection over
// several devices): one at a time from a queue, the current task in memory,
// the finished ones in a history mirrored to browser storage.

export type OneClickTaskKind = "backup" | "collection" | "inspection";
export type OneClickTaskStatus = "idle" | "running" | "completed" | "failed";
export type DeviceProgressStatus = "pending" | "running" | "success" | "error";

export interface OneClickTaskProgress {
  deviceId: string;
  deviceName: string;
  deviceIp: string;
  status: DeviceProgressStatus;
  message?: string;
  /** While running: since when, and the command it waits on once named. */
  startedAt?: string;
  command?: string;
}

export interface OneClickTaskArtifact {
  deviceId: string;
  deviceName: string;
  deviceIp: string;
  filename: string;
  mimeType: string;
  content: string;
}

export interface OneClickTask {
  id?: string;
  kind?: OneClickTaskKind;
  title: string;
  status: OneClickTaskStatus;
  progress: OneClickTaskProgress[];
  artifacts: OneClickTaskArtifact[];
  total: number;
  startedAt?: string;
  finishedAt?: string;
  message?: string;
  panelOpen: boolean;
}

export const HISTORY_STORAGE_KEY = "backgroundBatchTaskHistory";
export const HISTORY_LIMIT = 50;
export const UNFINISHED_MESSAGE = "任务未正常结束，已自动释放后台执行状态。";

const IDLE: OneClickTask = { title: "", status: "idle", progress: [], artifacts: [], total: 0, panelOpen: false };

let current: OneClickTask = IDLE;
let history: OneClickTask[] | null = null;
const listeners = new Set<() => void>();

interface Waiting {
  request: OneClickTaskRequest;
  settle: () => void;
}
// First in, first out; at most one task runs.
let waiting: Waiting[] = [];
let running = false;

function readHistory(): OneClickTask[] {
  try {
    const parsed: unknown = JSON.parse(window.localStorage.getItem(HISTORY_STORAGE_KEY) ?? "[]");
    if (!Array.isArray(parsed)) return [];
    return parsed
      .filter((r): r is OneClickTask => r !== null && typeof r === "object")
      .map((r) => ({ ...r, artifacts: Array.isArray(r.artifacts) ? r.artifacts : [] }));
  } catch {
    return [];
  }
}

// Artifacts (configurations, reports) can outgrow browser storage: the oldest
// records are left out of the stored copy until the rest fits.
function writeHistory(list: OneClickTask[]): void {
  let failure: unknown = null;
  for (let count = list.length; count >= 0; count--) {
    try {
      window.localStorage.setItem(HISTORY_STORAGE_KEY, JSON.stringify(list.slice(0, count)));
      if (count < list.length) console.warn(`一键任务历史超出浏览器存储容量，仅保存最近 ${count} 条`);
      return;
    } catch (error) {
      failure = error;
    }
  }
  console.warn("保存一键任务历史失败:", failure);
}

function changed(): void {
  for (const listener of [...listeners]) listener();
}

function setCurrent(next: OneClickTask): void {
  current = next;
  changed();
}

function randomBase36(length: number): string {
  const bytes = crypto.getRandomValues(new Uint8Array(length));
  return Array.from(bytes, (b) => (b % 36).toString(36)).join("");
}

/** What a running task reports through. */
export interface OneClickTaskRun {
  /** The task's id ("batch-…"). */
  readonly id: string;
  /** Replaces the whole progress list (a batch runner reports it whole). */
  setProgress(progress: OneClickTaskProgress[]): void;
  updateDevice(deviceId: string, patch: Partial<Omit<OneClickTaskProgress, "deviceId">>): void;
  addArtifact(artifact: OneClickTaskArtifact): void;
  setMessage(message: string): void;
  finish(status: "completed" | "failed", message?: string): void;
}

export interface OneClickTaskRequest {
  kind: OneClickTaskKind;
  title: string;
  devices: Array<{ deviceId: string; deviceName: string; deviceIp: string }>;
  run: (task: OneClickTaskRun) => Promise<void>;
}

/** `queued`: another task was running; `position`: the queue length after the push (0 when not queued). */
export interface EnqueuedTask {
  queued: boolean;
  position: number;
  /** Settles when this task has ended. */
  done: Promise<void>;
}

function startTask(request: OneClickTaskRequest): OneClickTask {
  const now = Date.now();
  return {
    id: `batch-${now}-${randomBase36(6)}`,
    kind: request.kind,
    title: request.title,
    status: "running",
    progress: request.devices.map((d) => ({ ...d, status: "pending" })),
    artifacts: [],
    total: request.devices.length,
    startedAt: new Date(now).toISOString(),
    panelOpen: true,
  };
}

function endTask(task: OneClickTask, status: "completed" | "failed", message?: string): void {
  const finishedAt = new Date().toISOString();
  const record: OneClickTask = {
    id: task.id,
    kind: task.kind,
    title: task.title,
    status,
    progress: task.progress,
    artifacts: task.artifacts,
    total: task.total,
    startedAt: task.startedAt,
    finishedAt,
    message,
    panelOpen: false,
  };
  const list = [record, ...OneClickTaskStore.history().filter((r) => r.id !== task.id)].slice(0, HISTORY_LIMIT);
  history = list;
  writeHistory(list);
  const latest = current.id === task.id ? current : task;
  setCurrent({ ...latest, status, message, finishedAt, panelOpen: true });
}

export const OneClickTaskStore = {
  subscribe(listener: () => void): () => void {
    listeners.add(listener);
    return () => {
      listeners.delete(listener);
    };
  },
  currentTask(): OneClickTask {
    return current;
  },
  history(): OneClickTask[] {
    if (!history) history = readHistory();
    return history;
  },
  openPanel(): void {
    if (current.id) setCurrent({ ...current, panelOpen: true });
  },
  closePanel(): void {
    if (current.id) setCurrent({ ...current, panelOpen: false });
  },
  resetCurrent(): void {
    setCurrent(IDLE);
  },
  clearHistory(): void {
    history = [];
    writeHistory([]);
    changed();
  },
  /** Queues a task; it runs when the ones before it have ended. */
  enqueue(request: OneClickTaskRequest): Promise<void> {
    return OneClickTaskStore.enqueueBackgroundTask(request).done;
  },
  enqueueBackgroundTask(request: OneClickTaskRequest): EnqueuedTask {
    const queued = running;
    let settle!: () => void;
    const done = new Promise<void>((resolve) => (settle = resolve));
    waiting.push({ request, settle });
    const position = queued ? waiting.length : 0;
    startNext();
    return { queued, position, done };
  },
  /** The calls below act only for the current task. */
  reportTaskProgress(taskId: string, progress: OneClickTaskProgress[]): void {
    if (current.id === taskId && current.status === "running") setCurrent({ ...current, progress });
  },
  addTaskArtifact(taskId: string, artifact: OneClickTaskArtifact): void {
    if (current.id === taskId && current.status === "running") setCurrent({ ...current, artifacts: [...current.artifacts, artifact] });
  },
  finishBackgroundTask(taskId: string, status: "completed" | "failed", message?: string): void {
    if (current.id === taskId && current.status === "running") endTask(current, status, message);
  },
  /** Tasks waiting behind the current one. */
  queueLength(): number {
    return waiting.length;
  },
};

async function runTask(request: OneClickTaskRequest): Promise<void> {
  const task = startTask(request);
  const id = task.id!;
  setCurrent(task);
  const mine = () => (current.id === id && current.status === "running" ? current : null);
  const handle: OneClickTaskRun = {
    id,
    setProgress(progress) {
      OneClickTaskStore.reportTaskProgress(id, progress);
    },
    updateDevice(deviceId, patch) {
      const t = mine();
      if (t) setCurrent({ ...t, progress: t.progress.map((p) => (p.deviceId === deviceId ? { ...p, ...patch } : p)) });
    },
    addArtifact(artifact) {
      OneClickTaskStore.addTaskArtifact(id, artifact);
    },
    setMessage(message) {
      const t = mine();
      if (t) setCurrent({ ...t, message });
    },
    finish(status, message) {
      OneClickTaskStore.finishBackgroundTask(id, status, message);
    },
  };
  try {
    await request.run(handle);
  } catch (error) {
    const t = mine();
    if (t) endTask(t, "failed", error instanceof Error ? error.message : String(error));
  }
  const t = mine();
  if (t) endTask(t, "failed", UNFINISHED_MESSAGE);
}

function startNext(): void {
  if (running || waiting.length === 0) return;
  const next = waiting.shift()!;
  running = true;
  void runTask(next.request).finally(() => {
    running = false;
    next.settle();
    startNext();
  });
}

/** Forgets everything held in memory (tests). */
export function resetOneClickTasksForTest(): void {
  current = IDLE;
  history = null;
  listeners.clear();
  waiting = [];
  running = false;
}
