// Web Locks for tests: several tabs of one origin share one instance.
import type { LockRequester } from "../device-config/scheduler-lock";

/** Web Locks as the browser grants them: one holder per name, waiters in turn, an aborted wait rejected, `ifAvailable` answered null when held. */
export class FakeLocks implements LockRequester {
  private held = new Set<string>();
  private waiting: Array<{ name: string; grant: () => void }> = [];
  request(name: string, options: { signal?: AbortSignal; ifAvailable?: boolean }, callback: (lock: unknown) => Promise<unknown>): Promise<unknown> {
    return new Promise((resolve, reject) => {
      const grant = () => {
        this.held.add(name);
        // Freed as the callback settles, before the request answers.
        callback({ name })
          .finally(() => {
            this.held.delete(name);
            const next = this.waiting.findIndex((w) => w.name === name);
            if (next >= 0) this.waiting.splice(next, 1)[0].grant();
          })
          .then(resolve, reject);
      };
      if (!this.held.has(name)) return grant();
      if (options.ifAvailable) return void callback(null).then(resolve, reject);
      const entry = { name, grant };
      this.waiting.push(entry);
      options.signal?.addEventListener("abort", () => {
        const at = this.waiting.indexOf(entry);
        if (at < 0) return;
        this.waiting.splice(at, 1);
        reject(new DOMException("The request was aborted.", "AbortError"));
      });
    });
  }
  isHeld = (name: string) => this.held.has(name);
}
