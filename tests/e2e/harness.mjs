// Shared pieces of the browser tests: start the bridge on a fresh data
// folder, launch headless chromium on a fresh profile, sign in, seed the
// inventory through the page, read notices, take screenshots, clean up.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { inflateSync } from "node:zlib";
import { buildBundle } from "./bundles/build.mjs";

const root = process.env.TESS_ROOT ?? path.resolve(import.meta.dirname, "../..");
const require = createRequire(path.join(root, "ui", "package.json"));
const { chromium } = require("playwright-core");

export const repoRoot = root;
/** The administrator password the tests create at the first-run gate. */
export const ADMIN_PW = "Str0ng!pass";
export const shotsDir = path.join(root, "build", "e2e-screenshots");
const READY = /^Tessaline bridge: (http:\/\/127\.0\.0\.1:(\d+)\/)#token=([0-9A-Za-z_-]+)\s*$/;
const READY_TIMEOUT_MS = 20000;

/**
 * Starts the bridge; answers {url, origin, token, pid, dataHome, stop()}.
 * `scratch` is an earlier bridge's folder to start on again (restartBridge).
 */
export async function startBridge({ scratch: earlier } = {}) {
  const scratch = earlier ?? (await mkdtemp(path.join(tmpdir(), "tess-e2e-")));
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

  const stop = async ({ keepData = false } = {}) => {
    if (child.exitCode === null && child.signalCode === null) {
      const exited = new Promise((r) => child.once("exit", r));
      child.kill("SIGTERM");
      const timer = setTimeout(() => child.kill("SIGKILL"), 3000);
      await exited;
      clearTimeout(timer);
    }
    if (!keepData) await rm(scratch, { recursive: true, force: true });
  };
  const dataFile = (name) => path.join(dataHome, "com.tessaline.app", name);
  return { ...ready, pid: child.pid, scratch, dataHome, dataFile, stop, stderr: () => stderr };
}

/** Stops the bridge and starts a new one on its data folder, as a restart of the application does. */
export async function restartBridge(bridge) {
  await bridge.stop({ keepData: true });
  return startBridge({ scratch: bridge.scratch });
}

/**
 * The share of the device collector's pauses a test page waits (the page
 * reads window.__TESSALINE_TEST__.collectPauseScale): the scripted CLI needs
 * no rest between commands. A test that measures the pauses sets 1.
 */
export const COLLECT_PAUSE_SCALE = 0.1;

/**
 * Headless chromium on a fresh profile; answers {context, page, close()}.
 * `collectPauseScale` (default COLLECT_PAUSE_SCALE) is set in every page
 * before its scripts run.
 */
