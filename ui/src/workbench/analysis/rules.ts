// The deterministic diagnosis: fixed thresholds over the collected
// interfaces, CPU, memory, logs, health output, collection errors,
// configuration and knowledge look-up give the findings, gaps, checks,
// root-cause candidates, confidence, summary, suggested actions and the
// evidence envelope. Never throws; a missing input counts as empty.
import type { CollectionData, CollectionResult } from "../../device-runs/collect";
import type { CpuUsage, InterfaceStatus, LogEntry } from "../../device-runs/parsers";
import type { RiskLevel } from "../intents/rules";
import { phraseWriter, STALE_SOURCE_KEYS, type PhraseBook } from "./phrases";
import { alertsOnlyAboutIdlePorts, idlePorts, questionFocus } from "./relevance";
import { normalizeInterface } from "../../inventory/interface-names";
import { permissionLabels, permissionNamed } from "../../shared/permissions";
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

// The core's refusal for a permission the signed-in account lacks (or of a signed-out caller).
// Either as the core words it (the permission by id) or as the page words it (by its label).
const PERMISSION_REFUSED =
  /缺少权限[:：]\s*([a-z]+(?:\.[a-z_]+)+)|缺少[“"]([^”"]+)[”"]权限|请先登录后再操作|lacks? (?:the )?permission[:：]?\s*(?:[“"]([^”"]+)[”"]|([a-z]+(?:\.[a-z_]+)+))?/i;

/** The permission the core refused a read for ("" when it names none), or null when no error is such a refusal. */
export function refusedPermission(errors: string[]): string | null {
  for (const e of errors) {
    const m = PERMISSION_REFUSED.exec(e);
    if (!m) continue;
    const named = m[1] ?? m[2] ?? m[3] ?? m[4] ?? "";
    return named ? (permissionNamed(named) ?? named) : "";
  }
  return null;
}

// The answer's texts are Chinese, shown in English through the phrase book, which knows the labels.
function labelOf(permission: string): string {
  const id = permissionNamed(permission);
  return id ? permissionLabels(id)[0] : permission;
}

export function looksLikeConnectionFailure(errors: string[]): boolean {
  return CONNECTION_FAILURE.test(errors.join("；").toLowerCase());
}

/** The error a collection cut by its time limit records: evidence is incomplete, the device was reached. */
export const RUNTIME_TIMEOUT = "运行态采集超时，部分命令未完成";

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
  [/物理|链路|接口.*down/i, "cause.link", 0.82],
  [/协议|邻居|路由|配置/i, "cause.protocol", 0.72],
  [/CPU|内存|资源/i, "cause.resources", 0.78],
  [/日志|告警/i, "cause.logs", 0.68],
];

/**
 * Findings that are leads to check by hand, not evidence of a fault: a word
 * in the configuration text says nothing of what the device is doing.
 */
export const LEAD_FINDINGS: ReadonlySet<string> = new Set(["config_shutdown"]);

/**
 * Candidates from the findings that reads gave as evidence (leads give none,
 * nor do the findings in `unrelated`: facts the reads show have nothing to
 * do with the question).
 */
