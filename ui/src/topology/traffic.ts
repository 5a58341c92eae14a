// Traffic on a link: the rate between two readings of an interface's octet
// counters. A counter that went backwards (reset, or a 32-bit counter that
// wrapped) gives no rate for that interval, never a negative or huge one.

export interface CounterReading {
  inOctets: number | null;
  outOctets: number | null;
  /** Bits per second when the agent reports the interface's speed. */
  speed: number | null;
  /** Unix milliseconds of the reading. */
  at: number;
}

export interface Rate {
  inBps: number | null;
  outBps: number | null;
  /** Percent of the interface's speed used by the busier direction. */
  utilisation: number | null;
}

/** Above any interface built: a rate this high is a counter that jumped. */
const CEILING_BPS = 4e12;

const counter = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) && v >= 0 ? v : null);

/** One reading per interface name (as `key` folds it) from a topology interface collection. */
export function readingsOf(result: unknown, key: (name: unknown) => string, fallbackAt = Date.now()): Map<string, CounterReading> {
  const out = new Map<string, CounterReading>();
  const r = result as { interfaces?: unknown; timestamp?: unknown } | null;
  if (!r || !Array.isArray(r.interfaces)) return out;
  const stamped = typeof r.timestamp === "string" ? Date.parse(r.timestamp) : NaN;
  const at = Number.isFinite(stamped) ? stamped : fallbackAt;
  for (const i of r.interfaces as Record<string, unknown>[]) {
    const name = key(i?.name);
    if (!name) continue;
    const speed = counter(i.speed);
    out.set(name, { inOctets: counter(i.inOctets), outOctets: counter(i.outOctets), speed: speed && speed > 0 ? speed : null, at });
  }
  return out;
}

function bitsPerSecond(before: number | null, after: number | null, seconds: number, speed: number | null): number | null {
  if (before === null || after === null || !(seconds > 0) || after < before) return null;
  const bps = ((after - before) * 8) / seconds;
  // A rate well above the line's speed is a counter that was reset and climbed again.
  if (bps > (speed ? speed * 1.1 : CEILING_BPS)) return null;
  return bps;
}

export function rateBetween(before: CounterReading | undefined, after: CounterReading | undefined): Rate | null {
  if (!before || !after) return null;
  const seconds = (after.at - before.at) / 1000;
  const speed = after.speed ?? before.speed;
  const inBps = bitsPerSecond(before.inOctets, after.inOctets, seconds, speed);
  const outBps = bitsPerSecond(before.outOctets, after.outOctets, seconds, speed);
  if (inBps === null && outBps === null) return null;
  const busier = Math.max(inBps ?? 0, outBps ?? 0);
  return { inBps, outBps, utilisation: speed ? (busier / speed) * 100 : null };
}

/** The rates of every interface read twice. */
export function ratesBetween(before: ReadonlyMap<string, CounterReading> | undefined, after: ReadonlyMap<string, CounterReading>): Map<string, Rate> {
  const out = new Map<string, Rate>();
  if (!before) return out;
  for (const [name, reading] of after) {
    const rate = rateBetween(before.get(name), reading);
    if (rate) out.set(name, rate);
  }
  return out;
}

/** The rate seen from the other end of the link: what one end receives the other sends. */
export function mirrored(rate: Rate): Rate {
  return { inBps: rate.outBps, outBps: rate.inBps, utilisation: rate.utilisation };
}

const UNITS = ["bps", "Kbps", "Mbps", "Gbps"];

/** "0 bps", "950 bps", "1.25 Mbps", "12.5 Gbps": three significant digits in the unit that fits. */
export function formatBps(bps: number): string {
  let value = Math.max(0, bps);
  let unit = 0;
  while (value >= 1000 && unit < UNITS.length - 1) {
    value /= 1000;
    unit++;
  }
  const shown = value >= 100 || unit === 0 ? Math.round(value) : Number(value.toPrecision(3));
  // 999.6 Kbps rounds to 1000: one unit up reads better.
  if (shown >= 1000 && unit < UNITS.length - 1) return `1 ${UNITS[unit + 1]}`;
  return `${shown} ${UNITS[unit]}`;
}

export function formatUtilisation(percent: number): string {
  if (percent > 0 && percent < 0.1) return "<0.1%";
  return `${Number(percent.toFixed(1))}%`;
}
