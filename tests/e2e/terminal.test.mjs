// Terminals against the loopback device peers: what is typed at a password
// prompt or while the device does not echo never comes back from the local
// history, and a changed host key is shown with both fingerprints and taken
// only after the user confirms it. Screenshots terminal-*.png.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import path from "node:path";
import { after, before, test } from "node:test";
import { promisify } from "node:util";
import { skipWithoutPeers, startDevicePeers } from "./device-peers.mjs";
import { invokeDirect, repoRoot, screenshot, startPageTest, stopAll, until } from "./harness.mjs";

const run = promisify(execFile);
const PEERS = path.join(repoRoot, "tests", "peers", "device-peers");

let app;
let bridge;
let page;
let peerHandle = null;
// Every input the page sent for a terminal, over the event socket or HTTP.
const inputs = [];

const LINUX = "device-1700000000000-linuxaaaa";
const SWITCH = "device-1700000000000-iosaaaaaa";

function device(id, name, sshConfig, more) {
  return { id, name, ip: "127.0.0.1", status: "online", sshConfig, metadata: { deviceGroup: "e2e" }, ...more };
}

before(async () => {
  peerHandle = await startDevicePeers("tess-terminal-peers-");
  if (!peerHandle) return;
  app = await startPageTest({
    seedDevices: [
      device(LINUX, "linux-1", peerHandle.ssh("tess-tester"), { vendor: "Linux", assetKind: "linux", osType: "linux", deviceType: "Linux 服务器" }),
      device(SWITCH, "ios-1", peerHandle.ssh("tess-ios"), { vendor: "Cisco", assetKind: "network", deviceType: "交换机" }),
    ],
    route: "#/device-management",
    ready: (page) => [page.getByTestId("device-table")],
  });
  ({ bridge, page } = app);
  page.on("websocket", (ws) =>
    ws.on("framesent", ({ payload }) => {
      if (typeof payload !== "string" || !payload.includes("send_ssh_session_input")) return;
      const { call, args } = JSON.parse(payload);
      if (call === "send_ssh_session_input") inputs.push(args);
    }),
  );
  page.on("request", (r) => r.url().includes("/invoke/send_ssh_session_input") && inputs.push(r.postDataJSON()));
});

after(async () => {
  await stopAll(app, peerHandle);
});

const needsPeers = (t) => skipWithoutPeers(t, peerHandle);

/** Closes every terminal window a failed test may have left open. */
async function closeTerminals() {
  for (const win of await page.locator('[data-testid^="terminal-"][role="dialog"]').all()) {
    await win.getByRole("button", { name: "关闭" }).click().catch(() => {});
    await win.waitFor({ state: "detached" }).catch(() => {});
  }
}

async function openTerminal(name, id) {
  await closeTerminals();
  await page.getByRole("cell", { name, exact: true }).click();
  await page.getByRole("button", { name: "SSH 远程终端" }).click();
  return page.getByTestId(`terminal-ssh-${id}`);
}

const rows = (win) => win.locator(".xterm-rows");
const screenText = async (win) => (await rows(win).locator("> div").allInnerTexts()).join("\n");

/** Types a line and presses Enter. */
async function typeLine(text) {
  await page.keyboard.type(text);
  await page.keyboard.press("Enter");
}

/**
 * What ArrowUp brings back, newest first, until it brings nothing more. The
 * page sends a terminal's input in order: "~" and Backspace after each Up
 * mark where that Up's own sends (Ctrl+U and the line, or nothing) end.
 */
async function recall(id, most) {
  const got = [];
  for (let i = 0; i < most; i++) {
    const before = inputs.length;
    await page.keyboard.press("ArrowUp");
    // Not "#": its echo would read as a prompt.
    await page.keyboard.type("~");
    await page.keyboard.press("Backspace");
    const sent = await until(
      "the input after ArrowUp",
      async () => inputs.slice(before).filter((a) => a.deviceId === id).map((a) => a.input),
      (s) => s.at(-1) === "\x7f",
      10000,
    );
    const own = sent.slice(0, sent.indexOf("~"));
    if (own.length === 0) break;
    assert.equal(own[0], "\x15", JSON.stringify(own));
    got.push(own[1]);
  }
  return got;
}

test("what is typed at a password prompt or while the shell does not echo never comes back with ArrowUp", async (t) => {
  if (needsPeers(t)) return;
  const win = await openTerminal("linux-1", LINUX);
  await win.getByText("SSH 连接成功！").waitFor({ timeout: 20000 });
  await rows(win).getByText(/\$\s*$/).first().waitFor({ timeout: 10000 });

  await typeLine("echo visible-$((40+2))");
  await rows(win).getByText("visible-42", { exact: true }).waitFor({ timeout: 10000 });
  // A read -s style prompt: no echo, "Password: " before it.
  await typeLine("stty -echo; printf 'Password: '; read pw; stty echo; echo; echo got-${#pw}");
  await rows(win).getByText(/Password:\s*$/).waitFor({ timeout: 10000 });
  await typeLine("hunter2-secret");
  await rows(win).getByText("got-14", { exact: true }).waitFor({ timeout: 10000 });
  // No prompt at all, only the echo turned off (typed once it is off: keys
  // typed ahead of stty would still be echoed by the device).
  await typeLine("stty -echo; echo off-$((1+1)); read quiet; stty echo; echo done-${#quiet}");
  await rows(win).getByText("off-2", { exact: true }).waitFor({ timeout: 10000 });
  await typeLine("quiet-secret");
  await rows(win).getByText("done-12", { exact: true }).waitFor({ timeout: 10000 });
  await typeLine("echo after-$((2+2))");
  await rows(win).getByText("after-4", { exact: true }).waitFor({ timeout: 10000 });

  const recalled = await recall(LINUX, 8);
  assert.deepEqual(recalled, [
    "echo after-$((2+2))",
    "stty -echo; echo off-$((1+1)); read quiet; stty echo; echo done-${#quiet}",
    "stty -echo; printf 'Password: '; read pw; stty echo; echo; echo got-${#pw}",
    "echo visible-$((40+2))",
  ]);
  const screen = await screenText(win);
  assert.ok(!screen.includes("hunter2") && !screen.includes("quiet-secret"), "the shell echoed no secret");
  await screenshot(page, "terminal-history");
  await win.getByRole("button", { name: "关闭" }).click();
  await win.waitFor({ state: "detached" });
});

