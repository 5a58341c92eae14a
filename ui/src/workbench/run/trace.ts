// A run's records read back as trace entries of the conversation.
import { isEnglish, translate } from "../../shared/i18n";
import type { TraceEntry } from "./sessions";
import type { AgentRunDetail, AgentStep } from "./store";

function summaryOf(step: AgentStep): string | null {
  if (!step.outputJson) return null;
  try {
    const out: unknown = JSON.parse(step.outputJson);
    if (out && typeof out === "object") {
      const o = out as Record<string, unknown>;
      // A stage stores its summary in English beside the Chinese one.
      const keys = isEnglish() ? ["summaryEn", "summary", "message", "answer"] : ["summary", "message", "answer"];
      for (const key of keys) if (typeof o[key] === "string" && o[key]) return o[key] as string;
    }
  } catch (error) {
    console.warn("[DiagnosisRunDetail] JSON 解析失败:", error);
  }
  return null;
}

/** A step's title in the interface's words: a playbook stage by its key, any other step by its agent. */
export function stepTitle(step: Pick<AgentStep, "stepKey" | "stepKind" | "title" | "agentName">): string {
  if (step.stepKind === "playbook_stage" || step.stepKind === "approval") {
    return translate(`workbench.stages.${step.stepKey}`, { defaultValue: step.title });
  }
  const agent = step.agentName ?? step.title;
  return translate(`workbench.agents.${agent}`, { defaultValue: agent });
}

export function stepEntry(runId: string, step: AgentStep, createdAt: number): TraceEntry {
  const title = stepTitle(step);
  const ended = step.status === "success" ? "workbench.stepDone" : step.status === "running" ? "workbench.stepRunning" : "workbench.stepFailed";
  const head = (step.status !== "running" && step.errorText) || summaryOf(step) || translate(ended);
  const parts = [
    `${translate("workbench.tool")}: ${step.toolName}`,
    ...(step.durationMs !== undefined ? [`${translate("workbench.duration")}: ${step.durationMs}ms`] : []),
    `${translate("workbench.risk")}: ${translate(`workbench.riskLevel.${step.riskLevel}`, { defaultValue: step.riskLevel })}`,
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
