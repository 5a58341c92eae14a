// Due times of scheduled backups, in the local time zone, and the retry time
// after a run that failed as a whole.

export type Cadence = { type: "daily"; time: string } | { type: "weekly"; weekday: number; time: string };

function timeParts(time: string): [number, number] {
  const [h, m] = String(time ?? "").split(":");
  const num = (part: string | undefined) => {
    const n = Number.parseInt(part ?? "", 10);
    return Number.isFinite(n) ? n : 0;
  };
  return [num(h), num(m)];
}

/** The next due moment strictly after `from` (ISO, UTC). */
export function nextRunTime(cadence: Cadence, from: Date): string {
  const next = new Date(from.getTime());
  const [hour, minute] = timeParts(cadence.time);
  next.setHours(hour, minute, 0, 0);
  if (cadence.type === "weekly") {
    let days = (Number(cadence.weekday) || 0) - next.getDay();
    if (days < 0 || (days === 0 && next.getTime() <= from.getTime())) days += 7;
    // setDate keeps the wall-clock time across a change of the UTC offset.
    next.setDate(next.getDate() + days);
  } else if (next.getTime() <= from.getTime()) {
    next.setDate(next.getDate() + 1);
  }
  return next.toISOString();
}

/** First retry after a failed run, doubling per further failure up to the cap. */
export const RETRY_BASE_MS = 5 * 60 * 1000;
export const RETRY_CAP_MS = 60 * 60 * 1000;

/**
 * When a task whose run failed as a whole is due again: a back-off of 5, 10,
 * 20 … minutes (at most an hour) after `at`, or the regular due time when
 * that comes first. Never `at` itself, so a failure cannot re-fire at once.
 */
export function retryRunTime(cadence: Cadence, at: Date, consecutiveFailures: number): string {
  const failures = Math.max(1, Math.floor(consecutiveFailures) || 1);
  const backoff = Math.min(RETRY_CAP_MS, RETRY_BASE_MS * 2 ** Math.min(failures - 1, 10));
  const retry = at.getTime() + backoff;
  const regular = Date.parse(nextRunTime(cadence, at));
  return new Date(Math.min(retry, regular)).toISOString();
}

export const WEEKDAYS = [0, 1, 2, 3, 4, 5, 6] as const;

/** A valid "HH:MM" (00:00 … 23:59). */
export function isClockTime(text: string): boolean {
  return /^([01]\d|2[0-3]):[0-5]\d$/.test(text);
}
