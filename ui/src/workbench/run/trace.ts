// A run's records read back as trace entries of the conversation.
import { translate } from "../../shared/i18n";
import type { TraceEntry } from "./sessions";
import type { AgentRunDetail, AgentStep } from "./store";

function summaryOf(step: AgentStep): string | null {
  if (!step.outputJson) return null;
  try {
    const out: unknown = JSON.parse(step.outputJson);
    if (out && typeof out === "object") {
      const o = out as Record<string, unknown>;
      for (const key of ["summary", "message", "answer"]) if (typeof o[key] === "string" && o[key]) return o[key] as string;
    }
  } catch (error) {
    console.warn("[DiagnosisRunDetail] JSON 解析失败:", error);
  }
  return null;
}

export function stepEntry(runId: string, step: AgentStep, createdAt: number): TraceEntry {
  const title = step.stepKind === "playbook_stage" || step.stepKind === "approval" ? step.title : (step.agentName ?? step.title);
  const head = step.errorText || summaryOf(step) || (step.status === "success" ? "执行完成" : "执行失败");
  const parts = [
    `${translate("workbench.tool")}: ${step.toolName}`,
    ...(step.durationMs !== undefined ? [`${translate("workbench.duration")}: ${step.durationMs}ms`] : []),
    `${translate("workbench.risk")}: ${step.riskLevel}`,
  ];
  const status = step.status === "running" || step.status === "error" ? step.status : "success";
  return { id: `trace_${runId}_${step.stepKey}`, title, content: `${head}\n${parts.join(" | ")}`, status, at: step.completedAt ?? step.startedAt ?? createdAt, runId };
}

export function traceFromDetail(detail: AgentRunDetail): TraceEntry[] {
  const runId = detail.run.runId;
  return [
    {
      id: `trace_${runId}_run`,
      title: translate("workbench.runEntry"),
      content: `${translate("workbench.runId")}: ${runId}`,
      status: detail.run.status === "failed" ? "error" : detail.run.status === "running" ? "running" : "success",
      at: detail.run.createdAt,
      runId,
    },
    ...detail.steps.map((s) => stepEntry(runId, s, detail.run.createdAt)),
  ];
}
