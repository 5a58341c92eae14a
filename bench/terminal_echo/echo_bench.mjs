// Keystroke echo through the bridge on a quiet machine: one key sent to an
// interactive SSH session, timed until its echo arrives as an "ssh-output"
// event on /events, against OpenSSH's `ssh -tt` echoing the same key from
// the same sshd peer in the same run. Three ways into the bridge: the input
// command on a fresh HTTP connection, on a kept-alive one, and as a call
// over the open event socket (what the page does).
import { execFileSync, spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import http from "node:http";
import net from "node:net";
import { chmod, mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { invokeDirect, repoRoot, startBridge } from "../../tests/e2e/harness.mjs";

const KEYS = Number(process.env.TESS_ECHO_KEYS ?? 200);
const ROUNDS = Number(process.env.TESS_BENCH_ROUNDS ?? 3);
const PEERS = path.join(repoRoot, "tests", "peers", "device-peers");
const ADMIN_PW = "Str0ng!pass";
const KEY_TIMEOUT_MS = 5000;

const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => {
  const s = sorted(xs);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const quantile = (xs, q) => sorted(xs)[Math.min(xs.length - 1, Math.ceil(q * xs.length) - 1)];
const now = () => Number(process.hrtime.bigint()) / 1e6;
// Keys that echo as themselves and do nothing else on a line `cat` reads.
const ALPHABET = "abcdefghijklmnopqrstuvwxyz";

/** A minimal WebSocket client (text frames only) for the bridge's /events. */
function openEvents(port, target) {
  return new Promise((resolve, reject) => {
    const sock = net.connect(port, "127.0.0.1");
    sock.setNoDelay(true);
    const key = randomBytes(16).toString("base64");
    let buf = Buffer.alloc(0);
    let open = false;
    const listeners = new Set();
    const client = {
      onText: (fn) => (listeners.add(fn), () => listeners.delete(fn)),
      send(text) {
        const payload = Buffer.from(text);
        const mask = randomBytes(4);
        const head = payload.length < 126 ? Buffer.from([0x81, 0x80 | payload.length]) : Buffer.from([0x81, 0x80 | 126, payload.length >> 8, payload.length & 255]);
        const body = Buffer.alloc(payload.length);
        for (let i = 0; i < payload.length; i++) body[i] = payload[i] ^ mask[i % 4];
        sock.write(Buffer.concat([head, mask, body]));
      },
      close: () => sock.destroy(),
    };
    sock.on("error", reject);
    sock.on("connect", () =>
      sock.write(`GET ${target} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\n\r\n`),
    );
    sock.on("data", (chunk) => {
      buf = Buffer.concat([buf, chunk]);
      if (!open) {
        const end = buf.indexOf("\r\n\r\n");
        if (end < 0) return;
        const head = buf.subarray(0, end).toString();
        if (!head.startsWith("HTTP/1.1 101")) return reject(new Error(`no upgrade: ${head}`));
        buf = buf.subarray(end + 4);
        open = true;
        resolve(client);
      }
      while (buf.length >= 2) {
        let len = buf[1] & 127;
        let at = 2;
        if (len === 126) (len = buf.readUInt16BE(2)), (at = 4);
        else if (len === 127) (len = Number(buf.readBigUInt64BE(2))), (at = 10);
        if (buf.length < at + len) return;
        const opcode = buf[0] & 15;
        const payload = buf.subarray(at, at + len).toString();
        buf = buf.subarray(at + len);
        if (opcode === 1) for (const fn of listeners) fn(payload);
      }
    });
  });
}

/** Resolves when the session's output shows `ch` (the echo of one key). */
function echoOf(events, id, ch) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => (off(), reject(new Error(`no echo of ${ch} within ${KEY_TIMEOUT_MS} ms`))), KEY_TIMEOUT_MS);
    const off = events.onText((text) => {
      if (!text.includes("ssh-output")) return;
      const frames = JSON.parse(text);
      for (const e of Array.isArray(frames) ? frames : [frames])
        if (e.event === "ssh-output" && e.payload?.device_id === id && e.payload.output.includes(ch)) {
          clearTimeout(timer);
          off();
          return resolve(now());
        }
    });
  });
}

