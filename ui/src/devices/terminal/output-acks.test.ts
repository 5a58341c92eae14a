import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FlowWriter } from "./logic";
import { OutputAcks } from "./output-acks";

/** The acknowledge command, answering only when the test says so. */
function core() {
  const calls: { count: number; answer: () => void; refuse: () => void }[] = [];
  const send = (count: number) =>
    new Promise<void>((resolve, reject) => calls.push({ count, answer: resolve, refuse: () => reject(new Error("SSH session not found for device: d1")) }));
  return { calls, send, counts: () => calls.map((c) => c.count) };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

describe("output acknowledgements", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("says nothing before the session is connected, then sends what was written so far, even nothing", async () => {
    for (const before of [0, 5]) {
      const c = core();
      const acks = new OutputAcks(c.send, 4, 20);
      acks.written(before);
      await vi.advanceTimersByTimeAsync(100);
      expect(c.counts()).toEqual([]);
      acks.start();
      expect(c.counts()).toEqual([before]);
    }
  });

  it("keeps one call on its way and sums what is written meanwhile", async () => {
    const c = core();
    const acks = new OutputAcks(c.send, 4, 20);
    acks.start();
    for (let i = 0; i < 10; i++) acks.written(1);
    expect(c.counts()).toEqual([0]);
    c.calls[0].answer();
    await settle();
    expect(c.counts()).toEqual([0, 10]);
    acks.written(1);
    acks.written(1);
    c.calls[1].answer();
    await settle();
    // Fewer than a batch: they wait for company, at most the delay.
    expect(c.counts()).toEqual([0, 10]);
    await vi.advanceTimersByTimeAsync(19);
    expect(c.counts()).toEqual([0, 10]);
    await vi.advanceTimersByTimeAsync(1);
    expect(c.counts()).toEqual([0, 10, 2]);
  });

  it("a full batch goes at once", async () => {
    const c = core();
    const acks = new OutputAcks(c.send, 4, 20);
    acks.start();
    c.calls[0].answer();
    await settle();
    acks.written(3);
    expect(c.counts()).toEqual([0]);
    acks.written(1);
    expect(c.counts()).toEqual([0, 4]);
  });

  it.each([
    ["a refused acknowledgement", (c: ReturnType<typeof core>, _acks: OutputAcks) => c.calls[0].refuse()],
    ["stop", (c: ReturnType<typeof core>, acks: OutputAcks) => (c.calls[0].answer(), acks.stop())],
  ])("after %s nothing more is sent", async (_name, end) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const c = core();
    const acks = new OutputAcks(c.send, 4, 20);
    acks.start();
    acks.written(2); // waiting for the delay when it ends
    end(c, acks);
    await settle();
    acks.written(10);
    await vi.advanceTimersByTimeAsync(100);
    expect(c.counts()).toEqual([0]);
    warn.mockRestore();
  });
});

describe("flow writer event counts", () => {
  it("reports a push's events once the widget has taken its text in", () => {
    const calls: { data: string; done: () => void }[] = [];
    const written: number[] = [];
    const w = new FlowWriter((data, done) => calls.push({ data, done }), 10, 1000, undefined, (n) => written.push(n));
    w.push("local line"); // the terminal's own lines carry no events
    w.push("aaaa", 1);
    w.push("bbbb", 1);
    w.push("", 1); // an empty output event has nothing to write
    expect(written).toEqual([1]);
    expect(calls.map((c) => c.data)).toEqual(["local line"]);
    calls[0].done();
    expect(calls.map((c) => c.data)).toEqual(["local line", "aaaabbbb"]);
    expect(written).toEqual([1]);
    calls[1].done();
    expect(written).toEqual([1, 2]);
  });

  it("dropped output still counts its events", () => {
    const calls: { data: string; done: () => void }[] = [];
    const written: number[] = [];
    const w = new FlowWriter((data, done) => calls.push({ data, done }), 4, 8, () => {}, (n) => written.push(n));
    w.push("xxxx", 1);
    for (let i = 0; i < 5; i++) w.push("yyyy", 1);
    // Four characters in flight, eight waiting: three of the pushes were dropped.
    expect(written).toEqual([1, 1, 1]);
    calls[0].done();
    calls[1].done();
    expect(written.reduce((a, b) => a + b, 0)).toBe(6);
  });
});
