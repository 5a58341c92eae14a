// A collection across devices against a simulated core (runs, approvals and
// the live-read check kept as the core keeps them) and simulated collectors.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CollectionResult } from "../../device-runs/collect";
import type { Device } from "../../inventory";
import { applyLanguage } from "../../shared/i18n";
import { installFakeCore, type FakeCore } from "../../test-support/fake-core";
import type { WorkbenchServices } from "../tools";
import { BULK_TASK_ID, bulkDevicesOf, bulkRejectedText, keepBulkDevices, resumeBulkCollection, snapshotCommands } from "./bulk";
import { recordReadDecision } from "./decisions";
import { type Reasoning, runAgent, type RunContext, type RunDevice, type RunState } from "./engine";
import { workbenchReasoning } from "./reasoning";
import { camelRecord, type AgentApproval } from "./store";

let core: FakeCore;
const approvals = new Map<string, Record<string, unknown>>();
// What the core lets run: device id and command keys per approval id, as decided.
let refusedDevice = "";

const sw = (n: number): Device => ({ id: `d${n}`, name: `sw-${n}`, ip: `10.0.0.${n}`, vendor: "华为", model: "S5735", sshConfig: { host: `10.0.0.${n}` } });
const devices = [sw(1), sw(2), sw(3)];
const runDevices = devices as unknown as RunDevice[];
const context = (): RunContext => ({ sessionId: "session_1_abcdefg", history: [], knowledge: { knowledgeConfigured: false }, devices: runDevices });

beforeEach(() => {
  approvals.clear();
  refusedDevice = "";
  core = installFakeCore({
    agent_create_run: () => null,
    agent_update_run: () => null,
    agent_upsert_step: () => null,
    agent_execute_tool: (a) => {
      const p = a.payload as Record<string, string>;
      const approval = {
        approval_id: `approval_1_${p.taskId}`, run_id: p.runId, task_id: p.taskId, title: p.title, description: p.description,
        status: "pending", risk_level: p.riskLevel, action_type: p.actionType, payload_json: p.payloadJson, created_at: 1, updated_at: 1,
      };
      approvals.set(approval.approval_id, approval);
      return { ok: true, mode: p.mode, approval };
    },
    agent_create_approval: (a) => {
      const p = a.payload as Record<string, string>;
      approvals.set(p.approvalId, { ...approvals.get(p.approvalId), payload_json: p.payloadJson, description: p.description });
      return null;
    },
    agent_resume_approval: (a) => {
      const stored = { ...approvals.get(String(a.approvalId)), status: a.decision };
      approvals.set(String(a.approvalId), stored);
      return stored;
    },
    agent_upsert_session_grant: () => null,
    agent_authorize_live_read: (a) => {
      const p = a.payload as { deviceId: string };
      if (p.deviceId === refusedDevice) throw new Error("实时只读确认与目标设备不一致");
      return true;
    },
  });
});
afterEach(() => {
  core.uninstall();
  vi.clearAllMocks();
});

function services(failing: string[] = []): WorkbenchServices {
  const collection = (d: Device, success: boolean): CollectionResult => ({ deviceId: d.id, deviceIp: d.ip, success, timestamp: "t", data: {}, errors: success ? [] : ["SSH 连接失败: timed out"] });
  return {
    listDevices: vi.fn(async () => devices),
    collectRuntime: vi.fn(async (d: Device) => collection(d, !failing.includes(d.id))),
    collectConfig: vi.fn(async (d: Device) => `sysname ${d.name}`),
    saveConfig: vi.fn(async () => null),
    activeModel: vi.fn(async () => null),
    chat: vi.fn(),
    healthInspection: vi.fn(),
    logAnalysis: vi.fn(),
    knowledge: { answer: vi.fn(), evidence: vi.fn() },
  } as unknown as WorkbenchServices;
}

async function askAll(): Promise<{ runId: string; approval: AgentApproval }> {
  const reasoning: Reasoning = { ...workbenchReasoning(), resolvePlan: undefined, synthesize: undefined };
  const result = await runAgent("采集全部设备", context(), null, new AbortController().signal, () => {}, reasoning);
  expect(result.status).toBe("approval_pending");
  return { runId: result.runId, approval: camelRecord<AgentApproval>(approvals.get(`approval_1_${BULK_TASK_ID}`)!) };
}

function resumed(runId: string): RunState {
  return { runId, query: "采集全部设备", context: context(), intent: { intent: "data_collection", confidence: 0.8, source: "rule" }, device: null, model: null, signal: new AbortController().signal, trace: [] };
}

