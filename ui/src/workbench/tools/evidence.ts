// The six evidence tools of a diagnosis plan: the device, its runtime state
// and configuration (live reads, only under the run's live read), the
// knowledge look-up, the model's structured diagnosis and the suggested
// actions. Device text is masked before it is returned or put in a prompt.
import type { CollectionResult } from "../../device-runs/collect";
import { maskSecretsInText } from "../../device-runs/mask";
import { clampMaxTokens } from "../../models/chat";
import type { Device } from "../../inventory";
import type { RiskLevel } from "../intents/rules";
import { pickText } from "../../shared/i18n";
import { errorMessage, isRecord, readJsonObject } from "../model";
import { UNKNOWN_IP } from "../intents/devices";
import { approvedCollectOptions, approvedCommandOf, configReadStruckText, devicesOf, findDevice, latestVersionOf, liveReadGate } from "./common";
import type { EvidenceAnswer, ToolInput, ToolRun, WorkbenchServices } from "./types";

const param = <T>(input: ToolInput, key: string): T | undefined => input.params?.[key] as T | undefined;

export async function deviceOf(input: ToolInput, run: ToolRun, services: WorkbenchServices): Promise<Device | null> {
  const given = param<Device>(input, "device");
  if (given && typeof given === "object" && typeof given.id === "string") return given;
  if (run.context?.selectedDevice) return run.context.selectedDevice;
  return findDevice(await devicesOf(run, services), input.query ?? run.query);
}

const refusal = (text: string): EvidenceAnswer => ({ ok: false, output: {}, summary: text, errors: [text] });
const noDevice = () => pickText("未能解析到目标设备", "The target device could not be resolved");

// ---- resolve_device --------------------------------------------------------------------------

function stackFacts(device: Device) {
  const stack = device.metadata?.stack as Record<string, unknown> | undefined;
  const relations = Array.isArray(device.metadata?.linkRelations) ? device.metadata!.linkRelations! : [];
  return {
    stackGroupName: typeof stack?.groupName === "string" ? stack.groupName : null,
    stackConfirmed: stack?.confirmed === true,
    stackMemberCount: Array.isArray(stack?.members) ? (stack!.members as unknown[]).length : 0,
    linkRelationCount: relations.length,
  };
}

async function resolveDevice(input: ToolInput, run: ToolRun, services: WorkbenchServices): Promise<EvidenceAnswer> {
  const device = run.context?.selectedDevice ?? findDevice(await devicesOf(run, services), input.query ?? run.query);
  if (!device) return { ok: false, output: {}, summary: pickText("未锁定目标设备", "No target device locked"), errors: [noDevice()] };
  const address = device.ip || UNKNOWN_IP;
  const locked = pickText(`已锁定设备 ${device.name} (${address})`, `Device ${device.name} (${address}) locked`);
  return {
    ok: true,
    output: { device },
    artifacts: [
      {
        artifactType: "device",
        title: "目标设备",
        content: { id: device.id, name: device.name, ip: device.ip, vendor: device.vendor, model: device.model ?? null, status: device.status ?? null, ...stackFacts(device) },
      },
    ],
    evidence: [{ kind: "device", title: "已锁定目标设备", summary: `${device.name} (${address})`, source: "设备资产", confidence: 0.8 }],
    summary: locked,
    riskLevel: "low",
  };
}

// ---- collect_runtime_evidence ------------------------------------------------------------------

/** A collection result with every device text masked (it is stored with the run and shown). */
export function maskCollection(result: CollectionResult): CollectionResult {
  return JSON.parse(JSON.stringify(result), (_key, value) => (typeof value === "string" ? maskSecretsInText(value) : value));
}

const STACK_CONFIDENCE: Record<string, number> = { strong: 0.92, drift: 0.74, weak: 0.45 };

