// The page's half of a terminal's output pacing: the core stops reading a
// session while too many of its output events are unacknowledged, and this
// tells it how many events the widget has written. Acknowledgements go out
// at most once a tick, at most `perFrame` events each, with at most one call
// on its way: a flood then arrives no faster than the widget parses it, and
// every tick leaves the page's one thread time for the other terminals.

/** When the next acknowledgement may go: the next tick. */
export interface FrameClock {
  frame: (fn: () => void) => unknown;
  cancel: (id: unknown) => void;
}

// A timer, not the animation frame: a page drawn in software on a busy
// machine may draw only a few frames a second, and a hidden page none, while
// the widget parses output between them all the same.
const TICK_MS = 10;
export const ticks: FrameClock = {
  frame: (fn) => setTimeout(fn, TICK_MS),
  cancel: (id) => clearTimeout(id as ReturnType<typeof setTimeout>),
};

export class OutputAcks {
  private owed = 0;
  private started = false;
  private stopped = false;
  private sending = false;
  private frame: unknown = null;

  /**
   * `send(count)` is the acknowledge command. `perFrame` must stay under the
   * core's window (4096 events) so the window never fills while written
   * events wait here for their tick: a call's round trip on a busy page
   * takes 100 ms and more, and the window, not the calls, should set the pace.
   */
  constructor(
    private readonly send: (count: number) => Promise<unknown>,
    private readonly perFrame = 2048,
    private readonly clock: FrameClock = ticks,
  ) {}

  /** The session is connected: from this first acknowledgement on the core paces it. */
  start(): void {
    if (this.started || this.stopped) return;
    this.started = true;
    const count = this.owed;
    this.owed = 0;
    this.call(count);
  }

  /** The widget has written `events` more output events (dropped ones count too). */
  written(events: number): void {
    if (this.stopped || events <= 0) return;
    this.owed += events;
    if (this.started) this.schedule();
  }

  /** No more acknowledgements (teardown, session gone). */
  stop(): void {
    this.stopped = true;
    this.cancel();
  }

  private cancel(): void {
    if (this.frame !== null) this.clock.cancel(this.frame);
    this.frame = null;
  }

  private schedule(): void {
    if (this.stopped || this.sending || this.frame !== null || this.owed === 0) return;
    this.frame = this.clock.frame(() => {
      this.frame = null;
      if (this.stopped || this.sending) return;
      const count = Math.min(this.owed, this.perFrame);
      this.owed -= count;
      this.call(count);
    });
  }

  private call(count: number): void {
    this.sending = true;
    this.send(count).then(
      () => {
        this.sending = false;
        this.schedule();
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
