import { afterEach, describe, expect, it } from "vitest";
import { type Cadence, isClockTime, nextRunTime, retryRunTime } from "./schedule";

// Local wall-clock moments in mid-December (no change of UTC offset nearby).
const local = (day: number, hour: number, minute: number, second = 0) => new Date(2026, 11, day, hour, minute, second);
const iso = (day: number, hour: number, minute: number) => local(day, hour, minute).toISOString();

describe("next due time", () => {
  // 2026-12-14 is a Monday.
  it.each<[string, Cadence, Date, string]>([
    ["daily, a minute before", { type: "daily", time: "02:00" }, local(16, 1, 59), iso(16, 2, 0)],
    ["daily, at the time itself", { type: "daily", time: "02:00" }, local(16, 2, 0), iso(17, 2, 0)],
    ["daily, seconds after the time", { type: "daily", time: "02:00" }, local(16, 2, 0, 30), iso(17, 2, 0)],
    ["daily, later that day", { type: "daily", time: "02:00" }, local(16, 13, 5), iso(17, 2, 0)],
    ["daily, across the month end", { type: "daily", time: "23:30" }, local(31, 23, 45), new Date(2027, 0, 1, 23, 30).toISOString()],
    ["daily, unreadable minutes count as 0", { type: "daily", time: "07:xx" }, local(16, 6, 0), iso(16, 7, 0)],
    ["weekly Monday, saved Monday after the time", { type: "weekly", weekday: 1, time: "02:00" }, local(14, 9, 0), iso(21, 2, 0)],
    ["weekly Monday, saved Monday before the time", { type: "weekly", weekday: 1, time: "02:00" }, local(14, 1, 0), iso(14, 2, 0)],
    ["weekly Sunday from a Wednesday", { type: "weekly", weekday: 0, time: "03:15" }, local(16, 12, 0), iso(20, 3, 15)],
    ["weekly Tuesday from a Wednesday", { type: "weekly", weekday: 2, time: "03:15" }, local(16, 12, 0), iso(22, 3, 15)],
    ["weekly Saturday from a Sunday", { type: "weekly", weekday: 6, time: "00:00" }, local(20, 0, 0), iso(26, 0, 0)],
  ])("%s", (_, cadence, from, expected) => {
    expect(nextRunTime(cadence, from)).toBe(expected);
  });

  it("is always after the moment it starts from", () => {
    const from = local(16, 2, 0);
    for (const time of ["00:00", "02:00", "23:59"]) {
      expect(Date.parse(nextRunTime({ type: "daily", time }, from))).toBeGreaterThan(from.getTime());
      for (let weekday = 0; weekday < 7; weekday++) {
        const due = Date.parse(nextRunTime({ type: "weekly", weekday, time }, from));
        expect(due).toBeGreaterThan(from.getTime());
        expect(due - from.getTime()).toBeLessThanOrEqual(7 * 24 * 3600 * 1000);
      }
    }
  });
});

describe("retry after a run that failed as a whole", () => {
  const daily: Cadence = { type: "daily", time: "02:00" };
  it.each([
    [1, 5],
    [2, 10],
    [3, 20],
    [4, 40],
    [5, 60],
    [30, 60],
  ])("failure %i waits %i minutes", (failures, minutes) => {
    const at = local(16, 2, 0);
    expect(Date.parse(retryRunTime(daily, at, failures)) - at.getTime()).toBe(minutes * 60000);
  });

  it("never waits past the regular due time", () => {
    expect(retryRunTime(daily, local(17, 1, 57), 3)).toBe(iso(17, 2, 0));
  });
});

it("accepts only HH:MM clock times", () => {
  expect(["00:00", "02:00", "23:59"].every(isClockTime)).toBe(true);
  expect(["24:00", "2:00", "12:60", "", "ab:cd"].some(isClockTime)).toBe(false);
});

describe("across a change of the UTC offset", () => {
  const saved = process.env.TZ;
  afterEach(() => {
    process.env.TZ = saved;
  });

  it("keeps the wall-clock time of daily and weekly tasks", () => {
    process.env.TZ = "Europe/Berlin";
    // Clocks go forward on Sunday 2026-03-29 (UTC+1 → UTC+2).
    expect(nextRunTime({ type: "weekly", weekday: 1, time: "02:00" }, new Date("2026-03-25T11:00:00Z"))).toBe("2026-03-30T00:00:00.000Z");
    expect(nextRunTime({ type: "daily", time: "04:00" }, new Date("2026-03-28T12:00:00Z"))).toBe("2026-03-29T02:00:00.000Z");
    expect(nextRunTime({ type: "daily", time: "04:00" }, new Date("2026-03-27T12:00:00Z"))).toBe("2026-03-28T03:00:00.000Z");
  });
});
