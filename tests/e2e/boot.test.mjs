// The page served by the bridge boots, takes its token and shows the core's
// answer of commercial_setup_required.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import path from "node:path";
import { after, before, test } from "node:test";
import { invokeDirect, launchBrowser, repoRoot, startBridge } from "./harness.mjs";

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

test("the page shows the answer of commercial_setup_required", async () => {
  const direct = await invokeDirect(bridge, "commercial_setup_required");
  assert.equal(direct.status, 200);
  assert.ok(direct.body && typeof direct.body.ok === "boolean", JSON.stringify(direct.body));
  const expected = direct.body.ok
    ? typeof direct.body.value === "string"
      ? direct.body.value
      : JSON.stringify(direct.body.value)
    : direct.body.error;

  const { page } = browser;
  const problems = [];
  page.on("pageerror", (e) => problems.push(String(e)));
  await page.goto(bridge.url);
  const answer = page.locator('[data-testid="core-answer"]:not([data-state="pending"])');
  await answer.waitFor({ timeout: 15000 });
  assert.equal(await answer.textContent(), expected);
  assert.equal(await answer.getAttribute("data-state"), direct.body.ok ? "value" : "error");

  // The token left the fragment for session storage; the loader is gone.
  assert.ok(!page.url().includes("token="), page.url());
  assert.equal(await page.evaluate(() => sessionStorage.getItem("tessaline.bridgeToken")), bridge.token);
  await page.locator("#initial-loader").waitFor({ state: "detached", timeout: 5000 });
  assert.deepEqual(problems, []);
});
