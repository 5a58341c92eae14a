// The user's decisions on a message's approvals. A write approval never runs
// anything: approving it hands the script to the batch deployment page. A
// read approval is decided, granted for the session, and its run resumed by
// the playbook the reasoning supplies.
import { writeDeploymentDraft } from "../../device-jobs/deployment-draft";
import { errorText } from "../../platform";
import { pickText } from "../../shared/i18n";
import { AgentRunStore, type AgentApproval, LIVE_READ_GRANT } from "./store";

export const NO_RUN_TO_RESUME = "未找到待恢复的诊断运行记录";
/** A decision's error when its run is gone, in the interface language. */
export const noRunToResume = () => pickText(NO_RUN_TO_RESUME, "The diagnosis run to resume was not found");

export type Decision = "approved" | "rejected";

export function parsePayload(approval: Pick<AgentApproval, "payloadJson">): Record<string, unknown> {
  try {
    const value: unknown = JSON.parse(approval.payloadJson || "{}");
    return value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  } catch (error) {
    console.warn("[DiagnosisRunDetail] JSON 解析失败:", errorText(error));
    return {};
  }
}

const inProgress = new Set<string>();

/** Whether a decision on this approval is under way (a second click is ignored). */
export const isDeciding = (approvalId: string) => inProgress.has(approvalId);

/** Takes the approval into the decisions in progress; false when it already is. */
export function claimDecision(approvalId: string): boolean {
  if (inProgress.has(approvalId)) return false;
  inProgress.add(approvalId);
  return true;
}

export const releaseDecision = (approvalId: string) => void inProgress.delete(approvalId);

/**
 * Writes the engineer's corrections of a pending read approval's commands
 * into its payload (an emptied command is dropped), so the decision covers
 * exactly the stored list. Answers the approval as stored.
 */
export async function correctReadCommands(approval: AgentApproval, edited: string[]): Promise<AgentApproval> {
  const payload = parsePayload(approval);
  const listed = Array.isArray(payload.commands) ? (payload.commands as Array<Record<string, unknown>>) : [];
  const commands = listed.flatMap((c, i) => {
    const text = (edited[i] ?? String(c?.command ?? "")).trim();
    return text === "" ? [] : [{ ...c, command: text }];
  });
  // The description counts the commands the approval now holds.
  const description = approval.description.replace(/执行 \d+ 条只读命令/, `执行 ${commands.length} 条只读命令`);
  const next = { ...approval, description, payloadJson: JSON.stringify({ ...payload, commands }) };
  await AgentRunStore.storePendingApproval(next);
  return next;
}

export interface WriteDecisionOutcome {
  approval: AgentApproval;
  openedDeployment: boolean;
}

/** Records the decision on a write approval; approving a script opens the batch page with it. */
export async function decideWriteApproval(
  runId: string,
  approval: AgentApproval,
  decision: Decision,
  navigate: (path: string) => void,
): Promise<WriteDecisionOutcome | null> {
  if (inProgress.has(approval.approvalId)) return null;
  inProgress.add(approval.approvalId);
  try {
    const stored = await AgentRunStore.resumeApproval(runId, approval.approvalId, decision);
    const next = stored ?? { ...approval, status: decision };
    const payload = parsePayload(next);
    const script = typeof payload.script === "string" ? payload.script : "";
    if (decision === "approved" && next.actionType === "open_batch_deployment" && script.trim() !== "") {
      const ids = Array.isArray(payload.deviceIds) ? payload.deviceIds.filter((d): d is string => typeof d === "string") : [];
      writeDeploymentDraft({ script, deviceIds: ids, source: "运维工作台" });
      navigate("/batch-deployment");
      return { approval: next, openedDeployment: true };
    }
    return { approval: next, openedDeployment: false };
  } finally {
    inProgress.delete(approval.approvalId);
  }
}

/**
 * Records the decision on a read approval and, when approved, the session's
 * grant for the device (scoped to the approved command keys by the core).
 * Answers the stored approval; the caller resumes the run.
 */
export async function decideReadApproval(
  sessionId: string,
  runId: string,
  approval: AgentApproval,
  decision: Decision,
): Promise<AgentApproval | null> {
  if (!claimDecision(approval.approvalId)) return null;
  try {
    return await recordReadDecision(sessionId, runId, approval, decision);
  } finally {
    releaseDecision(approval.approvalId);
  }
}

/** The read decision's records (the approval, and the grant when approved), for a caller that holds the decision. */
export async function recordReadDecision(sessionId: string, runId: string, approval: AgentApproval, decision: Decision): Promise<AgentApproval> {
  const stored = (await AgentRunStore.resumeApproval(runId, approval.approvalId, decision)) ?? { ...approval, status: decision };
  // A batch approval covers its own run only: it grants the session nothing.
  if (decision === "approved" && stored.taskId !== "bulk_collection") {
    const payload = parsePayload(stored);
    await AgentRunStore.upsertSessionGrant({
      sessionId: sessionId || runId,
      deviceId: typeof payload.deviceId === "string" ? payload.deviceId : "",
      ...(typeof payload.deviceName === "string" ? { deviceName: payload.deviceName } : {}),
      grantType: LIVE_READ_GRANT,
      approvalId: stored.approvalId,
      payloadJson: stored.payloadJson,
    });
  }
  return stored;
}