async function collectRuntime(input: ToolInput, run: ToolRun, services: WorkbenchServices): Promise<EvidenceAnswer> {
  const device = await deviceOf(input, run, services);
  if (!device) return refusal(noDevice());
  const refused = liveReadGate("collect_runtime_evidence", run, [device]);
  if (refused) return refusal(refused);
  let collectionResult: CollectionResult | null = null;
  let collectionErrors: string[];
  try {
    const approved = run.liveRead?.commands?.filter((c) => c.scope !== "config");
    const result = await services.collectRuntime(
      device,
      approved
        ? approvedCollectOptions(device, approved)
        : { commandKeys: param<string[]>(input, "commandKeys"), customCommandKeys: param<string[]>(input, "customCommandKeys"), customCommands: param(input, "customCommands") },
    );
    collectionResult = maskCollection(result);
    collectionErrors = collectionResult.errors ?? [];
  } catch (error) {
    collectionErrors = [pickText(`运行状态采集失败：${errorMessage(error)}`, `Runtime collection failed: ${errorMessage(error)}`)];
  }
  const n = collectionErrors.length;
  const evidence: NonNullable<EvidenceAnswer["evidence"]> = [
    { kind: "runtime", title: "运行态采集结果", summary: n ? `采集完成，但有 ${n} 个异常` : "运行态采集完成", source: "实时采集", confidence: 0.78 },
  ];
  const relations = Array.isArray(device.metadata?.linkRelations) ? device.metadata!.linkRelations! : [];
  if (relations.length > 0) {
    const confirmed = relations.some((r) => (r as { confirmed?: unknown }).confirmed === true);
    evidence.push({ kind: "topology", title: "链路关系上下文", summary: `设备有 ${relations.length} 条链路关系`, source: "设备链路关系", confidence: confirmed ? 0.86 : 0.42 });
  }
  const stack = collectionResult?.data?.stack;
  if (stack) {
    evidence.push({ kind: "topology", title: "堆叠链路上下文", summary: stack.summary ?? "", source: "堆叠采集", confidence: STACK_CONFIDENCE[stack.evidenceStrength] ?? 0.25 });
  }
  const summary = n
    ? pickText(`运行态采集完成，发现 ${n} 个异常`, `Runtime collection done with ${n} problems`)
    : pickText("运行态采集完成", "Runtime collection done");
  return {
    ok: true,
    output: { collectionResult, collectionErrors },
    artifacts: [{ artifactType: "runtime", title: "运行态证据", content: collectionResult }],
    evidence,
    summary,
    riskLevel: n ? "medium" : "low",
  };
}

// ---- collect_config ------------------------------------------------------------------------------

async function collectConfig(input: ToolInput, run: ToolRun, services: WorkbenchServices): Promise<EvidenceAnswer> {
  const device = await deviceOf(input, run, services);
  if (!device) return refusal(noDevice());
  const refused = liveReadGate("collect_config", run, [device]);
  if (refused) return refusal(refused);
  const collectionErrors: string[] = [];
  let configText = "";
  let source = "none";
  try {
    const command = approvedCommandOf(run, "get_config");
    if (command === null) throw new Error(configReadStruckText());
    configText = await services.collectConfig(device, command);
    source = "live";
  } catch (error) {
    collectionErrors.push(pickText(`实时配置采集失败：${errorMessage(error)}`, `Live configuration read failed: ${errorMessage(error)}`));
    const stored = latestVersionOf(device);
    if (stored) {
      configText = stored.config;
      source = "snapshot";
    }
  }
  configText = maskSecretsInText(configText);
  const summary =
    source === "live"
      ? pickText("已获取实时配置", "Live configuration read")
      : source === "snapshot"
        ? pickText("已回退到配置快照", "Fell back to the configuration snapshot")
        : pickText("未获取到配置证据", "No configuration evidence");
  const evidenceText = source === "live" ? "已获取实时配置" : source === "snapshot" ? "实时采集失败，已回退至最近快照" : "未获取到配置证据";
  return {
    ok: true,
    output: { configText, source, collectionErrors },
    artifacts: [{ artifactType: "config", title: "配置证据", content: configText.slice(0, 1200) }],
    evidence: [
      {
        kind: "config",
        title: "配置采集结果",
        summary: evidenceText,
        source: source === "snapshot" ? "本地配置快照" : "实时配置采集",
        freshness: source === "snapshot" ? "stale" : "fresh",
        confidence: configText ? 0.82 : 0.35,
      },
    ],
    summary,
    riskLevel: collectionErrors.length ? "medium" : "low",
  };
}

// ---- synthesize_diagnosis ------------------------------------------------------------------------

export interface StructuredDiagnosis {
  summary: string;
  probableRootCauses: Array<{ title: string; confidence: number; rationale: string }>;
  evidence: Array<{ type: string; detail: string; source: string }>;
  missingEvidence: string[];
  recommendedChecks: string[];
  confidence: number;
}

