// The IPAM page's endpoint trace against the bridge and the scripted device
// CLI behind sshd: a core switch answers the ARP look-up and points through
// a link relation to the access switch (the same sshd reached on the peers'
// second address), whose MAC table and interface listings give the final
// port. The run is kept as a job: its history survives a reload and is
// deleted through the confirmation dialog; a bad address ends its job as
// failed.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { skipWithoutPeers, startDevicePeers } from "./device-peers.mjs";
import { addDevices, invokeOk, openRoute, screenshot, startPageTest, stopAll } from "./harness.mjs";

let peers = null;
let app;
let bridge;
let page;
let problems = [];
const devices = {};

const call = (command, args) => invokeOk(bridge, command, args);

const panel = () => page.getByTestId("trace-panel");

async function openTracePanel() {
  await openRoute(page, "#/ipam-management", page.getByRole("heading", { name: "IP 管理" }));
  await page.getByTestId("ipam-tab-trace").click();
  await panel().waitFor();
}

before(async () => {
  peers = await startDevicePeers();
  if (!peers) return;
  app = await startPageTest({ bundle: ["inventory", "tessInventory"] });
  ({ bridge, page, problems } = app);
  const add = async (fields) => (await addDevices(page, "tessInventory", { device: fields })).device;
  const access = peers.env.ACCESS_ADDR;
  devices.access = await add({ name: "SW-ACCESS", ip: access, vendor: "华为", sshConfig: peers.ssh("tess-vrp", { host: access }) });
  devices.core = await add({
    name: "SW-CORE",
    ip: "127.0.0.1",
    vendor: "华为",
    sshConfig: peers.ssh("tess-vrp"),
    metadata: { linkRelations: [{ localInterface: "GE0/0/1", peerDeviceId: devices.access.id, peerDeviceName: "SW-ACCESS" }] },
  });
  // Known to IPAM without a MAC: the ARP table has to supply it.
  await call("ipam_upsert_ip_address", { input: { address_cidr: "10.20.30.88/24" } });
  await openTracePanel();
});

after(() => stopAll(app, peers));

/**
 * Waits until the panel shows a result. The trace runs one device command
 * after another, each a fresh SSH login and shell of a few seconds, and a
 * busy machine stretches every one of them: the bound is on each step the
 * panel shows, not on the whole run.
 */
async function traceEnds(stepTimeout = 60000) {
  let shown = "";
  for (;;) {
    const next = await page
      .waitForFunction(
        (before) => {
          if (document.querySelector('[data-testid="trace-result"]')) return { done: true };
          const now = document.querySelector('[data-testid="trace-progress"]')?.textContent ?? "";
          return now !== before && { done: false, now };
        },
        shown,
        { timeout: stepTimeout },
      )
      .then((handle) => handle.jsonValue())
      .catch((error) => assert.fail(`the trace stayed at "${shown}": ${error.message}`));
    if (next.done) return;
    shown = next.now;
  }
}

const needsPeers = (t) => skipWithoutPeers(t, peers);

