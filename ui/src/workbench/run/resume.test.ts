import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { applyLanguage } from "../../shared/i18n";
import { installFakeCore, type FakeCore } from "../../test-support/fake-core";
import type { RunState } from "./engine";
import { decideAndResume, NO_RUN_TO_RESUME, type ReadDecisionContext } from "./resume";
import type { AgentApproval } from "./store";

let core: FakeCore;
let run: Record<string, unknown> | null;

const approval = {
  approvalId: "approval_1_read_approval", runId: "r1", taskId: "read_approval", title: "t", description: "d", status: "pending", riskLevel: "low",
  actionType: "diagnostic_live_read", createdAt: 1, updatedAt: 1,
  payloadJson: JSON.stringify({ deviceId: "d1", deviceName: "核心交换机", query: "payload query", intent: "chat", commands: [{ key: "get_cpu", command: "display cpu-usage", scope: "runtime" }] }),
} as AgentApproval;
const context = (): ReadDecisionContext => ({
  sessionId: "session_a", history: [], knowledge: { knowledgeConfigured: false }, model: null, signal: new AbortController().signal,
  devices: [{ id: "d1", name: "核心交换机" }, { id: "d2", name: "汇聚" }],
});

beforeEach(() => {
  run = { run_id: "r1", session_id: "session_a", query: "核心交换机 丢包", intent: "health_check", framework: "f", status: "approval_pending", created_at: 1, updated_at: 1 };
  core = installFakeCore({
    agent_get_run_detail: () => (run ? { run, steps: [], artifacts: [], approvals: [], session_grants: [] } : null),
    agent_resume_approval: (a) => ({ approval_id: a.approvalId, run_id: a.runId, task_id: "read_approval", title: "t", description: "d", status: a.decision,
      risk_level: "low", action_type: "diagnostic_live_read", payload_json: approval.payloadJson, created_at: 1, updated_at: 2 }),
    agent_upsert_session_grant: () => null,
  });
});
afterEach(() => core.uninstall());

it.each([
  // recorded intent, stored result, the intent the run resumes with
  ["health_check", null, "health_check"],
  ["", JSON.stringify({ intent: "log_analysis" }), "log_analysis"],
  ["", "{broken", "diagnosis_request"],
])("resumes the run with its recorded query and intent (%s / %s), the approval's device and the decision", async (intent, resultJson, expected) => {
  run = { ...run, intent, ...(resultJson ? { result_json: resultJson } : {}) };
  const resume = vi.fn(async (r: RunState, _a: AgentApproval, _d: string) => ({ runId: r.runId, status: "ok" as const, message: "done", trace: [] }));
  const done = await decideAndResume("r1", approval, "approved", context(), resume);
  const [resumed, stored, decision] = resume.mock.calls[0]!;
  expect(resumed).toMatchObject({ runId: "r1", query: "核心交换机 丢包", intent: { intent: expected, confidence: 0.8 }, device: { id: "d1" } });
  expect([stored!.status, decision]).toEqual(["approved", "approved"]);
  expect(done?.approval.status).toBe("approved");
  expect(core.called("agent_upsert_session_grant")[0]!.payload).toMatchObject({ sessionId: "session_a", deviceId: "d1", approvalId: approval.approvalId });
});

it("fails with the decision's error when the run is gone, deciding nothing, in the interface language", async () => {
  run = null;
  await expect(decideAndResume("r1", approval, "rejected", context(), vi.fn())).rejects.toThrow(NO_RUN_TO_RESUME);
  await applyLanguage("en-US");
  try {
    await expect(decideAndResume("r1", approval, "rejected", context(), vi.fn())).rejects.toThrow("The diagnosis run to resume was not found");
  } finally {
    await applyLanguage("zh-CN");
  }
  expect(core.called("agent_resume_approval")).toEqual([]);
});

it("ignores a second decision while the first runs", async () => {
  let finish!: () => void;
  const resume = vi.fn(() => new Promise<never>((_, reject) => (finish = () => reject(new Error("stop")))));
  const first = decideAndResume("r1", approval, "rejected", context(), resume as never);
  await vi.waitFor(() => expect(resume).toHaveBeenCalled());
  // The approval is decided but its run still resumes: a click now is not a second decision.
  expect(await decideAndResume("r1", approval, "approved", context(), resume as never)).toBeNull();
  finish();
  await expect(first).rejects.toThrow("stop");
  expect(core.called("agent_resume_approval")).toHaveLength(1);
});