export function rootCauseCandidates(findings: DiagnosisFinding[], book: PhraseBook = {}, unrelated: ReadonlySet<string> = new Set()): RootCauseCandidate[] {
  const say = phraseWriter(book);
  const byTitle = new Map<string, RootCauseCandidate>();
  for (const finding of findings) {
    if (LEAD_FINDINGS.has(finding.id) || unrelated.has(finding.id)) continue;
    const rule = CANDIDATE_RULES.find(([pattern]) => pattern.test(finding.title));
    if (!rule) continue;
    const [, key, confidence] = rule;
    const title = say(key);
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

export function diagnosisActions(checks: string[], book: PhraseBook = {}): SuggestedAction[] {
  const say = phraseWriter(book);
  return checks.slice(0, 6).map((check, i) => {
    const riskLevel = actionRisk(check);
    return {
      id: `diagnosis_action_${i + 1}`,
      title: say("action.title", { n: i + 1 }),
      description: check,
      command: check,
      riskLevel,
      kind: actionKind(check, riskLevel),
      approvalRequired: true,
    };
  });
}

const ENVELOPE_KINDS = new Set(["device", "knowledge", "config", "collection"]);

/** Older than the question: a local or historical source (by its key; by its words where it has none). */
function staleSource(source: string, book: PhraseBook): boolean {
  const key = book[source]?.key;
  return key ? STALE_SOURCE_KEYS.has(key) : /历史|本地/.test(source);
}

export function evidenceEnvelope(evidence: EvidenceEntry[], hasConfigText: boolean, now: Date = new Date(), book: PhraseBook = {}): EvidenceEnvelopeEntry[] {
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
      freshness: staleSource(entry.source, book) ? "stale" : "fresh",
      confidence,
    };
  });
}

const clamp = (n: number, low: number, high: number) => Math.min(high, Math.max(low, n));
const round = (n: number) => Math.round(n * 10000) / 10000;

const ZH = (key: string) => phraseWriter({})(key);
export const CONNECTION_SUMMARY = ZH("summary.connectivity");
export const GAPS_ONLY_SUMMARY = ZH("summary.gaps_only");
export const CLEAN_SUMMARY = ZH("summary.clean");

/** Live figures the answer names: CPU and memory in percent, a server's load averages. */
export type RuntimeFigures = NonNullable<Diagnosis["runtimeFigures"]>;

// A Linux server's `ip addr`: "2: eth0@if5: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu ...".
const IP_LINK = /^\d+:\s+([^:@\s]+)(?:@\S+)?:\s+<([^>]*)>/;
const LOAD = /load average[s]?:\s*([\d.]+),?\s+([\d.]+),?\s+([\d.]+)/i;
const TOP_IDLE = /%?Cpu\(s\):.*?([\d.]+)\s*id/i;

/** The interfaces of `ip addr` that are administratively up; the carrier decides the physical state. */
export function linuxInterfaces(text: string): InterfaceStatus[] {
  const out: InterfaceStatus[] = [];
  for (const line of text.split(/\r?\n/)) {
    const m = IP_LINK.exec(line.trim());
    if (!m || m[1] === "lo") continue;
    const flags = m[2]!.split(",");
    if (!flags.includes("UP")) continue;
    const state = flags.includes("LOWER_UP") ? "up" : "down";
    out.push({ interface: m[1]!, physical: state, protocol: state });
  }
  return out;
}

/** What the analysis reads of a collection; a Linux server's snapshot read as its interfaces, CPU, load and logs. */
function runtimeView(data: CollectionData): { interfaces: InterfaceStatus[]; cpu?: CpuUsage; logs: LogEntry[]; load?: [number, number, number] } {
  const linux = data.linuxSnapshot;
  let interfaces = Array.isArray(data.interfaces) ? data.interfaces : [];
  let logs = Array.isArray(data.logs) ? data.logs : [];
  let cpu = data.cpuUsage;
  let load: [number, number, number] | undefined;
  if (linux) {
    if (interfaces.length === 0 && linux.network) interfaces = linuxInterfaces(linux.network);
    // journalctl and dmesg lines carry no level of their own: each is read by its words.
    if (logs.length === 0 && linux.logs) {
      logs = linux.logs.split(/\r?\n/).map((l) => l.trim()).filter((l) => l !== "" && !l.startsWith("-- ")).slice(0, 100)
        .map((message) => ({ timestamp: "", level: "", message }));
    }
    const idle = TOP_IDLE.exec(linux.cpu ?? "");
    if (!cpu && idle) {
      const current = Math.round((100 - Number(idle[1])) * 10) / 10;
      cpu = { current, max1Sec: current, max1Min: current, max5Min: 0 };
    }
    const averages = LOAD.exec(linux.uptime ?? "") ?? LOAD.exec(linux.cpu ?? "");
    if (averages) load = [Number(averages[1]), Number(averages[2]), Number(averages[3])];
  }
  return { interfaces, logs, ...(cpu ? { cpu } : {}), ...(load ? { load } : {}) };
}

