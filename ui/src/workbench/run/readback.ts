// Reading a session back from its runs' records: the run ids it names, the
// trace rebuilt from the steps, and each reply's diagnosis, approvals,
// script and devices taken from its run's details.
import { errorText } from "../../platform";
import type { TraceEntry, WorkbenchMessage, WorkbenchSession } from "./sessions";
import { resultApproval } from "./steps";
import type { AgentRunDetail } from "./store";
import { traceFromDetail } from "./trace";

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

function parsed(text: string | undefined): Record<string, unknown> | null {
  if (!text) return null;
  try {
    const value: unknown = JSON.parse(text);
    return isRecord(value) ? value : null;
  } catch (error) {
    console.warn("[DiagnosisRunDetail] JSON 解析失败:", errorText(error));
    return null;
  }
}

/** The session's run ids without repeats: its active run, each message's (or its diagnosis's), each trace entry's. */
export function sessionRunIds(session: Pick<WorkbenchSession, "activeRunId" | "messages" | "traceHistory">): string[] {
  const ids: Array<string | undefined> = [session.activeRunId];
  for (const m of session.messages) {
    const diagnosisRun = isRecord(m.diagnosis) && typeof m.diagnosis.runId === "string" ? m.diagnosis.runId : undefined;
    ids.push(m.runId ?? diagnosisRun);
  }
  for (const e of session.traceHistory) ids.push(e.runId);
  return [...new Set(ids.filter((id): id is string => typeof id === "string" && id !== ""))];
}

/** A reply as its run's details tell it. */
export function messageFromDetail(message: WorkbenchMessage, detail: AgentRunDetail): WorkbenchMessage {
  const result = parsed(detail.run.resultJson);
  const data = isRecord(result?.data) ? result.data : {};
  const diagnosis = parsed(detail.run.diagnosisJson) ?? (isRecord(data.diagnosis) ? data.diagnosis : null);
  const approvals = detail.approvals.map(resultApproval);
  const next: WorkbenchMessage = { ...message, approvals };
  if (diagnosis && result?.intent !== "knowledge_query") return { ...next, diagnosis };
  delete next.diagnosis;
  if (typeof data.script === "string") next.script = data.script;
  const first = approvals[0]?.payload;
  if (first && Array.isArray(first.deviceIds)) next.deviceIds = first.deviceIds.filter((d): d is string => typeof d === "string");
  return next;
}

export interface RestoredSession {
  traceHistory: TraceEntry[];
  messages: WorkbenchMessage[];
}

/**
 * The session's trace and replies rebuilt from the run details (fetched
 * together; a run that is not found is skipped). Nothing when the session
 * names no run or none was found.
 */
export async function restoreSession(
  session: Pick<WorkbenchSession, "activeRunId" | "messages" | "traceHistory">,
  getRunDetail: (runId: string) => Promise<AgentRunDetail | null>,
): Promise<RestoredSession | null> {
  const ids = sessionRunIds(session);
  if (ids.length === 0) return null;
  const details = await Promise.all(ids.map((id) => getRunDetail(id)));
  const found = new Map<string, AgentRunDetail>();
  details.forEach((d, i) => d && found.set(ids[i]!, d));
  if (found.size === 0) return null;
  return {
    traceHistory: ids.flatMap((id) => (found.has(id) ? traceFromDetail(found.get(id)!) : [])),
    messages: session.messages.map((m) => (m.runId && found.has(m.runId) ? messageFromDetail(m, found.get(m.runId)!) : m)),
  };
}
