// What a terminal does with keys and device output, without the widget:
// the line buffer, the local history and the prompt test.
export const HISTORY_LIMIT = 100;
const PROMPTS = [/\$\s*$/, /#\s*$/, />\s*$/, /\[.*\]\s*$/, /<.*>\s*$/];

export function endsWithPrompt(text: string): boolean {
  return PROMPTS.some((re) => re.test(text));
}

// A prompt for a secret: what is typed after it never enters the history.
const SECRET_PROMPTS = [
  /\b(password|passphrase|passcode|pin|secret)\b[^\n:：]{0,60}[:：]\s*$/i,
  /(密码|口令|验证码)[^\n:：]{0,60}[:：]\s*$/,
];
// Escape sequences (CSI, OSC, two-byte) and the other control characters
// but line breaks, which the prompt and echo tests read past.
const ESCAPES = /\x1b(?:\[[0-?]*[ -/]*[@-~]|\][^\x07\x1b]*(?:\x07|\x1b\\)?|[ -~])|[\x00-\x09\x0b\x0c\x0e-\x1f\x7f]/g;
const plain = (text: string) => text.replace(ESCAPES, "");
// How much of an output's end the prompt tests read: a prompt is one short
// line, and a flood's pieces are long.
const TAIL = 1024;
const tailOf = (text: string) => (text.length > TAIL ? text.slice(-TAIL) : text);

/** Device output as the page gets it: text, or the UTF-8 bytes of a binary record. */
export type Output = string | Uint8Array;
const utf8 = new TextDecoder();
// A character is at most 4 bytes: 4n bytes decode to at least n code units
// besides a character cut at their edge.
/** The first `n` code units of the output's text. */
function headOf(data: Output, n: number): string {
  return typeof data === "string" ? data.slice(0, n) : utf8.decode(data.subarray(0, 4 * n)).slice(0, n);
}
/** The last TAIL code units of the output's text. */
function outputTail(data: Output): string {
  return typeof data === "string" ? tailOf(data) : tailOf(utf8.decode(data.subarray(Math.max(0, data.length - 4 * TAIL))));
}
const hasLineBreak = (data: Output) => (typeof data === "string" ? data.includes("\n") : data.includes(10));

/** The UTF-16 length of valid UTF-8 bytes: one unit per character, two for those of four bytes. */
export function textLength(data: Output): number {
  if (typeof data === "string") return data.length;
  let n = 0;
  for (const b of data) if ((b & 0xc0) !== 0x80) n += b >= 0xf0 ? 2 : 1;
  return n;
}

/** The last line of `text` (escape sequences aside) asks for a password or another secret. */
export function endsWithSecretPrompt(text: string): boolean {
  const lines = plain(tailOf(text)).split("\n");
  const last = lines[lines.length - 1].replace(/^.*\r(?=.)/s, "");
  return SECRET_PROMPTS.some((re) => re.test(last));
}

/** One step of the terminal's answer to input: send text, wait, write a line locally. */
export type Step = { send: string } | { waitMs: number };

export class TerminalLine {
  buffer = "";
  enterSent = false;
  history: string[] = [];
  cursor = -1;
  /** The line is typed at a password prompt: it stays out of the history. */
  hidden = false;
  // The line Enter ended, waiting for the prompt that files it. What is
  // typed after it, before that prompt, answers the running program (or is
  // typed ahead) and is never filed. `unechoed`: no output had come since
  // its first key, so the first output tells whether the device echoed it.
  // `broke`: the device has moved to a new line since; only then can a
  // prompt follow (before it, output is the line's late echo).
  private pending: { text: string; hidden: boolean; unechoed: boolean; broke: boolean } | null = null;
  // Text went to the device on this line and no output has come since.
  private awaitingEcho = false;

  reset(): void {
    this.buffer = "";
    this.cursor = -1;
    this.enterSent = false;
    this.hidden = false;
    this.pending = null;
    this.awaitingEcho = false;
  }

  /** Output arrived: a prompt closes the typed line into the history. */
  output(text: Output): void {
    if (text.length === 0) return;
    this.awaitingEcho = false;
    const line = this.pending;
    if (line?.unechoed) {
      line.unechoed = false;
      // Typed, Enter, and the first thing back is the line break: the
      // characters were not echoed (the device reads a secret).
      if (/^[\r\n]/.test(plain(headOf(text, 64)))) line.hidden = true;
    }
    if (line && !line.broke && hasLineBreak(text)) line.broke = true;
    // While a line is being typed, and after its Enter until the device
    // moves to a new line, output is its echo: a "$" or "#" typed is no prompt.
    if (line ? !line.broke : this.buffer !== "") return;
    const tail = outputTail(text);
    const secret = endsWithSecretPrompt(tail);
    if (!secret && !endsWithPrompt(tail)) return;
    if (line && line.text && !line.hidden && this.history.at(-1) !== line.text) {
      this.history.push(line.text);
      if (this.history.length > HISTORY_LIMIT) this.history.shift();
    }
    this.reset();
    // What the user types next answers the password prompt.
    this.hidden = secret;
  }

  /** The widget produced data from keys or a paste. */
  input(data: string): Step[] {
    if (data.length > 1) {
      if (data === "\x1b[A") return this.previous();
      if (data === "\x1b[B") return this.next();
    }
    const code = data.charCodeAt(0);
    if (code === 13) {
      this.enterSent = true;
      // The first Enter ends the line; the next one starts after the prompt.
      if (!this.pending) this.pending = { text: this.buffer.trim(), hidden: this.hidden, unechoed: this.awaitingEcho, broke: false };
      this.buffer = "";
      this.cursor = -1;
      return [{ send: "\r" }];
    }
    if (code === 127 || code === 8) {
      this.buffer = this.buffer.slice(0, -1);
      return [{ send: "\x7f" }];
    }
    if (code === 3) {
      this.buffer = "";
      this.cursor = -1;
      return [{ send: "\x03" }];
    }
    if (code === 12) return [{ send: "\f" }];
    if (code === 9) return [{ send: "\t" }];
    if (code >= 32 && !data.startsWith("\x1b")) {
      this.buffer += data;
      this.awaitingEcho = true;
      return [{ send: data }];
    }
    return [];
  }

  private recall(index: number): Step[] {
    this.cursor = index;
    this.buffer = this.history[index];
    this.awaitingEcho = true;
    return [{ send: "\x15" }, { waitMs: 50 }, { send: this.buffer }];
  }

  private previous(): Step[] {
    if (this.history.length === 0) return [];
    if (this.cursor === -1) this.cursor = this.history.length;
    if (this.cursor > 0) return this.recall(this.cursor - 1);
    return [];
  }

  private next(): Step[] {
    if (this.history.length === 0 || this.cursor === -1) return [];
    if (this.cursor < this.history.length - 1) return this.recall(this.cursor + 1);
    this.cursor = -1;
    this.buffer = "";
    return [{ send: "\x15" }];
  }

  /** A quick command goes onto the line without Enter. */
  quick(command: string): Step[] {
    const steps: Step[] = this.buffer ? [{ send: "\x15" }, { waitMs: 50 }] : [];
    this.cursor = -1;
    this.buffer = command;
    this.awaitingEcho = true;
    return [...steps, { send: command }];
  }
}

/** The two fingerprints of the core's refusal of a changed host key, or null for any other error. */
export function hostKeyChange(raw: string): { remembered: string; presented: string } | null {
  if (!raw.includes("主机密钥校验失败")) return null;
  const m = /记录的指纹: (SHA256:[A-Za-z0-9+/]+|\?)；设备出示的指纹: (SHA256:[A-Za-z0-9+/]+)/.exec(raw);
  return m ? { remembered: m[1] === "?" ? "" : m[1], presented: m[2] } : null;
}

/** A keystroke's failure as the terminal shows it: a session the core no longer holds reads as closed. */
export function sendErrorText(raw: string, label: string, english: boolean): string {
  if (/^(SSH|Telnet) session not found for device: /.test(raw))
    return english
      ? `The ${label} session is closed (the device ended it or the connection dropped); close this window and connect again.`
      : `${label} 会话已关闭（设备已结束会话或连接已断开），请关闭此窗口后重新连接。`;
  return raw;
}

/** Connect errors as the terminal shows them. */
export function connectErrorText(raw: string, ip: string, label: string, english: boolean): string {
  const key = hostKeyChange(raw);
  if (key && english)
    return `Host key verification failed: ${ip} presented a host key that differs from the one remembered at the first connection, so the connection was refused (this may be a man-in-the-middle attack). Remembered fingerprint: ${key.remembered || "?"}; presented fingerprint: ${key.presented}. If the device's key really changed, compare the fingerprints and accept the new key.`;
  if (key) return raw;
  if (raw.includes("timed out"))
    return english
      ? `Connection timed out: unable to connect to ${ip}. Check whether the device is online and reachable.`
      : `连接超时：无法连接到 ${ip}，请检查设备是否在线、网络是否可达`;
  if (raw.includes("Connection refused"))
    return english
      ? `Connection refused: the ${label} service on ${ip} may not be running or the port is incorrect.`
      : `连接被拒绝：${ip} 的 ${label} 服务可能未启动或端口不正确`;
  if (raw.includes("No route to host"))
    return english ? `No route to host: ${ip} may be offline or unreachable.` : `无法到达主机：${ip} 可能离线或网络不可达`;
  return raw;
}

export interface ConnectSource {
  host?: string;
  port?: number;
  username?: string;
  password?: string;
  privateKey?: string;
  timeout?: number;
}

/** The connect command's `config` from a decrypted connection. */
export function connectConfig(protocol: "ssh" | "telnet", c: ConnectSource): Record<string, unknown> {
  const config: Record<string, unknown> = { ip: c.host, port: c.port || (protocol === "ssh" ? 22 : 23) };
  const username = (c.username ?? "").trim();
  if (username) config.username = username;
  if (c.password !== undefined) config.password = c.password;
  if (protocol === "ssh" && c.privateKey !== undefined) config.private_key = c.privateKey;
  if (protocol === "telnet") config.timeout = c.timeout || 10;
  return config;
}

/**
 * Output into the widget with its write callbacks: at most `inFlight` bytes
 * handed to the widget at a time, in writes of at most `piece` characters
 * (or bytes: output that came as UTF-8 bytes is written as bytes, which the
 * widget decodes itself), the rest waiting here up to `limit`; beyond that
 * the oldest waiting output is dropped and counted in characters, so a flood
 * never grows the page's memory without bound. Each push may carry a number
 * of output events; `onWritten` hears them once the widget has taken their
 * text in (or it was dropped), for the core's pacing. With `defer` (a
 * microtask), the pushes of one task go to the widget together. With
 * `refill` (a new task), what waits is handed over after the widget's
 * callbacks in a task of its own: the widget parses at most `inFlight` in
 * one go, so the page's one thread turns to the event socket, the other
 * terminals' echo and the drawing between pieces of a flood instead of after
 * all of it.
 */
export class FlowWriter<T extends Output = string> {
  private waiting: Output[] = [];
  private waitingEvents: number[] = [];
  private waitingSize = 0;
  private pending = 0;
  dropped = 0;

  constructor(
    private readonly write: (data: T, done: () => void) => void,
    private readonly inFlight = 256 * 1024,
    private readonly limit = 8 * 1024 * 1024,
    private readonly onSkip?: (characters: number) => void,
    private readonly onWritten?: (events: number) => void,
    private readonly defer?: (fn: () => void) => void,
    private readonly piece = Infinity,
    private readonly refill?: (fn: () => void) => void,
  ) {}

  private deferred = false;
  private refilling = false;

  get queued(): number {
    return this.waitingSize;
  }

  push(data: T, events = 0): void {
    if (data.length === 0) {
      if (events > 0) this.onWritten?.(events);
      return;
    }
    this.waiting.push(data);
    this.waitingEvents.push(events);
    this.waitingSize += data.length;
    let droppedEvents = 0;
    while (this.waitingSize > this.limit && this.waiting.length > 1) {
      const old = this.waiting.shift()!;
      droppedEvents += this.waitingEvents.shift()!;
      this.waitingSize -= old.length;
      this.dropped += textLength(old);
    }
    if (droppedEvents > 0) this.onWritten?.(droppedEvents);
    if (!this.defer) this.pump();
    else if (!this.deferred) {
      this.deferred = true;
      this.defer(() => {
        this.deferred = false;
        this.pump();
      });
    }
  }

  /**
   * The front of what waits, at most `piece` long: texts joined, bytes by
   * themselves; the events of what is taken whole.
   */
  private take(): { chunk: T; events: number } {
    const front = this.waiting[0];
    if (typeof front !== "string") {
      // A cut in a character is fine: the widget's decoder carries it over.
      if (front.length <= this.piece) {
        this.waiting.shift();
        this.waitingSize -= front.length;
        return { chunk: front as T, events: this.waitingEvents.shift()! };
      }
      this.waiting[0] = front.subarray(this.piece);
      this.waitingSize -= this.piece;
      return { chunk: front.subarray(0, this.piece) as T, events: 0 };
    }
    const parts: string[] = [];
    let size = 0;
    let events = 0;
    while (this.waiting.length > 0 && size < this.piece) {
      const text = this.waiting[0];
      if (typeof text !== "string") break;
      const room = this.piece - size;
      if (text.length <= room) {
        parts.push(text);
        size += text.length;
        events += this.waitingEvents[0];
        this.waiting.shift();
        this.waitingEvents.shift();
        continue;
      }
      // Cut between the halves of a surrogate pair never; the cut text's events go with its end.
      let cut = room;
      const code = text.charCodeAt(cut - 1);
      if (cut > 1 && code >= 0xd800 && code <= 0xdbff) cut--;
      parts.push(text.slice(0, cut));
      this.waiting[0] = text.slice(cut);
      size += cut;
      break;
    }
    this.waitingSize -= size;
    return { chunk: (parts.length === 1 ? parts[0] : parts.join("")) as T, events };
  }

  private pump(): void {
    while (this.pending < this.inFlight && this.waiting.length > 0) {
      let { chunk, events } = this.take();
      if (this.dropped > 0) {
        this.onSkip?.(this.dropped);
        const notice = `\r\n\x1b[33m[${this.dropped} characters of output skipped]\x1b[0m\r\n`;
        if (typeof chunk === "string") chunk = (notice + chunk) as T;
        else this.write(notice as T, () => {});
        this.dropped = 0;
      }
      const size = chunk.length;
      this.pending += size;
      this.write(chunk, () => {
        this.pending -= size;
        if (events > 0) this.onWritten?.(events);
        this.next();
      });
    }
  }

  private next(): void {
    if (!this.refill) return this.pump();
    if (this.refilling || this.waiting.length === 0) return;
    this.refilling = true;
    this.refill(() => {
      this.refilling = false;
      this.pump();
    });
  }
}

/**
 * Precedence for the terminal being typed into: from a key until its echo
 * has been written (or `holdMs` passed, for a key that echoes nothing), the
 * other terminals' flood output waits before its next piece goes to the
 * widget, so the page's one thread turns to the echo and draws it instead
 * of parsing another terminal's backlog first.
 */
export class TypingGate {
  private typist: string | null = null;
  private until = 0;
  private held: (() => void)[] = [];
  private timer: unknown = null;

  constructor(
    private readonly holdMs = 100,
    private readonly now: () => number = () => performance.now(),
    private readonly later: (fn: () => void, ms: number) => unknown = (fn, ms) => setTimeout(fn, ms),
    private readonly cancel: (id: unknown) => void = (id) => clearTimeout(id as ReturnType<typeof setTimeout>),
    private readonly resume: (fn: () => void) => void = (fn) => fn(),
  ) {}

  /** A key went to terminal `id`. */
  typed(id: string): void {
    this.typist = id;
    this.until = this.now() + this.holdMs;
    if (this.timer !== null) this.cancel(this.timer);
    this.timer = this.later(() => this.release(), this.holdMs);
  }

  /** Terminal `id` has written output; if it is the one typed into, the others go on. */
  wrote(id: string): void {
    if (this.typist === id) this.release();
  }

  /** Runs `fn` now, or once the terminal typed into (if it is another one) has its echo. */
  whenFree(id: string, fn: () => void): void {
    if (this.typist === null || this.typist === id || this.now() >= this.until) return fn();
    this.held.push(fn);
  }

  private release(): void {
    this.typist = null;
    if (this.timer !== null) this.cancel(this.timer);
    this.timer = null;
    const held = this.held;
    this.held = [];
    if (held.length > 0) this.resume(() => held.forEach((fn) => fn()));
  }
}