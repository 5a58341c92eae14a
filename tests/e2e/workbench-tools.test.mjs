// The workbench's asset tool in the page against the real core: the devices
// it lists are those the device store keeps in devices.json, and a
// configuration read that needs a live read is refused without one, with
// no device command reaching the core.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { addDevices, callInPage, readStoredDevices, startPageTest } from "./harness.mjs";

let app;
let page;

const tool = (name, query, run) => callInPage(page, "tessWorkbench", "runTool", name, query, run);

before(async () => {
  app = await startPageTest({ signIn: "core", bundle: ["workbench", "tessWorkbench"] });
  page = app.page;
});

after(async () => {
  await app?.stop();
});

test("asset_query lists the stored inventory: eight lines and the count of twelve", async () => {
  const fields = {};
  for (let i = 1; i <= 12; i++) fields[`d${i}`] = { name: `acc-${String(i).padStart(2, "0")}`, ip: `10.20.0.${i}`, vendor: "华为", model: "S5735" };
  await addDevices(page, "tessWorkbench", fields);
  assert.equal((await readStoredDevices(app.bridge)).length, 12);

  const listed = await tool("asset_query", "有哪些设备");
  assert.equal(listed.error, undefined, listed.error);
  const lines = listed.value.message.split("\n");
  assert.equal(lines[0], "当前设备清单：");
  assert.equal(lines.length, 10);
  assert.equal(lines[1], "- acc-01 (10.20.0.1) | 华为 S5735 | 状态: 未知");
  assert.equal(lines[9], "...共 12 台设备");

  const one = await tool("asset_query", "10.20.0.7 是哪台");
  assert.equal(one.value.message, "已找到设备：\n- acc-07 (10.20.0.7) | 华为 S5735 | 状态: 未知");
});

test("config_view of a device without versions is refused without a live read, and nothing is sent to it", async () => {
  const { d13 } = await addDevices(page, "tessWorkbench", {
    d13: { name: "edge-13", ip: "127.0.0.1", vendor: "华为", sshConfig: { host: "127.0.0.1", port: 1, username: "u", password: "p" } },
  });
  const commands = [];
  page.on("request", (r) => {
    if (r.url().includes("/invoke/")) commands.push(decodeURIComponent(r.url().split("/invoke/")[1]));
  });
  const refused = await tool("config_view", "查看 edge-13 的配置");
  assert.equal(refused.value.ok, false);
  assert.equal(refused.value.message, "config_view 是实时只读取证工具，当前模式不允许执行。");
  assert.deepEqual(commands.filter((c) => /ssh|telnet/.test(c)), []);
  const stored = (await readStoredDevices(app.bridge)).find((d) => d.id === d13.id);
  assert.deepEqual(stored.configVersions ?? [], []);
});
