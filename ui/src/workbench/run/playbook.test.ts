import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { collectDevice } from "../../device-runs/collect";
import { runDeviceCommand } from "../../device-runs/runs";
import { installFakeCore, type FakeCore } from "../../test-support/fake-core";
import type { RunState } from "./engine";
import { readEvidenceDecision, runDiagnosisPlaybook } from "./playbook";
import type { AgentApproval } from "./store";

vi.mock("../../device-runs/collect", () => ({
  collectDevice: vi.fn(async () => ({ deviceId: "d1", deviceIp: "10.0.0.1", success: true, timestamp: "t", data: {}, errors: [] })),
}));
vi.mock("../../device-runs/runs", async (original) => ({
  ...(await original<typeof import("../../device-runs/runs")>()),
  runDeviceCommand: vi.fn(async () => ({ success: true, output: "sysname core", command_logs: [] })),
}));

let core: FakeCore;
let grant: unknown;
const device = { id: "d1", name: "核心交换机", ip: "10.0.0.1", vendor: "华为", sshConfig: { host: "127.0.0.1", port: 22 }, configVersions: [] };
const run = (patch: Partial<RunState> = {}): RunState => ({
  runId: "workbench_run_1_abcdef",
  query: "核心交换机 10.0.0.1 丢包",
  context: { sessionId: "session_a", history: [], knowledge: { knowledgeConfigured: false }, devices: [device] },
  intent: { intent: "diagnosis_request", confidence: 0.74, source: "rule" },
  device,
  model: null,
  signal: new AbortController().signal,
  trace: [],
  ...patch,
});
const stepKeys = () => [...new Set(core.called("agent_upsert_step").map((a) => (a.payload as { stepKey: string }).stepKey))];

beforeEach(() => {
  grant = null;
  core = installFakeCore({
    agent_upsert_step: () => null,
    agent_update_run: () => null,
    agent_get_session_grant: () => grant,
    agent_authorize_live_read: () => true,
    agent_execute_tool: (a) => {
      const p = a.payload as Record<string, string>;
      return { ok: true, mode: p.mode, approval: { approval_id: "approval_1_read_approval", run_id: p.runId, task_id: p.taskId, title: p.title,
        description: p.description, status: "pending", risk_level: "low", action_type: p.actionType, payload_json: p.payloadJson, created_at: 1, updated_at: 1 } };
    },
  });
});
afterEach(() => {
  core.uninstall();
  vi.clearAllMocks();
});

it("asks once for the live read and waits, reading nothing", async () => {
  const result = await runDiagnosisPlaybook(run());
  expect(stepKeys()).toEqual(["device_lock", "evidence_source", "read_approval"]);
  const approvalStep = core.called("agent_upsert_step").map((a) => a.payload as Record<string, unknown>).at(-1)!;
  expect(approvalStep).toMatchObject({ stepKey: "read_approval", stepKind: "approval", approvalId: "approval_1_read_approval", status: "success" });
  const [request] = core.called("agent_execute_tool").map((a) => a.payload as Record<string, string>);
  expect(request).toMatchObject({ mode: "approval_read", actionType: "diagnostic_live_read", title: "诊断只读确认 · 核心交换机" });
  const payload = JSON.parse(request!.payloadJson!);
  expect(payload.commands.map((c: { key: string }) => c.key)).toEqual(expect.arrayContaining(["get_interfaces", "get_cpu"]));
  expect(result.status).toBe("approval_pending");
  expect(core.called("agent_update_run")[0]).toMatchObject({ status: "approval_pending" });
  expect(collectDevice).not.toHaveBeenCalled();
  expect(core.called("agent_authorize_live_read")).toEqual([]);
});

it("after approval runs exactly the stored commands, checked by the core, and completes with seven stages", async () => {
  const stored = [{ key: "get_cpu", command: "display cpu-usage", scope: "runtime" }];
  const approval = { approvalId: "approval_1_read_approval", payloadJson: JSON.stringify({ deviceId: "d1", commands: stored }), status: "approved" } as AgentApproval;
  const result = await runDiagnosisPlaybook(run(), { resume: { approval, decision: "approved" } });
  expect(stepKeys()).toEqual(["device_lock", "evidence_source", "read_approval", "runtime_collection", "config_collection", "rule_analysis", "result_synthesis"]);
  expect(core.called("agent_authorize_live_read")[0]!.payload).toEqual({
    sessionId: "session_a", deviceId: "d1", approvalId: "approval_1_read_approval", commands: [{ key: "get_cpu", command: "display cpu-usage" }],
  });
  expect(vi.mocked(collectDevice).mock.calls[0]![1]).toMatchObject({ commandKeys: ["get_cpu"], customCommands: [] });
  expect(result.status).toBe("ok");
  expect(core.called("agent_update_run").at(-1)).toMatchObject({ status: "completed" });
  expect(JSON.parse(String(core.called("agent_update_run").at(-1)!.diagnosisJson))).toMatchObject({ runId: "workbench_run_1_abcdef" });
});

