// The device page against the bridge and the loopback sshd: adding a device,
// its encrypted SSH password, a terminal that survives a page change and
// leaves no session behind, CSV export and a GBK import, pages, connection
// templates left without saving, the command editor's width and the link
// editor's port lists, with screenshots.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { skipWithoutPeers, startDevicePeers } from "./device-peers.mjs";
import { decodePng, invokeDirect, openRoute, readStoredDevices, screenshot, scriptDialog, startPageTest, stopAll, storeGet, storeSet, takeNotice } from "./harness.mjs";

let app;
let bridge;
let page;
let problems = [];
let peerHandle = null;
let peers = {};
let scratch;

const readDevices = () => readStoredDevices(bridge);
const dialog = () => page.locator(".dialog-panel").last();

async function call(command, args = {}) {
  const answer = await invokeDirect(bridge, command, args);
  assert.equal(answer.status, 200);
  return answer.body;
}

/** Changes the stored inventory through the core's store, as another window would. */
async function editInventory(change) {
  const inventory = await storeGet(bridge, "devices.json", "devices");
  change(inventory.devices);
  await storeSet(bridge, "devices.json", "devices", inventory);
}

/** Reads the global notice's message and closes it. */
const noticeMessage = async () => (await takeNotice(page)).message;

async function openDevicePage() {
  await openRoute(page, "#/device-management", page.getByTestId("device-table"));
}

async function fillForm(fields) {
  for (const [id, value] of Object.entries(fields)) {
    const el = page.locator(`#${id}`);
    if ((await el.evaluate((n) => n.tagName)) === "SELECT") await el.selectOption(value);
    else await el.fill(value);
  }
}

before(async () => {
  peerHandle = await startDevicePeers("tess-devpage-peers-");
  if (!peerHandle) return;
  peers = peerHandle.env;
  scratch = await mkdtemp(path.join(tmpdir(), "tess-devpage-"));
  app = await startPageTest({ route: "#/device-management", ready: (page) => [page.getByTestId("device-table")] });
  ({ bridge, page, problems } = app);
});

