// The deterministic diagnosis: fixed thresholds over the collected
// interfaces, CPU, memory, logs, health output, collection errors,
// configuration and knowledge look-up give the findings, gaps, checks,
// root-cause candidates, confidence, summary, suggested actions and the
// evidence envelope. Never throws; a missing input counts as empty.
import type { RiskLevel } from "../intents/rules";
import type {
  ActionKind,
  AnalysisInputs,
  Diagnosis,
  DiagnosisFinding,
  EvidenceEntry,
  EvidenceEnvelopeEntry,
  RootCauseCandidate,
  SuggestedAction,
} from "./types";

const CONNECTION_FAILURE =
  /请求超时|timeout|timed out|connect|connection|refused|unreachable|no route|host down|ssh|telnet|认证失败|认证超时|连接失败|连接超时|无法连接/;
const LOG_ALERT = /error|warn|alarm|critical|alert|down|flap|reset|fail/i;
const LOG_CRITICAL = /critical|alarm|alert/i;
const HEALTH_SIGNAL = /error|alarm|critical|fail|down/i;

export function looksLikeConnectionFailure(errors: string[]): boolean {
  return CONNECTION_FAILURE.test(errors.join("；").toLowerCase());
}

const isUp = (state: unknown) => typeof state === "string" && state.toLowerCase() === "up";
const stateText = (state: unknown) => (typeof state === "string" && state !== "" ? state : "unknown");

/** The number before the first "%" of a utilisation text; 0 without one. */
export function utilisationPercent(text: unknown): number {
  if (typeof text !== "string" && typeof text !== "number") return 0;
  const value = String(text);
  const at = value.indexOf("%");
  if (at < 0) return 0;
  const number = /(\d+(?:\.\d+)?)\s*$/.exec(value.slice(0, at));
  return number ? Number(number[1]) : 0;
}

const CANDIDATE_RULES: Array<[RegExp, string, number]> = [
  [/物理|链路|接口.*down/i, "链路物理层异常或对端不可达", 0.82],
  [/协议|邻居|路由|配置/i, "协议状态与配置存在不一致", 0.72],
  [/CPU|内存|资源/i, "设备资源压力过高", 0.78],
  [/日志|告警/i, "设备日志已暴露异常线索", 0.68],
];

export function rootCauseCandidates(findings: DiagnosisFinding[]): RootCauseCandidate[] {
  const byTitle = new Map<string, RootCauseCandidate>();
  for (const finding of findings) {
    const rule = CANDIDATE_RULES.find(([pattern]) => pattern.test(finding.title));
    if (!rule) continue;
    const [, title, confidence] = rule;
    const known = byTitle.get(title);
    if (known) known.evidenceRefs.push(finding.id);
    else byTitle.set(title, { title, confidence, rationale: finding.detail, evidenceRefs: [finding.id] });
  }
  return [...byTitle.values()]
    .map((c, i) => [c, i] as const)
    .sort(([a, i], [b, j]) => b.confidence - a.confidence || i - j)
    .map(([c]) => c)
    .slice(0, 3);
}

function actionRisk(text: string): RiskLevel {
  if (/shutdown|reload|reboot|rollback|回滚|下发|变更|删除/i.test(text)) return "high";
  if (/调整|切换|重置|限制|清理/.test(text)) return "medium";
  return "low";
}

function actionKind(text: string, risk: RiskLevel): ActionKind {
  if (risk === "high") return "change";
  return /采集|查看|show|display|获取|导出/i.test(text) ? "collect" : "investigate";
}

export function diagnosisActions(checks: string[]): SuggestedAction[] {
  return checks.slice(0, 6).map((check, i) => {
    const riskLevel = actionRisk(check);
    return {
      id: `diagnosis_action_${i + 1}`,
      title: `建议动作 ${i + 1}`,
      description: check,
      command: check,
      riskLevel,
      kind: actionKind(check, riskLevel),
      approvalRequired: true,
    };
  });
}

const ENVELOPE_KINDS = new Set(["device", "knowledge", "config", "collection"]);

