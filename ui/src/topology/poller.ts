// Interface states and traffic kept live: one SNMP collection per device at
// a time, repeated on the chosen interval while the page is visible.
import { normalizeInterface } from "../inventory/interface-names";
import { interfaceStatesOf } from "./graph";
import { type CounterReading, type Rate, ratesBetween, readingsOf } from "./traffic";

export const REFRESH_CHOICES = [0, 10, 30, 60] as const;
export const DEFAULT_REFRESH_SECONDS = 30;
const REFRESH_KEY = "tessaline.topology.refreshSeconds";

/** What the last collection of one device gave. */
export interface DeviceReading {
  states: Map<string, string>;
  readings: Map<string, CounterReading>;
  /** Rates against the collection before; empty after the first one. */
  rates: Map<string, Rate>;
  /** The interface names as the agent wrote them. */
  names: string[];
}

export function nextReading(before: DeviceReading | undefined, result: unknown, now = Date.now()): DeviceReading {
  const readings = readingsOf(result, normalizeInterface, now);
  const list = (result as { interfaces?: unknown } | null)?.interfaces;
  const names = Array.isArray(list) ? list.map((i) => (i as { name?: unknown })?.name).filter((n): n is string => typeof n === "string" && n !== "") : [];
  return { states: interfaceStatesOf(result), readings, rates: ratesBetween(before?.readings, readings), names };
}

export function loadRefreshSeconds(): number {
  try {
    const stored = window.localStorage.getItem(REFRESH_KEY);
    const value = stored === null ? DEFAULT_REFRESH_SECONDS : Number(stored);
    return (REFRESH_CHOICES as readonly number[]).includes(value) ? value : DEFAULT_REFRESH_SECONDS;
  } catch {
    return DEFAULT_REFRESH_SECONDS;
  }
}

export function storeRefreshSeconds(seconds: number): void {
  try {
    window.localStorage.setItem(REFRESH_KEY, String(seconds));
  } catch {
    // A preference only: the page keeps the choice in memory.
  }
}

/**
 * Runs `collect` now and then every `seconds` while visible; never two at
 * once (a tick that finds one running is skipped). After `stop` nothing
 * new starts and `alive()` turns false, so a running round can end early.
 */
export class InterfacePoller {
  private timer: ReturnType<typeof setInterval> | null = null;
  private running = false;
  private stopped = false;

  constructor(private readonly collect: (alive: () => boolean) => Promise<void>) {}

  get busy(): boolean {
    return this.running;
  }

  /** Answers false when a round was already running (or the poller stopped). */
  async runNow(): Promise<boolean> {
    if (this.running || this.stopped) return false;
    this.running = true;
    try {
      await this.collect(() => !this.stopped);
    } finally {
      this.running = false;
    }
    return true;
  }

  /** Sets the interval; 0 or a hidden page stops the repetition. */
  schedule(seconds: number, visible: boolean): void {
    if (this.timer) clearInterval(this.timer);
    this.timer = null;
    if (this.stopped || seconds <= 0 || !visible) return;
    this.timer = setInterval(() => void this.runNow(), seconds * 1000);
  }

  stop(): void {
    this.stopped = true;
    if (this.timer) clearInterval(this.timer);
    this.timer = null;
  }
}
