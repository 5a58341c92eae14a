// Runs the browser test files a few at a time. Every file starts its own
// bridge, browser and peers on fresh folders; where the machine allows it
// (root), each file also gets a network namespace of its own with only a
// loopback, so fixed ports the page dials (the status socket's 8765) and the
// peers' addresses never meet another file's or another run's. The longest
// files start first (durations of the last run, kept beside the build).
//
//   node tests/e2e/runner.mjs BUILD_DIR [FILE...]
//
// TESS_E2E_JOBS sets how many files run at once; by default half the cores
// (TESS_E2E_CORES, `make test` passes its JOBS, or the cores this process may
// use), 2 to 4, or 1 on a single core. TESS_E2E_FILE_TIMEOUT_S bounds one
// file (default 900 s).
import { spawn, spawnSync } from "node:child_process";
import { readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { availableParallelism } from "node:os";
import path from "node:path";

const root = path.resolve(import.meta.dirname, "../..");
const here = path.join(root, "tests", "e2e");
const [buildArg = "build", ...named] = process.argv.slice(2);
const build = path.resolve(root, buildArg);
const timesFile = path.join(build, "e2e-times.json");

/**
 * Files run at once. A file spends most of its time waiting on its peers and
 * the page, so two share two cores well; more than four crowd the machine.
 */
function jobsFor(env) {
  const positive = (text) => {
    const n = Number.parseInt(text ?? "", 10);
    return Number.isInteger(n) && n > 0 ? n : null;
  };
  const asked = positive(env.TESS_E2E_JOBS);
  if (asked) return asked;
  const cores = Math.min(positive(env.TESS_E2E_CORES) ?? Infinity, availableParallelism());
  return cores <= 1 ? 1 : Math.max(2, Math.min(4, Math.floor(cores / 2)));
}

/** Longest first by the last run's seconds; files never timed before lead, largest first. */
function schedule(files, lastSeconds, sizeOf) {
  const known = (f) => lastSeconds[path.basename(f)];
  return [...files].sort((a, b) => {
    const [ta, tb] = [known(a), known(b)];
    if (ta === undefined || tb === undefined) {
      if (ta !== tb) return ta === undefined ? -1 : 1;
      return sizeOf(b) - sizeOf(a);
    }
    return tb - ta;
  });
}

function readTimes() {
  try {
    return JSON.parse(readFileSync(timesFile, "utf8"));
  } catch {
    return {};
  }
}

/** Whether this process may give a child a network namespace with its loopback up. */
function ownNetworkAvailable() {
  const probe = spawnSync("unshare", ["--net", "--", "ip", "link", "set", "lo", "up"], { stdio: "ignore" });
  return probe.status === 0;
}

function commandFor(file, ownNetwork) {
  const node = [process.execPath, "--test", "--test-reporter=tap", file];
  if (!ownNetwork) return node;
  return ["unshare", "--net", "--", "sh", "-c", 'ip link set lo up && exec "$@"', "sh", ...node];
}

/** Runs one file; answers {file, code, seconds, output}. Output is held until the file ends, so files do not interleave. */
function runFile(file, ownNetwork, timeoutMs) {
  const started = Date.now();
  const [cmd, ...args] = commandFor(file, ownNetwork);
  const child = spawn(cmd, args, { cwd: root, env: process.env, stdio: ["ignore", "pipe", "pipe"], detached: true });
  const chunks = [];
  child.stdout.on("data", (d) => chunks.push(d));
  child.stderr.on("data", (d) => chunks.push(d));
  running.add(child);
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    killGroup(child, "SIGTERM");
    setTimeout(() => killGroup(child, "SIGKILL"), 5000).unref();
  }, timeoutMs);
  return new Promise((resolve) => {
    child.on("close", (code, signal) => {
      clearTimeout(timer);
      running.delete(child);
      let output = Buffer.concat(chunks).toString("utf8");
      if (timedOut) output += `\n${path.basename(file)} did not end within ${timeoutMs / 1000} s and was stopped\n`;
      resolve({ file, code: code ?? (signal ? 1 : 0), seconds: (Date.now() - started) / 1000, output });
    });
  });
}

const running = new Set();
function killGroup(child, signal) {
  try {
    process.kill(-child.pid, signal);
  } catch {
    // already gone
  }
}
for (const signal of ["SIGINT", "SIGTERM"]) {
  process.on(signal, () => {
    for (const child of running) killGroup(child, signal);
    process.exit(130);
  });
}

async function main() {
  const files = named.length
    ? named.map((f) => path.resolve(f))
    : readdirSync(here)
        .filter((f) => f.endsWith(".test.mjs"))
        .map((f) => path.join(here, f));
  const last = readTimes();
  const queue = schedule(files, last, (f) => statSync(f).size);
  const jobs = Math.min(jobsFor(process.env), queue.length);
  const ownNetwork = ownNetworkAvailable();
  const timeoutMs = (Number(process.env.TESS_E2E_FILE_TIMEOUT_S) || 900) * 1000;
  console.log(
    `e2e: ${queue.length} files, ${jobs} at a time, ${ownNetwork ? "each in a network namespace of its own" : "on the machine's network"}`,
  );

  const started = Date.now();
  const results = [];
  const worker = async () => {
    for (let file = queue.shift(); file; file = queue.shift()) {
      const r = await runFile(file, ownNetwork, timeoutMs);
      results.push(r);
      process.stdout.write(`\n━━ ${path.basename(r.file)}: ${r.code === 0 ? "passed" : "FAILED"} in ${r.seconds.toFixed(1)} s\n${r.output}`);
    }
  };
  await Promise.all(Array.from({ length: jobs }, worker));

  const times = { ...last };
  for (const r of results) times[path.basename(r.file)] = Math.round(r.seconds * 10) / 10;
  try {
    writeFileSync(timesFile, JSON.stringify(times, null, 1) + "\n");
  } catch {
    // a read-only build tree only loses the ordering hint
  }
  const failed = results.filter((r) => r.code !== 0).map((r) => path.basename(r.file));
  const wall = ((Date.now() - started) / 1000).toFixed(0);
  console.log(`\ne2e: ${results.length - failed.length} of ${results.length} files passed in ${wall} s`);
  if (failed.length) {
    console.log(`e2e: failed: ${failed.sort().join(", ")}`);
    process.exit(1);
  }
}

await main();
