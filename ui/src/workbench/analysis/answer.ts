// The last two steps of a diagnosis: the model's one-sentence rewording of
// the verified conclusion (kept only when it succeeds) and the seven-section
// answer text the user reads and the run stores.
import { isEnglish, pickText } from "../../shared/i18n";
import { localize } from "./phrases";
import { errorMessage, inInterfaceLanguage, providerChat, withLimit, type ProviderConfig, type WorkbenchChat } from "../model";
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
    pickText("2. 如果证据不足，要明确说“当前只能部分判断”。", "2. 如果证据不足，要明确说 “only a partial judgement is possible”。"),
    inInterfaceLanguage("3. 只输出一句中文，不要 Markdown。"),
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

// The words the answer uses for the recorded data sources and risk levels.
const SOURCE_WORDS: Record<string, [string, string]> = {
  live_ssh: ["实时 SSH/Telnet 采集", "live SSH/Telnet read"],
  unavailable: ["未取得", "not obtained"],
  unknown: ["未知", "unknown"],
  local_fresh: ["24 小时内的本地配置", "local configuration of the last 24 hours"],
  local_stale_needs_live: ["过期的本地配置", "outdated local configuration"],
  local_missing_needs_live: ["无本地配置", "no local configuration"],
  disabled: ["未启用", "not enabled"],
  enabled: ["已命中", "references found"],
  empty: ["未命中", "nothing found"],
};
const RISK_WORDS: Record<string, [string, string]> = { low: ["低风险", "low risk"], medium: ["中风险", "medium risk"], high: ["高风险", "high risk"] };

const word = (table: Record<string, [string, string]>, value: string | undefined) => {
  const pair = table[value ?? "unknown"];
  return pair ? pickText(pair[0], pair[1]) : (value ?? "");
};

/** The live figures behind the runtime source, in parentheses; nothing without figures. */
function figuresText(figures: Diagnosis["runtimeFigures"]): string {
  if (!figures) return "";
  const parts = [
    ...(typeof figures.cpu === "number" ? [`CPU ${figures.cpu}%`] : []),
    ...(typeof figures.memory === "number" ? [`${pickText("内存", "memory")} ${figures.memory}%`] : []),
    ...(figures.load ? [`${pickText("负载", "load")} ${figures.load.join(" / ")}`] : []),
  ];
  if (parts.length === 0) return "";
  return pickText(`（${parts.join("，")}）`, ` (${parts.join(", ")})`);
}

const notesOf = (diagnosis: Partial<Diagnosis>) => (Array.isArray(diagnosis.notes) ? diagnosis.notes.filter((n): n is string => typeof n === "string") : []);

/** The seven sections, each a heading line and its content, joined by empty lines, in the interface language. */
export function diagnosisAnswer(diagnosis: Partial<Diagnosis>): string {
  const t = pickText;
  const english = isEnglish();
  const say = (text: string) => localize(text, english, diagnosis.phrases ?? {});
  const colon = t("：", ": ");
  const findings = (diagnosis.findings ?? []).map((f) => `${say(f.title)}${colon}${say(f.detail)}`);
  const candidates = (diagnosis.rootCauseCandidates ?? []).map(
    (c) => `${say(c.title)}(${Math.round((c.confidence ?? 0) * 100)}%)${colon}${say(c.rationale)}`,
  );
  const sources = diagnosis.dataSources;
  const actions = (diagnosis.suggestedActions ?? []).map((a) => {
    const approval = a.approvalRequired ? t("需审批", "needs approval") : t("可直接执行", "can run directly");
    const risk = word(RISK_WORDS, a.riskLevel);
    return `${say(a.title)}${colon}${say(a.description)}${t(`（${risk} / ${approval}）`, ` (${risk} / ${approval})`)}`;
  });
  return [
    [t("结论", "Conclusion"), say(diagnosis.summary ?? ""), ...(diagnosis.confidenceCap?.note ? [say(diagnosis.confidenceCap.note)] : []), ...notesOf(diagnosis).map(say)].join("\n"),
    section(t("已确认异常事实", "Confirmed abnormal facts"), findings, t("当前未确认到确定性异常事实。", "No abnormal fact is confirmed yet.")),
    section(t("根因候选", "Root-cause candidates"), candidates, t("当前没有足够证据形成稳定根因候选。", "There is not enough evidence for a stable root-cause candidate.")),
    [
      t("数据来源", "Data sources"),
      `- ${t("运行态：", "Runtime: ")}${word(SOURCE_WORDS, sources?.runtime)}${figuresText(diagnosis.runtimeFigures)}`,
      `- ${t("配置：", "Configuration: ")}${word(SOURCE_WORDS, sources?.config)}`,
      `- ${t("知识库：", "Knowledge base: ")}${word(SOURCE_WORDS, sources?.knowledge)}`,
    ].join("\n"),
    section(t("证据缺口", "Evidence gaps"), (diagnosis.evidenceGaps ?? []).map(say), t("当前没有额外证据缺口。", "There are no further evidence gaps.")),
    section(t("建议检查", "Recommended checks"), (diagnosis.recommendedChecks ?? []).map(say), t("当前没有额外建议检查。", "There are no further recommended checks.")),
    section(t("审批前动作", "Actions awaiting approval"), actions, t("当前没有新增审批前动作。", "There are no new actions awaiting approval.")),
  ].join("\n\n");
}