export const FALLBACK_DIAGNOSIS: StructuredDiagnosis = {
  summary: "诊断结果格式异常，暂时无法给出结构化结论。",
  probableRootCauses: [],
  evidence: [],
  missingEvidence: ["结构化诊断结果解析失败，请重新发起诊断"],
  recommendedChecks: ["检查模型配置后重试", "查看设备管理中的实时巡检结果"],
  confidence: 0.2,
};

const SYNTHESIS_SYSTEM = "你是一位资深网络运维故障定位专家。请只基于已给出的证据输出 JSON，不要使用 Markdown，也不要编造不存在的根因。";
const clamp01 = (n: unknown) => (typeof n === "number" && Number.isFinite(n) ? Math.min(1, Math.max(0, n)) : 0);
const textOr = (v: unknown, fallback: string) => (typeof v === "string" && v.trim() !== "" ? v : fallback);
const texts = (v: unknown, max: number) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string").slice(0, max) : []);

export function readStructuredDiagnosis(answer: string): StructuredDiagnosis {
  let value: unknown;
  try {
    value = readJsonObject(answer);
  } catch {
    return { ...FALLBACK_DIAGNOSIS };
  }
  if (!isRecord(value)) return { ...FALLBACK_DIAGNOSIS };
  return {
    summary: textOr(value.summary, FALLBACK_DIAGNOSIS.summary),
    probableRootCauses: (Array.isArray(value.probableRootCauses) ? value.probableRootCauses : [])
      .slice(0, 3)
      .map((c) => (isRecord(c) ? c : {}))
      .map((c) => ({ title: textOr(c.title, "未命名根因"), confidence: clamp01(c.confidence), rationale: textOr(c.rationale, "未提供判断依据") })),
    evidence: (Array.isArray(value.evidence) ? value.evidence : [])
      .slice(0, 8)
      .map((e) => (isRecord(e) ? e : {}))
      .map((e) => ({ type: textOr(e.type, "other"), detail: textOr(e.detail, "未提供证据内容"), source: textOr(e.source, "未知来源") })),
    missingEvidence: texts(value.missingEvidence, 6),
    recommendedChecks: texts(value.recommendedChecks, 6),
    confidence: clamp01(value.confidence),
  };
}

function runtimeSummary(result: CollectionResult | null | undefined): string {
  if (!result) return "无运行态采集结果";
  const d = result.data ?? {};
  const lines: string[] = [];
  for (const i of (d.interfaces ?? []).slice(0, 40)) {
    lines.push(`接口 ${i.interface} PHY=${i.physical} Protocol=${i.protocol} 入错包=${i.inErrors ?? 0} 出错包=${i.outErrors ?? 0} 入利用率=${i.inUtilization ?? "未知"} 出利用率=${i.outUtilization ?? "未知"}`);
  }
  if (d.cpuUsage) lines.push(`CPU 当前 ${d.cpuUsage.current}% / 5 分钟峰值 ${d.cpuUsage.max5Min}%`);
  if (d.memoryUsage) lines.push(`内存使用率 ${d.memoryUsage.usage}%`);
  for (const l of (d.logs ?? []).slice(0, 30)) lines.push(`日志 [${l.timestamp}] [${l.level}] ${l.message}`);
  if (d.stack?.summary) lines.push(`堆叠 ${d.stack.summary}`);
  return lines.join("\n") || "运行态采集结果为空";
}

export function diagnosisPrompt(query: string, device: Device | null, params: Record<string, unknown>): string {
  const refs = Array.isArray(params.knowledgeRefs) ? params.knowledgeRefs : [];
  const errors = Array.isArray(params.collectionErrors) ? params.collectionErrors : [];
  const config = typeof params.configText === "string" ? params.configText.slice(0, 3500) : "";
  return [
    "请基于以下证据完成故障定位，遵守证据规则：",
    "1. 只使用下面给出的运行态、配置、采集错误和知识资料，不得编造证据或根因。",
    "2. 证据不足时在 missingEvidence 中写明缺口，并降低 confidence。",
    "3. 每个根因都要在 rationale 中说明依据来自哪条证据。",
    "",
    `用户问题：${query}`,
    `设备：${device ? `${device.name} (${device.ip || UNKNOWN_IP}) ${device.vendor ?? ""} ${device.model ?? ""}` : "未锁定"}`,
    "",
    "运行态摘要：",
    runtimeSummary(params.collectionResult as CollectionResult | null | undefined),
    "",
    "配置（截断至 3500 字符）：",
    config || "无",
    "",
    "采集错误：",
    errors.length ? errors.map((e) => `- ${String(e)}`).join("\n") : "无",
    "",
    "知识资料：",
    refs.length ? refs.map((r, i) => `[资料${i + 1}] ${isRecord(r) ? `${r.documentName ?? ""}：${r.content ?? ""}` : String(r)}`).join("\n") : "无",
    "",
    "输出 JSON：",
    '{"summary":"...","probableRootCauses":[{"title":"...","confidence":0.0,"rationale":"..."}],"evidence":[{"type":"...","detail":"...","source":"..."}],"missingEvidence":["..."],"recommendedChecks":["..."],"confidence":0.0}',
  ].join("\n");
}

