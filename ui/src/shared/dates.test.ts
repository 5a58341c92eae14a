import { expect, it } from "vitest";
import { formatDateTime, formatTime, parseDateTime } from "./dates";

const local = (y: number, mo: number, d: number, h: number, mi: number, s: number) => new Date(y, mo - 1, d, h, mi, s);

it.each([
  ["an ISO time with milliseconds", local(2026, 12, 17, 0, 50, 43).toISOString(), "zh-CN", "2026/12/17 00:50:43"],
  ["the same in English", local(2026, 12, 17, 0, 50, 43).toISOString(), "en-US", "12/17/2026, 12:50:43 AM"],
  ["unix milliseconds", local(2026, 1, 2, 13, 4, 5).getTime(), "zh-CN", "2026/01/02 13:04:05"],
  ["a Date", local(2026, 1, 2, 13, 4, 5), "en-US", "1/2/2026, 1:04:05 PM"],
  ["nothing", undefined, "zh-CN", "-"],
  ["an empty text", "", "en-US", "-"],
  ["no time at all", "yesterday-ish", "zh-CN", "-"],
] as const)("%s", (_name, value, language, want) => {
  expect(formatDateTime(value, "-", language)).toBe(want);
});

it("reads nanosecond fractions and offsets the core writes", () => {
  expect(parseDateTime("2026-12-17T00:22:33.127414128+00:00")?.getTime()).toBe(Date.UTC(2026, 11, 17, 0, 22, 33, 127));
  expect(parseDateTime("2026-12-17T08:22:33+08:00")?.getTime()).toBe(Date.UTC(2026, 11, 17, 0, 22, 33));
  expect(formatDateTime("2026-12-17T00:22:33.127414128+00:00", "-", "zh-CN")).not.toMatch(/127414128|T/);
  expect(formatDateTime(Number.NaN, "never", "zh-CN")).toBe("never");
});

it.each([
  ["past midnight in Chinese", local(2026, 12, 17, 0, 50, 43), "zh-CN", "00:50:43"],
  ["past midnight in English", local(2026, 12, 17, 0, 50, 43), "en-US", "12:50:43 AM"],
  ["the afternoon in Chinese", local(2026, 1, 2, 13, 4, 5).getTime(), "zh-CN", "13:04:05"],
  ["the afternoon in English", local(2026, 1, 2, 13, 4, 5).toISOString(), "en-US", "1:04:05 PM"],
  ["no time at all", "soon", "en-US", "-"],
] as const)("time of day: %s", (_name, value, language, want) => {
  expect(formatTime(value, "-", language)).toBe(want);
});
