import { afterEach, beforeEach, expect, it, vi } from "vitest";
import type { Device } from "../inventory";
import { installFakeCore, type FakeCore } from "../test-support/fake-core";
import { DeploymentHistoryStore } from "./history";
import { BatchTaskRunner } from "./runner";
import { DEPLOY_TEXTS } from "./texts";

let core: FakeCore;
let runner: BatchTaskRunner;
const device = (n: number): Device => ({ id: `d${n}`, name: `sw${n}`, ip: `10.0.0.${n}`, vendor: "华为", sshConfig: { host: `127.0.0.${n}`, port: 22, username: "ops", password: "pw" } });
const ok = (ip: string) => ({ ip, success: true, output: "done", raw_output: "done", error: null, command_logs: [], timestamp: "2026-01-01 00:00:00" });

beforeEach(() => {
  localStorage.clear();
  core = installFakeCore();
  // Each device's run is a step of the run the core started.
  core.handlers.deployment_start_run = (a) => ({ runId: "run-1", operation: "script", targetCount: (a.run as { targets: unknown[] }).targets.length });
  core.handlers.deployment_describe_run = (a) => ({ requestKey: "k".repeat(64), content: JSON.stringify(a.run), operation: "script", targetCount: 1 });
  runner = new BatchTaskRunner();
});
afterEach(() => core.uninstall());

it("a stop lets the device in hand finish and runs none after it; those wait, counted neither success nor failure", async () => {
  let release!: (v: unknown) => void;
  const first = new Promise((r) => (release = r));
  core.handlers.execute_deployment_step = (a) =>
    core.called("execute_deployment_step").length === 1 ? first : ok(String((a.ssh as { ip: string }).ip));
  runner.requestStop(); // nothing runs: no effect on the next run
  await runner.startScriptRun([device(1), device(2), device(3)], "display version");
  await vi.waitFor(() => expect(core.called("execute_deployment_step")).toHaveLength(1));
  runner.requestStop();
  expect(runner.stopRequested()).toBe(true);
  release(ok("127.0.0.1"));
  await runner.idle();
  expect(core.called("execute_deployment_step")).toHaveLength(1);
  const [kept] = DeploymentHistoryStore.load();
  expect(kept).toMatchObject({ status: "stopped", targetCount: 3, successCount: 1, failedCount: 0 });
  expect(kept.deviceResults.map((r) => [r.id, r.status, r.error ?? null])).toEqual([
    ["d1", "success", null],
    ["d2", "pending", DEPLOY_TEXTS.stopped],
    ["d3", "pending", DEPLOY_TEXTS.stopped],
  ]);
  expect(runner.isBusy()).toBe(false);
  expect(runner.stopRequested()).toBe(false);

  // The next run is not stopped by the old request.
  core.handlers.execute_deployment_step = (a) => ok(String((a.ssh as { ip: string }).ip));
  await runner.startScriptRun([device(4), device(5)], "display version");
  await runner.idle();
  expect(DeploymentHistoryStore.load()[0]).toMatchObject({ status: "completed", successCount: 2 });
});