test("a trace follows the MAC from the core switch to the access port and keeps its job", async (t) => {
  if (needsPeers(t)) return;
  // Every phase the panel shows, however briefly.
  await page.evaluate(() => {
    window.__phases = [];
    new MutationObserver(() => {
      const chip = document.querySelector('[data-testid="trace-phase"]');
      if (chip && window.__phases.at(-1) !== chip.textContent) window.__phases.push(chip.textContent);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  await panel().locator('input[name="traceIp"]').fill(" 10.20.30.88 ");
  await panel().getByRole("button", { name: "开始定位" }).click();
  await traceEnds();
  const result = panel().getByTestId("trace-result");
  // A trace that ended elsewhere names why: its warnings are in the result.
  const progress = panel().getByTestId("trace-progress");
  await progress
    .getByText("已找到最终接入位置")
    .waitFor()
    .catch(async () => assert.fail(`the trace ended at "${await progress.textContent()}": ${await result.textContent()}`));

  const final = panel().getByTestId("trace-final");
  assert.match(await final.textContent(), /交换机SW-ACCESS/);
  assert.match(await final.textContent(), /端口GE0\/0\/2/);
  assert.match(await final.textContent(), /接口描述办公区交换机/);
  assert.match(await final.textContent(), /端口状态up\/up/);
  const summary = await result.textContent();
  assert.match(summary, /可信度：高/);
  assert.match(summary, /MAC 地址aa:bb:cc:dd:ee:ff/);
  assert.match(summary, /网关接口Vlanif10/);
  assert.match(summary, /VLAN10/);
  assert.deepEqual(
    await result.locator(".trace-path li").evaluateAll((items) => items.map((li) => li.textContent.replace("↓", "").trim())),
    ["SW-CORE gateway Vlanif10 · arp", "SW-CORE transit GE0/0/1 · link_relation", "SW-ACCESS access GE0/0/2 · mac_table"],
  );
  const evidence = await result.locator(".trace-evidence li").allTextContents();
  assert.deepEqual(evidence, [
    "ipam：IPAM 已保存 10.20.30.88/24",
    "arp · SW-CORE：SW-CORE ARP 表命中 10.20.30.88 -> aa:bb:cc:dd:ee:ff",
    "mac_table · SW-CORE：SW-CORE MAC 表命中 aa:bb:cc:dd:ee:ff，端口 GE0/0/1",
    "link_relation · SW-CORE：SW-CORE GE0/0/1 指向 SW-ACCESS",
    "mac_table · SW-ACCESS：SW-ACCESS MAC 表命中 aa:bb:cc:dd:ee:ff，端口 GE0/0/2",
  ]);
  const phases = await page.evaluate(() => window.__phases);
  for (const phase of ["查询 ARP", "查询 MAC", "追踪链路", "查询接口", "已完成"])
    assert.ok(phases.includes(phase), `phases seen: ${phases.join(", ")}`);
  await screenshot(page, "ipam-trace");

  // The core holds the job as the panel closed it.
  const [job] = await call("ipam_list_terminal_trace_jobs", { limit: 1 });
  assert.equal(job.query_ip, "10.20.30.88");
  assert.equal(job.status, "found");
  assert.equal(job.progress_message, "已找到最终接入位置");
  assert.deepEqual([job.progress_current, job.progress_total], [8, 8]);
  assert.ok(job.finished_at);
  assert.equal(job.result_json.finalLocation.switchId, devices.access.id);
  const history = panel().getByTestId("trace-history");
  assert.match(await history.locator("li.active").textContent(), /10\.20\.30\.88.*已找到最终接入位置.*已找到/);

  // The switch opens the device page for that device.
  await final.getByRole("button", { name: "SW-ACCESS" }).click();
  await page.waitForFunction(() => location.hash.startsWith("#/device-management"));
  assert.equal(await page.evaluate(() => localStorage.getItem("openDeviceId")), devices.access.id);
  assert.deepEqual(problems, []);
});

test("the last job is shown again after a reload, and its history entry is deleted on confirmation", async (t) => {
  if (needsPeers(t)) return;
  await page.reload();
  await page.getByRole("navigation", { name: "主导航" }).waitFor();
  await openTracePanel();
  const result = panel().getByTestId("trace-result");
  await result.waitFor();
  assert.equal(await panel().locator('input[name="traceIp"]').inputValue(), "10.20.30.88");
  assert.match(await panel().getByTestId("trace-final").textContent(), /端口GE0\/0\/2/);
  assert.equal(await panel().getByTestId("trace-phase").textContent(), "已完成");

  await panel().getByTestId("trace-history").getByRole("button", { name: "删除历史" }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByText("确认删除这条终端溯源历史记录？").waitFor();
  await dialog.getByRole("button", { name: "删除" }).click();
  await page.getByText("终端溯源历史记录已删除。").waitFor();
  assert.equal(await panel().getByTestId("trace-history").count(), 0);
  assert.equal(await panel().getByTestId("trace-result").count(), 0);
  assert.deepEqual(await call("ipam_list_terminal_trace_jobs", {}), []);
  assert.deepEqual(problems, []);
});

test("an address that is not IPv4 ends its job as failed with the panel's error", async (t) => {
  if (needsPeers(t)) return;
  const dismiss = page.getByRole("dialog").getByRole("button", { name: "确定" });
  if (await dismiss.count()) await dismiss.click();
  await panel().locator('input[name="traceIp"]').fill("10.0.0.256");
  await panel().locator('input[name="traceIp"]').press("Enter");
  await panel().getByTestId("trace-error").getByText("请输入有效的 IPv4 地址").waitFor();
  assert.equal(await panel().getByTestId("trace-phase").textContent(), "失败");
  // Said once: the progress box keeps its state, not the alert's text again.
  assert.ok(!(await panel().getByTestId("trace-progress").textContent()).includes("请输入有效的 IPv4 地址"));
  const [job] = await call("ipam_list_terminal_trace_jobs", { limit: 1 });
  assert.equal(job.query_ip, "10.0.0.256");
  assert.equal(job.status, "failed");
  assert.equal(job.error_message, "请输入有效的 IPv4 地址");
  assert.ok(job.finished_at);
  assert.deepEqual(problems, []);
});
