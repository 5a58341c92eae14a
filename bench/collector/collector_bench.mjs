// The diagnosis collection of the scripted CLI device: the five reads the
// workbench asks approval for (the logs last) with the collector's pauses
// between the commands sent, through the core's bridge: once with a login
// per command (`execute_single_ssh`) and once in one login
// (`execute_ssh_series`, as the workbench reads), the series also without
// pauses; beside one `ssh -tt` that types the same commands into the same
// CLI. Then the page's whole diagnosis of the VRP switch and of the IOS
// switch behind an enable password, timed from the approval to the answer,
// with the SSH logins each took.
// Medians of TESS_BENCH_ROUNDS (3) runs each, with the load (uptime).
import { execFileSync, spawn } from "node:child_process";
import { chmod, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { loadavg, tmpdir } from "node:os";
import path from "node:path";
import { ADMIN_PW, invokeDirect, repoRoot, startBridge, startPageTest } from "../../tests/e2e/harness.mjs";

const ROUNDS = Number(process.env.TESS_BENCH_ROUNDS ?? 3);
const PEERS = path.join(repoRoot, "tests", "peers", "device-peers");
const PAGING = "screen-length 0 temporary";
// The approved reads as the collector sends them: the pause owed before each.
const FIRST = [
  { command: "display interface brief", pauseMs: 0 },
  { command: "display cpu-usage", pauseMs: 1000 },
  { command: "display memory-usage", pauseMs: 1000 },
  { command: "display version", pauseMs: 500 },
];
const LOGS = [{ command: "display logbuffer", pauseMs: 0 }];
const ALL = [...FIRST, ...LOGS];

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const ms = (xs) => `median ${median(xs).toFixed(0)} ms  [${xs.map((x) => x.toFixed(0)).join(", ")}]`;
const load = () => loadavg().map((l) => l.toFixed(2)).join(" ");

async function call(bridge, command, args = {}) {
  const answer = await invokeDirect(bridge, command, args);
  if (!answer.body?.ok) throw new Error(`${command}: ${answer.body?.error}`);
  return answer.body.value;
}

async function timed(work) {
  const started = process.hrtime.bigint();
  await work();
  return Number(process.hrtime.bigint() - started) / 1e6;
}

function login(peers) {
  return { ip: "127.0.0.1", port: Number(peers.SSH_PORT), username: "tess-vrp", password: peers.SSH_PASSWORD, pre_commands: [PAGING] };
}

/** A login per command, each after its pause (the collector's way before one session). */
async function perCommand(bridge, peers, steps) {
  for (const step of steps) {
    if (step.pauseMs) await sleep(step.pauseMs);
    const r = await call(bridge, "execute_single_ssh", { config: { ...login(peers), command: step.command } });
    if (!r.success && !r.output) throw new Error(`${step.command}: ${r.error}`);
  }
}

/** One login for the steps. */
async function series(bridge, peers, steps, pauses = true) {
  const r = await call(bridge, "execute_ssh_series", {
    config: { ...login(peers), steps: steps.map((s) => ({ command: s.command, pause_ms: pauses ? s.pauseMs : 0 })) },
  });
  for (const s of r.steps) if (s.error || !s.result?.output) throw new Error(`${s.command}: ${s.error ?? s.result?.error}`);
}

/**
 * One `ssh -tt` typing the paging command and the five reads, each once the
 * CLI shows its prompt (as a person would: the CLI drops what is typed before
 * it starts), then quit; until it exits.
 */
function sshTt(peers, askpass) {
  const lines = [PAGING, ...ALL.map((s) => s.command), "quit"];
  return new Promise((resolve, reject) => {
    const started = process.hrtime.bigint();
    const child = spawn(
      "ssh",
      [
        "-tt", "-p", peers.SSH_PORT,
        "-o", "PreferredAuthentications=password", "-o", "PubkeyAuthentication=no", "-o", "NumberOfPasswordPrompts=1",
        "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR",
        "tess-vrp@127.0.0.1",
      ],
      { stdio: ["pipe", "pipe", "pipe"], env: { ...process.env, SSH_ASKPASS: askpass, SSH_ASKPASS_REQUIRE: "force" } },
    );
    let out = "";
    let stderr = "";
    let typed = 0;
    const timer = setTimeout(() => child.kill("SIGTERM"), 60000);
    child.stdout.on("data", (d) => {
      out += d;
      const prompts = out.split("<SW1>").length - 1;
      while (typed < prompts && typed < lines.length) child.stdin.write(lines[typed++] + "\r");
    });
    child.stderr.on("data", (d) => (stderr += d));
    child.on("exit", (code) => {
      clearTimeout(timer);
      if (!out.includes("Fan 1 of slot 1 works normally.")) return reject(new Error(`ssh -tt exited with ${code} before the log buffer: ${stderr}`));
      resolve(Number(process.hrtime.bigint() - started) / 1e6);
    });
  });
}

async function coreBridge(bin) {
  const saved = process.env.TESSALINE_BRIDGE_BIN;
  if (bin) process.env.TESSALINE_BRIDGE_BIN = bin;
  try {
    const bridge = await startBridge();
    await call(bridge, "commercial_init_admin", { username: "admin", password: ADMIN_PW });
    await call(bridge, "commercial_login", { username: "admin", password: ADMIN_PW });
    return bridge;
  } finally {
    process.env.TESSALINE_BRIDGE_BIN = saved;
  }
}

/** The logins sshd accepted for a CLI persona so far. */
async function logins(user) {
  const log = await readFile(path.join(peerDir, "sshd.log"), "utf8").catch(() => "");
  return log.split("\n").filter((l) => l.includes(`Accepted password for ${user} `)).length;
}

const DEVICES = {
  // The scripted VRP switch, no enable.
  vrp: (peers) => ({
    key: "core", user: "tess-vrp", query: "核心交换机 10.0.0.1 丢包 版本",
    record: { name: "核心交换机", ip: "10.0.0.1", vendor: "华为", model: "S6730", sshConfig: { host: "127.0.0.1", port: Number(peers.SSH_PORT), username: "tess-vrp", password: peers.SSH_PASSWORD } },
  }),
  // The scripted IOS switch behind an enable password: most of its reads answer with a CLI error.
  ios: (peers) => ({
    key: "edge", user: "tess-ios", query: "接入交换机 10.0.0.2 丢包 版本",
    record: { name: "接入交换机", ip: "10.0.0.2", vendor: "思科", model: "C2960", sshConfig: { host: "127.0.0.1", port: Number(peers.SSH_PORT), username: "tess-ios", password: peers.SSH_PASSWORD, enablePassword: "En-pw-8812" } },
  }),
};

/** The page's diagnosis of the device, from the click on approve to the answer, ROUNDS times. */
async function pageDiagnosis(peers, which = "vrp") {
  const target = DEVICES[which](peers);
  const app = await startPageTest({
    bundle: ["inventory", "tessInventory"],
    collectPauseScale: 1,
    devices: { [target.key]: target.record },
  });
  const { page } = app;
  const query = page.locator('textarea[name="workbench-query"]');
  const free = page.locator('textarea[name="workbench-query"]:not([disabled])');
  const times = [];
  const details = [];
  try {
    await page.evaluate(() => (location.hash = "#/operations-workbench"));
    await query.waitFor();
    for (let i = 0; i < ROUNDS; i++) {
      await page.getByRole("button", { name: /^(新建会话|New Session)$/ }).click();
      await page.getByTestId("workbench-empty").waitFor();
      await query.fill(target.query);
      await query.press("Enter");
      const reply = page.getByTestId("message-assistant").first();
      const approve = reply.getByTestId("approvals-pending").getByRole("button", { name: /^(批准并继续|Approve and Continue)$/ });
      await approve.waitFor({ timeout: 120000 });
      await free.waitFor({ timeout: 120000 });
      const before = await logins(target.user);
      const started = Date.now();
      await approve.click();
      await reply.getByTestId("approvals-decided").waitFor({ timeout: 180000 });
      await free.waitFor({ timeout: 180000 });
      times.push(Date.now() - started);
      const loginCount = (await logins(target.user)) - before;
      const session = await page.evaluate(() => {
        const sessions = JSON.parse(localStorage.getItem("operations_workbench_sessions") ?? "[]");
        return sessions.find((s) => s.id === localStorage.getItem("operations_workbench_active_session_id"));
      });
      const d = await call(app.bridge, "agent_get_run_detail", { runId: session.messages.at(-1).runId });
      const step = (key) => d.steps.find((s) => s.step_key === key);
      const runtime = JSON.parse(step("runtime_collection").output_json);
      const findings = JSON.parse(d.run.diagnosis_json).findings.map((f) => f.id);
      details.push({
        runtime: step("runtime_collection").duration_ms,
        config: step("config_collection").duration_ms,
        keys: runtime.executedCommandKeys.length,
        errors: runtime.collectionErrors.length,
        connectivity: findings.includes("runtime_connectivity_unavailable"),
        logins: loginCount,
      });
    }
  } finally {
    await app.stop();
  }
  return { times, details };
}

const scratch = await mkdtemp(path.join(tmpdir(), "tess-collector-"));
await chmod(scratch, 0o755);
const peerDir = path.join(scratch, "peers");
const peers = {};
for (const line of execFileSync(PEERS, ["start", peerDir], { encoding: "utf8" }).split("\n")) {
  const m = /^([A-Z_]+)=(.*)$/.exec(line.trim());
  if (m) peers[m[1]] = m[2];
}
const askpass = path.join(scratch, "askpass");
await writeFile(askpass, `#!/bin/sh\necho '${peers.SSH_PASSWORD}'\n`);
await chmod(askpass, 0o700);
const bridges = [];
try {
  if (peers.ROOT !== "1") throw new Error("the device peers need root (test users)");
  const loadBefore = load();
  const sshMs = [];
  for (let i = 0; i < ROUNDS; i++) sshMs.push(await sshTt(peers, askpass));

  const bridge = await coreBridge();
  bridges.push(bridge);
  const apart = [];
  const together = [];
  const noPauses = [];
  for (let i = 0; i < ROUNDS; i++) {
    apart.push(await timed(() => perCommand(bridge, peers, ALL)));
    together.push(await timed(() => series(bridge, peers, ALL)));
    noPauses.push(await timed(() => series(bridge, peers, ALL, false)));
  }
  let baseline = null;
  if (process.env.TESS_COLLECTOR_BASELINE_BIN) {
    const old = await coreBridge(process.env.TESS_COLLECTOR_BASELINE_BIN);
    bridges.push(old);
    baseline = [];
    for (let i = 0; i < ROUNDS; i++) baseline.push(await timed(() => perCommand(old, peers, ALL)));
  }
  const page = await pageDiagnosis(peers, "vrp");
  const enable = await pageDiagnosis(peers, "ios");
  const loadAfter = load();

  console.log(`collector: the scripted CLI's five approved reads, ${ROUNDS} rounds; load ${loadBefore} before, ${loadAfter} after`);
  console.log(`  ssh -tt, the same commands typed in one session (no pauses): ${ms(sshMs)}`);
  console.log(`  core, one login for all five (no pauses): ${ms(noPauses)}  = ${(median(noPauses) / median(sshMs)).toFixed(2)}x ssh -tt`);
  console.log(`  core, one login for all five with the collector's 2.5 s of pauses (the workbench's way): ${ms(together)}  = ${(median(together) / median(sshMs)).toFixed(2)}x ssh -tt`);
  console.log(`  core, a login per command (same pauses): ${ms(apart)}  = ${(median(apart) / median(together)).toFixed(2)}x one login`);
  if (baseline) console.log(`  baseline bridge, a login per command (same pauses): ${ms(baseline)}  = ${(median(baseline) / median(together)).toFixed(2)}x one login`);
  for (const [name, run] of [["the VRP switch", page], ["the IOS switch with enable", enable]]) {
    console.log(`  page diagnosis of ${name}, approval to answer (pauses in full): ${ms(run.times)}  = ${(median(run.times) / median(sshMs)).toFixed(1)}x ssh -tt`);
    for (const d of run.details) {
      console.log(`    runtime stage ${d.runtime} ms, configuration stage ${d.config} ms, ${d.keys} reads collected, ${d.errors} collection errors, connectivity finding: ${d.connectivity}, ${d.logins} SSH logins`);
    }
  }
} finally {
  for (const b of bridges) await b.stop();
  execFileSync(PEERS, ["stop", peerDir]);
  await rm(scratch, { recursive: true, force: true });
}
