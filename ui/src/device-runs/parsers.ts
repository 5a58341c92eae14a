// Vendor show/display output turned into figures: serial number, interface
// tables, CPU and memory usage, log entries. Pure functions of the text;
// each answers null when the text holds nothing it knows.

export interface InterfaceStatus {
  interface: string;
  physical: string;
  protocol: string;
  inUtilization?: string;
  outUtilization?: string;
  inErrors?: number;
  outErrors?: number;
}

export interface CpuUsage {
  current: number;
  max1Sec: number;
  max1Min: number;
  max5Min: number;
}

export interface MemoryUsage {
  total: number;
  used: number;
  free: number;
  usage: number;
  rawOutput: string;
}

export interface LogEntry {
  timestamp: string;
  level: string;
  message: string;
}

const N = "(\\d+(?:\\.\\d+)?)";
const COLON = "[:：]";
const round2 = (n: number) => Math.round(n * 100) / 100;
const fieldsOf = (line: string) => line.trim().split(/\s+/).filter((f) => f !== "");
const linesOf = (text: string) => text.split(/\r?\n/);

// ---- serial number ------------------------------------------------------------------

const SERIAL_VALUE = "([A-Za-z0-9][A-Za-z0-9_.:-]{4,})";
// "is", a colon or "=" (optional), then the value
const FOLLOW = `\\s*(?:is\\s*|${COLON}\\s*|=\\s*)?${SERIAL_VALUE}`;
const SERIAL_PATTERNS: RegExp[] = [
  new RegExp(`(?:device\\s+)?serial\\s+number${FOLLOW}`, "gi"),
  new RegExp(`serial(?:\\s+no\\.|\\s+number)?\\s*(?:is|${COLON}|=)\\s*${SERIAL_VALUE}`, "gi"),
  new RegExp(`board\\s+serial\\s+number${FOLLOW}`, "gi"),
  new RegExp(`manufactured\\s+serial\\s+number${FOLLOW}`, "gi"),
  new RegExp(`processor\\s+board\\s+id${FOLLOW}`, "gi"),
  new RegExp(`system\\s+serial\\s+number${FOLLOW}`, "gi"),
  new RegExp(`bar\\s+code${FOLLOW}`, "gi"),
  new RegExp(`barcode${FOLLOW}`, "gi"),
  new RegExp(`\\b(?:esn|s/n|sn)\\b${FOLLOW}`, "gi"),
  /(?:serial|sn|barcode)(?:\s+\S+){0,6}?\s+([A-Za-z0-9]{8,})/gi,
  /chassis(?:\s+\S+){0,4}?\s+([A-Za-z0-9][A-Za-z0-9_.:-]{4,})[ \t]*$/gim,
];
const NOT_A_SERIAL = /^(?:unknown|none|null|n\/a)$/i;

export function parseSerialNumber(text: string): string | null {
  for (const pattern of SERIAL_PATTERNS) {
    for (const m of text.matchAll(pattern)) {
      if (!NOT_A_SERIAL.test(m[1])) return m[1];
    }
  }
  return null;
}

// ---- interface tables ---------------------------------------------------------------

const has = (line: string, word: string) => line.toLowerCase().includes(word.toLowerCase());
const integer = (field: string | undefined) => (field !== undefined && /^\d+$/.test(field) ? Number(field) : undefined);