describe("a collection across devices", () => {
  it("asks once, listing every device with the commands it will be read with, and reads nothing yet", async () => {
    const { approval } = await askAll();
    expect(core.called("agent_execute_tool")).toHaveLength(1);
    expect(approval).toMatchObject({ taskId: BULK_TASK_ID, actionType: "diagnostic_live_read", status: "pending" });
    const listed = bulkDevicesOf(approval);
    expect(listed.map((d) => d.deviceId)).toEqual(["d1", "d2", "d3"]);
    for (const d of listed) {
      expect(d.commands).toEqual(snapshotCommands(runDevices.find((x) => x.id === d.deviceId)!));
      expect(d.commands.map((c) => c.key)).toEqual(["get_interfaces", "get_cpu", "get_memory", "get_logs", "get_config"]);
    }
    expect(core.called("agent_authorize_live_read")).toEqual([]);
  });

  it("after approval with a device struck reads each kept device under the approval, saves 批量快照 and counts failures", async () => {
    const { runId, approval } = await askAll();
    const kept = await keepBulkDevices(approval, ["d1", "d3"]);
    const decided = await recordReadDecision("session_1_abcdefg", runId, kept, "approved");
    const s = services(["d3"]);
    const done = await resumeBulkCollection(resumed(runId), decided, "approved", s);
    expect(vi.mocked(s.collectRuntime).mock.calls.map((c) => c[0].id)).toEqual(["d1", "d3"]);
    const checks = core.called("agent_authorize_live_read").map((a) => a.payload as { deviceId: string; approvalId: string; commands: Array<{ key: string }> });
    expect(checks.map((c) => [c.deviceId, c.approvalId, c.commands.map((x) => x.key)])).toEqual([
      ["d1", approval.approvalId, ["get_interfaces", "get_cpu", "get_memory", "get_logs", "get_config"]],
      ["d3", approval.approvalId, ["get_interfaces", "get_cpu", "get_memory", "get_logs", "get_config"]],
    ]);
    expect(vi.mocked(s.saveConfig).mock.calls).toEqual([["d1", "sysname sw-1", "批量快照"]]);
    expect(done.message).toBe("批量快照完成：成功 1 台，失败 1 台。\n失败列表：\nsw-3: SSH 连接失败: timed out");
    expect(core.called("agent_update_run").at(-1)).toMatchObject({ runId, status: "completed", summary: done.message });
    // A batch grants the session nothing.
    expect(core.called("agent_upsert_session_grant")).toEqual([]);
  });

  it("a device the core refuses is a failure and is never read", async () => {
    const { runId, approval } = await askAll();
    const decided = await recordReadDecision("session_1_abcdefg", runId, approval, "approved");
    refusedDevice = "d2";
    const s = services();
    const done = await resumeBulkCollection(resumed(runId), decided, "approved", s);
    expect(vi.mocked(s.collectRuntime).mock.calls.map((c) => c[0].id)).toEqual(["d1", "d3"]);
    expect(done.message).toBe("批量快照完成：成功 2 台，失败 1 台。\n失败列表：\nsw-2: 实时只读确认与目标设备不一致");
  });

  it("stopped while a device is read, reads no further device", async () => {
    const { runId, approval } = await askAll();
    const stop = new AbortController();
    const s = services();
    vi.mocked(s.collectRuntime).mockImplementationOnce(async (d: Device) => {
      stop.abort();
      return { deviceId: d.id, deviceIp: d.ip, success: true, timestamp: "t", data: {}, errors: [] };
    });
    await expect(resumeBulkCollection({ ...resumed(runId), signal: stop.signal }, { ...approval, status: "approved" }, "approved", s)).rejects.toThrow();
    expect(vi.mocked(s.collectRuntime).mock.calls.map((c) => c[0].id)).toEqual(["d1"]);
  });

  it("rejected, reads nothing", async () => {
    const { runId, approval } = await askAll();
    const s = services();
    const done = await resumeBulkCollection(resumed(runId), { ...approval, status: "rejected" }, "rejected", s);
    expect(s.collectRuntime).not.toHaveBeenCalled();
    expect(core.called("agent_authorize_live_read")).toEqual([]);
    expect(done.message).toBe(bulkRejectedText());
  });

  it("answers in English in the English interface", async () => {
    await applyLanguage("en-US");
    try {
      const { runId, approval } = await askAll();
      const done = await resumeBulkCollection(resumed(runId), { ...approval, status: "approved" }, "approved", services(["d2"]));
      expect(done.message).toBe("Batch snapshot done: 2 succeeded, 1 failed.\nFailures:\nsw-2: SSH 连接失败: timed out");
    } finally {
      await applyLanguage("zh-CN");
    }
  });
});
