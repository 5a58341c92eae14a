// Terminal flood: `cat` of a 50 MB file in an interactive SSH session shown
// by the device page's terminal, against `ssh ... cat file > /dev/null` with
// OpenSSH's client on the same sshd peer in the same run. A flood ends when
// the terminal has written all its output events (its acknowledgements add
// up to them): the echo terminal lies on top of it, so it is not drawn. While
// each flood runs, keys typed into the second terminal are timed from the key
// event to their echo on screen, and the page's JS heap is sampled. A separate bridge
// first carries the same kind of session to a bare page that only counts the
// events, which shows how much of the gap the core and the bridge account for
// (it acknowledges nothing, so that session is not paced).
import { execFileSync, spawn } from "node:child_process";
import { chmod, mkdtemp, open, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { invokeDirect, launchBrowser, repoRoot, startBridge } from "../../tests/e2e/harness.mjs";

const SIZE = Number(process.env.TESS_FLOOD_BYTES ?? 50 * 1024 * 1024);
const ROUNDS = Number(process.env.TESS_BENCH_ROUNDS ?? 3);
const FLOOD_TIMEOUT_MS = 10 * 60 * 1000;
const ECHO_TARGET_MS = 100;
// TESS_FLOOD_TRACE=1: where each echo's time goes.
const TRACE = process.env.TESS_FLOOD_TRACE === "1";
const trace = { frames: [], inputs: [] };
// TESS_FLOOD_TIMELINE=1: a browser trace over 4 s of the first flood.
const TIMELINE = process.env.TESS_FLOOD_TIMELINE === "1";
// TESS_FLOOD_DUMP=folder: the profile and the trace are also kept there, for DevTools.
const DUMP = process.env.TESS_FLOOD_DUMP;
const PEERS = path.join(repoRoot, "tests", "peers", "device-peers");
const ADMIN_PW = "Str0ng!pass";
const FLOOD_ID = "device-1700000000000-floodaaaa";
const ECHO_ID = "device-1700000000000-echoaaaaa";

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil(q * s.length) - 1)];
};
const mb = (bytes) => bytes / (1024 * 1024);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
/** Resident memory of a process in bytes (0 when it cannot be read). */
async function rss(pid) {
  try {
    const status = await readFile(`/proc/${pid}/status`, "utf8");
    return Number(/^VmRSS:\s+(\d+) kB/m.exec(status)?.[1] ?? 0) * 1024;
  } catch {
    return 0;
  }
}

async function call(bridge, command, args = {}) {
  const answer = await invokeDirect(bridge, command, args);
  if (!answer.body?.ok) throw new Error(`${command}: ${answer.body?.error}`);
  return answer.body.value;
}

/** Log-like printable lines, different enough that compression does not make the wire trivial. */
async function writeFlood(file, size) {
  const handle = await open(file, "w");
  let seed = 12345;
  const rand = () => ((seed = (seed * 1103515245 + 12345) >>> 0) >>> 8) % 62;
  const alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  let written = 0;
  let line = 0;
  while (written < size) {
    const parts = [];
    let chunk = 0;
    while (chunk < 1 << 20 && written + chunk < size) {
      let text = `${String(line++).padStart(8, "0")} GigabitEthernet0/0/${line % 48} `;
      for (let i = 0; i < 60; i++) text += alphabet[rand()];
      text += "\n";
      parts.push(text);
      chunk += text.length;
    }
    const buffer = Buffer.from(parts.join("")).subarray(0, size - written);
    await handle.write(buffer);
    written += buffer.length;
  }
  await handle.close();
  await chmod(file, 0o644);
}

function timeOpenSsh(peers, file, pty = false) {
  return new Promise((resolve, reject) => {
    const started = process.hrtime.bigint();
    const child = spawn(
      "ssh",
      [
        "-p", peers.SSH_PORT, "-i", peers.CLIENT_KEY,
        "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR",
        ...(pty ? ["-tt"] : []),
        "tess-tester@127.0.0.1", "cat", file,
      ],
      { stdio: ["ignore", "ignore", "pipe"] },
    );
    let stderr = "";
    child.stderr.on("data", (d) => (stderr += d));
    child.on("exit", (code) => {
      if (code !== 0) return reject(new Error(`ssh exited with ${code}: ${stderr}`));
      resolve(Number(process.hrtime.bigint() - started) / 1e6);
    });
  });
}

