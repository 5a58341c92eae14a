// The device page's status socket against the bridge: while the status
// server cannot listen, the page reconnects with growing delays; once the
// core's server is up the indicator shows it connected and the device's
// status from the monitor reaches the list and the store.
//
// The page always dials ws://127.0.0.1:8765, so this test needs that port to
// itself: tests/e2e/run.sh gives each file a network of its own where it can.
import assert from "node:assert/strict";
import net from "node:net";
import { after, before, test } from "node:test";
import { invokeOk, readStoredDevices, startPageTest, until } from "./harness.mjs";

const STATUS_PORT = 8765;
const DEVICE_ID = "device-1700000000000-statusab1";
let app;
let bridge;
let page;
let blocker;
let target;
const sockets = new Set();
const lines = [];

const call = (command, args) => invokeOk(bridge, command, args);

/** A listener that takes every connection and drops it at once, so no WebSocket can open. */
function listen(port, onConnection) {
  return new Promise((resolve, reject) => {
    const server = net.createServer(onConnection);
    server.once("error", (e) =>
      reject(e.code === "EADDRINUSE" ? new Error(`127.0.0.1:${port} is in use: run this file through tests/e2e/run.sh (a network of its own) or alone`) : e),
    );
    server.listen(port, "127.0.0.1", () => resolve(server));
  });
}
const closeServer = (server) => new Promise((resolve) => (server ? server.close(() => resolve()) : resolve()));

before(async () => {
  blocker = await listen(STATUS_PORT, (s) => s.destroy());
  // The device's probe port: something that accepts, so the monitor finds it online without ICMP.
  target = await listen(0, (s) => {
    sockets.add(s);
    s.on("close", () => sockets.delete(s));
    s.on("error", () => {});
  });
  const device = {
    id: DEVICE_ID,
    name: "watched",
    ip: "127.0.0.1",
    vendor: "华为",
    model: "S5700",
    deviceType: "交换机",
    status: "offline",
    sshConfig: { host: "127.0.0.1", port: target.address().port, username: "nobody", authMethod: "password" },
    metadata: { deviceGroup: "core" },
  };
  app = await startPageTest({
    beforeSignIn: ({ page }) => page.on("console", (m) => lines.push({ at: Date.now(), text: m.text() })),
    seedDevices: [device],
  });
  ({ bridge, page } = app);
  await page.evaluate(() => {
    localStorage.setItem("deviceMonitoringEnabled", "true");
    localStorage.setItem("deviceMonitoringUseWebSocket", "true");
  });
});

after(async () => {
  await app?.stop();
  for (const s of sockets) s.destroy();
  await closeServer(blocker);
  await closeServer(target);
});

const announced = () =>
  lines
    .map((l) => ({ at: l.at, m: /^\[WebSocket\] (\d+) 秒后重连（第 (\d+) 次）$/.exec(l.text) }))
    .filter((l) => l.m)
    .map((l) => ({ at: l.at, delay: Number(l.m[1]), count: Number(l.m[2]) }));

test("reconnects with growing delays while the server is down, then connects and updates the list", async () => {
  await page.evaluate(() => (location.hash = "#/device-management"));
  await page.getByTestId("device-table").waitFor();
  await page.getByRole("cell", { name: "watched", exact: true }).waitFor();
  assert.equal(await page.getByTestId(`status-${DEVICE_ID}`).innerText(), "离线");

  // The page's own start cannot bind (the port is taken), and every dial fails.
  await page.waitForFunction(() => document.querySelector('[data-testid="socket-indicator"]')?.textContent?.includes("未连接"));
  const tries = await until("three announced reconnects", announced, (a) => a.length >= 3);
  assert.deepEqual(
    tries.slice(0, 3).map((t) => [t.delay, t.count]),
    [
      [1, 1],
      [2, 2],
      [4, 3],
    ],
  );
  // Each announcement follows the previous delay (plus a failed dial).
  assert.ok(tries[1].at - tries[0].at >= 900, `second try after ${tries[1].at - tries[0].at} ms`);
  assert.ok(tries[2].at - tries[1].at >= 1900, `third try after ${tries[2].at - tries[1].at} ms`);
  assert.ok(lines.some((l) => l.text === "[WebSocket] 正在连接到 ws://127.0.0.1:8765..."));
  // The core reports that its listener could not bind.
  assert.equal(await page.getByTestId("monitor-status").innerText(), "WebSocket 启动失败");
  assert.ok(lines.some((l) => l.text.startsWith("[WebSocket] 启动监控服务失败:")));

  // The port is free again and the core's server starts (as another window would start it).
  await closeServer(blocker);
  blocker = null;
  const answer = await call("start_websocket_monitor", {
    devices: [{ ip: "127.0.0.1", probe_ports: [target.address().port], is_enabled: true }],
    wsPort: STATUS_PORT,
    checkInterval: 60,
  });
  assert.equal(answer, "WebSocket 监控服务已启动: ws://127.0.0.1:8765, 监控 1 台设备");

  const indicator = page.getByTestId("socket-indicator");
  await indicator.getByText(/^WebSocket: 已连接/).waitFor({ timeout: 15000 });
  await page.getByTestId(`status-${DEVICE_ID}`).getByText("在线", { exact: true }).waitFor({ timeout: 15000 });
  assert.equal(await page.getByTestId("monitor-status").innerText(), "WebSocket 实时监控 (1 台设备)");
  assert.match(await indicator.innerText(), /^WebSocket: 已连接 · \d/);
  assert.ok(lines.some((l) => /^\[WebSocket\] 设备状态更新: 127\.0\.0\.1 -> online \(\d+ms\)$/.test(l.text)));

  const stored = await readStoredDevices(bridge);
  assert.equal(stored.find((d) => d.id === DEVICE_ID).status, "online");
  assert.ok(lines.some((l) => l.text === "[WebSocket] 连接成功"));
});
