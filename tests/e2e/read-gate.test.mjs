// The core's read gate as the workbench meets it: every Linux read of the
// device catalogue, exactly as the catalogue writes it, is admitted by both
// roads that store a read approval; a write slipped into a pending read's
// commands is refused, and the page shows the refusal's reason in its trace.
// No device is contacted: the refusals come before any read.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { invokeDirect, invokeOk, openRoute, startPageTest, stopAll } from "./harness.mjs";

let app;
let bridge;
let page;
let problems = [];

const query = () => page.locator('textarea[name="workbench-query"]');
const free = () => page.locator('textarea[name="workbench-query"]:not([disabled])').waitFor({ timeout: 90000 });

before(async () => {
  app = await startPageTest({
    bundle: ["inventory", "tessInventory"],
    devices: { core: { name: "核心交换机", ip: "10.0.0.1", vendor: "华为", model: "S6730" } },
  });
  ({ bridge, page, problems } = app);
  await openRoute(page, "#/operations-workbench", query());
});

after(async () => {
  await stopAll(app);
});

test("the catalogue's Linux reads pass the gate as the catalogue writes them", async () => {
  const linux = await page.evaluate(() =>
    Object.entries(window.tessInventory.DeviceCommandCatalog.Linux).filter(([, command]) => command !== ""),
  );
  assert.ok(linux.length >= 10, JSON.stringify(linux));
  const payloadJson = JSON.stringify({ deviceId: "d-linux", commands: linux.map(([key, command]) => ({ key, command })) });
  const approval = {
    approvalId: "linux-reads", runId: "r-linux", taskId: "read_approval", title: "t", description: "d",
    status: "pending", riskLevel: "low", actionType: "diagnostic_live_read", payloadJson,
  };
  await invokeOk(bridge, "agent_create_approval", { payload: approval });
  const gateway = await invokeOk(bridge, "agent_execute_tool", {
    payload: { runId: "r-linux", taskId: "read_approval", title: "t", description: "d", mode: "approval_read", riskLevel: "low", actionType: "diagnostic_live_read", payloadJson },
  });
  assert.equal(gateway.approval.payload_json, payloadJson);
  // Any change to one of them is judged afresh: a second command after it is refused.
  const [key, command] = linux.find(([, c]) => c === "uptime");
  const changed = await invokeDirect(bridge, "agent_create_approval", {
    payload: { ...approval, approvalId: "linux-changed", payloadJson: JSON.stringify({ deviceId: "d-linux", commands: [{ key, command: `${command}; reboot` }] }) },
  });
  assert.equal(changed.body.ok, false);
  assert.equal(changed.body.error, "实时只读确认只能包含只读命令：uptime; reboot（命令含命令分隔符（;））");
});

test("a write slipped into a pending read is refused and the trace says why", async () => {
  await query().fill("核心交换机 10.0.0.1 丢包");
  await query().press("Enter");
  const card = page.getByTestId("message-assistant").first().getByTestId("approvals-pending");
  await card.waitFor({ timeout: 90000 });
  await free();
  await card.getByRole("textbox", { name: "命令 1", exact: true }).fill("display current-configuration > flash:/vrpcfg.zip");
  await card.getByRole("button", { name: "批准并继续" }).click();
  const refused = page.getByTestId("trace").locator(".trace-error").filter({ hasText: "实时只读确认只能包含只读命令" });
  await refused.first().waitFor({ timeout: 30000 });
  assert.match(
    await refused.first().innerText(),
    /实时只读确认只能包含只读命令：display current-configuration > flash:\/vrpcfg\.zip（命令含重定向（>））/,
  );
  await free();
  // The read stays pending with the commands it was asked with.
  await card.getByRole("button", { name: "批准并继续" }).waitFor();
  assert.deepEqual(problems, []);
});