export function evidenceEnvelope(evidence: EvidenceEntry[], hasConfigText: boolean, now: Date = new Date()): EvidenceEnvelopeEntry[] {
  const ms = now.getTime();
  return evidence.map((entry, i) => {
    const kind = ENVELOPE_KINDS.has(entry.type) ? entry.type : "runtime";
    const confidence =
      kind === "device" ? 0.8 : kind === "knowledge" ? 0.65 : kind === "config" ? (hasConfigText ? 0.82 : 0.35) : 0.78;
    return {
      id: `diagnosis_evidence_${i + 1}_${ms}`,
      kind,
      title: entry.type,
      summary: entry.detail,
      source: entry.source,
      timestamp: now.toISOString(),
      freshness: /历史|本地/.test(entry.source) ? "stale" : "fresh",
      confidence,
    };
  });
}

const clamp = (n: number, low: number, high: number) => Math.min(high, Math.max(low, n));
const round = (n: number) => Math.round(n * 10000) / 10000;

export const CONNECTION_SUMMARY =
  "设备实时连接不可用：SSH/Telnet 采集未成功，当前无法确认设备运行态是否正常。请先排查网络连通性、远程登录服务、ACL/防火墙和账号认证。";
export const GAPS_ONLY_SUMMARY = "已按固定诊断手册完成取证，但关键证据仍有缺口，当前只能给出部分诊断结论。";
export const CLEAN_SUMMARY = "未从当前运行态、配置和知识库证据中确认出明确异常。";