test("a line typed into a terminal whose shell has ended says the session is closed, never the core's raw text", async (t) => {
  if (needsPeers(t)) return;
  const win = await openTerminal("linux-1", LINUX);
  await win.getByText("SSH 连接成功！").waitFor({ timeout: 20000 });
  await rows(win).getByText(/\$\s*$/).first().waitFor({ timeout: 10000 });
  await typeLine("exit");
  await rows(win).getByText("连接已断开").waitFor({ timeout: 20000 });
  await typeLine("echo still-there");
  // The text may wrap over rows of the widget.
  const screen = await until(
    "the closed-session text",
    async () => (await screenText(win)).replace(/\n/g, ""),
    (text) => text.includes("发送命令失败: SSH 会话已关闭（设备已结束会话或连接已断开），请关闭此窗口后重新连接。"),
    10000,
  );
  assert.ok(!screen.includes("session not found"), screen);
  await screenshot(page, "terminal-closed-session");
  await win.getByRole("button", { name: "关闭" }).click();
  await win.waitFor({ state: "detached" });
});

test("the switch's enable password stays out of the history", async (t) => {
  if (needsPeers(t)) return;
  const win = await openTerminal("ios-1", SWITCH);
  await win.getByText("SSH 连接成功！").waitFor({ timeout: 20000 });
  await rows(win).getByText(/>\s*$/).first().waitFor({ timeout: 10000 });
  await typeLine("show clock");
  await rows(win).getByText("*10:00:00.000 UTC Tue Dec 15 2026").waitFor({ timeout: 10000 });
  await typeLine("enable");
  await rows(win).getByText(/Password:\s*$/).waitFor({ timeout: 10000 });
  await typeLine("En-pw-8812");
  await rows(win).getByText(/#\s*$/).first().waitFor({ timeout: 10000 });
  assert.deepEqual(await recall(SWITCH, 4), ["enable", "show clock"]);
  await win.getByRole("button", { name: "关闭" }).click();
  await win.waitFor({ state: "detached" });
});

/** The peer's host key fingerprint as OpenSSH's own tool prints it. */
async function fingerprint() {
  const { stdout } = await run("ssh-keygen", ["-l", "-E", "sha256", "-f", path.join(peerHandle.dir, "host_ed25519.pub")]);
  return /SHA256:[A-Za-z0-9+/]+/.exec(stdout)[0];
}

test("a changed host key shows both fingerprints and is accepted only after the confirmation", async (t) => {
  if (needsPeers(t)) return;
  // The key is remembered at the first login (the tests above logged in).
  const before = await fingerprint();
  await run(PEERS, ["rekey", peerHandle.dir]);
  const after = await fingerprint();
  assert.notEqual(before, after);

  let win = await openTerminal("linux-1", LINUX);
  const bar = win.locator(".term-error");
  await bar.waitFor({ timeout: 20000 });
  const text = await bar.innerText();
  assert.match(text, /主机密钥校验失败/);
  assert.ok(text.includes(before) && text.includes(after), `both fingerprints in: ${text}`);
  assert.ok(!text.includes("ssh_known_hosts.json"), text);
  await screenshot(page, "terminal-host-key-changed");

  // Cancelled: nothing changes, the next connect is refused again.
  await win.getByRole("button", { name: "接受新的主机密钥" }).click();
  const confirm = page.locator('[aria-labelledby="global-dialog-title"]');
  await confirm.waitFor();
  const question = await confirm.innerText();
  assert.ok(question.includes(before) && question.includes(after), question);
  await screenshot(page, "terminal-host-key-confirm");
  await confirm.getByRole("button", { name: "取消" }).click();
  await confirm.waitFor({ state: "hidden" });
  const audit = async () => {
    const answer = await invokeDirect(bridge, "commercial_list_audit_logs", { actionFilter: "ssh.host_key_accepted" });
    return answer.body;
  };
  await win.getByRole("button", { name: "关闭" }).click();
  await win.waitFor({ state: "detached" });
  win = await openTerminal("linux-1", LINUX);
  await win.locator(".term-error").waitFor({ timeout: 20000 });

  await win.getByRole("button", { name: "接受新的主机密钥" }).click();
  await confirm.getByRole("button", { name: "接受并重新连接" }).click();
  await win.getByText("SSH 连接成功！").waitFor({ timeout: 20000 });
  await rows(win).getByText(/\$\s*$/).first().waitFor({ timeout: 10000 });
  assert.equal(await win.locator(".term-error").count(), 0);
  const rowsOfAudit = await until("the audit row of the accepted key", audit, (b) => b?.ok && JSON.stringify(b.value).includes(after));
  assert.ok(JSON.stringify(rowsOfAudit.value).includes(before), JSON.stringify(rowsOfAudit.value));
  await win.getByRole("button", { name: "关闭" }).click();
  await win.waitFor({ state: "detached" });
});
