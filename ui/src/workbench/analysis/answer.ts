// The last two steps of a diagnosis: the model's one-sentence rewording of
// the verified conclusion (kept only when it succeeds) and the seven-section
// answer text the user reads and the run stores.
import { pickText } from "../../shared/i18n";
import { errorMessage, providerChat, withLimit, type ProviderConfig, type WorkbenchChat } from "../model";
import type { Diagnosis } from "./types";

export const REPHRASE_LIMIT_MS = 12000;
export const REPHRASE_SYSTEM = "你是网络运维诊断总结助手，只能整理，不得推断新证据。";

export function rephraseMessage(diagnosis: Diagnosis): string {
  const structured = {
    summary: diagnosis.summary,
    findings: diagnosis.findings,
    rootCauseCandidates: diagnosis.rootCauseCandidates,
    evidenceGaps: diagnosis.evidenceGaps,
    confidence: diagnosis.confidence,
  };
  return [
    "请把下面的结构化诊断结果整理成一句简明但不夸张的“结论”。",
    "要求：",
    "1. 不要新增任何未提供的证据或根因。",
    "2. 如果证据不足，要明确说“当前只能部分判断”。",
    "3. 只输出一句中文，不要 Markdown。",
    "",
    "结构化结果：",
    JSON.stringify(structured, null, 2),
  ].join("\n");
}

/** The configuration the rewording is sent with: temperature at most 0.1, at most 300 tokens. */
export function rephraseConfig(config: ProviderConfig): ProviderConfig {
  const temperature = typeof config.temperature === "number" ? Math.min(config.temperature, 0.1) : 0.1;
  const maxTokens = (config.maxTokens ?? 0) > 0 ? Math.min(config.maxTokens as number, 300) : 300;
  return { ...config, temperature, maxTokens };
}

export interface Rephrased {
  diagnosis: Diagnosis;
  stageSummary: string;
}

export async function rephraseDiagnosis(
  diagnosis: Diagnosis,
  config: ProviderConfig | null | undefined,
  options: { chat?: WorkbenchChat; signal?: AbortSignal } = {},
): Promise<Rephrased> {
  const kept = pickText("已使用确定性诊断结果", "The deterministic diagnosis is used");
  if (!config) return { diagnosis, stageSummary: kept };
  try {
    const answer = await withLimit(
      (options.chat ?? providerChat)(rephraseConfig(config), [
        { role: "system", content: REPHRASE_SYSTEM },
        { role: "user", content: rephraseMessage(diagnosis) },
      ]),
      REPHRASE_LIMIT_MS,
      options.signal,
    );
    const sentence = (answer ?? "").trim();
    if (sentence === "") return { diagnosis, stageSummary: kept };
    return {
      diagnosis: { ...diagnosis, summary: sentence, analysisMode: "hybrid_llm" },
      stageSummary: pickText("已完成规则分析后的文案整理", "The rule analysis was reworded"),
    };
  } catch (error) {
    return { diagnosis, stageSummary: `${kept}${pickText("：", ": ")}${errorMessage(error)}` };
  }
}

const numbered = (lines: string[]) => lines.map((line, i) => `${i + 1}. ${line}`).join("\n");

function section(heading: string, lines: string[], empty: string): string {
  return `${heading}\n${lines.length ? numbered(lines) : empty}`;
}

/** The seven sections, each a heading line and its content, joined by empty lines. */
export function diagnosisAnswer(diagnosis: Partial<Diagnosis>): string {
  const t = pickText;
  const colon = t("：", ": ");
  const findings = (diagnosis.findings ?? []).map((f) => `${f.title}${colon}${f.detail}`);
  const candidates = (diagnosis.rootCauseCandidates ?? []).map(
    (c) => `${c.title}(${Math.round((c.confidence ?? 0) * 100)}%)${colon}${c.rationale}`,
  );
  const sources = diagnosis.dataSources;
  const actions = (diagnosis.suggestedActions ?? []).map((a) => {
    const approval = a.approvalRequired ? t("需审批", "needs approval") : t("可直接执行", "can run directly");
    return `${a.title}${colon}${a.description}${t(`（${a.riskLevel} / ${approval}）`, ` (${a.riskLevel} / ${approval})`)}`;
  });
  return [
    `${t("结论", "Conclusion")}\n${diagnosis.summary ?? ""}`,
    section(t("已确认异常事实", "Confirmed abnormal facts"), findings, t("当前未确认到确定性异常事实。", "No abnormal fact is confirmed yet.")),
    section(t("根因候选", "Root-cause candidates"), candidates, t("当前没有足够证据形成稳定根因候选。", "There is not enough evidence for a stable root-cause candidate.")),
    [
      t("数据来源", "Data sources"),
      `- ${t("运行态：", "Runtime: ")}${sources?.runtime ?? "unknown"}`,
      `- ${t("配置：", "Configuration: ")}${sources?.config ?? "unknown"}`,
      `- ${t("知识库：", "Knowledge base: ")}${sources?.knowledge ?? "unknown"}`,
    ].join("\n"),
    section(t("证据缺口", "Evidence gaps"), diagnosis.evidenceGaps ?? [], t("当前没有额外证据缺口。", "There are no further evidence gaps.")),
    section(t("建议检查", "Recommended checks"), diagnosis.recommendedChecks ?? [], t("当前没有额外建议检查。", "There are no further recommended checks.")),
    section(t("审批前动作", "Actions awaiting approval"), actions, t("当前没有新增审批前动作。", "There are no new actions awaiting approval.")),
  ].join("\n\n");
}