/** Huawei-style `display interface brief`. */
export function parseInterfaceBriefTable(text: string): InterfaceStatus[] | null {
  const lines = linesOf(text);
  const at = lines.findIndex(
    (l) => has(l, "Interface") && has(l, "Protocol") && (has(l, "PHY") || has(l, "Link")),
  );
  if (at < 0) return null;
  const short = !has(lines[at], "PHY");
  const out: InterfaceStatus[] = [];
  for (const line of lines.slice(at + 1)) {
    const f = fieldsOf(line);
    if (f.length < 3) continue;
    const name = f[0];
    if (/^[<[-]/.test(name) || name.length < 2 || name.includes("*")) continue;
    const row: InterfaceStatus = { interface: name, physical: f[1], protocol: f[2] };
    if (!short) {
      if (f[3] !== undefined) row.inUtilization = f[3];
      if (f[4] !== undefined) row.outUtilization = f[4];
      const inErrors = integer(f[5]);
      const outErrors = integer(f[6]);
      if (inErrors !== undefined) row.inErrors = inErrors;
      if (outErrors !== undefined) row.outErrors = outErrors;
    }
    out.push(row);
  }
  return out;
}

const CISCO_STATES = ["connected", "notconnect", "disabled", "err-disabled", "up", "down"];

/** Cisco-style `show interfaces status`. */
export function parseInterfaceStatusTable(text: string): InterfaceStatus[] | null {
  const lines = linesOf(text);
  const at = lines.findIndex((l) => has(l, "Port") && has(l, "Status") && (has(l, "Vlan") || has(l, "Duplex")));
  if (at < 0) return null;
  const out: InterfaceStatus[] = [];
  for (const line of lines.slice(at + 1)) {
    const f = fieldsOf(line);
    if (f.length < 3) continue;
    const name = f[0];
    if (name.startsWith("#") || name.startsWith("-") || name.length < 2) continue;
    const status = CISCO_STATES.includes(f[1].toLowerCase()) ? f[1] : (f[2] ?? "--");
    const lower = status.toLowerCase();
    const protocol = lower === "connected" ? "up" : lower === "notconnect" ? "down" : status;
    out.push({ interface: name, physical: status, protocol });
  }
  return out;
}

/** Juniper `show interfaces terse`. */
export function parseInterfaceTerseTable(text: string): InterfaceStatus[] | null {
  const lines = linesOf(text);
  const at = lines.findIndex((l) => has(l, "Interface") && has(l, "Admin") && has(l, "Link"));
  if (at < 0) return null;
  const out: InterfaceStatus[] = [];
  for (const line of lines.slice(at + 1)) {
    const f = fieldsOf(line);
    if (f.length < 3) continue;
    if (/^(?:\{|\[|Physical|Logical)/.test(f[0])) continue;
    out.push({ interface: f[0], physical: f[1] ?? "--", protocol: f[2] ?? "--" });
  }
  return out;
}

// ---- CPU ----------------------------------------------------------------------------

const num = (m: RegExpExecArray | null, i = 1) => (m ? Number(m[i]) : null);
const SEP = `(?:\\s*${COLON}\\s*|\\s+)`;
const FIVE_SEC = new RegExp(`(?:five|5)\\s+seconds?${SEP}${N}\\s*%`, "i");
const ONE_MIN = new RegExp(`(?:one|1)\\s+minutes?${SEP}${N}\\s*%`, "i");
const FIVE_MIN = new RegExp(`(?:five|5)\\s+minutes${SEP}${N}\\s*%`, "i");
const FIVE_SEC_ZH = new RegExp(`(?:(?:five|5)\\s+seconds?|5\\s*秒|1\\s+second|1\\s*秒)${SEP}${N}\\s*%`, "i");
const ONE_MIN_ZH = new RegExp(`(?:(?:one|1)\\s+minutes?|1\\s*分钟)${SEP}${N}\\s*%`, "i");
const FIVE_MIN_ZH = new RegExp(`(?:(?:five|5)\\s+minutes|5\\s*分钟)${SEP}${N}\\s*%`, "i");
const FIVE_SEC_EN = new RegExp(`(?:(?:five|5)\\s+seconds?|1\\s+second)${SEP}${N}\\s*%`, "i");
const SYSTEM_PERCENT = new RegExp(`system\\s+cpu\\s+using\\s+percentage\\s*${COLON}\\s*${N}\\s*%`, "i");
const CPU_USAGE_ZH = new RegExp(`cpu\\s*(?:utilization|usage|使用率)[^\\d%\\n]*?${N}\\s*%`, "i");
const CPU_USAGE_EN = new RegExp(`cpu\\s*(?:utilization|usage)[^\\d%\\n]*?${N}\\s*%`, "i");
const USAGE_ZH = new RegExp(`(?:usage|使用率)[^\\d%\\n]*?${N}\\s*%`, "i");
const USAGE_EN = new RegExp(`usage[^\\d%\\n]*?${N}\\s*%`, "i");

function cpuByLines(text: string, chinese: boolean): CpuUsage | null {
  const cpu: CpuUsage = { current: 0, max1Sec: 0, max1Min: 0, max5Min: 0 };
  for (const line of linesOf(text)) {
    if (/max\s+cpu\s+usage/i.test(line)) continue;
    if (chinese) {
      const system = num(SYSTEM_PERCENT.exec(line));
      if (system !== null) cpu.current = system;
    }
    const s = num(FIVE_SEC.exec(line));
    const m1 = num(ONE_MIN.exec(line));
    const m5 = num(FIVE_MIN.exec(line));
    if (s !== null && m1 !== null && m5 !== null) {
      cpu.max1Sec = s;
      cpu.max1Min = m1;
      cpu.max5Min = m5;
    } else {
      const sec = num((chinese ? FIVE_SEC_ZH : FIVE_SEC_EN).exec(line));
      const min1 = num((chinese ? ONE_MIN_ZH : ONE_MIN).exec(line));
      const min5 = num((chinese ? FIVE_MIN_ZH : FIVE_MIN).exec(line));
      if (sec !== null) cpu.max1Sec = sec;
      if (min1 !== null) cpu.max1Min = min1;
      if (min5 !== null) cpu.max5Min = min5;
    }
    const usage = num((chinese ? CPU_USAGE_ZH : CPU_USAGE_EN).exec(line));
    if (usage !== null) cpu.current = usage;
    else if (cpu.current === 0) {
      const loose = num((chinese ? USAGE_ZH : USAGE_EN).exec(line));
      if (loose !== null) cpu.current = loose;
    }
  }
  if (cpu.current === 0 && cpu.max1Sec === 0 && cpu.max1Min === 0 && cpu.max5Min === 0) return null;
  if (cpu.current === 0) cpu.current = cpu.max1Sec;
  return cpu;
}

/** Huawei-style `display cpu-usage`. */
export function parseCpuDisplay(text: string): CpuUsage | null {
  return cpuByLines(text, true);
}

const CISCO_CPU = new RegExp(
  `CPU\\s+utilization[\\s\\S]*?five\\s+seconds\\s*${COLON}\\s*${N}%(?:\\s*/\\s*${N}%)?[\\s\\S]*?one\\s+minute\\s*${COLON}\\s*${N}%[\\s\\S]*?five\\s+minutes\\s*${COLON}\\s*${N}%`,
  "i",
);

/** Cisco-style `show processes cpu`. */
export function parseCpuShow(text: string): CpuUsage | null {
  const m = CISCO_CPU.exec(text);
  if (m) {
    const a = Number(m[1]);
    return { current: a, max1Sec: m[2] !== undefined ? Number(m[2]) : a, max1Min: Number(m[3]), max5Min: Number(m[4]) };
  }
  return cpuByLines(text, false);
}

/** Juniper: the routing engine's idle share. */
export function parseCpuIdle(text: string): CpuUsage | null {
  const idle = num(new RegExp(`idle\\s+${N}\\s+percent`, "i").exec(text));
  if (idle === null) return null;
  const busy = round2(100 - idle);
  return { current: busy, max1Sec: busy, max1Min: busy, max5Min: busy };
}

// ---- memory -------------------------------------------------------------------------

const AMOUNT = `\\s*${COLON}?\\s*(\\d[\\d,]*(?:\\.\\d+)?)`;
const firstOf = (text: string, patterns: RegExp[]): number | null => {
  for (const p of patterns) {
    const m = p.exec(text);
    if (m) return Number(m[1].replace(/,/g, ""));
  }
  return null;
};
const USAGE_PATTERNS = [
  new RegExp(`memory\\s+(?:using|usage|used)\\s+(?:percentage\\s+is|rate|percent|percentage)\\s*${COLON}?\\s*${N}\\s*%`, "i"),
  new RegExp(`memory\\s+utilization\\s*${COLON}?\\s*${N}\\s*(?:%|percent)?`, "i"),
  new RegExp(`used\\s+rate\\s*${COLON}?\\s*${N}\\s*%`, "i"),
  new RegExp(`usage\\s*${COLON}?\\s*${N}\\s*%`, "i"),
];
const TOTAL_PATTERNS = [
  new RegExp(`total\\s+physical\\s+available\\s+memory${AMOUNT}`, "i"),
  new RegExp(`total\\s+available\\s+memory${AMOUNT}`, "i"),
  new RegExp(`available\\s+memory${AMOUNT}`, "i"),
  new RegExp(`total(?:\\s+physical)?(?:\\s+memory)?${AMOUNT}`, "i"),
  new RegExp(`memory\\s+size${AMOUNT}`, "i"),
];
const USED_PATTERNS = [new RegExp(`used(?:\\s+memory)?${AMOUNT}`, "i"), new RegExp(`allocated${AMOUNT}`, "i")];
const FREE_PATTERNS = [new RegExp(`free(?:\\s+memory)?${AMOUNT}`, "i"), new RegExp(`available${AMOUNT}`, "i")];

export function parseMemory(text: string): MemoryUsage | null {
  const usage = firstOf(text, USAGE_PATTERNS);
  let total = firstOf(text, TOTAL_PATTERNS);
  let used = firstOf(text, USED_PATTERNS);
  let free = firstOf(text, FREE_PATTERNS);
  if (usage === null && total === null && used === null && free === null) return null;
  if (total === null && used !== null && free !== null) total = used + free;
  if (used === null && total !== null && free !== null) used = Math.max(total - free, 0);
  if (free === null && total !== null && used !== null) free = Math.max(total - used, 0);
  const derivedUsage = usage ?? (total && used !== null ? round2((used / total) * 100) : 0);
  return { total: total ?? 0, used: used ?? 0, free: free ?? 0, usage: derivedUsage, rawOutput: text.trim() };
}

/** The "Mem:" line of Linux `free`. */
const FREE_UNITS: Record<string, number> = { "": 1, K: 2 ** 10, M: 2 ** 20, G: 2 ** 30, T: 2 ** 40, P: 2 ** 50 };

export function parseFreeMemory(text: string): MemoryUsage | null {
  const line = linesOf(text).find((l) => /^mem:/i.test(l.trim()));
  if (!line) return null;
  const f = fieldsOf(line);
  // `free -h` gives each column its own unit (7.7Gi beside 900Mi): all are read in the total's unit.
  const unitOf = (field: string) => FREE_UNITS[(/^[\d.]+([KMGTP])?/i.exec(field)?.[1] ?? "").toUpperCase()] ?? 1;
  const base = unitOf(f[1] ?? "");
  const value = (i: number) => {
    const n = parseFloat(f[i] ?? "");
    return Number.isFinite(n) ? round2((n * unitOf(f[i] ?? "")) / base) : 0;
  };
  const total = value(1);
  const used = value(2);
  const free = value(3);
  return { total, used, free, usage: total === 0 ? 0 : round2((used / total) * 100), rawOutput: text.trim() };
}

// ---- logs ---------------------------------------------------------------------------

const LOG_TIME = /[A-Za-z]+\s+\d{1,2}\s+\d{1,2}:\d{2}:\d{2}(?:\.\d+)?\s+\d{4}/;
const LOG_LEVEL = /\b(INFO|WARNING|ERROR|CRITICAL|DEBUG|ALERT|EMERGENCY)\b/i;
const LOG_TAG = /%%\d+[A-Za-z_]+\/\d+/;
export const MAX_LOG_ENTRIES = 100;

export function parseLogLines(text: string, now: () => string = () => new Date().toISOString()): LogEntry[] {
  const out: LogEntry[] = [];
  for (const raw of linesOf(text)) {
    if (out.length >= MAX_LOG_ENTRIES) break;
    const line = raw.trim();
    if (line === "") continue;
    const time = LOG_TIME.exec(line);
    const level = LOG_LEVEL.exec(line);
    const tag = level ? null : LOG_TAG.exec(line);
    // The message follows the first colon after the time stamp (its own colons are not one).
    const from = time ? time.index + time[0].length : 0;
    const colon = line.indexOf(":", from);
    const message = colon >= 0 ? line.slice(colon + 1).trim() : "";
    out.push({
      timestamp: time ? time[0] : now(),
      level: level ? level[1].toUpperCase() : tag ? tag[0] : "INFO",
      message: message !== "" ? message : line,
    });
  }
  return out;
}
