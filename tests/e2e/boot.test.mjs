// The page served by the bridge boots through its loader, takes its token
// and reaches the sign-in gate.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import path from "node:path";
import { after, before, test } from "node:test";
import { launchBrowser, repoRoot, startBridge } from "./harness.mjs";

let bridge;
let browser;

before(async () => {
  bridge = await startBridge();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await bridge?.stop();
});

test("the bridge serves the built index page from the asset table", async () => {
  const built = await readFile(path.join(repoRoot, "ui", "dist", "index.html"), "utf8");
  for (const p of ["/", "/index.html?x=1", "/settings"]) {
    const response = await fetch(bridge.origin + p);
    assert.equal(response.status, 200, p);
    assert.match(response.headers.get("content-type") ?? "", /^text\/html/, p);
    assert.equal(await response.text(), built, p);
  }
});

test("a call without the token is refused", async () => {
  const response = await fetch(`${bridge.origin}/invoke/commercial_setup_required`, { method: "POST", body: "{}" });
  assert.equal(response.status, 401);
});

test("the page boots through its loader to the gate and keeps the token out of the fragment", async () => {
  const { page } = browser;
  const problems = [];
  page.on("pageerror", (e) => problems.push(String(e)));
  await page.goto(bridge.url);
  await page.getByText("选择使用模式").waitFor({ timeout: 15000 });
  assert.ok(!page.url().includes("token="), page.url());
  assert.equal(await page.evaluate(() => sessionStorage.getItem("tessaline.bridgeToken")), bridge.token);
  await page.locator("#initial-loader").waitFor({ state: "detached", timeout: 5000 });
  assert.deepEqual(problems, []);
});

test("a browser copy of the settings in English gives the English loader before any module runs", async () => {
  const { page } = browser;
  await page.evaluate(() => localStorage.setItem("tessaline:app-settings", JSON.stringify({ language: "en-US" })));
  // Keep the modules from running, so only the inline loader speaks.
  await page.route(/\/assets\/.*\.js$/, (route) => route.abort());
  try {
    // The loader's texts as the document finished parsing: on a loaded machine
    // its 3000 ms fallback may already have removed it when the test reads.
    await page.addInitScript(() => {
      document.addEventListener("DOMContentLoaded", () => {
        const text = (id) => document.getElementById(id)?.textContent ?? null;
        window.__loaderSeen = { text: text("initial-loader-text"), subtext: text("initial-loader-subtext"), lang: document.documentElement.lang };
      });
    });
    await page.goto(bridge.origin + "/");
    const seen = await page.evaluate(() => window.__loaderSeen);
    assert.deepEqual(seen, { text: "Loading Tessaline...", subtext: "Please wait while the app initializes.", lang: "en-US" });
    // Without the entry module the 3000 ms fallback still removes it.
    await page.locator("#initial-loader").waitFor({ state: "detached", timeout: 5000 });
  } finally {
    await page.unroute(/\/assets\/.*\.js$/);
    await page.evaluate(() => localStorage.clear());
  }
});
