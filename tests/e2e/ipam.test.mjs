// The IPAM page against the bridge: the prefix tab lists the stored
// prefixes with their usage, and a loopback subnet scan shows its live
// progress and ends with the core's summary.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { invokeOk, openRoute, screenshot, startPageTest } from "./harness.mjs";

let app;
let bridge;
let page;
let problems = [];

const ok = (command, args) => invokeOk(bridge, command, args);

before(async () => {
  app = await startPageTest();
  ({ bridge, page, problems } = app);
  // The page's login is the process's: direct calls are made as admin too.
  await ok("ipam_upsert_prefix", { input: { prefix_cidr: "10.20.0.0/24", description: "办公网" } });
  await ok("ipam_upsert_ip_address", { input: { address_cidr: "10.20.0.5/24" } });
  await openRoute(page, "#/ipam-management", page.getByRole("heading", { name: "IP 管理" }));
});

after(async () => {
  await app?.stop();
});

const rows = () => page.locator('[data-testid="ipam-list-prefixes"] [data-testid="ipam-row"]');

test("the prefix tab lists the stored prefixes with their usage", async () => {
  await rows().first().waitFor();
  assert.deepEqual(await rows().locator("td:first-child").allTextContents(), ["10.20.0.0/24"]);
  assert.equal(await page.getByTestId("prefix-usage").textContent(), "0.4%");
  assert.match(await rows().first().textContent(), /1 \/ 256/);
  assert.match(await rows().first().textContent(), /办公网/);
});

test("a scan shows live progress and ends with the summary", async () => {
  // Every progress text the page shows, however briefly.
  await page.evaluate(() => {
    window.__progressSeen = [];
    new MutationObserver(() => {
      const box = document.querySelector('[data-testid="ipam-scan-progress"]');
      if (box && window.__progressSeen.at(-1) !== box.textContent) window.__progressSeen.push(box.textContent);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  await page.locator('input[name="scanPrefix"]').fill("127.0.12.9/22");
  await page.getByRole("button", { name: "开始扫描" }).click();
  await page.getByText(/^扫描完成：新增 \d+ 条，更新 0 条，失败 0 条$/).waitFor({ timeout: 60000 });
  const seen = await page.evaluate(() => window.__progressSeen);
  assert.ok(seen.length >= 2, `progress texts seen: ${seen.length}`);
  assert.match(seen[0], /已扫描 \d+ \/ 1022/);
  await screenshot(page, "ipam-scan");
  await page.getByRole("button", { name: "确定" }).click();
  await rows().filter({ hasText: "127.0.12.0/22" }).waitFor();
  assert.match(await rows().filter({ hasText: "127.0.12.0/22" }).textContent(), /扫描导入地址段/);
  assert.deepEqual(problems, []);
});