export async function launchBrowser({ collectPauseScale = COLLECT_PAUSE_SCALE } = {}) {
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
  await context.addInitScript((scale) => {
    window.__TESSALINE_TEST__ = { ...window.__TESSALINE_TEST__, collectPauseScale: scale };
  }, collectPauseScale);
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

/** Calls a command that must succeed; answers its value. */
export async function invokeOk(bridge, command, args = {}) {
  const answer = await invokeDirect(bridge, command, args);
  assert.equal(answer.status, 200, `${command}: HTTP ${answer.status}`);
  assert.ok(answer.body?.ok, `${command}: ${answer.body?.error}`);
  return answer.body.value;
}

/**
 * The bridge and a browser with the page-error list every test checks last;
 * answers {bridge, browser, page, problems, stop()}. The page is still blank:
 * hook requests or the clock before `openGate`. `options` go to
 * `launchBrowser`.
 */
export async function startApp(options = {}) {
  const bridge = await startBridge();
  let browser;
  try {
    browser = await launchBrowser(options);
  } catch (error) {
    await bridge.stop();
    throw error;
  }
  const { page } = browser;
  const problems = [];
  page.on("pageerror", (e) => problems.push(String(e)));
  const stop = async () => {
    await browser.close();
    await bridge.stop();
  };
  return { bridge, browser, page, problems, stop };
}

/**
 * The usual start of a page test; answers the `startApp` handles plus
 * `devices` ({key: stored device}). In order: `beforeSignIn(app)` on the
 * blank page (request hooks, the clock, data files), then the sign-in —
 * `signIn: "gate"` (default) creates admin at the gate and opens the frame,
 * `"core"` creates and signs in admin through the core with the page left at
 * the gate, `false` does neither — then `bundle` ([name, global]) loaded into
 * the page, `seedDevices` (a list) written to the store, `devices`
 * ({key: fields}) added through the bundle, and `route` opened until each
 * locator of `ready(page)` shows. `collectPauseScale` goes to `launchBrowser`.
 */
export async function startPageTest({ beforeSignIn, signIn = "gate", bundle, seedDevices: seeded, devices, route, ready, collectPauseScale } = {}) {
  const script = bundle ? await buildBundle(root, bundle[0], bundle[1]) : null;
  const app = await startApp({ collectPauseScale });
  try {
    const { bridge, page } = app;
    await beforeSignIn?.(app);
    if (signIn === "gate") await createAdmin(page, bridge);
    else if (signIn === "core") {
      await openGate(page, bridge);
      await invokeOk(bridge, "commercial_init_admin", { username: "admin", password: ADMIN_PW });
      await invokeOk(bridge, "commercial_login", { username: "admin", password: ADMIN_PW });
    }
    if (script) await page.addScriptTag({ content: script });
    if (seeded) await seedDevices(bridge, seeded);
    app.devices = devices ? await addDevices(page, bundle[1], devices) : {};
    if (route) await openRoute(page, route, ...(ready?.(page) ?? []));
    return app;
  } catch (error) {
    await app.stop();
    throw error;
  }
}

/** Opens a route of the frame (`#/...`) and waits until each locator shows. */
export async function openRoute(page, hash, ...ready) {
  await page.evaluate((h) => (location.hash = h), hash);
  for (const locator of ready) await locator.waitFor();
}

/** Stops each handle that was started (null and undefined pass), in order; rethrows the first failure. */
export async function stopAll(...handles) {
  let failure = null;
  for (const handle of handles) {
    try {
      await handle?.stop();
    } catch (error) {
      failure ??= error;
    }
  }
  if (failure) throw failure;
}

/** Loads the bridge's page and waits for the first-run / sign-in gate. */
export async function openGate(page, bridge) {
  await page.goto(bridge.url);
  await page.getByText("选择使用模式").waitFor({ timeout: 15000 });
}

/** The first run of a personal installation: the gate creates admin and opens the frame. */
export async function createAdmin(page, bridge, password = ADMIN_PW) {
  await openGate(page, bridge);
  await page.getByRole("button", { name: "个人用户" }).click();
  await page.locator('input[name="password"]').fill(password);
  await page.locator('input[name="confirmPassword"]').fill(password);
  await page.getByRole("button", { name: "创建 admin 并进入" }).click();
  await page.getByRole("navigation", { name: "主导航" }).waitFor();
}

/** Runs `window[global][fn](...args)` in the page; answers {value} or {error} (its message). */
export function callInPage(page, global, fn, ...args) {
  return page.evaluate(
    async ([g, name, list]) => {
      try {
        return { value: await window[g][name](...list) };
      } catch (error) {
        return { error: error instanceof Error ? error.message : String(error) };
      }
    },
    [global, fn, args],
  );
}

/**
 * Adds each device of {key: fields} through the bundle's `addDevice` in
 * order; answers {key: stored device}. Any refusal fails the test.
 */
export async function addDevices(page, global, fields) {
  const added = {};
  for (const [key, value] of Object.entries(fields)) {
    const answer = await callInPage(page, global, "addDevice", value);
    assert.equal(answer.error, undefined, answer.error);
    assert.ok(answer.value?.id, `${key}: ${JSON.stringify(answer.value)}`);
    added[key] = answer.value;
  }
  return added;
}

/** The inventory's devices as the core's store file holds them. */
export async function readStoredDevices(bridge) {
  return JSON.parse(await readFile(bridge.dataFile("devices.json"), "utf8")).devices.devices;
}

/** Replaces the stored inventory with `devices` through the core's store plug-in. */
export async function seedDevices(bridge, devices, more = {}) {
  await storeSet(bridge, "devices.json", "devices", { devices, ...more });
}

/** Writes a data file as JSON before the page opens it (the store plug-in reads it on first use). */
export async function seedDataFile(bridge, name, value) {
  const file = bridge.dataFile(name);
  await mkdir(path.dirname(file), { recursive: true });
  await writeFile(file, JSON.stringify(value));
}

/** Reads one key of a store file through the core's store plug-in. */
export async function storeGet(bridge, file, key) {
  await invokeOk(bridge, "plugin:store|load", { path: file });
  return invokeOk(bridge, "plugin:store|get", { path: file, key });
}

/** Writes one key of a store file through the core's store plug-in and saves the file. */
export async function storeSet(bridge, file, key, value) {
  await invokeOk(bridge, "plugin:store|load", { path: file });
  await invokeOk(bridge, "plugin:store|set", { path: file, key, value });
  await invokeOk(bridge, "plugin:store|save", { path: file });
}

/** Gives the next file or folder dialog of the page this answer (a path, or null for cancel). */
export async function scriptDialog(bridge, answer) {
  const r = await fetch(`${bridge.origin}/test/dialog`, {
    method: "POST",
    headers: { Authorization: `Bearer ${bridge.token}`, "Content-Type": "application/json" },
    body: JSON.stringify(answer),
  });
  assert.equal(r.status, 200);
}

/** Reads the global notice, closes it and waits until it is gone; answers {title, message}. */
export async function takeNotice(page, { timeout = 30000 } = {}) {
  const panel = page.locator('[aria-labelledby="global-dialog-title"]');
  await panel.waitFor({ timeout });
  const title = await panel.locator("#global-dialog-title").innerText();
  const message = await panel.locator("p").innerText();
  await panel.getByRole("button").last().click();
  await panel.waitFor({ state: "hidden" });
  return { title, message };
}

/**
 * Reads `read()` again until `ready(value)` holds and answers that value, for
 * state the page or the core writes later than what a test saw (later still
 * on a loaded machine). Fails naming `what` after `timeout`.
 */
export async function until(what, read, ready, timeout = 60000) {
  const deadline = Date.now() + timeout;
  let value;
  for (;;) {
    value = await read();
    if (ready(value)) return value;
    if (Date.now() > deadline) assert.fail(`${what} never came: ${JSON.stringify(value)?.slice(0, 400)}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** Whether the locator's box lies wholly inside the window. */
export async function onScreen(locator) {
  return locator.evaluate((el) => {
    const box = el.getBoundingClientRect();
    return box.height > 0 && box.top >= 0 && box.left >= 0 && box.bottom <= window.innerHeight && box.right <= window.innerWidth;
  });
}

/** Saves a screenshot of the page as build/e2e-screenshots/<name>.png. */
export async function screenshot(page, name, options = {}) {
  await mkdir(shotsDir, { recursive: true });
  await page.screenshot({ ...options, path: path.join(shotsDir, `${name}.png`) });
}

/** The pixels of a screenshot (8-bit RGB or RGBA PNG, not interlaced): { width, height, channels, data }. */
export function decodePng(bytes) {
  let at = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const idat = [];
  while (at < bytes.length) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString("latin1", at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      assert.equal(body[8], 8, "8-bit PNG");
      assert.equal(body[12], 0, "not interlaced");
      channels = { 2: 3, 6: 4 }[body[9]];
      assert.ok(channels, "RGB or RGBA PNG");
    } else if (type === "IDAT") idat.push(body);
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const data = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const left = x >= channels ? data[y * stride + x - channels] : 0;
      const up = y > 0 ? data[(y - 1) * stride + x] : 0;
      const upLeft = y > 0 && x >= channels ? data[(y - 1) * stride + x - channels] : 0;
      const p = left + up - upLeft;
      const [pa, pb, pc] = [Math.abs(p - left), Math.abs(p - up), Math.abs(p - upLeft)];
      const paeth = pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft;
      const predictor = [0, left, up, (left + up) >> 1, paeth][filter];
      data[y * stride + x] = (line[x] + predictor) & 0xff;
    }
  }
  return { width, height, channels, data };
}
