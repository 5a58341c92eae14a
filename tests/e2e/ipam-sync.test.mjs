// The IPAM page's data sources and synchronisation against the bridge and
// the loopback NetBox and phpIPAM simulators: the dialog stores the
// credentials encrypted, each source syncs into the tabs with the result
// notice, a refused token shows the sync's own error text, each source's
// settings are tried from the dialog before they are saved, and approved
// prefixes are previewed and written back to NetBox: an unchanged one is
// left alone, and the list shows each prefix's link after a refresh.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { after, before, test } from "node:test";
import { startHttpSim } from "../peers/http_sim.mjs";
import { invokeOk, screenshot, startPageTest, stopAll, takeNotice } from "./harness.mjs";

const NB_TOKEN = "nb-token-0123456789";
let app;
let bridge;
let page;
let problems = [];
let netbox;
let phpipam;

const dialog = () => page.getByRole("dialog", { name: "数据源设置" });
const rowsOf = (tab) => page.locator(`[data-testid="ipam-list-${tab}"] [data-testid="ipam-row"]`);
const firstCells = async (tab) => rowsOf(tab).locator("td.mono").allTextContents();
const openTab = (tab) => page.getByTestId(`ipam-tab-${tab}`).click();

before(async () => {
  netbox = await startHttpSim("netbox_sim.py");
  phpipam = await startHttpSim("phpipam_sim.py");
  await netbox.configure({
    token: NB_TOKEN,
    data: {
      prefixes: [{ id: 11, prefix: "10.61.0.0/24", description: "nb-office" }],
      "ip-addresses": [{ id: 21, address: "10.61.0.7/24", status: { value: "active" } }],
    },
  });
  await phpipam.configure({
    data: {
      subnets: [{ id: "31", subnet: "10.62.0.0", mask: "24", description: "php-lab" }],
      addresses: [{ id: "41", ip: "10.62.0.9", subnetId: "31" }],
    },
  });
  app = await startPageTest({ route: "#/ipam-management", ready: (p) => [p.getByRole("heading", { name: "IP 管理" })] });
  ({ bridge, page, problems } = app);
});

after(async () => {
  await stopAll(app, netbox, phpipam);
});

test("both sources are configured in the dialog and stored with encrypted credentials", async () => {
  await page.getByRole("button", { name: "数据源设置" }).click();
  const nb = dialog().getByTestId("ipam-source-netbox");
  await nb.getByLabel("启用").check();
  await nb.locator('input[name="netboxUrl"]').fill(netbox.base);
  await nb.locator('input[name="netboxToken"]').fill(NB_TOKEN);
  const php = dialog().getByTestId("ipam-source-phpipam");
  await php.getByLabel("启用").check();
  await php.locator('input[name="phpipamUrl"]').fill(phpipam.base);
  await php.locator('input[name="phpipamAppId"]').fill("app1");
  assert.match(await php.textContent(), /这里直接使用 App ID \+ App代码，并优先使用 https URL/);
  await php.locator('input[name="phpipamToken"]').fill("code123");
  // The settings are tried as typed, before they are saved.
  await nb.getByRole("button", { name: "测试连接" }).click();
  assert.deepEqual(await takeNotice(page), { title: "连接成功", message: "NetBox 连接成功，可读取前缀 1 条" });
  await php.getByRole("button", { name: "测试连接" }).click();
  assert.deepEqual(await takeNotice(page), { title: "连接成功", message: "phpIPAM 连接成功，可读取子网 1 个" });
  await screenshot(page, "ipam-sources");
  await dialog().getByRole("button", { name: "保存" }).click();
  assert.deepEqual(await takeNotice(page), { title: "保存成功", message: "数据源配置已保存" });
  await dialog().waitFor({ state: "hidden" });

  const stored = JSON.parse(await readFile(bridge.dataFile("ipam_sources.json"), "utf8"));
  assert.match(stored.netbox.token, /^U2FsdGVkX1/);
  assert.match(stored.phpipam.token, /^U2FsdGVkX1/);
  assert.equal(JSON.stringify(stored).includes(NB_TOKEN), false);
  assert.equal(stored.phpipam.auth_mode, "ssl_app_code_token");

  // A fresh load decrypts what was typed.
  await page.reload();
  await page.getByRole("heading", { name: "IP 管理" }).waitFor();
  await page.getByRole("button", { name: "同步 NetBox" }).and(page.locator(":enabled")).waitFor();
  await page.getByRole("button", { name: "数据源设置" }).click();
  assert.equal(await dialog().locator('input[name="netboxToken"]').inputValue(), NB_TOKEN);
  await dialog().getByRole("button", { name: "取消" }).click();
});

test("each source syncs into the tabs with the result notice", async () => {
  await page.getByRole("button", { name: "同步 NetBox" }).click();
  const nbNotice = await takeNotice(page);
  assert.equal(nbNotice.title, "同步完成");
  assert.match(nbNotice.message, /^新增 2，更新 0，冲突 0，失败 0\n/);
  const nbRequests = await netbox.requests();
  assert.ok(nbRequests.every((r) => r.headers.some(([k, v]) => k === "authorization" && v === `Token ${NB_TOKEN}`)));

  await page.getByRole("button", { name: "同步 phpIPAM" }).click();
  const phpNotice = await takeNotice(page);
  assert.equal(phpNotice.title, "同步完成");
  assert.match(phpNotice.message, /^新增 2，/);
  // The closing text names the application's own version.
  const version = await invokeOk(bridge, "plugin:app|version");
  assert.ok(phpNotice.message.endsWith(`范围同步依赖外部系统能力，v${version} 暂不自动导入范围）`), phpNotice.message);

  await openTab("prefixes");
  await rowsOf("prefixes").filter({ hasText: "10.62.0.0/24" }).waitFor();
  assert.deepEqual((await firstCells("prefixes")).sort(), ["10.61.0.0/24", "10.62.0.0/24"]);
  await openTab("ip_addresses");
  await rowsOf("ip_addresses").filter({ hasText: "10.62.0.9/32" }).waitFor();
  assert.deepEqual((await firstCells("ip_addresses")).sort(), ["10.61.0.7/24", "10.62.0.9/32"]);
});

