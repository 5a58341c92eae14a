import { expect, it } from "vitest";
import { restoreSession, sessionRunIds } from "./readback";
import type { WorkbenchMessage } from "./sessions";
import type { AgentRunDetail } from "./store";

const message = (id: string, patch: Partial<WorkbenchMessage> = {}): WorkbenchMessage => ({ id, role: "assistant", content: id, createdAt: 1, ...patch });
const approval = (payload: object) => ({
  approvalId: "a1", runId: "r", taskId: "task_1_deploy_plan", title: "t", description: "", status: "pending", riskLevel: "high",
  actionType: "open_batch_deployment", payloadJson: JSON.stringify(payload), createdAt: 1, updatedAt: 1,
});
const detail = (runId: string, run: Partial<AgentRunDetail["run"]>, approvals: AgentRunDetail["approvals"] = []): AgentRunDetail => ({
  run: { runId, sessionId: "s", query: "q", intent: "chat", framework: "f", status: "completed", createdAt: 5, updatedAt: 6, ...run },
  steps: [{ id: 1, runId, stepKey: "intent", title: "IntentAgent", status: "success", toolName: "intent_resolution", riskLevel: "low", agentName: "IntentAgent", stepKind: "intent", startedAt: 5, completedAt: 6, durationMs: 1 }],
  artifacts: [], approvals, sessionGrants: [],
});

it("gathers the run ids of the active run, the messages (or their diagnoses) and the trace, once each", () => {
  expect(sessionRunIds({
    activeRunId: "r3",
    messages: [message("m1", { runId: "r1" }), message("m2", { diagnosis: { runId: "r2" } }), message("m3", { runId: "r3" })],
    traceHistory: [{ id: "t", title: "x", content: "", status: "success", at: 1, runId: "r4" }, { id: "u", title: "x", content: "", status: "success", at: 1, runId: "r1" }],
  })).toEqual(["r3", "r1", "r2", "r4"]);
});

it("rebuilds replies and trace from the run details and skips a run that is not found", async () => {
  const script = "vlan 10";
  const details: Record<string, AgentRunDetail> = {
    diagnosed: detail("diagnosed", { diagnosisJson: JSON.stringify({ summary: "接口 down" }), resultJson: JSON.stringify({ intent: "diagnosis_request", data: { diagnosis: { summary: "旧" } } }) }),
    fromData: detail("fromData", { resultJson: JSON.stringify({ intent: "diagnosis_request", data: { diagnosis: { summary: "结果里的" } } }) }),
    scripted: detail("scripted", { resultJson: JSON.stringify({ intent: "script_generate", data: { script } }) }, [approval({ script, deviceIds: ["d1"] })]),
    knowledge: detail("knowledge", { resultJson: JSON.stringify({ intent: "knowledge_query", data: { diagnosis: { summary: "x" } } }) }),
  };
  const session = {
    messages: ["diagnosed", "fromData", "scripted", "knowledge", "gone"].map((id) => message(id, { runId: id, diagnosis: id === "knowledge" ? { summary: "old" } : undefined })),
    traceHistory: [],
  };
  const restored = (await restoreSession(session, async (id) => details[id] ?? null))!;
  const [diagnosed, fromData, scripted, knowledge, gone] = restored.messages;
  expect(diagnosed!.diagnosis).toEqual({ summary: "接口 down" });
  expect(fromData!.diagnosis).toEqual({ summary: "结果里的" });
  expect(scripted).toMatchObject({ script, deviceIds: ["d1"], approvals: [{ approvalId: "a1", payload: { script, deviceIds: ["d1"] } }] });
  expect(knowledge!.diagnosis).toBeUndefined();
  expect(gone).toBe(session.messages[4]);
  expect(restored.traceHistory.map((e) => e.id)).toEqual(
    ["diagnosed", "fromData", "scripted", "knowledge"].flatMap((id) => [`trace_${id}_run`, `trace_${id}_intent`]),
  );
  expect(await restoreSession({ messages: [message("x", { runId: "gone" })], traceHistory: [] }, async () => null)).toBeNull();
});