/** The rule analysis of one device's evidence. */
export function analyzeDiagnosis(inputs: AnalysisInputs, now: Date = new Date()): Diagnosis {
  const query = inputs.query ?? "";
  const device = inputs.device ?? {};
  const commands = inputs.decision?.commands ?? [];
  const missingKeys = inputs.decision?.missingCommandKeys ?? [];
  const knowledgeOn = inputs.decision?.knowledgeSource === "enabled";
  const result = inputs.runtime?.collectionResult ?? null;
  const runtimeErrors = (inputs.runtime?.collectionErrors ?? []).filter((e) => typeof e === "string" && e !== "");
  const configText = inputs.config?.configText ?? "";
  const configSource = inputs.config?.source ?? "unavailable";
  const knowledge = inputs.knowledge ?? { status: "disabled", summary: "", references: [] };
  const references = Array.isArray(knowledge.references) ? knowledge.references : [];
  const data = result?.data ?? {};

  const findings: DiagnosisFinding[] = [];
  const evidence: EvidenceEntry[] = [];
  const gaps: string[] = [];
  const checks: string[] = [];
  const check = (text: string) => {
    if (!checks.includes(text)) checks.push(text);
  };

  evidence.push({ type: "device", detail: `已锁定设备 ${device.name ?? ""} (${device.ip || "未知IP"})`, source: "设备资产" });

  if (!inputs.readApproved && commands.length > 0) {
    gaps.push("实时只读采集未获批准，本次诊断无法获取运行态主证据");
    check("批准实时只读诊断后重试，以补齐接口状态、日志和资源数据");
  }
  if (missingKeys.length > 0) {
    gaps.push(`模板未覆盖命令：${missingKeys.join("、")}`);
    check("补齐对应设备/设备组/厂商命令模板后重新诊断");
  }

  const interfaces = Array.isArray(data.interfaces) ? data.interfaces : [];
  interfaces
    .filter((i) => !isUp(i.physical) || !isUp(i.protocol))
    .slice(0, 5)
    .forEach((i, n) => {
      const physicalDown = !isUp(i.physical);
      const phy = stateText(i.physical);
      const proto = stateText(i.protocol);
      findings.push({
        id: `interface_state_${n + 1}`,
        title: `${physicalDown ? "接口物理状态异常" : "接口协议状态异常"} ${i.interface}`,
        detail: `${i.interface} 当前 PHY=${phy} / Protocol=${proto}`,
        severity: physicalDown ? "high" : "medium",
        source: "运行态接口",
      });
      evidence.push({ type: "interface", detail: `${i.interface} 状态异常：PHY=${phy}，Protocol=${proto}`, source: "实时接口采集" });
      check(`检查 ${i.interface} 的对端链路、光模块和配置状态`);
    });

  interfaces
    .filter((i) => (i.inErrors ?? 0) > 0 || (i.outErrors ?? 0) > 0)
    .slice(0, 5)
    .forEach((i, n) => {
      const input = i.inErrors ?? 0;
      const output = i.outErrors ?? 0;
      findings.push({
        id: `interface_error_${n + 1}`,
        title: `接口错包异常 ${i.interface}`,
        detail: `${i.interface} 入错包=${input}，出错包=${output}`,
        severity: "medium",
        source: "运行态接口",
      });
      evidence.push({ type: "interface", detail: `${i.interface} 观察到错包：入=${input}，出=${output}`, source: "实时接口采集" });
      check(`检查 ${i.interface} 是否存在双工/速率不匹配或物理链路抖动`);
    });

  interfaces
    .filter((i) => utilisationPercent(i.inUtilization) >= 85 || utilisationPercent(i.outUtilization) >= 85)
    .slice(0, 3)
    .forEach((i, n) => {
      findings.push({
        id: `interface_util_${n + 1}`,
        title: `接口利用率异常 ${i.interface}`,
        detail: `${i.interface} 入利用率=${i.inUtilization ?? "未知"}，出利用率=${i.outUtilization ?? "未知"}`,
        severity: "medium",
        source: "运行态接口",
      });
      check(`核查 ${i.interface} 的带宽占用与突发流量来源`);
    });

  const cpu = data.cpuUsage;
  if (cpu && ((cpu.current ?? 0) >= 85 || (cpu.max5Min ?? 0) >= 90)) {
    findings.push({
      id: "cpu_high",
      title: "CPU 资源异常",
      detail: `当前 CPU=${cpu.current}% / 5min=${cpu.max5Min}%`,
      severity: (cpu.current ?? 0) >= 90 ? "high" : "medium",
      source: "运行态资源",
    });
    evidence.push({ type: "cpu", detail: `CPU 使用率偏高：当前 ${cpu.current}% / 5 分钟峰值 ${cpu.max5Min}%`, source: "实时资源采集" });
    check("检查是否有异常广播、路由震荡或控制平面压力");
  }

  const memory = data.memoryUsage;
  if (memory && (memory.usage ?? 0) >= 85) {
    findings.push({
      id: "memory_high",
      title: "内存资源异常",
      detail: `当前内存使用率 ${memory.usage}%`,
      severity: memory.usage >= 92 ? "high" : "medium",
      source: "运行态资源",
    });
    evidence.push({ type: "memory", detail: `内存使用率偏高：${memory.usage}%`, source: "实时资源采集" });
    check("检查日志缓冲、进程占用和近期策略/路由变化");
  }

  const logs = Array.isArray(data.logs) ? data.logs : [];
  const alerts = logs.filter((l) => LOG_ALERT.test(l.level ? l.level : (l.message ?? "")));
  if (alerts.length > 0) {
    const messages = alerts.slice(0, 4).map((l) => l.message ?? "").join("；");
    findings.push({
      id: "log_alerts",
      title: "日志存在异常线索",
      detail: messages,
      severity: LOG_CRITICAL.test(alerts[0].level ?? "") ? "high" : "medium",
      source: "运行态日志",
    });
    evidence.push({ type: "log", detail: `日志命中 ${alerts.length} 条异常关键词：${messages}`, source: "实时日志采集" });
    check("结合异常日志时间点核对接口 flap、链路切换或策略变更");
  }

  const health = (Array.isArray(data.customResults) ? data.customResults : []).find((c) => c.key === "check_health" && c.success);
  if (health && HEALTH_SIGNAL.test(health.output ?? "")) {
    findings.push({
      id: "health_check_signal",
      title: "健康检查输出异常",
      detail: (health.output ?? "").slice(0, 240),
      severity: "medium",
      source: "健康检查命令",
    });
    check("复核健康检查命令输出中的异常模块或系统告警");
  }

  const connectionFailure = !result && runtimeErrors.length > 0 && looksLikeConnectionFailure(runtimeErrors);
  if (runtimeErrors.length > 0) {
    const joined = runtimeErrors.join("；");
    if (connectionFailure) {
      findings.push({ id: "runtime_connectivity_unavailable", title: "设备实时连接不可用", detail: joined, severity: "high", source: "实时采集" });
      evidence.push({ type: "runtime", detail: `实时采集连接失败：${joined}`, source: "SSH/Telnet 实时采集" });
      check("优先确认设备 IP 可达性、SSH/Telnet 服务、ACL/防火墙与账号认证状态");
    }
    gaps.push(`${result ? "部分运行态采集未完成" : "实时采集失败"}：${joined}`);
    check(result ? "补采失败的运行态命令后重新诊断，优先确认日志与接口异常时间点" : "确认 SSH 连通性与命令模板可用性后重新采集运行态证据");
  }

  if (configSource === "local_fresh" && configText) {
    evidence.push({ type: "config", detail: "使用 24 小时内本地配置版本参与分析", source: "本地配置版本" });
  } else if (configSource === "live_ssh" && configText) {
    evidence.push({ type: "config", detail: "已获取实时配置参与分析", source: "实时配置采集" });
  } else if (configSource === "local_stale_needs_live" && configText) {
    evidence.push({ type: "config", detail: "实时配置未获取成功，已退回使用过期本地配置作为参考", source: "本地历史配置" });
    gaps.push("配置仅有过期本地版本，未拿到最新实时配置");
  } else {
    gaps.push("配置证据缺失");
    check("补齐设备配置模板或确认设备可执行配置采集命令");
  }

  if (configText.toLowerCase().includes("shutdown")) {
    findings.push({
      id: "config_shutdown",
      title: "配置中存在 shutdown 片段",
      detail: "当前配置包含 shutdown 关键字，需要人工核对是否作用于异常接口或业务对象",
      severity: "medium",
      source: configSource === "live_ssh" ? "实时配置" : "本地配置",
    });
  }
  if (/bgp/i.test(query) && configText !== "" && !/\bbgp\b/i.test(configText)) {
    gaps.push("问题涉及 BGP，但配置中未检出明确 BGP 片段");
  }

  if (references.length > 0) {
    evidence.push({ type: "knowledge", detail: `命中 ${references.length} 条知识库佐证`, source: "知识库检索" });
  } else if (knowledge.status === "error") {
    gaps.push(`知识库检索失败：${knowledge.summary ?? ""}`);
  } else if (knowledgeOn) {
    gaps.push("知识库未命中可复用诊断资料");
  }

  const candidates = rootCauseCandidates(findings);
  if (candidates.length === 0 && gaps.length > 0) {
    candidates.push(
      connectionFailure
        ? { title: "设备实时连接不可用", confidence: 0.62, rationale: "实时采集阶段出现连接、超时或认证类失败，无法取得接口、日志和资源数据。", evidenceRefs: [] }
        : { title: "当前证据不足以确认单一高置信根因", confidence: 0.35, rationale: "运行态、配置或模板存在缺口，建议先补齐关键证据。", evidenceRefs: [] },
    );
  }

  const confidence = round(
    clamp(
      0.35 + 0.12 * Math.min(findings.length, 4) + (result ? 0.12 : 0) + (configText ? 0.08 : 0) - 0.07 * Math.min(gaps.length, 4),
      0.2,
      0.95,
    ),
  );

  let summary: string;
  if (connectionFailure) summary = CONNECTION_SUMMARY;
  else if (findings.length > 0)
    summary = `已基于固定诊断手册完成排查，确认 ${findings.length} 项异常事实，最可能根因是${candidates[0]?.title ?? "证据仍需补齐"}。`;
  else if (gaps.length > 0) summary = GAPS_ONLY_SUMMARY;
  else summary = CLEAN_SUMMARY;

  const recommendedChecks = checks.slice(0, 6);
  return {
    analysisMode: "deterministic",
    dataSources: {
      runtime: result ? "live_ssh" : "unavailable",
      config: configSource,
      knowledge: !knowledgeOn ? "disabled" : references.length > 0 ? "enabled" : "empty",
    },
    summary,
    findings,
    rootCauseCandidates: candidates,
    probableRootCauses: candidates,
    evidence,
    missingEvidence: gaps,
    evidenceGaps: gaps,
    recommendedChecks,
    confidence,
    suggestedActions: diagnosisActions(recommendedChecks),
    evidenceEnvelope: evidenceEnvelope(evidence, configText !== "", now),
  };
}

/** The rule_analysis stage's summary and risk level. */
export function analysisStageSummary(diagnosis: Diagnosis): { summary: string; riskLevel: RiskLevel } {
  return {
    summary: `${diagnosis.findings.length} 项异常事实，${diagnosis.evidenceGaps.length} 项证据缺口`,
    riskLevel: diagnosis.rootCauseCandidates.length > 0 ? "medium" : "low",
  };
}
