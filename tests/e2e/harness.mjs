// Shared pieces of the browser tests: start the bridge on a fresh data
// folder, launch headless chromium on a fresh profile, and clean up.
import { spawn } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";

const root = process.env.TESS_ROOT ?? path.resolve(import.meta.dirname, "../..");
const require = createRequire(path.join(root, "ui", "package.json"));
const { chromium } = require("playwright-core");

export const repoRoot = root;
const READY = /^Tessaline bridge: (http:\/\/127\.0\.0\.1:(\d+)\/)#token=([0-9A-Za-z_-]+)\s*$/;
const READY_TIMEOUT_MS = 20000;

/** Starts the bridge; answers {url, origin, token, pid, dataHome, stop()}. */
export async function startBridge() {
  const scratch = await mkdtemp(path.join(tmpdir(), "tess-e2e-"));
  const dataHome = path.join(scratch, "data");
  const bin = process.env.TESSALINE_BRIDGE_BIN ?? path.join(root, "build", "tessaline-bridge");
  const child = spawn(bin, [], {
    env: { ...process.env, XDG_DATA_HOME: dataHome, TESSALINE_BRIDGE_PORT: "0", TESSALINE_BRIDGE_TEST: "1" },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));

  const ready = await new Promise((resolve, reject) => {
    let buffer = "";
    const timer = setTimeout(() => reject(new Error(`bridge printed no ready line in ${READY_TIMEOUT_MS} ms; stderr: ${stderr}`)), READY_TIMEOUT_MS);
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`bridge exited with ${code} before it was ready; stderr: ${stderr}`));
    });
    child.stdout.on("data", (d) => {
      buffer += d;
      for (const line of buffer.split("\n")) {
        const m = READY.exec(line);
        if (m) {
          clearTimeout(timer);
          resolve({ url: line.trim().slice("Tessaline bridge: ".length), origin: m[1].replace(/\/$/, ""), token: m[3] });
        }
      }
    });
  });
  child.removeAllListeners("exit");
  child.stdout.resume();

  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      const exited = new Promise((r) => child.once("exit", r));
      child.kill("SIGTERM");
      const timer = setTimeout(() => child.kill("SIGKILL"), 3000);
      await exited;
      clearTimeout(timer);
    }
    await rm(scratch, { recursive: true, force: true });
  };
  return { ...ready, pid: child.pid, dataHome, stop, stderr: () => stderr };
}

/** Headless chromium on a fresh profile; answers {context, page, close()}. */
export async function launchBrowser() {
  const profile = await mkdtemp(path.join(tmpdir(), "tess-e2e-profile-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.TESS_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
    ],
    viewport: { width: 1200, height: 800 },
  });
  const page = context.pages()[0] ?? (await context.newPage());
  const close = async () => {
    await context.close();
    await rm(profile, { recursive: true, force: true });
  };
  return { context, page, close };
}

/** Calls a command through the bridge directly, as the page would. */
export async function invokeDirect(bridge, command, args = {}) {
  const response = await fetch(`${bridge.origin}/invoke/${encodeURIComponent(command)}`, {
    method: "POST",
    headers: { Authorization: `Bearer ${bridge.token}`, "Content-Type": "application/json" },
    body: JSON.stringify(args),
  });
  return { status: response.status, body: await response.json().catch(() => null) };
}