/** The confidence a diagnosis may reach when runtime reads failed: 40 % plus 30 % times the share that succeeded. */
export function confidenceCapOf(succeeded: number, asked: number): number {
  const share = asked > 0 ? Math.min(1, Math.max(0, succeeded) / asked) : 0;
  return Math.round((0.4 + 0.3 * share) * 100) / 100;
}

const answeredOutput = (o: { success?: boolean; output?: string } | undefined) => !!o && o.success === true && (o.output ?? "").trim() !== "";

/** Whether a collection holds output for a command key (a template step's or a custom command's). */
export function readGaveOutput(result: CollectionResult | null, key: string): boolean {
  if (!result) return false;
  const custom = Array.isArray(result.data?.customResults) ? result.data.customResults : [];
  return answeredOutput(result.data?.commandOutputs?.[key]) || custom.some((r) => r.key === key && answeredOutput(r));
}

/** How many of the asked runtime reads gave output, and how many were asked. */
function runtimeReadCounts(inputs: AnalysisInputs, errors: string[]): { succeeded: number; asked: number } {
  const asked = (inputs.decision?.commands ?? []).filter((c) => c.scope !== "config");
  const result = inputs.runtime?.collectionResult ?? null;
  if (!result) return { succeeded: 0, asked: asked.length };
  const outputs = result.data?.commandOutputs ?? {};
  const custom = Array.isArray(result.data?.customResults) ? result.data.customResults : [];
  if (Object.keys(outputs).length === 0 && custom.length === 0) {
    // A record without its outputs: every failure named counts against the reads.
    const failed = errors.filter((e) => e !== RUNTIME_TIMEOUT).length;
    return { succeeded: Math.max(0, asked.length - failed), asked: asked.length };
  }
  const ok = asked.filter((c) => readGaveOutput(result, c.key));
  return { succeeded: ok.length, asked: asked.length };
}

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
  const view = runtimeView(result?.data ?? {});

  const book: PhraseBook = {};
  const say = phraseWriter(book);
  const findings: DiagnosisFinding[] = [];
  const evidence: EvidenceEntry[] = [];
  const gaps: string[] = [];
  const checks: string[] = [];
  const check = (key: string, params?: Record<string, string>) => {
    const text = say(key, params);
    if (!checks.includes(text)) checks.push(text);
  };

  evidence.push({ type: "device", detail: say("evidence.device", { name: device.name ?? "", ip: device.ip || say("value.unknown_ip") }), source: say("source.asset") });

  if (!inputs.readApproved && commands.length > 0) {
    gaps.push(say("gap.not_approved"));
    check("check.not_approved");
  }
  if (missingKeys.length > 0) {
    gaps.push(say("gap.templates", { keys: missingKeys }));
    check("check.templates");
  }

  const interfaces = view.interfaces;
  // Findings the reads show to be beside the question: they give no root cause.
  const unrelated = new Set<string>();
  const idle = idlePorts(interfaces, { query, configText, neighbours: typeof result?.data?.neighbors === "string" ? result.data.neighbors : "" });
  const idleNamed: string[] = [];
  interfaces
    .filter((i) => !isUp(i.physical) || !isUp(i.protocol))
    .slice(0, 5)
    .forEach((i, n) => {
      const physicalDown = !isUp(i.physical);
      const phy = stateText(i.physical);
      const proto = stateText(i.protocol);
      const at = { interface: i.interface };
      if (idle.has(normalizeInterface(i.interface))) {
        unrelated.add(`interface_state_${n + 1}`);
        idleNamed.push(i.interface);
      }
      findings.push({
        id: `interface_state_${n + 1}`,
        title: say(physicalDown ? "finding.interface_physical" : "finding.interface_protocol", at),
        detail: say("finding.interface_state_detail", { ...at, phy, protocol: proto }),
        severity: physicalDown ? "high" : "medium",
        source: "运行态接口",
      });
      evidence.push({ type: "interface", detail: `${i.interface} 状态异常：PHY=${phy}，Protocol=${proto}`, source: "实时接口采集" });
      check("check.interface_state", at);
    });

  interfaces
    .filter((i) => (i.inErrors ?? 0) > 0 || (i.outErrors ?? 0) > 0)
    .slice(0, 5)
    .forEach((i, n) => {
      const input = i.inErrors ?? 0;
      const output = i.outErrors ?? 0;
      const at = { interface: i.interface };
      findings.push({
        id: `interface_error_${n + 1}`,
        title: say("finding.interface_errors", at),
        detail: say("finding.interface_errors_detail", { ...at, in: String(input), out: String(output) }),
        severity: "medium",
        source: "运行态接口",
      });
      evidence.push({ type: "interface", detail: `${i.interface} 观察到错包：入=${input}，出=${output}`, source: "实时接口采集" });
      check("check.interface_errors", at);
    });

  interfaces
    .filter((i) => utilisationPercent(i.inUtilization) >= 85 || utilisationPercent(i.outUtilization) >= 85)
    .slice(0, 3)
    .forEach((i, n) => {
      const at = { interface: i.interface };
      findings.push({
        id: `interface_util_${n + 1}`,
        title: say("finding.interface_util", at),
        detail: say("finding.interface_util_detail", { ...at, in: i.inUtilization ?? say("value.unknown"), out: i.outUtilization ?? say("value.unknown") }),
        severity: "medium",
        source: "运行态接口",
      });
      check("check.interface_util", at);
    });

  const cpu = view.cpu;
  if (cpu && ((cpu.current ?? 0) >= 85 || (cpu.max5Min ?? 0) >= 90)) {
    findings.push({
      id: "cpu_high",
      title: say("finding.cpu"),
      detail: say("finding.cpu_detail", { current: String(cpu.current), peak: String(cpu.max5Min) }),
      severity: (cpu.current ?? 0) >= 90 ? "high" : "medium",
      source: "运行态资源",
    });
    evidence.push({ type: "cpu", detail: `CPU 使用率偏高：当前 ${cpu.current}% / 5 分钟峰值 ${cpu.max5Min}%`, source: "实时资源采集" });
    check("check.cpu");
  }

  const memory = result?.data?.memoryUsage;
  if (memory && (memory.usage ?? 0) >= 85) {
    findings.push({
      id: "memory_high",
      title: say("finding.memory"),
      detail: say("finding.memory_detail", { usage: String(memory.usage) }),
      severity: memory.usage >= 92 ? "high" : "medium",
      source: "运行态资源",
    });
    evidence.push({ type: "memory", detail: `内存使用率偏高：${memory.usage}%`, source: "实时资源采集" });
    check("check.memory");
  }

  const alerts = view.logs.filter((l) => LOG_ALERT.test(l.level ? l.level : (l.message ?? "")));
  if (alerts.length > 0) {
    const messages = alerts.slice(0, 4).map((l) => l.message ?? "").join("；");
    findings.push({
      id: "log_alerts",
      title: say("finding.logs"),
      detail: messages,
      severity: LOG_CRITICAL.test(alerts[0]!.level ?? "") ? "high" : "medium",
      source: "运行态日志",
    });
    evidence.push({ type: "log", detail: `日志命中 ${alerts.length} 条异常关键词：${messages}`, source: "实时日志采集" });
    check("check.logs");
    if (alertsOnlyAboutIdlePorts(alerts, idle)) unrelated.add("log_alerts");
  }

  const health = (Array.isArray(result?.data?.customResults) ? result!.data.customResults! : []).find((c) => c.key === "check_health" && c.success);
  if (health && HEALTH_SIGNAL.test(health.output ?? "")) {
    findings.push({
      id: "health_check_signal",
      title: say("finding.health"),
      detail: (health.output ?? "").slice(0, 240),
      severity: "medium",
      source: "健康检查命令",
    });
    check("check.health");
  }

  // A collection cut by its own time limit reached the device: its evidence is incomplete, not a connection failure.
  const cut = runtimeErrors.includes(RUNTIME_TIMEOUT);
  // A read the core refused for the account's permission says nothing of the device or the network.
  const refused = refusedPermission([...runtimeErrors, ...(inputs.config?.collectionErrors ?? [])]);
  const connectionFailure = refused === null && !cut && !result && runtimeErrors.length > 0 && looksLikeConnectionFailure(runtimeErrors);
  if (refused !== null) {
    findings.push({ id: "runtime_permission_denied", title: say("finding.permission"), detail: say(refused ? "finding.permission_detail" : "finding.signed_out_detail", { permission: labelOf(refused) }), severity: "high", source: "实时采集" });
    check("check.permission");
  }
  if (runtimeErrors.length > 0) {
    const joined = runtimeErrors.join("；");
    if (connectionFailure) {
      findings.push({ id: "runtime_connectivity_unavailable", title: say("finding.connectivity"), detail: joined, severity: "high", source: "实时采集" });
      evidence.push({ type: "runtime", detail: `实时采集连接失败：${joined}`, source: "SSH/Telnet 实时采集" });
      check("check.connectivity");
    }
    const partial = result !== null || cut;
    gaps.push(say(partial ? "gap.runtime_partial" : "gap.runtime_failed", { errors: runtimeErrors }));
    check(partial ? "check.runtime_partial" : "check.runtime_failed");
  }

  if (configSource === "local_fresh" && configText) {
    evidence.push({ type: "config", detail: "使用 24 小时内本地配置版本参与分析", source: say("source.local_config") });
  } else if (configSource === "live_ssh" && configText) {
    evidence.push({ type: "config", detail: "已获取实时配置参与分析", source: say("source.live_config") });
  } else if (configSource === "local_stale_needs_live" && configText) {
    evidence.push({ type: "config", detail: "实时配置未获取成功，已退回使用过期本地配置作为参考", source: say("source.history_config") });
    gaps.push(say("gap.config_stale"));
  } else {
    gaps.push(say("gap.config_missing"));
    check("check.config_missing");
  }

  if (configText.toLowerCase().includes("shutdown")) {
    findings.push({
      id: "config_shutdown",
      title: say("finding.shutdown"),
      detail: say("finding.shutdown_detail"),
      severity: "medium",
      source: configSource === "live_ssh" ? "实时配置" : "本地配置",
    });
  }
  if (/bgp/i.test(query) && configText !== "" && !/\bbgp\b/i.test(configText)) {
    gaps.push(say("gap.bgp"));
  }

  if (references.length > 0) {
    evidence.push({ type: "knowledge", detail: `命中 ${references.length} 条知识库佐证`, source: "知识库检索" });
  } else if (knowledge.status === "error") {
    gaps.push(say("gap.knowledge_failed", { summary: knowledge.summary ?? "" }));
  } else if (knowledgeOn) {
    gaps.push(say("gap.knowledge_empty"));
  }

  const candidates = rootCauseCandidates(findings, book, unrelated);
  const fromEvidence = candidates.length > 0;
  // Refused for permission: nothing was read, so no cause is named.
  if (candidates.length === 0 && gaps.length > 0 && refused === null) {
    candidates.push(
      connectionFailure
        ? { title: say("cause.connectivity"), confidence: 0.62, rationale: say("cause.connectivity_rationale"), evidenceRefs: [] }
        : { title: say("cause.insufficient"), confidence: 0.35, rationale: say("cause.insufficient_rationale"), evidenceRefs: [] },
    );
  }

  let confidence = round(
    clamp(
      0.35 + 0.12 * Math.min(findings.length, 4) + (result ? 0.12 : 0) + (configText ? 0.08 : 0) - 0.07 * Math.min(gaps.length, 4),
      0.2,
      0.95,
    ),
  );
  // Reads that were approved but failed hold the confidence down by the share that succeeded.
  let confidenceCap: Diagnosis["confidenceCap"];
  if (inputs.readApproved && runtimeErrors.length > 0) {
    const { succeeded, asked } = runtimeReadCounts(inputs, runtimeErrors);
    const cap = confidenceCapOf(succeeded, asked);
    const note = say("note.confidence_cap", { failed: String(Math.max(asked - succeeded, 1)), asked: String(Math.max(asked, 1)), cap: String(Math.round(cap * 100)) });
    confidenceCap = { cap, succeeded, asked, note };
    confidence = Math.min(confidence, cap);
    // The stated cap holds for every candidate too.
    for (const c of candidates) c.confidence = Math.min(c.confidence, cap);
  }

  // What the answer adds under its conclusion: ports set aside, and what the question asked about by name.
  const notes: string[] = [];
  if (idleNamed.length > 0) notes.push(say("note.idle_ports", { ports: idleNamed }));
  for (const focus of questionFocus(query)) {
    if (focus === "cpu") {
      const busy = findings.some((f) => f.id === "cpu_high");
      notes.push(
        typeof cpu?.current === "number"
          ? say(busy ? "note.cpu_high" : "note.cpu_normal", { current: String(cpu.current), peak: String(cpu.max5Min ?? 0) })
          : say("note.cpu_unread"),
      );
    } else {
      const high = findings.some((f) => f.id === "memory_high");
      notes.push(typeof memory?.usage === "number" ? say(high ? "note.memory_high" : "note.memory_normal", { usage: String(memory.usage) }) : say("note.memory_unread"));
    }
  }

  let summary: string;
  if (refused !== null) summary = say(refused ? "summary.permission" : "summary.signed_out", { permission: labelOf(refused) });
  else if (connectionFailure) summary = say("summary.connectivity");
  else if (findings.length > 0) summary = say("summary.findings", { count: String(findings.length), cause: fromEvidence ? candidates[0]!.title : say("cause.pending") });
  else if (gaps.length > 0) summary = say("summary.gaps_only");
  else summary = say("summary.clean");

  const figures: RuntimeFigures = {
    ...(typeof view.cpu?.current === "number" ? { cpu: view.cpu.current } : {}),
    ...(memory && (memory.total > 0 || memory.usage > 0) ? { memory: memory.usage } : {}),
    ...(view.load ? { load: view.load } : {}),
  };
  // Refused for permission: what to do is to read as an account that may; the network and templates are not in question.
  const recommendedChecks = (refused !== null ? checks.filter((c) => book[c]?.key === "check.permission") : checks).slice(0, 6);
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
    suggestedActions: diagnosisActions(recommendedChecks, book),
    evidenceEnvelope: evidenceEnvelope(evidence, configText !== "", now, book),
    ...(Object.keys(figures).length > 0 ? { runtimeFigures: figures } : {}),
    ...(confidenceCap ? { confidenceCap } : {}),
    ...(notes.length > 0 ? { notes } : {}),
    phrases: book,
  };
}

/** The rule_analysis stage's summary and risk level. */
export function analysisStageSummary(diagnosis: Diagnosis): { summary: string; summaryEn: string; riskLevel: RiskLevel } {
  const findings = diagnosis.findings.length;
  const gaps = diagnosis.evidenceGaps.length;
  return {
    summary: `${findings} 项异常事实，${gaps} 项证据缺口`,
    summaryEn: `${findings} abnormal facts, ${gaps} evidence gaps`,
    riskLevel: diagnosis.rootCauseCandidates.length > 0 ? "medium" : "low",
  };
}