it("runs corrected and capability commands by their approved text, and no template command besides", async () => {
  const stored = [
    { key: "get_cpu", command: "display cpu-usage slot 1", scope: "runtime" },
    { key: "cap_interface_detail", command: "display interface GE0/0/1", scope: "runtime" },
    { key: "get_config", command: "display current-configuration | include sysname", scope: "config" },
  ];
  const approval = { approvalId: "approval_1_read_approval", payloadJson: JSON.stringify({ deviceId: "d1", commands: stored }), status: "approved" } as AgentApproval;
  await runDiagnosisPlaybook(run(), { resume: { approval, decision: "approved" } });
  const options = vi.mocked(collectDevice).mock.calls[0]![1]!;
  // No template key is selected (an empty list would select them all), only the approved texts run.
  expect(options.commandKeys).toEqual(["approved_commands_only"]);
  expect(options.customCommands!.map((c) => `${c.key}=${c.command}`)).toEqual(["get_cpu=display cpu-usage slot 1", "cap_interface_detail=display interface GE0/0/1"]);
  expect(options.customCommandKeys).toEqual(["get_cpu", "cap_interface_detail"]);
  expect(vi.mocked(runDeviceCommand).mock.calls.map((c) => c[1])).toEqual(["display current-configuration | include sysname"]);
  const checked = core.called("agent_authorize_live_read").map((a) => (a.payload as { commands: Array<{ command: string }> }).commands.map((c) => c.command));
  expect(checked).toEqual([["display cpu-usage slot 1", "display interface GE0/0/1"], ["display current-configuration | include sysname"]]);
});

it("a rejection collects nothing and says so", async () => {
  const approval = { approvalId: "a", payloadJson: JSON.stringify({ deviceId: "d1", commands: [{ key: "get_cpu", command: "display cpu-usage", scope: "runtime" }] }), status: "rejected" } as AgentApproval;
  await runDiagnosisPlaybook(run(), { resume: { approval, decision: "rejected" } });
  const runtime = core.called("agent_upsert_step").map((a) => a.payload as Record<string, string>).filter((p) => p.stepKey === "runtime_collection").at(-1)!;
  expect(JSON.parse(runtime.outputJson!).collectionErrors).toEqual(["实时只读采集未获批准"]);
  expect(collectDevice).not.toHaveBeenCalled();
});

it("a grant of the session spares the question", async () => {
  const asked = readEvidenceDecision("diagnosis_request", run().query, device as never, false).commands;
  grant = { id: 1, session_id: "session_a", device_id: "d1", grant_type: "diagnostic_live_read", approval_id: "a0", created_at: 1, updated_at: 1,
    payload_json: JSON.stringify({ deviceId: "d1", commands: asked }) };
  const result = await runDiagnosisPlaybook(run());
  expect(core.called("agent_execute_tool")).toEqual([]);
  const read = core.called("agent_upsert_step").map((a) => a.payload as Record<string, string>).filter((p) => p.stepKey === "read_approval").at(-1)!;
  expect(JSON.parse(read.outputJson!).summary).toBe("检测到当前会话已授权该设备实时只读诊断");
  expect(core.called("agent_authorize_live_read")[0]!.payload).not.toHaveProperty("approvalId");
  expect(result.status).toBe("ok");
});

it("a grant that does not cover every command the diagnosis needs asks again", async () => {
  grant = { id: 1, session_id: "session_a", device_id: "d1", grant_type: "diagnostic_live_read", approval_id: "a0", created_at: 1, updated_at: 1,
    payload_json: JSON.stringify({ deviceId: "d1", commands: [{ key: "get_cpu", command: "display cpu-usage", scope: "runtime" }] }) };
  const result = await runDiagnosisPlaybook(run());
  expect(result.status).toBe("approval_pending");
  expect(core.called("agent_execute_tool")).toHaveLength(1);
  expect(collectDevice).not.toHaveBeenCalled();
});

it("decides the evidence from templates, capabilities and the stored configuration's age", () => {
  const now = Date.parse("2026-01-02T00:00:00Z");
  const fresh = { ...device, configVersions: [{ id: "c", version: "v", timestamp: "2026-01-01T12:00:00Z", config: "x", description: "" }] };
  const decision = readEvidenceDecision("diagnosis_request", "上联 ospf 邻居丢包", fresh as never, true, now);
  expect(decision.configSource).toBe("local_fresh");
  expect(decision.commands.some((c) => c.scope === "config")).toBe(false);
  expect(decision.commands.map((c) => c.key)).toContain("get_interfaces");
  expect(decision.knowledgeSource).toBe("enabled");
  expect(readEvidenceDecision("diagnosis_request", "丢包", device as never, false, now).configSource).toBe("local_missing_needs_live");
});
