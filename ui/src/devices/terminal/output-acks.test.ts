import { describe, expect, it, vi } from "vitest";
import { FlowWriter } from "./logic";
import { type FrameClock, OutputAcks } from "./output-acks";

/** The acknowledge command, answering only when the test says so. */
function core() {
  const calls: { count: number; answer: () => void; refuse: () => void }[] = [];
  const send = (count: number) =>
    new Promise<void>((resolve, reject) => calls.push({ count, answer: resolve, refuse: () => reject(new Error("SSH session not found for device: d1")) }));
  return { calls, send, counts: () => calls.map((c) => c.count) };
}

/** Animation frames that come only when the test says so. */
function frames() {
  let waiting: (() => void)[] = [];
  const clock: FrameClock = {
    frame: (fn) => (waiting.push(fn), fn),
    cancel: (id) => (waiting = waiting.filter((f) => f !== id)),
  };
  return { clock, next: () => waiting.splice(0).forEach((fn) => fn()), pending: () => waiting.length };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("output acknowledgements", () => {
  it("says nothing before the session is connected, then sends what was written so far, even nothing", () => {
    for (const before of [0, 5, 500]) {
      const c = core();
      const f = frames();
      const acks = new OutputAcks(c.send, 4, f.clock);
      acks.written(before);
      f.next();
      expect(c.counts()).toEqual([]);
      acks.start();
      expect(c.counts()).toEqual([before]);
    }
  });

  it("sends once a frame, at most the frame's share, with one call on its way", async () => {
    const c = core();
    const f = frames();
    const acks = new OutputAcks(c.send, 4, f.clock);
    acks.start();
    for (let i = 0; i < 10; i++) acks.written(1);
    // The first call is still on its way: no frame is even asked for.
    expect(f.pending()).toBe(0);
    c.calls[0].answer();
    await settle();
    expect(c.counts()).toEqual([0]);
    f.next();
    expect(c.counts()).toEqual([0, 4]);
    // Answered after the frame: the rest waits for the next one.
    f.next();
    expect(c.counts()).toEqual([0, 4]);
    c.calls[1].answer();
    await settle();
    f.next();
    c.calls[2].answer();
    await settle();
    acks.written(1);
    f.next();
    expect(c.counts()).toEqual([0, 4, 4, 3]);
    c.calls[3].answer();
    await settle();
    // Nothing owed: no frame is asked for and nothing is sent.
    expect(f.pending()).toBe(0);
    expect(c.counts().reduce((a, b) => a + b, 0)).toBe(11);
  });

  it.each([
    ["a refused acknowledgement", (c: ReturnType<typeof core>, _acks: OutputAcks) => c.calls[0].refuse()],
    ["stop", (c: ReturnType<typeof core>, acks: OutputAcks) => (c.calls[0].answer(), acks.stop())],
  ])("after %s nothing more is sent", async (_name, end) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const c = core();
    const f = frames();
    const acks = new OutputAcks(c.send, 4, f.clock);
    acks.start();
    acks.written(2);
    end(c, acks);
    await settle();
    acks.written(10);
    f.next();
    f.next();
    expect(c.counts()).toEqual([0]);
    expect(f.pending()).toBe(0);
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

  it("with a deferred pump, one task's pushes reach the widget as one write", async () => {
    const calls: { data: string; done: () => void }[] = [];
    const written: number[] = [];
    const w = new FlowWriter((data, done) => calls.push({ data, done }), 1000, 10000, undefined, (n) => written.push(n), queueMicrotask);
    for (const part of ["a", "b", "c"]) w.push(part, 1);
    expect(calls).toEqual([]);
    await Promise.resolve();
    expect(calls.map((c) => c.data)).toEqual(["abc"]);
    w.push("d", 1);
    w.push("e", 1);
    await Promise.resolve();
    expect(calls.map((c) => c.data)).toEqual(["abc", "de"]);
    calls[1].done();
    calls[0].done();
    expect(written).toEqual([2, 3]);
  });
});

describe("flow writer pieces", () => {
  it("hands a long text over in pieces, never between the halves of a surrogate pair, and counts its events with its end", () => {
    const calls: { data: string; done: () => void }[] = [];
    const written: number[] = [];
    const w = new FlowWriter((data, done) => calls.push({ data, done }), 100, 1000, undefined, (n) => written.push(n), undefined, 4);
    w.push("abc😀defgh", 1);
    w.push("ij", 1);
    // "abc" and the high half of 😀 would fill a piece: the pair stays whole in the next.
    expect(calls.map((c) => c.data)).toEqual(["abc", "😀de", "fgh", "ij"]);
    calls.slice(0, 2).forEach((c) => c.done());
    expect(written).toEqual([]);
    calls[2].done();
    expect(written).toEqual([1]);
    calls[3].done();
    expect(written).toEqual([1, 1]);
    expect(calls.map((c) => c.data).join("")).toBe("abc😀defghij");
  });

  it("with a refill task, hands what waits over only in that task after a write finished", () => {
    const calls: { data: string; done: () => void }[] = [];
    const tasks: (() => void)[] = [];
    const w = new FlowWriter((data, done) => calls.push({ data, done }), 4, 1000, undefined, undefined, undefined, 4, (fn) => tasks.push(fn));
    w.push("aaaabbbbcccc");
    expect(calls.map((c) => c.data)).toEqual(["aaaa"]);
    calls[0].done();
    // Not from inside the widget's callback: in a task of its own, once.
    expect(calls).toHaveLength(1);
    expect(tasks).toHaveLength(1);
    tasks.shift()!();
    expect(calls.map((c) => c.data)).toEqual(["aaaa", "bbbb"]);
    calls[1].done();
    tasks.shift()!();
    calls[2].done();
    expect(tasks).toHaveLength(0);
    expect(calls.map((c) => c.data)).toEqual(["aaaa", "bbbb", "cccc"]);
  });
});
