// The page's half of a terminal's output pacing: the core stops reading a
// session while too many of its output events are unacknowledged, and this
// tells it how many events the widget has written, a batch at a time, with at
// most one call on its way so a flood does not become a flood of calls.

export interface AckTimers {
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (id: unknown) => void;
}

const realTimers: AckTimers = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (id) => clearTimeout(id as ReturnType<typeof setTimeout>),
};

export class OutputAcks {
  private owed = 0;
  private started = false;
  private stopped = false;
  private sending = false;
  private timer: unknown = null;

  /**
   * `send(count)` is the acknowledge command. Counts below `batch` wait at most
   * `delayMs` for company; the batch must stay well under the core's window
   * (128 events) so the window never fills while events wait here.
   */
  constructor(
    private readonly send: (count: number) => Promise<unknown>,
    private readonly batch = 32,
    private readonly delayMs = 20,
    private readonly timers: AckTimers = realTimers,
  ) {}

  /** The session is connected: from this first acknowledgement on the core paces it. */
  start(): void {
    if (this.started || this.stopped) return;
    this.started = true;
    this.flush(true);
  }

  /** The widget has written `events` more output events (dropped ones count too). */
  written(events: number): void {
    if (this.stopped || events <= 0) return;
    this.owed += events;
    if (!this.started) return;
    if (this.owed >= this.batch) this.flush(false);
    else this.schedule();
  }

  /** No more acknowledgements (teardown, session gone). */
  stop(): void {
    this.stopped = true;
    this.cancelTimer();
  }

  private schedule(): void {
    if (this.stopped || this.timer !== null || this.sending) return;
    this.timer = this.timers.setTimeout(() => {
      this.timer = null;
      this.flush(false);
    }, this.delayMs);
  }

  private cancelTimer(): void {
    if (this.timer === null) return;
    this.timers.clearTimeout(this.timer);
    this.timer = null;
  }

  private flush(evenNothing: boolean): void {
    if (this.stopped || this.sending || (this.owed === 0 && !evenNothing)) return;
    this.cancelTimer();
    const count = this.owed;
    this.owed = 0;
    this.sending = true;
    this.send(count).then(
      () => {
        this.sending = false;
        if (this.owed >= this.batch) this.flush(false);
        else if (this.owed > 0) this.schedule();
      },
      (e: unknown) => {
        // The core paces a silent page down but never stops it: nothing is lost by giving up here.
        this.sending = false;
        this.stop();
        console.warn("Terminal output acknowledgement failed:", e);
      },
    );
  }
}