after(async () => {
  await stopAll(app, peerHandle);
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

// The page's tests build on each other from the first one, which already
// stores the SSH account of a CLI persona.
const needsPeers = (t) => skipWithoutPeers(t, peerHandle);

test("an added device has a store id and no status until it is probed; its SSH password is stored encrypted", async (t) => {
  if (needsPeers(t)) return;
  await page.getByRole("button", { name: "添加设备" }).first().click();
  await fillForm({ "dev-name": "sw1", "dev-ip": "127.0.0.1", "dev-assetKind": "network", "dev-vendor": "华为", "dev-model": "S5700", "dev-deviceGroup": "core" });
  await page.getByRole("button", { name: "保存", exact: true }).click();
  await page.getByRole("cell", { name: "sw1", exact: true }).waitFor();
  let [stored] = await readDevices();
  assert.match(stored.id, /^device-\d+-[0-9a-z]{9}$/);
  assert.equal(stored.status, undefined);
  assert.equal(stored.metadata.deviceGroup, "core");

  await page.getByTestId("conn-ssh").getByRole("button", { name: "配置" }).click();
  await fillForm({ "conn-port": peers.SSH_PORT, "conn-username": "tess-tester", "conn-password": peers.SSH_PASSWORD });
  await page.getByRole("button", { name: "保存", exact: true }).click();
  await page.getByTestId("conn-ssh").getByText("已配置").waitFor();
  [stored] = await readDevices();
  assert.match(stored.sshConfig.password, /^U2FsdGVkX1/);
  const plain = execFileSync("openssl", ["enc", "-d", "-aes-256-cbc", "-md", "md5", "-a", "-A", "-pass", "pass:tessaline-device-vault-key-2024"], {
    input: stored.sshConfig.password,
    encoding: "utf8",
  });
  assert.equal(plain, peers.SSH_PASSWORD);
  await screenshot(page, "devices-list");
});

/** Foreground pixels drawn inside the box of the first underscore of a terminal row reading `text`. */
async function underscoreInk(win, text) {
  const row = win.locator(".xterm-rows > div").filter({ hasText: new RegExp(`^${text}\\s*$`) }).first();
  await row.waitFor({ timeout: 10000 });
  // The glyph's own box: the row element clips what falls below its height.
  const box = await row.evaluate((el) => {
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const at = node.data.indexOf("_");
      if (at < 0) continue;
      const range = document.createRange();
      range.setStart(node, at);
      range.setEnd(node, at + 1);
      const glyph = range.getBoundingClientRect();
      const line = el.getBoundingClientRect();
      return { x: glyph.left, y: line.top, width: glyph.width, height: line.height };
    }
    return null;
  });
  assert.ok(box && box.width > 0 && box.height > 0, `an underscore in the row "${text}"`);
  const shot = decodePng(await row.page().screenshot({ clip: box }));
  let ink = 0;
  for (let i = 0; i < shot.width * shot.height; i++) {
    const [r, g, b] = [0, 1, 2].map((c) => shot.data[i * shot.channels + c]);
    if (r + g + b > 3 * 110) ink++;
  }
  return ink;
}

test("an SSH terminal takes the keyboard, draws underscores, survives a page change and leaves no session when closed", async (t) => {
  if (needsPeers(t)) return;
  await page.getByRole("button", { name: "SSH 远程终端" }).click();
  const win = page.locator('[data-testid^="terminal-ssh-"]');
  await win.getByText("SSH 连接成功！").waitFor({ timeout: 20000 });
  // Focused on open: typing reaches the shell without a click.
  assert.equal(await win.evaluate((w) => w.querySelector(".xterm")?.contains(document.activeElement) ?? false), true);
  await page.keyboard.type("echo hi-$((40+2)) x86_$((60+4))");
  await page.keyboard.press("Enter");
  await win.locator(".xterm-rows").getByText("hi-42 x86_64", { exact: true }).waitFor({ timeout: 10000 });
  assert.ok((await underscoreInk(win, "hi-42 x86_64")) > 0, "the underscore of x86_64 is drawn");
  await screenshot(page, "devices-terminal");

  await page.evaluate(() => (location.hash = "#/settings"));
  await page.waitForFunction(() => location.hash.startsWith("#/settings"));
  assert.equal(await win.isVisible(), true);
  await openDevicePage();

  const [stored] = await readDevices();
  const closed = page.waitForRequest((r) => r.url().includes("/invoke/disconnect_ssh_session"));
  await win.getByRole("button", { name: "关闭" }).click();
  await closed;
  await win.waitFor({ state: "detached" });
  const after = await call("send_ssh_session_input", { deviceId: stored.id, input: "x" });
  assert.equal(after.ok, false, "the session is gone from the core's pool");
});

test("a terminal covered by another draws nothing, and shows all the output it got meanwhile when uncovered", async (t) => {
  if (needsPeers(t)) return;
  await editInventory((devices) => devices.push({ ...devices[0], id: "device-1-coveraaaaa", name: "sw-top" }));
  await page.getByRole("button", { name: "刷新" }).click();
  const [under] = await readDevices();
  const openTerminal = async (name, id) => {
    await page.getByRole("cell", { name, exact: true }).click();
    await page.getByRole("button", { name: "SSH 远程终端" }).click();
    const win = page.getByTestId(`terminal-ssh-${id}`);
    await win.getByText("SSH 连接成功！").waitFor({ timeout: 20000 });
    await win.locator(".xterm-rows").getByText(/\$\s*$/).first().waitFor({ timeout: 10000 });
    return win;
  };
  const below = await openTerminal("sw1", under.id);
  // Restored from the dock, a terminal takes the keyboard again.
  await below.getByRole("button", { name: "缩小到任务坞" }).click();
  await page.locator("button").first().focus();
  await page.getByTestId("terminal-dock").getByTitle("恢复终端窗口").dispatchEvent("click");
  await page.waitForFunction((id) => !!document.activeElement?.closest(`[data-testid="terminal-ssh-${id}"]`), under.id);
  // Docked to reach the list, then restored under the second window.
  await below.getByRole("button", { name: "缩小到任务坞" }).click();
  const top = await openTerminal("sw-top", "device-1-coveraaaaa");
  await page.getByTestId("terminal-dock").getByTitle("恢复终端窗口").dispatchEvent("click");
  await page.waitForFunction((id) => document.querySelector(`[data-testid="terminal-ssh-${id}"]`).classList.contains("term-covered"), under.id);
  await page.evaluate((id) => {
    window.__coveredRowChanges = 0;
    const rows = document.querySelector(`[data-testid="terminal-ssh-${id}"] .xterm-rows`);
    new MutationObserver((records) => (window.__coveredRowChanges += records.length)).observe(rows, { subtree: true, childList: true, characterData: true });
  }, under.id);
  // A listener of its own on the event stream sees the output's end go by.
  await page.evaluate(
    ([token, id]) =>
      new Promise((resolve) => {
        window.__coveredSeen = false;
        const ws = new WebSocket(`ws://${location.host}/events?token=${token}`);
        ws.onmessage = (e) => {
          const { event, payload } = JSON.parse(e.data);
          if (event === "ssh-output" && payload.device_id === id && payload.output.includes("COVERED-42-END")) (window.__coveredSeen = true), ws.close();
        };
        ws.onopen = resolve;
      }),
    [bridge.token, under.id],
  );
  // Enough output to scroll the covered screen many times over.
  const answer = await call("send_ssh_session_input", { deviceId: under.id, input: "seq -f 'row-%g' 1 3000; echo COVERED-$((40+2))-END\r" });
  assert.equal(answer.ok, true);
  await page.waitForFunction(() => window.__coveredSeen, null, { timeout: 20000 });
  const changesWhileCovered = await page.evaluate(() => window.__coveredRowChanges);
  await top.getByRole("button", { name: "关闭" }).click();
  await top.waitFor({ state: "detached" });
  const rows = below.locator(".xterm-rows");
  await rows.getByText("COVERED-42-END", { exact: true }).waitFor({ timeout: 10000 });
  const lines = (await rows.locator("> div").allInnerTexts()).map((l) => l.trim());
  const end = lines.indexOf("COVERED-42-END");
  assert.deepEqual(lines.slice(end - 3, end), ["row-2998", "row-2999", "row-3000"]);
  assert.equal(changesWhileCovered, 0, "the covered screen was not drawn");
  await below.getByRole("button", { name: "关闭" }).click();
  await below.waitFor({ state: "detached" });
  await editInventory((devices) => devices.splice(devices.findIndex((d) => d.id === "device-1-coveraaaaa"), 1));
  await page.getByRole("button", { name: "刷新" }).click();
});

test("CSV export of the filtered list and a GBK import with Chinese headers", async (t) => {
  if (needsPeers(t)) return;
  const out = path.join(scratch, "devices.csv");
  await scriptDialog(bridge, out);
  await page.getByRole("button", { name: "导出" }).click();
  assert.equal(await noticeMessage(), `已保存到：${out}`);
  const bytes = await readFile(out);
  assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
  assert.equal(bytes.toString("utf8").slice(1).split("\n")[0], "name,ip,assetKind,vendor,model,serialNumber,device_group,deviceType,rackPosition");
  assert.match(bytes.toString("utf8"), /\nsw1,127\.0\.0\.1,network,华为,S5700,,core,/);

  const csv = "设备名称,IP地址,资产类别,厂商,型号,设备组\n核心2,10.0.0.2,network,huawei,S6700,核心\n服务器1,10.0.0.3,Linux服务器,,,机房\n缺型号,10.0.0.4,network,cisco,,核心\n";
  const gbk = execFileSync("/usr/bin/python3", ["-c", "import sys; sys.stdout.buffer.write(sys.stdin.read().encode('gbk'))"], { input: csv });
  const file = path.join(scratch, "import.csv");
  await writeFile(file, gbk);
  await scriptDialog(bridge, file);
  await page.getByRole("button", { name: "导入" }).click();
  const text = await noticeMessage();
  assert.match(text, /有 1 条设备缺少设备组，或网络设备缺少型号，已跳过这些记录/);
  assert.match(text, /成功导入 2 台新设备，更新 0 台设备/);
  const names = (await readDevices()).map((d) => d.name).sort();
  assert.deepEqual(names, ["sw1", "服务器1", "核心2"].sort());
});

test("45 devices at page size 20 give three pages; the address sort is numeric", async (t) => {
  if (needsPeers(t)) return;
  await editInventory((devices) => {
    for (let i = 1; i <= 42; i++)
      devices.push({ id: `device-1-bulk${String(i).padStart(5, "0")}`, name: `bulk${i}`, ip: `10.9.0.${i}`, vendor: "华为", model: "S", deviceType: "交换机", metadata: { deviceGroup: "bulk" } });
  });
  await page.getByRole("button", { name: "刷新" }).click();
  await page.getByLabel("每页条数").selectOption("20");
  await page.getByTestId("page-info").getByText("共 45 条，当前第 1 / 3").waitFor();
  await page.getByLabel("搜索设备").fill("10.9.0.");
  await page.getByRole("button", { name: "IP" }).click();
  const ips = await page.locator('[data-testid="device-table"] tbody tr td:nth-child(3)').allInnerTexts();
  assert.deepEqual(ips.slice(8, 11), ["10.9.0.9", "10.9.0.10", "10.9.0.11"]);
  await page.getByLabel("搜索设备").fill("");
});

test("templates: a sixth SSH template is refused; Telnet to a switch and a server reports the skip and one audit row", async (t) => {
  if (needsPeers(t)) return;
  await page.getByRole("button", { name: "SSH 模板" }).click();
  for (let i = 0; i < 4; i++) await dialog().getByRole("button", { name: "新建模板" }).click();
  await dialog().getByRole("button", { name: "新建模板" }).click();
  assert.equal(await noticeMessage(), "最多只能创建 5 个 SSH 模板");
  await screenshot(page, "devices-templates");
  await dialog().getByRole("button", { name: "保存并关闭" }).click();

  await page.getByLabel("搜索设备").fill("10.0.0.");
  await page.getByLabel("勾选 核心2").check();
  await page.getByLabel("勾选 服务器1").check();
  await page.getByRole("button", { name: "Telnet 模板" }).click();
  await page.locator("#tpl-password").fill("Tel-pw-5521");
  await dialog().getByRole("button", { name: "应用到已勾选设备" }).click();
  const text = await noticeMessage();
  assert.match(text, /^已为 1 台网络设备应用 Telnet 模板，已跳过 1 台非网络设备。Linux 服务器请使用 SSH 模板。/);
  await dialog().getByRole("button", { name: "保存并关闭" }).click();
  const devices = await readDevices();
  assert.equal(devices.find((d) => d.name === "核心2").telnetConfig.host, "10.0.0.2");
  assert.equal(devices.find((d) => d.name === "服务器1").telnetConfig, undefined);
  const rows = await call("commercial_list_audit_logs", { actionFilter: "device.template_applied" });
  const applied = rows.value.filter((r) => r.action === "device.template_applied");
  assert.equal(applied.length, 1);
  assert.equal(JSON.stringify(applied[0]).includes("Tel-pw-5521"), false);
  const stored = JSON.parse((await page.evaluate(() => localStorage.getItem("telnetTemplates"))) ?? "[]");
  assert.match(stored[0].password, /^U2FsdGVkX1/);
  await page.getByLabel("搜索设备").fill("");
});

test("a template dialog is left without keeping its edits; the command editor shows every command whole", async (t) => {
  if (needsPeers(t)) return;
  // The names stored: secrets are encrypted afresh at every save.
  const storedNames = () => page.evaluate(() => JSON.parse(localStorage.getItem("sshTemplates") ?? "[]").map((t) => t.name).join("|"));
  const namesAre = (names) => page.waitForFunction((n) => JSON.parse(localStorage.getItem("sshTemplates") ?? "[]").map((t) => t.name).join("|") === n, names);
  const before = await storedNames();
  await page.getByRole("button", { name: "SSH 模板" }).click();
  await page.locator("#tpl-name").fill("draft-to-drop");
  await page.waitForFunction(() => (localStorage.getItem("sshTemplates") ?? "").includes("draft-to-drop"));
  await dialog().getByRole("button", { name: "取消", exact: true }).click();
  await dialog().waitFor({ state: "detached" });
  await namesAre(before);
  await page.getByRole("button", { name: "SSH 模板" }).click();
  assert.notEqual(await page.locator("#tpl-name").inputValue(), "draft-to-drop");
  await page.keyboard.press("Escape");
  await dialog().waitFor({ state: "detached" });

  await page.getByRole("button", { name: "命令模板" }).click();
  const editor = page.getByTestId("command-editor");
  await editor.waitFor();
  // A command is cut off when its text is wider than its box.
  const boxes = await editor.locator("input[aria-label^='get_'], input[aria-label='disable_paging']").evaluateAll((inputs) =>
    inputs.map((i) => ({ key: i.getAttribute("aria-label"), value: i.value, text: i.scrollWidth, box: i.clientWidth })),
  );
  assert.ok(boxes.length >= 10 && boxes.some((b) => b.value.length >= 24), JSON.stringify(boxes));
  assert.deepEqual(boxes.filter((b) => b.text > b.box), []);
  await screenshot(page, "devices-command-templates");
  await page.keyboard.press("Escape");
  await editor.waitFor({ state: "detached" });
});

test("link relations offer only the physical port and only the trunk", async (t) => {
  if (needsPeers(t)) return;
  await editInventory((devices) => {
    const sw = devices.find((d) => d.name === "sw1");
    sw.collectionHistory = [
      { id: "c1", timestamp: new Date().toISOString(), success: true, data: { interfaces: [{ name: "GigabitEthernet0/0/1" }, { name: "Vlanif10" }, { name: "Eth-Trunk1" }] } },
    ];
  });
  await page.getByRole("button", { name: "刷新" }).click();
  await page.getByLabel("搜索设备").fill("sw1");
  await page.getByRole("cell", { name: "sw1", exact: true }).click();
  await page.getByRole("button", { name: "链路关系" }).click();
  await dialog().getByRole("button", { name: "添加/确认链路" }).click();
  // A select offers its options after the placeholder; an interface field offers its suggestions.
  const options = (label) =>
    dialog().getByLabel(label).first().evaluate((el) =>
      el instanceof HTMLSelectElement ? [...el.options].slice(1).map((o) => o.text) : [...(el.list?.options ?? [])].map((o) => o.value),
    );
  assert.deepEqual(await options("本端接口"), ["GigabitEthernet0/0/1"]);
  await dialog().getByLabel("链路类型").selectOption("aggregate");
  assert.deepEqual(await options("聚合组"), ["Eth-Trunk1"]);
  assert.deepEqual(await options("本端接口"), ["GigabitEthernet0/0/1"]);
  await dialog().getByRole("button", { name: "关闭" }).click();
  assert.deepEqual(problems, []);
});

test("a handed-over device is selected once; the deviceId address focuses one device; the grid shows the page as cards", async (t) => {
  if (needsPeers(t)) return;
  const [sw] = (await readDevices()).filter((d) => d.name === "sw1");
  await page.evaluate((id) => {
    localStorage.setItem("openDeviceId", id);
    location.hash = "#/settings";
  }, sw.id);
  await page.waitForFunction(() => location.hash.startsWith("#/settings"));
  await openDevicePage();
  await page.getByTestId("device-detail").getByRole("heading", { name: "sw1" }).waitFor();
  assert.equal(await page.evaluate(() => localStorage.getItem("openDeviceId")), null);

  await page.evaluate((id) => (location.hash = `#/device-management?deviceId=${id}`), sw.id);
  await page.getByTestId("page-info").getByText("共 1 条，当前第 1 / 1").waitFor();
  await page.getByLabel("视图").selectOption("grid");
  await page.getByTestId(`card-${sw.id}`).waitFor();
  assert.equal(await page.locator('[data-testid^="card-"]').count(), 1);
  assert.equal(await page.getByTestId("device-table").isVisible(), false);
  await page.getByLabel("全部状态").selectOption("offline");
  await page.getByLabel("全部状态").selectOption("all");
  assert.ok((await page.locator('[data-testid^="card-"]').count()) > 1, "a filter change ends the focus");
  await screenshot(page, "devices-grid");
  await page.getByLabel("视图").selectOption("list");
  await page.evaluate(() => (location.hash = "#/device-management"));
  assert.deepEqual(problems, []);
});
