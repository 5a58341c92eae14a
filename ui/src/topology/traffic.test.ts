import { describe, expect, it } from "vitest";
import { normalizeInterface } from "../inventory/interface-names";
import { type CounterReading, formatBps, formatUtilisation, rateBetween, ratesBetween, readingsOf } from "./traffic";

const at = (seconds: number, inOctets: number | null, outOctets: number | null, speed: number | null = null): CounterReading => ({ inOctets, outOctets, speed, at: seconds * 1000 });

describe("rates between two counter readings", () => {
  it.each([
    // [before, after, in bps, out bps, utilisation]
    ["steady traffic", at(0, 1000, 2000), at(10, 126000, 2000), 100000, 0, null],
    ["utilisation of the busier direction", at(0, 0, 0, 1e6), at(8, 25000, 50000, 1e6), 25000, 50000, 5],
    ["a reset counter shows no rate that way", at(0, 9e9, 100), at(5, 42, 725), null, 1000, null],
    ["a 32-bit counter that wrapped", at(0, 4294967000, 10), at(1, 200, 10), null, 0, null],
    ["beyond the line's speed is a jump", at(0, 0, 0, 1e6), at(1, 1e6, 100, 1e6), null, 800, 0.08],
    ["beyond any line when no speed is known", at(0, 0, 0), at(1, 1e12, 0), null, 0, null],
    ["a missing counter", at(0, null, 5), at(1, 10, 15), null, 80, null],
  ] as const)("%s", (_, before, after, inBps, outBps, utilisation) => {
    const rate = rateBetween(before, after);
    expect(rate?.inBps ?? null).toBe(inBps);
    expect(rate?.outBps ?? null).toBe(outBps);
    expect(rate?.utilisation ?? null).toBe(utilisation);
  });

  it.each([
    ["no time between the readings", at(5, 0, 0), at(5, 10, 10)],
    ["readings out of order", at(9, 0, 0), at(5, 10, 10)],
    ["both counters reset", at(0, 500, 500), at(3, 1, 1)],
    ["no reading before", undefined, at(3, 1, 1)],
  ] as const)("%s: no rate at all", (_, before, after) => {
    expect(rateBetween(before, after)).toBeNull();
  });

  it("reads the collection's own time and folds the names the way links name them", () => {
    const first = readingsOf({ timestamp: "2026-12-17T10:00:00+08:00", interfaces: [{ name: "GigabitEthernet0/0/1", inOctets: 0, outOctets: 100, speed: 1e9 }, { name: "", inOctets: 1 }] }, normalizeInterface, 0);
    const second = readingsOf({ timestamp: "2026-12-17T10:00:02.5+08:00", interfaces: [{ name: "GigabitEthernet0/0/1", inOctets: 312500, outOctets: 100, speed: 1e9 }] }, normalizeInterface, 0);
    expect([...first.keys()]).toEqual([normalizeInterface("GigabitEthernet0/0/1")]);
    expect(ratesBetween(first, second).get(normalizeInterface("GigabitEthernet0/0/1"))).toEqual({ inBps: 1e6, outBps: 0, utilisation: 0.1 });
    expect(ratesBetween(undefined, second).size).toBe(0);
    // Without a time of its own the reading takes the time it arrived.
    expect(readingsOf({ interfaces: [{ name: "x", inOctets: 1 }] }, normalizeInterface, 1234).get("x")?.at).toBe(1234);
  });
});

it.each([
  [0, "0 bps"],
  [950, "950 bps"],
  [999.7, "1 Kbps"],
  [1000, "1 Kbps"],
  [1234, "1.23 Kbps"],
  [12345, "12.3 Kbps"],
  [999600, "1 Mbps"],
  [125e6, "125 Mbps"],
  [2.5e9, "2.5 Gbps"],
  [4.2e12, "4200 Gbps"],
])("formatBps(%d) is %s", (bps, text) => {
  expect(formatBps(bps)).toBe(text);
});

it.each([
  [0, "0%"],
  [0.04, "<0.1%"],
  [12.345, "12.3%"],
  [100, "100%"],
])("formatUtilisation(%d) is %s", (value, text) => {
  expect(formatUtilisation(value)).toBe(text);
});