test("approved prefixes are previewed and written back to NetBox", async () => {
  await invokeOk(bridge, "ipam_upsert_prefix", { input: { prefix_cidr: "10.63.0.0/24", description: "new-local" } });
  await invokeOk(bridge, "ipam_upsert_prefix", { input: { prefix_cidr: "10.64.0.0/24", review_status: "pending" } });
  await openTab("prefixes");
  await page.getByRole("button", { name: "刷新" }).click();
  await rowsOf("prefixes").filter({ hasText: "10.64.0.0/24" }).waitFor();
  await page.getByRole("button", { name: "反写同步" }).click();
  const box = page.getByRole("dialog", { name: "反写同步" });
  assert.equal(await box.getByTestId("writeback-counts").textContent(), "总计 4 条，可参与预检查 3 条，因未审核或存在冲突被排除 1 条。");
  await box.getByLabel("允许新建未绑定对象").check();
  await box.getByRole("button", { name: "开始预检查" }).click();
  await box.getByTestId("writeback-item").nth(2).waitFor();
  const cards = await box.getByTestId("writeback-item").allTextContents();
  assert.equal(cards.length, 3);
  // Synced from NetBox and not changed since: nothing to write.
  assert.match(cards.find((c) => c.startsWith("10.61.0.0/24")), /无变化.*远端 ID：11.*命中来源：已记录的远端关联/);
  assert.match(cards.find((c) => c.startsWith("10.63.0.0/24")), /可新建/);
  // Known only to phpIPAM, so new to NetBox as well.
  assert.match(cards.find((c) => c.startsWith("10.62.0.0/24")), /可新建/);
  await screenshot(page, "ipam-writeback-preview");
  await box.getByRole("button", { name: "确认执行（2 条）" }).click();
  await box.getByTestId("writeback-outcome").nth(2).waitFor();
  const outcomes = await box.getByTestId("writeback-outcome").allTextContents();
  assert.match(outcomes.find((c) => c.startsWith("10.63.0.0/24")), /已新建.*NetBox external_ref 已创建并回填/);
  assert.match(outcomes.find((c) => c.startsWith("10.61.0.0/24")), /已跳过.*远端 ID：11/);
  const sent = (await netbox.requests()).filter((r) => r.method !== "GET" && r.method !== "OPTIONS");
  assert.deepEqual(sent.map((r) => `${r.method} ${r.path}`).sort(), ["POST /api/ipam/prefixes/", "POST /api/ipam/prefixes/"]);
  assert.ok(sent.some((r) => r.body === '{"description":"new-local","prefix":"10.63.0.0/24"}'));
  await box.getByRole("button", { name: "关闭反写同步" }).click();

  // After a refresh each prefix shows the objects it is linked to.
  await page.getByRole("button", { name: "刷新" }).click();
  const linksOf = (cidr) => rowsOf("prefixes").filter({ hasText: cidr }).getByTestId("ipam-link").allTextContents();
  await rowsOf("prefixes").filter({ hasText: "10.63.0.0/24" }).getByTestId("ipam-link").waitFor();
  assert.match((await linksOf("10.63.0.0/24")).join(" "), /^NetBox #\d+$/);
  assert.deepEqual(await linksOf("10.61.0.0/24"), ["NetBox #11"]);
  assert.deepEqual((await linksOf("10.62.0.0/24")).map((l) => l.replace(/\d+$/, "N")).sort(), ["NetBox #N", "phpIPAM #N"]);
  assert.deepEqual(await linksOf("10.64.0.0/24"), []);
  const local = rowsOf("prefixes").filter({ hasText: "10.63.0.0/24" });
  assert.match(await local.textContent(), /本地NetBox #\d+/);
  assert.match(await local.getByTestId("ipam-link").getAttribute("title"), /^已关联 NetBox 对象 \d+$/);
});

test("a refused token shows the sync's error text", async () => {
  await page.getByRole("button", { name: "数据源设置" }).click();
  await dialog().locator('input[name="netboxToken"]').fill("wrong-token");
  await dialog().getByRole("button", { name: "测试连接" }).first().click();
  const refused = await takeNotice(page);
  assert.equal(refused.title, "连接失败");
  assert.match(refused.message, /^NetBox 连接失败: 403 Forbidden，URL: /);
  await dialog().getByRole("button", { name: "取消" }).click();
  // The unsaved edit is what the next sync sends.
  await page.getByRole("button", { name: "同步 NetBox" }).click();
  const notice = await takeNotice(page);
  assert.equal(notice.title, "同步完成（含异常）");
  assert.match(notice.message, /^新增 0，更新 0，冲突 0，失败 1\n/);
  assert.match(notice.message, /NetBox 返回错误状态: 403 Forbidden/);
  assert.deepEqual(problems, []);
});