// In the page: time from a key event to its text on a terminal's screen.
function installEchoProbe() {
  window.__tessEcho = {
    arm(selector, want) {
      const rows = document.querySelector(`${selector} .xterm-rows`);
      const state = { t0: null };
      state.done = new Promise((resolve) => {
        const onKey = () => ((state.t0 = performance.now()), (state.wall0 = Date.now()));
        document.addEventListener("keydown", onKey, { capture: true, once: true });
        const seen = () => [...rows.children].some((r) => r.textContent.trimEnd().endsWith(want));
        const observer = new MutationObserver(() => {
          if (state.t0 !== null && seen()) {
            observer.disconnect();
            resolve(performance.now() - state.t0);
          }
        });
        observer.observe(rows, { subtree: true, childList: true, characterData: true });
        setTimeout(() => (observer.disconnect(), resolve(-1)), 5000);
      });
      window.__tessEcho.pending = state;
    },
    wait: () => window.__tessEcho.pending.done,
    keyAt: () => window.__tessEcho.pending.wall0,
  };
}

const scratch = await mkdtemp(path.join(tmpdir(), "tess-flood-"));
await chmod(scratch, 0o755);
const peerDir = path.join(scratch, "peers");
const peers = {};
for (const line of execFileSync(PEERS, ["start", peerDir], { encoding: "utf8" }).split("\n")) {
  const m = /^([A-Z_]+)=(.*)$/.exec(line.trim());
  if (m) peers[m[1]] = m[2];
}
const file = path.join(peerDir, "flood.txt");
let bridge;
let browser;
try {
  await writeFlood(file, SIZE);
  const sshMs = [];
  const sshPtyMs = [];
  for (let i = 0; i < ROUNDS; i++) {
    sshMs.push(await timeOpenSsh(peers, file));
    sshPtyMs.push(await timeOpenSsh(peers, file, true));
  }

  browser = await launchBrowser();

  // The core and the bridge alone (a bridge of its own): the same kind of
  // interactive session, its events read by a bare page of the bridge's
  // origin that only counts them.
  // Once with a frame per event, once with batches as the app's page asks for them.
  const pipeMs = { single: [], batched: [] };
  for (const mode of ["single", "batched"]) {
    bridge = await startBridge();
    const probe = await browser.context.newPage();
    await probe.goto(`${bridge.origin}/no-such-asset`);
    await call(bridge, "commercial_init_admin", { username: "admin", password: ADMIN_PW });
    await call(bridge, "commercial_login", { username: "admin", password: ADMIN_PW });
    await probe.evaluate(
      ([token, batched]) => {
        // A read can cut the marker in two: it is looked for across the end of the previous event.
        window.__pipe = { seen: new Map(), bytes: 0, tail: "" };
        const ws = new WebSocket(`ws://${location.host}/events?token=${token}${batched ? "&batch=1" : ""}`);
        const one = ({ event, payload }) => {
          if (event !== "ssh-output" || payload.device_id !== "pipe") return;
          window.__pipe.bytes += payload.output.length;
          const text = window.__pipe.tail + payload.output;
          window.__pipe.tail = text.slice(-32);
          const m = /FLOOD-(\d+)-42-DONE/.exec(text);
          if (m && !window.__pipe.seen.has(m[1])) window.__pipe.seen.set(m[1], Date.now());
        };
        ws.onmessage = (e) => {
          const frame = JSON.parse(e.data);
          if (Array.isArray(frame)) frame.forEach(one);
          else one(frame);
        };
        return new Promise((resolve) => (ws.onopen = resolve));
      },
      [bridge.token, mode === "batched"],
    );
    const config = { ip: "127.0.0.1", port: Number(peers.SSH_PORT), username: "tess-tester", password: peers.SSH_PASSWORD };
    await call(bridge, "connect_ssh_session", { deviceId: "pipe", config });
    await sleep(1000);
    for (let r = 0; r < ROUNDS; r++) {
      const started = Date.now();
      await call(bridge, "send_ssh_session_input", { deviceId: "pipe", input: `cat ${file}; echo FLOOD-${r}-$((6*7))-DONE\r` });
      await probe.waitForFunction((n) => window.__pipe.seen.has(String(n)), r, { timeout: FLOOD_TIMEOUT_MS, polling: 50 });
      pipeMs[mode].push((await probe.evaluate((n) => window.__pipe.seen.get(String(n)), r)) - started);
      await sleep(500);
    }
    await call(bridge, "disconnect_ssh_session", { deviceId: "pipe" });
    await probe.close();
    await bridge.stop();
  }
  bridge = await startBridge();

  const page = browser.page;
  const skipped = [];
  page.on("console", (m) => m.text().startsWith("Terminal output skipped:") && skipped.push(m.text()));
  // A terminal's own warnings (a failed write or acknowledgement) would explain a slow flood.
  const warnings = [];
  page.on("console", (m) => m.type() === "warning" && /^(Terminal|send failed)/.test(m.text()) && warnings.push(m.text()));
  page.on("pageerror", (e) => console.error("page error:", String(e)));
  // When the marker's event reached the page, apart from when the terminal showed it.
  const delivered = new Map();
  // The flood terminal has written all it was sent once its acknowledgements
  // (sent after the widget's write callbacks) add up to its output events.
  let floodFrames = 0;
  // The socket messages that carried them: full batches mean the page reads slower than the core sends.
  let floodMessages = 0;
  let floodMessageBytes = 0;
  let floodWritten = 0;
  let onWritten = () => {};
  // A read can cut the marker in two: it is looked for across the end of the previous event.
  let floodTail = "";
  // The page asks for batches: a frame is an array of events (or one event),
  // or a binary frame of output records (event, device id, output bytes).
  const outputs = (payload) => {
    if (typeof payload === "string") {
      if (!payload.includes("ssh-output")) return [];
      const frame = JSON.parse(payload);
      return (Array.isArray(frame) ? frame : [frame]).filter((e) => e.event === "ssh-output").map((e) => e.payload);
    }
    const b = Buffer.from(payload);
    const records = [];
    for (let at = 0; at + 7 <= b.length; ) {
      const idSize = b.readUInt16LE(at + 1);
      const size = b.readUInt32LE(at + 3 + idSize);
      const start = at + 3 + idSize + 4;
      if (b[at] === 1) records.push({ device_id: b.toString("utf8", at + 3, at + 3 + idSize), output: b.toString("utf8", start, start + size) });
      at = start + size;
    }
    return records;
  };
  page.on("websocket", (ws) =>
    ws.on("framereceived", ({ payload }) => {
      const events = outputs(payload);
      if (TRACE && events.some((p) => p.device_id === ECHO_ID)) trace.frames.push(Date.now());
      if (!events.some((p) => p.device_id === FLOOD_ID)) return;
      floodMessages++;
      floodMessageBytes += payload.length;
      for (const p of events) {
        if (p.device_id !== FLOOD_ID) continue;
        floodFrames++;
        const text = floodTail + p.output;
        floodTail = text.slice(-32);
        const m = /FLOOD-(\d+)-42-DONE/.exec(text);
        if (m && !delivered.has(m[1])) delivered.set(m[1], performance.now());
      }
    }),
  );
  // How long the echo terminal's input commands take while the flood runs.
  const inputMs = [];
  const inputStarted = new Map();
  page.on("request", (r) => r.url().includes("/invoke/send_ssh_session_input") && inputStarted.set(r, Date.now()));
  // The flood terminal's acknowledgements of written output (the core's pacing).
  let acks = 0;
  page.on("request", (r) => {
    if (!r.url().includes("/invoke/ack_ssh_session_output")) return;
    acks++;
    const { deviceId, count } = r.postDataJSON() ?? {};
    if (deviceId !== FLOOD_ID) return;
    floodWritten += count;
    onWritten();
  });
  page.on("requestfinished", (r) => {
    if (!inputStarted.has(r)) return;
    inputMs.push(Date.now() - inputStarted.get(r));
    if (TRACE) trace.inputs.push([inputStarted.get(r), Date.now()]);
  });
  // The same calls when the page sends them over its event socket: a call
  // frame out, its answer frame (by id) back.
  const socketCalls = new Map();
  // A dropped event socket would lose the calls on their way: counted.
  let socketsClosed = 0;
  page.on("websocket", (ws) => {
    ws.on("close", () => socketsClosed++);
    ws.on("framesent", ({ payload }) => {
      if (typeof payload !== "string" || !payload.startsWith('{"call"')) return;
      const { call: name, id, args } = JSON.parse(payload);
      if (name === "send_ssh_session_input") socketCalls.set(id, Date.now());
      if (name !== "ack_ssh_session_output") return;
      acks++;
      if (args?.deviceId !== FLOOD_ID) return;
      floodWritten += args.count;
      onWritten();
    });
    ws.on("framereceived", ({ payload }) => {
      if (typeof payload !== "string" || !payload.includes('"reply"')) return;
      const { reply } = JSON.parse(payload);
      if (!socketCalls.has(reply)) return;
      inputMs.push(Date.now() - socketCalls.get(reply));
      if (TRACE) trace.inputs.push([socketCalls.get(reply), Date.now()]);
      socketCalls.delete(reply);
    });
  });
  if (TRACE)
    await page.addInitScript((id) => {
      // When the page's own handler gets each echo frame.
      window.__echoJs = [];
      const Real = window.WebSocket;
      window.WebSocket = class extends Real {
        constructor(...a) {
          super(...a);
          // A binary frame's records: only their device ids are read.
          const has = (d) => {
            if (typeof d === "string") return d.includes(id);
            const v = new DataView(d);
            for (let at = 0; at + 7 <= v.byteLength; ) {
              const n = v.getUint16(at + 1, true);
              if (n === id.length && new TextDecoder().decode(new Uint8Array(d, at + 3, n)) === id) return true;
              at += 3 + n + 4 + v.getUint32(at + 3 + n, true);
            }
            return false;
          };
          this.addEventListener("message", (e) => has(e.data) && window.__echoJs.push(Date.now()));
        }
      };
    }, ECHO_ID);
  await page.goto(bridge.url);
  if (process.env.TESS_FLOOD_CSS) await page.addStyleTag({ content: process.env.TESS_FLOOD_CSS });
  await page.getByText("选择使用模式").waitFor({ timeout: 15000 });
  await page.getByRole("button", { name: "个人用户" }).click();
  await page.locator('input[name="password"]').fill(ADMIN_PW);
  await page.locator('input[name="confirmPassword"]').fill(ADMIN_PW);
  await page.getByRole("button", { name: "创建 admin 并进入" }).click();
  await page.getByRole("navigation", { name: "主导航" }).waitFor();
  const ssh = { host: "127.0.0.1", port: Number(peers.SSH_PORT), username: "tess-tester", authMethod: "password", password: peers.SSH_PASSWORD };
  const device = (id, name) => ({ id, name, ip: "127.0.0.1", vendor: "Linux", assetKind: "linux", osType: "linux", deviceType: "Linux 服务器", status: "online", sshConfig: ssh, metadata: { deviceGroup: "bench" } });
  await call(bridge, "plugin:store|set", { path: "devices.json", key: "devices", value: { devices: [device(FLOOD_ID, "flood"), device(ECHO_ID, "echo")] } });
  await call(bridge, "plugin:store|save", { path: "devices.json" });
  await page.evaluate(installEchoProbe);
  await page.evaluate(() => (location.hash = "#/device-management"));
  await page.getByTestId("device-table").waitFor();

  const openTerminal = async (name, id) => {
    await page.getByRole("cell", { name, exact: true }).click();
    await page.getByRole("button", { name: "SSH 远程终端" }).click();
    const win = page.getByTestId(`terminal-ssh-${id}`);
    await win.getByText("SSH 连接成功！").waitFor({ timeout: 30000 });
    // The shell's first prompt.
    await win.locator(".xterm-rows").getByText(/\$\s*$/).first().waitFor({ timeout: 10000 });
    return win;
  };
  const flood = await openTerminal("flood", FLOOD_ID);
  // A terminal window covers the page: dock it to reach the list, then bring it back
  // under the second one, both visible.
  await flood.getByRole("button", { name: "缩小到任务坞" }).click();
  const echo = await openTerminal("echo", ECHO_ID);
  // The open window's backdrop covers the dock: the restore button gets the click directly.
  await page.getByTestId("terminal-dock").getByTitle("恢复终端窗口").dispatchEvent("click");
  // Restored, though the echo window above it may keep it from being shown.
  await page.waitForFunction((id) => !document.querySelector(`[data-testid="terminal-ssh-${id}"]`).classList.contains("term-hidden"), FLOOD_ID);
  await echo.locator(".xterm").click();
  const echoSelector = `[data-testid="terminal-ssh-${ECHO_ID}"]`;
  // The covered flood terminal should not draw: count what changes in its rows.
  await page.evaluate((id) => {
    window.__floodRowChanges = 0;
    const rows = document.querySelector(`[data-testid="terminal-ssh-${id}"] .xterm-rows`);
    new MutationObserver((records) => (window.__floodRowChanges += records.length)).observe(rows, { subtree: true, childList: true, characterData: true });
  }, FLOOD_ID);

  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  const metric = async (name) => {
    const { metrics } = await cdp.send("Performance.getMetrics");
    return metrics.find((m) => m.name === name)?.value ?? 0;
  };
  const heap = () => metric("JSHeapUsedSize");

  await cdp.send("HeapProfiler.collectGarbage");
  const heapBefore = await heap();

  const pageMs = [];
  const deliveredMs = [];
  const busy = [];
  const echoMs = [];
  const heapPeaks = [];
  const bridgePeaks = [];
  const bridgeBefore = await rss(bridge.pid);
  const acksBefore = acks;
  let misses = 0;
  let round = 0;
  for (let r = 0; r < ROUNDS; r++) {
    const marker = `FLOOD-${r}-${6 * 7}-DONE`;
    const done = new Promise((resolve, reject) => {
      const timer = setTimeout(
        () => reject(new Error(`${marker} not written within ${FLOOD_TIMEOUT_MS} ms: ${floodWritten} of ${floodFrames} events acknowledged; warnings: ${warnings.join("; ") || "none"}`)),
        FLOOD_TIMEOUT_MS,
      );
      onWritten = () => {
        if (!delivered.has(String(r)) || floodWritten < floodFrames) return;
        clearTimeout(timer);
        resolve(performance.now());
      };
    });
    const started = performance.now();
    const taskBefore = await metric("TaskDuration");
    // The same input command the terminal sends for typed text and Enter.
    await call(bridge, "send_ssh_session_input", { deviceId: FLOOD_ID, input: `cat ${file}; echo FLOOD-${r}-$((6*7))-DONE\r` });
    let finished = null;
    let failure = null;
    done.then(
      (t) => (finished = t),
      (e) => (failure = e),
    );
    let peak = 0;
    let bridgePeak = 0;
    const sampler = setInterval(() => {
      void heap().then((h) => (peak = Math.max(peak, h)));
      void rss(bridge.pid).then((m) => (bridgePeak = Math.max(bridgePeak, m)));
    }, 250);
    if (TIMELINE && r === 0) {
      // Where the renderer's main thread spends the flood (self time by trace
      // event), and how many frames the compositor drew and at what cost.
      const events = [];
      cdp.on("Tracing.dataCollected", ({ value }) => events.push(...value));
      await cdp.send("Tracing.start", { categories: "toplevel,devtools.timeline,blink,v8,viz", transferMode: "ReportEvents" });
      setTimeout(async () => {
        const complete = new Promise((resolve) => cdp.once("Tracing.tracingComplete", resolve));
        await cdp.send("Tracing.end");
        await complete;
        if (DUMP) await writeFile(path.join(DUMP, "flood-trace.json"), JSON.stringify({ traceEvents: events }));
        const mains = new Set(events.filter((e) => e.ph === "M" && e.name === "thread_name" && e.args?.name === "CrRendererMain").map((e) => `${e.pid}:${e.tid}`));
        const spans = events.filter((e) => e.ph === "X" && mains.has(`${e.pid}:${e.tid}`)).sort((a, b) => a.ts - b.ts || b.dur - a.dur);
        const self = new Map();
        const stack = [];
        for (const e of spans) {
          while (stack.length && stack.at(-1).ts + stack.at(-1).dur <= e.ts) stack.pop();
          if (stack.length) self.set(stack.at(-1).name, (self.get(stack.at(-1).name) ?? 0) - e.dur);
          self.set(e.name, (self.get(e.name) ?? 0) + e.dur);
          stack.push(e);
        }
        const top = [...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, 25);
        for (const [k, us] of top) console.log(`  timeline: ${(us / 1000).toFixed(0)} ms ${k}`);
        const draws = events.filter((e) => e.ph === "X" && e.name === "DirectRenderer::DrawFrame").map((e) => e.dur / 1000);
        console.log(`  timeline: ${draws.length} compositor frames in 4 s, median draw ${median(draws).toFixed(1)} ms`);
      }, 4000);
    }
    if (TRACE && r === 0) {
      // Where the page's main thread spends the flood: self time by function.
      await cdp.send("Profiler.enable");
      await cdp.send("Profiler.start");
      setTimeout(async () => {
        const { profile } = await cdp.send("Profiler.stop");
        if (DUMP) await writeFile(path.join(DUMP, "flood.cpuprofile"), JSON.stringify(profile));
        const self = new Map();
        const dt = profile.timeDeltas.reduce((a, b) => a + b, 0) / profile.samples.length / 1000;
        const byId = new Map(profile.nodes.map((n) => [n.id, n]));
        for (const id of profile.samples) {
          const n = byId.get(id);
          const key = `${n.callFrame.functionName || "(anon)"} ${n.callFrame.url.split("/").pop()}:${n.callFrame.lineNumber}`;
          self.set(key, (self.get(key) ?? 0) + dt);
        }
        const top = [...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, 25);
        for (const [k, ms] of top) console.log(`  profile: ${ms.toFixed(0)} ms ${k}`);
      }, 4000);
    }
    while (finished === null) {
      // Thrown here, inside the try, so the peers and the bridge are still stopped.
      if (failure) throw failure;
      round++;
      const prefix = `#r${round}-`;
      await page.keyboard.type(prefix);
      for (const ch of "abcdefgh") {
        await page.evaluate(([s, w]) => window.__tessEcho.arm(s, w), [echoSelector, `${prefix}${"abcdefgh".slice(0, "abcdefgh".indexOf(ch) + 1)}`]);
        await page.keyboard.press(ch);
        const ms = await page.evaluate(() => window.__tessEcho.wait());
        if (TRACE) {
          // Key, its input command sent and answered, the next echo frame at the page's socket, the echo on screen.
          const key = await page.evaluate(() => window.__tessEcho.keyAt());
          const input = trace.inputs.find(([t]) => t >= key - 5) ?? [NaN, NaN];
          const frame = trace.frames.find((t) => t >= input[0]) ?? NaN;
          const js = (await page.evaluate(() => window.__echoJs)).find((t) => t >= input[0]) ?? NaN;
          console.log(`  trace: input sent +${input[0] - key} answered +${input[1] - key} echo frame +${frame - key} page handler +${js - key} on screen +${Math.round(ms)} ms`);
        }
        if (ms < 0) misses++;
        else if (finished === null) echoMs.push(ms);
      }
      await page.keyboard.press("Enter");
      await sleep(20);
    }
    clearInterval(sampler);
    pageMs.push(finished - started);
    deliveredMs.push((delivered.get(String(r)) ?? NaN) - started);
    busy.push(((await metric("TaskDuration")) - taskBefore) / ((performance.now() - started) / 1000));
    heapPeaks.push(peak);
    bridgePeaks.push(bridgePeak);
    await sleep(500);
  }
  const floodAcks = acks - acksBefore;
  await cdp.send("HeapProfiler.collectGarbage");
  const heapAfter = await heap();

  const sshMedian = median(sshMs);
  const pageMedian = median(pageMs);
  const rate = (ms) => mb(SIZE) / (ms / 1000);
  const p99 = echoMs.length ? quantile(echoMs, 0.99) : NaN;
  console.log(`terminal flood: ${mb(SIZE).toFixed(0)} MiB, ${ROUNDS} rounds`);
  console.log(`  OpenSSH client (exec, to /dev/null): median ${sshMedian.toFixed(0)} ms = ${rate(sshMedian).toFixed(1)} MiB/s  [${sshMs.map((x) => x.toFixed(0)).join(", ")}]`);
  console.log(`  OpenSSH client with a PTY (-tt, to /dev/null): median ${median(sshPtyMs).toFixed(0)} ms = ${rate(median(sshPtyMs)).toFixed(1)} MiB/s  [${sshPtyMs.map((x) => x.toFixed(0)).join(", ")}]`);
  console.log(`  page terminal (interactive PTY shell, written into the widget): median ${pageMedian.toFixed(0)} ms = ${rate(pageMedian).toFixed(1)} MiB/s  [${pageMs.map((x) => x.toFixed(0)).join(", ")}]`);
  for (const [mode, ms] of Object.entries(pipeMs))
    console.log(`  core + bridge into a bare page (same session kind, ${mode === "single" ? "a frame per event" : "batched frames"}): median ${median(ms).toFixed(0)} ms = ${rate(median(ms)).toFixed(1)} MiB/s  [${ms.map((x) => x.toFixed(0)).join(", ")}]`);
  console.log(`  events delivered to the page (last output event): median ${median(deliveredMs).toFixed(0)} ms = ${rate(median(deliveredMs)).toFixed(1)} MiB/s; page main thread busy ${busy.map((b) => (100 * b).toFixed(0) + "%").join(" / ")}`);
  console.log(`  throughput ratio page / OpenSSH: ${(sshMedian / pageMedian).toFixed(3)} (OpenSSH ${(pageMedian / sshMedian).toFixed(1)}x faster)`);
  console.log(
    `  keystroke echo in a second terminal during the flood: ${echoMs.length} keys, median ${median(echoMs).toFixed(1)} ms, p99 ${p99.toFixed(1)} ms, max ${Math.max(...echoMs).toFixed(1)} ms, no echo within 5 s: ${misses}  (target p99 < ${ECHO_TARGET_MS} ms: ${p99 < ECHO_TARGET_MS ? "met" : "MISSED"})`,
  );
  console.log(
    `  JS heap: ${mb(heapBefore).toFixed(1)} MiB before, peak during floods ${heapPeaks.map((h) => mb(h).toFixed(1)).join(" / ")} MiB, ${mb(heapAfter).toFixed(1)} MiB after (flood ${mb(SIZE * ROUNDS).toFixed(0)} MiB in total)`,
  );
  console.log(`  the terminals' input commands (send_ssh_session_input, HTTP or event socket): ${inputMs.length} calls, median ${median(inputMs).toFixed(0)} ms, max ${Math.max(...inputMs).toFixed(0)} ms`);
  console.log(`  output acknowledgements from the page during the floods (HTTP or event socket): ${floodAcks} calls (${(floodAcks / ROUNDS).toFixed(0)} per flood)`);
  console.log(`  socket messages carrying the flood terminal's output: ${floodMessages}, ${(floodMessageBytes / Math.max(1, floodMessages) / 1024).toFixed(1)} KiB on average`);
  console.log(`  bridge process RSS: ${mb(bridgeBefore).toFixed(1)} MiB before, peak during floods ${bridgePeaks.map((m) => mb(m).toFixed(1)).join(" / ")} MiB`);
  console.log(`  changes to the covered flood terminal's rows during the floods: ${await page.evaluate(() => window.__floodRowChanges)}`);
  console.log(`  output skipped by the terminal's bounded queue: ${skipped.length ? skipped.join("; ") : "none"}`);
  console.log(`  terminal warnings: ${warnings.length ? warnings.join("; ") : "none"}`);
  console.log(`  event sockets of the page that closed during the run: ${socketsClosed}`);
} finally {
  await browser?.close();
  await bridge?.stop();
  execFileSync(PEERS, ["stop", peerDir]);
  await rm(scratch, { recursive: true, force: true });
}
