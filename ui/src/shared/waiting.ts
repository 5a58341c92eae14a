// What a device that is waiting for its answer shows: the command it runs
// (its first line, and how many follow) and whole seconds since it started,
// renewed every second while anything waits.
import { useEffect, useState } from "react";

/** A command's first non-blank line, and how many non-blank lines follow it. */
export function runningCommandSummary(text: string): { command: string; more: number } {
  const list = text
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== "");
  return { command: list[0] ?? "", more: Math.max(0, list.length - 1) };
}

/** Whole seconds since `startedAt` (0 when it is unknown or in the future). */
export function waitedSeconds(startedAt: string | undefined, now: number): number {
  const at = startedAt ? Date.parse(startedAt) : NaN;
  return Number.isNaN(at) ? 0 : Math.max(0, Math.floor((now - at) / 1000));
}

/** The current time, renewed every second while `active`. */
export function useTicking(active: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!active) return;
    setNow(Date.now());
    const timer = window.setInterval(() => setNow(Date.now()), 1000);
    return () => window.clearInterval(timer);
  }, [active]);
  return now;
}
