// The IPAM page's object forms and review against the bridge: a prefix and
// an address are created, edited and deleted from the page, pending records
// are approved in the store, a thousand addresses page in numeric order, and
// a viewer sees no edit controls.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { ADMIN_PW, invokeOk, openRoute, startPageTest, takeNotice } from "./harness.mjs";

const USER_PW = "Vi3wer!pass";
let app;
let bridge;
let page;
let problems = [];

const call = (command, args) => invokeOk(bridge, command, args);
const rowsOf = (tab) => page.locator(`[data-testid="ipam-list-${tab}"] [data-testid="ipam-row"]`);
const form = () => page.getByTestId("ipam-form");
const details = () => page.getByTestId("ipam-details");
const openTab = (tab) => page.getByTestId(`ipam-tab-${tab}`).click();

before(async () => {
  app = await startPageTest();
  ({ bridge, page, problems } = app);
  // Pending records as a scan leaves them, and a thousand addresses out of order.
  await call("ipam_upsert_ip_address", { input: { address_cidr: "10.50.0.7/24", review_status: "pending" } });
  await call("ipam_upsert_ip_address", { input: { address_cidr: "10.50.0.8/24", review_status: "pending" } });
  const hosts = Array.from({ length: 1000 }, (_, i) => `10.40.${Math.floor((i + 1) / 256)}.${(i + 1) % 256}/16`).reverse();
  for (let i = 0; i < hosts.length; i += 25) {
    await Promise.all(hosts.slice(i, i + 25).map((cidr) => call("ipam_upsert_ip_address", { input: { address_cidr: cidr } })));
  }
  await call("commercial_upsert_user", { request: { username: "vera", roleId: "role-viewer", enabled: true, password: USER_PW } });
  await openRoute(page, "#/ipam-management", page.getByRole("heading", { name: "IP 管理" }));
});

after(async () => {
  await app?.stop();
});

test("a prefix is created, edited and deleted from the page", async () => {
  await openTab("prefixes");
  await page.getByRole("button", { name: "新增" }).click();
  await form().locator('input[name="prefix_cidr"]').fill("10.30.0.0/24");
  await form().locator('textarea[name="description"]').fill("机房 A");
  await form().getByRole("button", { name: "保存" }).click();
  const row = rowsOf("prefixes").filter({ hasText: "10.30.0.0/24" });
  await row.filter({ hasText: "机房 A" }).waitFor();

  await row.click();
  await details().getByRole("button", { name: "编辑" }).click();
  await form().locator('textarea[name="description"]').fill("机房 B");
  await form().getByRole("button", { name: "保存" }).click();
  await row.filter({ hasText: "机房 B" }).waitFor();
  assert.match(await details().textContent(), /描述机房 B/);

  await details().getByRole("button", { name: "删除" }).click();
  await page.locator('[aria-labelledby="global-dialog-title"]').getByRole("button", { name: "确认" }).click();
  await row.waitFor({ state: "detached" });
  assert.deepEqual(await call("ipam_list_prefixes"), []);
});

test("an address is created, edited and deleted, and two pending records are approved", async () => {
  await openTab("ip_addresses");
  await page.getByRole("button", { name: "新增" }).click();
  await form().locator('input[name="address_cidr"]').fill("10.50.0.9/24");
  await form().locator('input[name="status"]').fill("reserved");
  await form().getByRole("button", { name: "保存" }).click();
  await form().waitFor({ state: "detached" });
  // The thousand 10.40 addresses come first.
  await page.locator('input[name="search"]').fill("10.50.0.");
  const added = rowsOf("ip_addresses").filter({ hasText: "10.50.0.9/24" });
  await added.waitFor();
  await added.click();
  await details().getByRole("button", { name: "编辑" }).click();
  await form().locator('input[name="status"]').fill("used");
  await form().getByRole("button", { name: "保存" }).click();
  await added.filter({ hasText: "used" }).waitFor();

  for (const host of ["10.50.0.7/24", "10.50.0.8/24"]) {
    await page.getByLabel(`选择 ${host}`).check();
  }
  await page.getByRole("button", { name: "通过所选" }).click();
  assert.deepEqual(await takeNotice(page), { title: "审核完成", message: "已更新 2 条审核状态" });
  const stored = (await call("ipam_list_ip_addresses")).filter((a) => a.address_cidr.startsWith("10.50.0."));
  assert.deepEqual(stored.map((a) => `${a.address_cidr} ${a.review_status}`).sort(), [
    "10.50.0.7/24 approved",
    "10.50.0.8/24 approved",
    "10.50.0.9/24 approved",
  ]);

  await added.click();
  await details().getByRole("button", { name: "删除" }).click();
  await page.locator('[aria-labelledby="global-dialog-title"]').getByRole("button", { name: "确认" }).click();
  await added.waitFor({ state: "detached" });
  assert.equal((await call("ipam_list_ip_addresses")).some((a) => a.address_cidr === "10.50.0.9/24"), false);
  await page.locator('input[name="search"]').fill("");
});

test("a thousand addresses page in numeric order", async () => {
  await openTab("ip_addresses");
  await page.locator('input[name="search"]').fill("10.40.");
  await page.getByTestId("ipam-page-info").filter({ hasText: "共 1000 条，当前第 1 / 20" }).waitFor();
  const first = await rowsOf("ip_addresses").locator("td.mono").allTextContents();
  assert.equal(first.length, 50);
  assert.deepEqual(first.slice(0, 3), ["10.40.0.1/16", "10.40.0.2/16", "10.40.0.3/16"]);
  assert.equal(first[9], "10.40.0.10/16");
  await page.getByRole("button", { name: "下一页" }).click();
  await page.getByTestId("ipam-page-info").filter({ hasText: "当前第 2 / 20" }).waitFor();
  assert.equal(await rowsOf("ip_addresses").locator("td.mono").first().textContent(), "10.40.0.51/16");
  await page.locator('input[name="search"]').fill("");
});

test("a viewer sees no edit or sync controls", async () => {
  await call("commercial_logout");
  await call("commercial_login", { username: "vera", password: USER_PW });
  await page.reload();
  await page.getByRole("heading", { name: "IP 管理" }).waitFor();
  await openTab("prefixes");
  await openTab("ip_addresses");
  await rowsOf("ip_addresses").first().click();
  await details().waitFor();
  assert.equal(await page.getByRole("button", { name: "新增" }).count(), 0);
  assert.equal(await page.getByRole("button", { name: "数据源设置" }).count(), 0);
  assert.equal(await details().getByRole("button", { name: "编辑" }).count(), 0);
  assert.equal(await page.getByTestId("ipam-row-actions").count(), 0);
  await call("commercial_logout");
  await call("commercial_login", { username: "admin", password: ADMIN_PW });
  assert.deepEqual(problems, []);
});