async function synthesizeDiagnosis(input: ToolInput, run: ToolRun, services: WorkbenchServices): Promise<EvidenceAnswer> {
  const model = run.model ?? (await services.activeModel());
  if (!model) throw new Error(pickText("未配置 AI 模型，请在'模型设置'中配置", "No AI model is configured. Configure one in Model Settings."));
  const device = await deviceOf(input, run, services);
  const tuned = { ...clampMaxTokens(model, { defaultTokens: 4096, minTokens: 4096, maxTokens: 8000 }), temperature: Math.min(model.temperature ?? 0.2, 0.2) };
  const prompt = maskSecretsInText(diagnosisPrompt(input.query ?? run.query, device, input.params ?? {}));
  const answer = await services.chat(
    tuned,
    [
      { role: "system", content: SYNTHESIS_SYSTEM },
      { role: "user", content: prompt },
    ],
    { continuations: 2, expectJson: true },
  );
  const diagnosis = readStructuredDiagnosis(answer);
  return {
    ok: true,
    output: { ...diagnosis },
    artifacts: [{ artifactType: "diagnosis", title: "结构化诊断", content: diagnosis }],
    evidence: [{ kind: "diagnosis", title: "结构化诊断", summary: diagnosis.summary, source: "模型诊断", confidence: diagnosis.confidence }],
    summary: diagnosis.summary,
    riskLevel: "medium",
  };
}

// ---- suggest_actions ---------------------------------------------------------------------------

function suggestionRisk(text: string): RiskLevel {
  if (/重启|reload|shutdown|rollback|回滚|deploy|下发|变更|删除|清空/i.test(text)) return "high";
  if (/抓包|镜像|切换|调整|修改|限流|重置|禁用/.test(text)) return "medium";
  return "low";
}

export function suggestedActions(checks: string[]) {
  return checks.slice(0, 6).map((check, i) => {
    const riskLevel = suggestionRisk(check);
    const kind = riskLevel === "high" ? "change" : /采集|抓取|导出|获取|show|display|查看/i.test(check) ? "collect" : "investigate";
    return { id: `suggested_action_${i + 1}`, title: `建议动作 ${i + 1}`, description: check, command: check, riskLevel, kind, approvalRequired: true };
  });
}

function suggestActions(input: ToolInput): EvidenceAnswer {
  const diagnosis = param<{ recommendedChecks?: unknown }>(input, "diagnosis");
  const given = param<unknown>(input, "recommendedChecks") ?? diagnosis?.recommendedChecks;
  const checks = Array.isArray(given) ? given.filter((c): c is string => typeof c === "string") : [];
  const actions = suggestedActions(checks);
  const summary = actions.length
    ? pickText(`已生成 ${actions.length} 条审批前建议动作`, `${actions.length} suggested ${actions.length === 1 ? "action awaits" : "actions await"} approval`)
    : pickText("暂无额外建议动作", "No further suggested actions");
  return { ok: true, output: { suggestedActions: actions }, summary, riskLevel: "medium" };
}

// ---- the router --------------------------------------------------------------------------------

export async function runEvidenceTool(name: string, input: ToolInput, run: ToolRun, services: WorkbenchServices): Promise<EvidenceAnswer> {
  switch (name) {
    case "resolve_device":
      return resolveDevice(input, run, services);
    case "collect_runtime_evidence":
      return collectRuntime(input, run, services);
    case "collect_config":
      return collectConfig(input, run, services);
    case "fetch_knowledge_evidence":
      return services.knowledge.evidence(input.query ?? run.query, { ...run.context, ...(input.context ?? {}) });
    case "synthesize_diagnosis":
      return synthesizeDiagnosis(input, run, services);
    case "suggest_actions":
      return suggestActions(input);
    default:
      return refusal(pickText(`未支持的诊断工具: ${name}`, `Unsupported diagnosis tool: ${name}`));
  }
}
