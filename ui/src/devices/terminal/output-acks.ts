// The page's half of a terminal's output pacing: the core stops reading a
// session while too many of its output events are unacknowledged, and this
// tells it how many events the widget has written. Acknowledgements go out
// once per animation frame, at most `perFrame` events each, with at most one
// call on its way: a flood then arrives no faster than the page draws, and
// every frame leaves the page's one thread time for the other terminals.

/** When the next acknowledgement may go: the next animation frame. */
export interface FrameClock {
  frame: (fn: () => void) => unknown;
  cancel: (id: unknown) => void;
}

// A hidden page draws no frames: there a short timer stands in, so a
// terminal in a minimised window keeps receiving its output.
const HIDDEN_FRAME_MS = 50;
type Pending = { timer: ReturnType<typeof setTimeout> } | { animation: number };
export const animationFrames: FrameClock = {
  frame: (fn) => (document.hidden ? { timer: setTimeout(fn, HIDDEN_FRAME_MS) } : { animation: requestAnimationFrame(() => fn()) }),
  cancel: (id) => {
    const pending = id as Pending;
    if ("timer" in pending) clearTimeout(pending.timer);
    else cancelAnimationFrame(pending.animation);
  },
};

export class OutputAcks {
  private owed = 0;
  private started = false;
  private stopped = false;
  private sending = false;
  private frame: unknown = null;

  /**
   * `send(count)` is the acknowledge command. `perFrame` must stay under the
   * core's window (128 events) so the window never fills while written
   * events wait here for their frame.
   */
  constructor(
    private readonly send: (count: number) => Promise<unknown>,
    private readonly perFrame = 32,
    private readonly clock: FrameClock = animationFrames,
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
