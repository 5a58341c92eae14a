// The bridge serves the page to any number of browser tabs, and each would
// run every due task itself. The scheduler therefore runs only in the tab
// holding a Web Lock; when that tab closes, the browser frees the lock and a
// waiting tab takes over. Without the API (the desktop shell's one view) the
// scheduler just runs.

export const SCHEDULER_LOCK_NAME = "tessaline:scheduled-backup-scheduler";

/** The part of `navigator.locks` used here. */
export interface LockRequester {
  /** With `ifAvailable` the callback gets null at once when the lock is held elsewhere. */
  request(
    name: string,
    options: { signal?: AbortSignal; ifAvailable?: boolean },
    callback: (lock: unknown) => Promise<unknown>,
  ): Promise<unknown>;
}

export interface StartStop {
  start(): Promise<void>;
  stop(): void;
}

export function browserLocks(): LockRequester | null {
  if (typeof navigator === "undefined") return null;
  const locks = (navigator as Navigator & { locks?: LockRequester }).locks;
  return locks && typeof locks.request === "function" ? locks : null;
}

/**
 * Starts the scheduler once this tab holds the lock (at once without the
 * API); answers the function that stops it and frees the lock, or gives up
 * the wait for it.
 */
export function runExclusively(scheduler: StartStop, locks: LockRequester | null = browserLocks()): () => void {
  if (!locks) {
    void scheduler.start();
    return () => scheduler.stop();
  }
  const abort = new AbortController();
  let release!: () => void;
  const released = new Promise<void>((resolve) => (release = resolve));
  let ended = false;
  locks
    .request(SCHEDULER_LOCK_NAME, { signal: abort.signal }, async () => {
      if (ended) return;
      void scheduler.start();
      // Held until this tab stops its scheduler or closes.
      await released;
    })
    .catch((error: unknown) => {
      // Giving up the wait rejects the request; nothing to report then.
      if (!ended) console.error("定时备份调度锁请求失败:", error);
    });
  return () => {
    ended = true;
    abort.abort();
    scheduler.stop();
    release();
  };
}
