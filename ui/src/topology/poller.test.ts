import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { InterfacePoller, loadRefreshSeconds, nextReading, storeRefreshSeconds } from "./poller";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

it("repeats on the interval while visible, never two rounds at once, and stops for good", async () => {
  let release: () => void = () => {};
  let rounds = 0;
  const poller = new InterfacePoller(() => {
    rounds++;
    return new Promise<void>((r) => (release = r));
  });
  poller.schedule(10, true);
  await vi.advanceTimersByTimeAsync(10_000);
  expect(rounds).toBe(1);
  // The round still runs: the next tick and a click are both skipped.
  await vi.advanceTimersByTimeAsync(10_000);
  expect(await poller.runNow()).toBe(false);
  expect(rounds).toBe(1);
  release();
  await vi.advanceTimersByTimeAsync(10_000);
  expect(rounds).toBe(2);
  release();
  // Hidden, or off: no more rounds.
  poller.schedule(10, false);
  await vi.advanceTimersByTimeAsync(60_000);
  poller.schedule(0, true);
  await vi.advanceTimersByTimeAsync(60_000);
  expect(rounds).toBe(2);
  poller.schedule(10, true);
  poller.stop();
  await vi.advanceTimersByTimeAsync(60_000);
  expect(await poller.runNow()).toBe(false);
  expect(rounds).toBe(2);
});

it("tells a running round that the page was left", async () => {
  let alive: () => boolean = () => true;
  let release: () => void = () => {};
  const poller = new InterfacePoller((a) => {
    alive = a;
    return new Promise<void>((r) => (release = r));
  });
  const round = poller.runNow();
  expect(alive()).toBe(true);
  poller.stop();
  expect(alive()).toBe(false);
  release();
  expect(await round).toBe(true);
});

it("reads the refresh choice, 30 s when none or an unknown one is stored", () => {
  window.localStorage.clear();
  expect(loadRefreshSeconds()).toBe(30);
  storeRefreshSeconds(0);
  expect(loadRefreshSeconds()).toBe(0);
  storeRefreshSeconds(15);
  expect(loadRefreshSeconds()).toBe(30);
});

it("gives rates from the second collection of a device on", () => {
  const walk = (seconds: number, inOctets: number) => ({ timestamp: new Date(seconds * 1000).toISOString(), interfaces: [{ name: "GE1", operStatus: "up", inOctets, outOctets: 0 }] });
  const first = nextReading(undefined, walk(0, 0));
  expect(first.rates.size).toBe(0);
  expect(first.states.get("ge1")).toBe("up");
  expect(first.names).toEqual(["GE1"]);
  const second = nextReading(first, walk(2, 250));
  expect(second.rates.get("ge1")?.inBps).toBe(1000);
  expect(nextReading(second, walk(4, 10)).rates.get("ge1")).toEqual({ inBps: null, outBps: 0, utilisation: null });
});
