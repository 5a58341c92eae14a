// A read decision carried through: the run that waits for it is found, the
// decision recorded (and, approved, granted for the session), and the
// diagnosis resumed in the same run with the run's recorded intent and
// query, the approval's device and commands. Errors are the decision's: the
// caller shows them in the decision's trace entries.
import type { Device } from "../../inventory";
import type { KnowledgeContext } from "../../knowledge";
import type { ProviderConfig } from "../../models/catalog";
import { claimDecision, type Decision, noRunToResume, parsePayload, recordReadDecision, releaseDecision } from "./decisions";
import type { AgentRunResult, RunDevice, RunState } from "./engine";
import { runDiagnosisPlaybook } from "./playbook";
import type { WorkbenchMessage } from "./sessions";
import { AgentRunStore, type AgentApproval, type AgentRunDetail } from "./store";

export { NO_RUN_TO_RESUME } from "./decisions";
export const POLL_MS = 1200;

export interface ReadDecisionContext {
  sessionId: string;
  history: Pick<WorkbenchMessage, "role" | "content" | "device">[];
  knowledge: KnowledgeContext;
  devices: RunDevice[];
  model: ProviderConfig | null;
  signal: AbortSignal;
}

export interface ResumedRead {
  approval: AgentApproval;
  result: AgentRunResult;
}

function storedIntent(detail: AgentRunDetail): string {
  if (detail.run.intent) return detail.run.intent;
  try {
    const result = JSON.parse(detail.run.resultJson ?? "{}") as { intent?: unknown };
    if (typeof result.intent === "string" && result.intent) return result.intent;
  } catch {
    // An unreadable stored result names no intent.
  }
  return "diagnosis_request";
}

/**
 * Decides a read approval and resumes its run; null when the approval is
 * already being decided. Throws the decision's error (no run, a failed
 * resumed playbook).
 */
export async function decideAndResume(
  runId: string,
  shown: AgentApproval,
  decision: Decision,
  context: ReadDecisionContext,
  resume: (run: RunState, approval: AgentApproval, decision: Decision) => Promise<AgentRunResult> = (run, approval, d) =>
    runDiagnosisPlaybook(run, { resume: { approval, decision: d } }),
): Promise<ResumedRead | null> {
  if (!claimDecision(shown.approvalId)) return null;
  try {
    return await resumeClaimed(runId, shown, decision, context, resume);
  } finally {
    releaseDecision(shown.approvalId);
  }
}

async function resumeClaimed(
  runId: string,
  shown: AgentApproval,
  decision: Decision,
  context: ReadDecisionContext,
  resume: (run: RunState, approval: AgentApproval, decision: Decision) => Promise<AgentRunResult>,
): Promise<ResumedRead> {
  const detail = await AgentRunStore.getRunDetail(runId);
  if (!detail) throw new Error(noRunToResume());
  const approval = await recordReadDecision(context.sessionId, runId, shown, decision);
  const payload = parsePayload(approval);
  const device = context.devices.find((d) => d.id === payload.deviceId) ?? null;
  const run: RunState = {
    runId,
    query: detail.run.query || (typeof payload.query === "string" ? payload.query : ""),
    context: { sessionId: context.sessionId, history: context.history, knowledge: context.knowledge, devices: context.devices },
    intent: { intent: storedIntent(detail), confidence: 0.8, source: "rule" },
    device: device as unknown as (Device & RunDevice) | null,
    model: context.model,
    signal: context.signal,
    trace: [],
  };
  const result = await resume(run, approval, decision);
  return { approval, result };
}