function post(port, token, command, args, agent) {
  return new Promise((resolve, reject) => {
    const body = JSON.stringify(args);
    const req = http.request(
      { host: "127.0.0.1", port, method: "POST", path: `/invoke/${command}`, agent, headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json", "Content-Length": Buffer.byteLength(body) } },
      (res) => {
        let text = "";
        res.on("data", (d) => (text += d));
        res.on("end", () => {
          const answer = JSON.parse(text);
          answer.ok ? resolve(answer.value) : reject(new Error(`${command}: ${answer.error}`));
        });
      },
    );
    req.on("error", reject);
    req.end(body);
  });
}

/** The page's way: a call frame on the event socket, answered there by id. */
function socketCall(events, command, args) {
  const id = Math.floor(Math.random() * 1e9);
  return new Promise((resolve, reject) => {
    const off = events.onText((text) => {
      if (!text.startsWith("{") || !text.includes('"reply"')) return;
      const answer = JSON.parse(text);
      if (answer.reply !== id) return;
      off();
      answer.ok ? resolve(answer.value) : reject(new Error(`${command}: ${answer.error}`));
    });
    events.send(JSON.stringify({ call: command, id, args }));
  });
}

async function timeKeys(send, events, id) {
  const ms = [];
  for (let i = 0; i < KEYS; i++) {
    const ch = ALPHABET[i % ALPHABET.length];
    const echoed = echoOf(events, id, ch);
    const t0 = now();
    await send(ch);
    ms.push((await echoed) - t0);
    // A line never grows long: Ctrl+U empties it now and then.
    if (i % ALPHABET.length === ALPHABET.length - 1) {
      const cleared = echoOf(events, id, "");
      await send("\x15");
      await cleared;
    }
  }
  return ms;
}

/** ssh -tt running `cat` on a PTY: a key written to it, timed until the PTY's echo comes back. */
async function timeOpenSsh(peers) {
  const child = spawn(
    "ssh",
    ["-tt", "-p", peers.SSH_PORT, "-i", peers.CLIENT_KEY, "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", "tess-tester@127.0.0.1", "cat >/dev/null"],
    { stdio: ["pipe", "pipe", "pipe"] },
  );
  let seen = "";
  let waiter = null;
  child.stdout.on("data", (d) => {
    seen += d;
    if (waiter && seen.includes(waiter.ch)) {
      const w = waiter;
      waiter = null;
      seen = "";
      w.resolve(now());
    }
  });
  const key = (ch) =>
    new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`ssh -tt: no echo of ${ch}`)), KEY_TIMEOUT_MS * 4);
      waiter = { ch, resolve: (t) => (clearTimeout(timer), resolve(t)) };
      child.stdin.write(ch);
    });
  // The remote cat is ready once a first key comes back.
  await key("z");
  const ms = [];
  for (let i = 0; i < KEYS; i++) {
    const ch = ALPHABET[i % ALPHABET.length];
    seen = "";
    const t0 = now();
    ms.push((await key(ch)) - t0);
    if (i % ALPHABET.length === ALPHABET.length - 1) child.stdin.write("\x15");
  }
  child.stdin.end("\x04");
  child.kill();
  return ms;
}

const scratch = await mkdtemp(path.join(tmpdir(), "tess-echo-"));
await chmod(scratch, 0o755);
const peerDir = path.join(scratch, "peers");
const peers = {};
for (const line of execFileSync(PEERS, ["start", peerDir], { encoding: "utf8" }).split("\n")) {
  const m = /^([A-Z_]+)=(.*)$/.exec(line.trim());
  if (m) peers[m[1]] = m[2];
}
let bridge;
let events;
try {
  bridge = await startBridge();
  const port = Number(new URL(bridge.origin).port);
  const ok = async (command, args) => {
    const a = await invokeDirect(bridge, command, args);
    if (!a.body?.ok) throw new Error(`${command}: ${a.body?.error}`);
  };
  await ok("commercial_init_admin", { username: "admin", password: ADMIN_PW });
  await ok("commercial_login", { username: "admin", password: ADMIN_PW });
  events = await openEvents(port, `/events?token=${bridge.token}&batch=1`);
  const id = "echo";
  const prompt = echoOf(events, id, "$");
  await ok("connect_ssh_session", { deviceId: id, config: { ip: "127.0.0.1", port: Number(peers.SSH_PORT), username: "tess-tester", password: peers.SSH_PASSWORD } });
  await prompt;
  const catReady = echoOf(events, id, "READY");
  await ok("send_ssh_session_input", { deviceId: id, input: "echo RE''ADY; cat >/dev/null\r" });
  await catReady;

  const kept = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const modes = {
    "input command, fresh HTTP connection": (input) => post(port, bridge.token, "send_ssh_session_input", { deviceId: id, input }, false),
    "input command, kept-alive HTTP connection": (input) => post(port, bridge.token, "send_ssh_session_input", { deviceId: id, input }, kept),
    "call over the open event socket (the page's way)": (input) => socketCall(events, "send_ssh_session_input", { deviceId: id, input }),
  };
  // TESS_ECHO_HTTP_ONLY=1: a bridge without calls over the event socket (an older build).
  if (process.env.TESS_ECHO_HTTP_ONLY === "1") delete modes["call over the open event socket (the page's way)"];
  const results = { ssh: [] };
  for (const name of Object.keys(modes)) results[name] = [];
  for (let r = 0; r < ROUNDS; r++) {
    results.ssh.push(await timeOpenSsh(peers));
    for (const [name, send] of Object.entries(modes)) results[name].push(await timeKeys(send, events, id));
  }
  const p50s = (runs) => runs.map((ms) => median(ms));
  const sshP50 = median(p50s(results.ssh));
  const line = (name, runs) => {
    const p50 = median(p50s(runs));
    const p99 = median(runs.map((ms) => quantile(ms, 0.99)));
    return `  ${name}: p50 ${p50.toFixed(2)} ms (rounds ${p50s(runs).map((x) => x.toFixed(2)).join(", ")}), p99 ${p99.toFixed(2)} ms = ${(p50 / sshP50).toFixed(2)}x ssh -tt`;
  };
  console.log(`keystroke echo through the bridge, quiet: ${KEYS} keys a round, ${ROUNDS} rounds (medians of the rounds' p50 and p99)`);
  console.log(line("OpenSSH ssh -tt (cat on a PTY)", results.ssh));
  for (const name of Object.keys(modes)) console.log(line(name, results[name]));
  kept.destroy();
  await invokeDirect(bridge, "disconnect_ssh_session", { deviceId: id });
} finally {
  events?.close();
  await bridge?.stop();
  execFileSync(PEERS, ["stop", peerDir]);
  await rm(scratch, { recursive: true, force: true });
}
