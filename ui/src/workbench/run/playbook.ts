// The diagnosis playbook: lock the device, decide the evidence, ask once per
// session and device for the live read, collect, analyse and answer, each
// stage a recorded step of the run. Live reads run only after the core has
// checked the approval or grant (`agent_authorize_live_read`).
import { collectDevice, LINUX_COLLECTION_ITEMS, type CollectionResult, type CollectOptions } from "../../device-runs/collect";
import { configurationReadFailure } from "../../device-runs/config-read";
import { runDeviceCommand } from "../../device-runs/runs";
import { type Device, isLinuxDevice, resolveDeviceCommands, resolveDeviceCustomCommands } from "../../inventory";
import { knowledgeLookupForDiagnosis, withTimeLimit } from "../../knowledge";
import { errorText } from "../../platform";
import { analysisStageSummary, analyzeDiagnosis, diagnosisAnswer, localize, readGaveOutput, rephraseDiagnosis, RUNTIME_TIMEOUT, verifyDiagnosis } from "../analysis";
import type { Diagnosis, EvidenceCommand, EvidenceDecision } from "../analysis/types";
import { capabilityVendorOf, matchCapabilities, renderCapabilityCommand } from "../capabilities";
import type { AgentRunResult, RunState } from "./engine";
import { completeResult, traceEntry } from "./steps";
import { approvedCollectOptions, approvedCommands, authorizeRead, coveringGrant, requestLiveRead } from "./live-read";
import { type DiagnosisLogin, readsOverOneLogin, startDiagnosisLogin } from "./one-login";
import { lookupCommand, rememberCommand } from "./ops-memory";
import { AgentRunStore, type AgentApproval, LIVE_READ_GRANT } from "./store";

export const FRESH_CONFIG_MS = 86400000;
const REQUIRED = ["get_interfaces", "get_logs", "get_cpu", "get_memory"];
// A Linux server is read with every Linux read command of the catalogue and its templates.
const LINUX_KEYS = LINUX_COLLECTION_ITEMS.map((i) => i.key);
/** The two rounds of the runtime collection: everything but the logs, then the logs. */
export const FIRST_ROUND_MS = 25000;
export const LOG_ROUND_MS = 10000;
const MEMORY_MARK = "（记忆）";
const NEIGHBOUR_WORDS = /邻居|lldp|bgp|ospf|路由|网关|不通|链路|上联/i;
const PERFORMANCE_WORDS = /丢包|抖动|告警|时延|性能|cpu|内存|利用率|flap|不通|中断/i;

export interface PlaybookOptions {
  /** The decided read approval the run resumes with. */
  resume?: { approval: AgentApproval; decision: "approved" | "rejected" };
}

export interface ReadDecision extends EvidenceDecision {
  configSource: "local_fresh" | "local_stale_needs_live" | "local_missing_needs_live";
  runtimeSource: "live_ssh";
}

export function playbookId(intent: string, query: string): string {
  const category =
    intent === "log_analysis" ? "log" : PERFORMANCE_WORDS.test(query) ? "performance"
      : ["config_view", "config_analysis", "asset_status"].includes(intent) ? "state_config" : "composite";
  return `playbook_${intent}_${category}`;
}

/** Two command texts that send the same line (white space folded, case ignored). */
export const sameCommand = (a: string, b: string) => foldCommand(a) === foldCommand(b);
const foldCommand = (c: string) => c.trim().replace(/\s+/g, " ").toLowerCase();

function latestConfig(device: Device): { config: string; timestamp: number } | null {
  const versions = Array.isArray(device.configVersions) ? device.configVersions : [];
  let best: { config: string; timestamp: number } | null = null;
  for (const v of versions) {
    const at = Date.parse(String(v.timestamp));
    if (typeof v.config === "string" && Number.isFinite(at) && (!best || at > best.timestamp)) best = { config: v.config, timestamp: at };
  }
  return best;
}

/**
 * The commands the read approval asks for, from the device's templates, its
 * stored configuration and the query. A capability command already asked as
 * another key's is asked once; remembered capability commands come first.
 */
export function readEvidenceDecision(intent: string, query: string, device: Device, knowledgeOn: boolean, now = Date.now()): ReadDecision {
  const templates = resolveDeviceCommands(device);
  const linux = isLinuxDevice(device);
  const required = linux
    ? LINUX_KEYS
    : [...REQUIRED, ...(intent === "health_check" ? ["check_health"] : []), ...(NEIGHBOUR_WORDS.test(query) ? ["get_neighbors"] : [])];
  const commands: EvidenceCommand[] = [];
  // A command text is asked once per scope, whichever keys want it: one read answers them all.
  const asked = (c: EvidenceCommand) => commands.some((x) => x.scope === c.scope && sameCommand(x.command, c.command));
  const add = (c: EvidenceCommand) => {
    if (!asked(c)) commands.push(c);
  };
  for (const key of required) if (templates[key]) add({ key, label: key, command: templates[key]!, source: "device", scope: "runtime" });
  for (const custom of resolveDeviceCustomCommands(device)) {
    const named = [custom.key, custom.label, custom.hint].some((t) => typeof t === "string" && t.trim() !== "" && query.includes(t));
    if (named) add({ key: custom.key, label: custom.label, command: custom.command, source: "device", scope: "runtime" });
  }
  // The capability catalogue speaks the network CLIs; a server's own commands are all asked above.
  if (!linux) {
    const vendor = capabilityVendorOf(device);
    const remembered: EvidenceCommand[] = [];
    for (const match of matchCapabilities(query).slice(0, 3)) {
      const cap = match.capability;
      const known = lookupCommand(cap.key, vendor, { id: device.id, model: device.model });
      const c: EvidenceCommand = known
        ? { key: `cap_${cap.key}`, label: `${cap.label}${MEMORY_MARK}`, command: known.command, source: "device", scope: "runtime" }
        : { key: `cap_${cap.key}`, label: cap.label, command: renderCapabilityCommand(cap, vendor, match.target), source: "default", scope: "runtime" };
      if (asked(c) || remembered.some((r) => sameCommand(r.command, c.command))) continue;
      if (known) remembered.push(c);
      else commands.push(c);
    }
    commands.unshift(...remembered);
  }
  const stored = latestConfig(device);
  const fresh = stored !== null && now - stored.timestamp <= FRESH_CONFIG_MS;
  const missing = required.filter((k) => !templates[k]);
  if (!fresh) {
    if (templates.get_config) add({ key: "get_config", label: "get_config", command: templates.get_config, source: "device", scope: "config" });
    // A server has no running configuration to read: nothing is missing for it.
    else if (!linux) missing.push("get_config");
  }
  return {
    commands,
    missingCommandKeys: missing,
    knowledgeSource: knowledgeOn ? "enabled" : "disabled",
    configSource: fresh ? "local_fresh" : stored ? "local_stale_needs_live" : "local_missing_needs_live",
    runtimeSource: "live_ssh",
  };
}

/** Two rounds of one collection in one record: outputs, custom results and errors of both, a server's snapshot joined. */
export function mergeCollections(first: CollectionResult | null, second: CollectionResult | null): CollectionResult | null {
  if (!first || !second) return first ?? second;
  const a = first.data;
  const b = second.data;
  return {
    ...first,
    success: first.success || second.success,
    errors: [...first.errors, ...second.errors],
    data: {
      ...a,
      ...Object.fromEntries(Object.entries(b).filter(([, v]) => v !== undefined)),
      commandOutputs: { ...a.commandOutputs, ...b.commandOutputs },
      customResults: [...(a.customResults ?? []), ...(b.customResults ?? [])],
      ...(a.linuxSnapshot || b.linuxSnapshot ? { linuxSnapshot: { ...a.linuxSnapshot, ...b.linuxSnapshot } } : {}),
      ...(a.memoryUsage || b.memoryUsage ? { memoryUsage: b.memoryUsage ?? a.memoryUsage } : {}),
    },
  };
}

/** One round of the runtime collection, cut at its limit with what came back. */
async function collectRound(device: Device, options: CollectOptions, limitMs: number, stop: AbortSignal): Promise<{ result: CollectionResult; cut: boolean }> {
  const controller = new AbortController();
  let cut = false;
  const timer = setTimeout(() => {
    cut = true;
    controller.abort();
  }, limitMs);
  // A stopped run ends its collection too.
  const onStop = () => controller.abort();
  stop.addEventListener("abort", onStop, { once: true });
  try {
    const result = await collectDevice(device, { ...options, signal: controller.signal });
    return { result, cut };
  } finally {
    clearTimeout(timer);
    stop.removeEventListener("abort", onStop);
  }
}

interface StageSpec {
  stepKey: string;
  title: string;
  toolName: string;
  agentName: string;
  timeoutMs: number;
}

const STAGES: Record<string, StageSpec> = {
  device_lock: { stepKey: "device_lock", title: "设备锁定", toolName: "resolve_device", agentName: "AssetAgent", timeoutMs: 3000 },
  evidence_source: { stepKey: "evidence_source", title: "证据源决策", toolName: "resolve_evidence_sources", agentName: "SchedulerAgent", timeoutMs: 5000 },
  read_approval: { stepKey: "read_approval", title: "只读确认", toolName: "diagnostic_live_read", agentName: "OpsAgent", timeoutMs: 1000 },
  runtime_collection: { stepKey: "runtime_collection", title: "运行态采集", toolName: "collect_runtime_evidence", agentName: "OpsAgent", timeoutMs: 15000 },
  config_collection: { stepKey: "config_collection", title: "配置采集", toolName: "collect_config", agentName: "AssetAgent", timeoutMs: 30000 },
  rule_analysis: { stepKey: "rule_analysis", title: "规则分析", toolName: "diagnosis_rule_analysis", agentName: "SynthesisAgent", timeoutMs: 5000 },
  result_synthesis: { stepKey: "result_synthesis", title: "结果整理", toolName: "result_synthesis", agentName: "SynthesisAgent", timeoutMs: 12000 },
};

interface StageOutcome {
  output: Record<string, unknown>;
  status?: "success" | "error";
  riskLevel?: string;
  summary?: string;
  /** The summary in English, stored beside it for the page in English. */
  summaryEn?: string;
  reason?: string;
}

/** Shows what a running stage is doing now (its step's summary while it runs). */
type StageNote = (summary: string, summaryEn: string) => void;

async function stage(run: RunState, key: keyof typeof STAGES, input: unknown, work: (note: StageNote) => Promise<StageOutcome>): Promise<StageOutcome> {
  const def = STAGES[key]!;
  const startedAt = Date.now();
  const base = { runId: run.runId, stepKey: def.stepKey, title: def.title, toolName: def.toolName, agentName: def.agentName, stepKind: "playbook_stage", timeoutMs: def.timeoutMs, startedAt };
  const inputJson = JSON.stringify(input);
  await AgentRunStore.upsertStep({ ...base, status: "running", riskLevel: "low", inputJson });
  // Notes are written in order and all before the stage's end is, so a late one never overwrites it.
  let notes: Promise<void> = Promise.resolve();
  const note: StageNote = (summary, summaryEn) => {
    notes = notes.then(() =>
      AgentRunStore.upsertStep({ ...base, status: "running", riskLevel: "low", inputJson, outputJson: JSON.stringify({ summary, summaryEn }) }).then(
        () => undefined,
        (error) => console.warn("[OperationsWorkbench] 刷新运行轨迹失败:", errorText(error)),
      ),
    );
  };
  try {
    if (run.signal.aborted) throw new Error("aborted");
    const out = await work(note).finally(() => notes);
    await notes;
    const done = Date.now();
    const status = out.status ?? "success";
    if (out.summary && !out.summaryEn) out.summaryEn = localize(out.summary, true);
    await AgentRunStore.upsertStep({
      ...base, status, riskLevel: out.riskLevel ?? "low", outputJson: JSON.stringify({ ...out.output, summary: out.summary, ...(out.summaryEn ? { summaryEn: out.summaryEn } : {}) }),
      ...(status === "error" ? { errorText: out.reason ?? out.summary ?? "" } : {}), durationMs: done - startedAt, completedAt: done,
    });
    run.trace.push(traceEntry({ ...def, stepKind: "playbook_stage" }, { content: out.summary ?? "执行完成", status, reason: status === "error" ? "failed" : "completed", at: done, durationMs: done - startedAt, riskLevel: out.riskLevel ?? "low" }));
    return out;
  } catch (error) {
    const done = Date.now();
    await AgentRunStore.upsertStep({ ...base, status: "error", riskLevel: "medium", errorText: errorText(error), durationMs: done - startedAt, completedAt: done });
    throw error;
  }
}

/** The read approval step while its decision is pending: what waits, never "done". */
export function awaitingApproval(commands: number): { summary: string; summaryEn: string } {
  return { summary: `等待确认：${commands} 条只读命令尚未执行`, summaryEn: `Awaiting approval: ${commands} read-only commands not run yet` };
}

/** The runtime stage's summary: the reads that gave output counted, the others named. */
export function runtimeSummary(succeeded: EvidenceCommand[], failed: EvidenceCommand[], cut: boolean): { summary: string; summaryEn: string } {
  const zh = `已采集 ${succeeded.length} 条运行态命令`;
  const en = `${succeeded.length} runtime commands collected`;
  if (failed.length === 0) return { summary: zh, summaryEn: en };
  const names = failed.map((c) => c.command.trim());
  const how = cut ? ["失败或超时", "failed or timed out"] : ["失败", "failed"];
  return {
    summary: `${zh}，${failed.length} 条${how[0]}：${names.join("、")}`,
    summaryEn: `${en}; ${failed.length} ${how[1]}: ${names.join(", ")}`,
  };
}

const WAITING_DIAGNOSIS = {
  analysisMode: "deterministic",
  dataSources: { runtime: "unavailable", config: "unknown", knowledge: "unknown" },
  summary: "等待只读确认后开始实时取证。",
  missingEvidence: ["实时只读采集尚未执行"],
  recommendedChecks: ["批准本次只读采集后继续排查"],
  confidence: 0.2,
};

/** Each capability command that returned output is remembered for the next diagnosis of such a device. */
function rememberCapabilityCommands(device: Device, query: string, commands: EvidenceCommand[], collection: CollectionResult): void {
  const vendor = capabilityVendorOf(device);
  for (const result of collection.data.customResults ?? []) {
    if (!result.key.startsWith("cap_") || !result.success || result.output.trim() === "") continue;
    const asked = commands.find((c) => c.key === result.key);
    rememberCommand({
      capability: result.key.slice(4), vendor, ...(device.model ? { model: device.model } : {}), deviceId: device.id, command: result.command,
      label: (asked?.label ?? result.label).replace(MEMORY_MARK, ""), query, source: "successful_execution",
    });
  }
}

/** Runs (or resumes) the playbook in the run; answers the run's result. */
export async function runDiagnosisPlaybook(run: RunState, options: PlaybookOptions = {}): Promise<AgentRunResult> {
  const device = run.device as unknown as Device | null;
  if (!device) throw new Error("诊断运行前缺少目标设备");
  const intent = run.intent.intent;
  const id = playbookId(intent, run.query);
  const knowledgeOn = run.context.knowledge.knowledgeConfigured;

  await stage(run, "device_lock", { deviceId: device.id }, async () => ({
    output: { deviceId: device.id, deviceName: device.name, playbookId: id }, summary: `已锁定设备 ${device.name}`, summaryEn: `Device locked: ${device.name}`,
  }));
  const stored = latestConfig(device);
  const decisionStage = await stage(run, "evidence_source", { intent, query: run.query, deviceId: device.id }, async () => {
    const decision = readEvidenceDecision(intent, run.query, device, knowledgeOn);
    return {
      output: { latestLocalConfigText: stored?.config ?? "", latestLocalConfigTimestamp: stored?.timestamp ?? null, decision },
      riskLevel: decision.missingCommandKeys.length > 0 ? "medium" : "low",
      summary: `计划执行 ${decision.commands.length} 条只读命令`,
      summaryEn: `${decision.commands.length} read-only commands planned`,
    };
  });
  const decision = decisionStage.output.decision as ReadDecision | undefined;
  if (!decision) throw new Error("证据源决策失败");
  if (options.resume) {
    decision.commands = approvedCommands(options.resume.approval);
    decision.missingCommandKeys = [];
  }

  // The read approval: asked once per session and device.
  let approved = false;
  let authority: { approvalId?: string } | null = null;
  let readSummary: string;
  if (options.resume) {
    approved = options.resume.decision === "approved";
    authority = { approvalId: options.resume.approval.approvalId };
    // No grant is looked up on a resume: an approval reads as a read that needed no further question.
    readSummary = approved ? "本次诊断无需额外只读确认" : "用户未批准实时只读采集，本次按可用本地证据继续";
  } else {
    // A grant runs the commands its approval listed; a diagnosis that needs another (or a struck one) asks again.
    const covered = await coveringGrant(run.context.sessionId, device.id, decision.commands);
    const grant = covered?.grant ?? null;
    if (covered) decision.commands = covered.commands;
    if (!grant && decision.commands.length > 0) {
      const approval = await requestLiveRead(run, "read_approval", device, decision.commands, { playbookId: id, query: run.query, intent });
      const now = Date.now();
      await AgentRunStore.upsertStep({
        runId: run.runId, stepKey: "read_approval", title: "只读确认", status: "success", toolName: LIVE_READ_GRANT, agentName: "OpsAgent",
        stepKind: "approval", approvalId: approval.approvalId, timeoutMs: 0, riskLevel: "low",
        outputJson: JSON.stringify({ approval, ...awaitingApproval(decision.commands.length) }), startedAt: now, completedAt: now,
      });
      const message = "诊断已进入固定取证手册，等待你确认本次只读实时采集后继续执行。";
      const result: AgentRunResult = {
        runId: run.runId, status: "approval_pending", intent, answer: message, message, trace: run.trace,
        approvals: [approval], partial: false, confidence: run.intent.confidence, data: { diagnosis: WAITING_DIAGNOSIS },
      };
      const complete = completeResult(result, run, undefined, { withFallback: false });
      await AgentRunStore.updateRun({ runId: run.runId, status: "approval_pending", summary: message, resultJson: JSON.stringify(complete) });
      return complete;
    }
    approved = true;
    authority = grant ? {} : null;
    readSummary = grant ? "检测到当前会话已授权该设备实时只读诊断" : "本次诊断无需额外只读确认";
  }
  await stage(run, "read_approval", { sessionId: run.context.sessionId, deviceId: device.id, approved }, async () => ({
    output: { approved, reusedGrant: !options.resume && authority !== null && !authority.approvalId }, summary: readSummary,
  }));

  const authorize = (commands: EvidenceCommand[]) => authorizeRead(run.context.sessionId, device.id, commands, authority?.approvalId);

  // Runtime evidence.
  const runtimeCommands = decision.commands.filter((c) => c.scope === "runtime");
  let collection: CollectionResult | null = null;
  const runtimeErrors: string[] = [];
  const configCommand = decision.commands.find((c) => c.scope === "config");
  // Over SSH the rounds and the configuration read share one login.
  let login = null as DiagnosisLogin | null;
  let configInLogin = false;
  let runtimeStage: StageOutcome;
  let configStage: StageOutcome;
  try {
    runtimeStage = await stage(run, "runtime_collection", { deviceId: device.id, commands: runtimeCommands }, async (note) => {
      let executed: string[] = [];
      let cut = false;
      let reading = 0;
      // The long wait says which command the device is answering now.
      const onCommand = (command: string) => {
        reading = Math.min(reading + 1, runtimeCommands.length);
        note(`正在读取 ${command.trim()}（${reading}/${runtimeCommands.length}）`, `Reading ${command.trim()} (${reading}/${runtimeCommands.length})`);
      };
      if (!approved) runtimeErrors.push("实时只读采集未获批准");
      else if (runtimeCommands.length === 0) runtimeErrors.push("模板未覆盖任何运行态采集命令");
      else {
        try {
          await authorize(runtimeCommands);
          // Two rounds: everything but the logs within 25 s, then the logs within 10 s, so a slow device still gives its logs.
          const logs = runtimeCommands.filter((c) => c.key === "get_logs");
          const rest = runtimeCommands.filter((c) => c.key !== "get_logs");
          const rounds = ([[rest, FIRST_ROUND_MS], [logs, LOG_ROUND_MS]] as const).filter(([round]) => round.length > 0);
          let options: CollectOptions[] = rounds.map(([round]) => ({ ...approvedCollectOptions(device, round), onCommand }));
          if (readsOverOneLogin(device)) {
            if (configCommand && decision.configSource !== "local_fresh") {
              configInLogin = await authorize([configCommand]).then(() => true, () => false);
            }
            login = await startDiagnosisLogin(device, options, configInLogin ? configCommand!.command.trim() : null);
            if (login) options = login.rounds;
            else configInLogin = false;
          }
          let merged: CollectionResult | null = null;
          for (const [i, [round, limit]] of rounds.entries()) {
            try {
              const done = await collectRound(device, options[i]!, limit, run.signal);
              merged = mergeCollections(merged, done.result);
              cut ||= done.cut;
              executed = [...executed, ...round.map((c) => c.key)];
            } catch (error) {
              runtimeErrors.push(errorText(error));
            }
          }
          if (merged) runtimeErrors.push(...merged.errors);
          if (cut) runtimeErrors.push(RUNTIME_TIMEOUT);
          // Nothing that came back is no evidence: the errors say why.
          collection = merged?.success ? merged : null;
        } catch (error) {
          runtimeErrors.push(errorText(error));
        }
      }
      if (collection) rememberCapabilityCommands(device, run.query, runtimeCommands, collection);
      const failed = !collection && runtimeErrors.length > 0;
      // Only reads that gave output count as collected; the others are named.
      const ran = runtimeCommands.filter((c) => executed.includes(c.key));
      const succeeded = ran.filter((c) => readGaveOutput(collection, c.key));
      const missed = runtimeCommands.filter((c) => !succeeded.includes(c));
      const told = collection ? runtimeSummary(succeeded, missed, cut) : null;
      return {
        output: {
          collectionResult: collection, collectionErrors: runtimeErrors, executedCommandKeys: succeeded.map((c) => c.key),
          failedCommandKeys: collection ? missed.map((c) => c.key) : [], missingCommandKeys: decision.missingCommandKeys,
        },
        status: failed ? "error" : "success",
        riskLevel: runtimeErrors.length > 0 ? "medium" : "low",
        summary: told ? told.summary : runtimeErrors[0],
        summaryEn: told ? told.summaryEn : localize(runtimeErrors[0] ?? "", true),
        reason: runtimeErrors[0],
      };
    });

    // Configuration evidence.
    configStage = await stage(run, "config_collection", { deviceId: device.id, configSource: decision.configSource }, async () => {
      const errors: string[] = [];
      let text = stored?.config ?? "";
      let source: string = decision.configSource;
      if (decision.configSource === "local_fresh") source = "local_fresh";
      else if (!approved) errors.push("实时配置采集未执行");
      else if (!configCommand) errors.push("模板未覆盖 get_config，无法实时抓取配置");
      else {
        try {
          const command = configCommand.command.trim();
          const fromLogin = configInLogin ? login?.config : null;
          if (!fromLogin) await authorize([configCommand]);
          const read = await withTimeLimit(fromLogin ? fromLogin() : runDeviceCommand(device, command), 30000);
          const failure = configurationReadFailure(command, read);
          if (failure) throw new Error(failure);
          const live = read.output ?? "";
          if (live.trim()) {
            text = live;
            source = "live_ssh";
          } else errors.push("实时配置采集未返回有效内容");
        } catch (error) {
          errors.push(errorText(error));
        }
      }
      return { output: { configText: text, source, collectionErrors: errors, timestamp: Date.now() }, riskLevel: errors.length ? "medium" : "low", summary: errors[0] ?? "已获取配置证据" };
    });
  } finally {
    login?.stop();
  }

  const knowledge = await knowledgeLookupForDiagnosis(run.query, run.context.knowledge);
  run.trace.push({ stepId: "knowledge_lookup", title: "知识库佐证", agentName: "KnowledgeAgent", content: knowledge.summary, status: knowledge.status === "error" ? "error" : "success", toolName: "fetch_knowledge_evidence", stepKind: "sidecar" });

  const analysis = await stage(run, "rule_analysis", { deviceId: device.id }, async () => {
    const diagnosis = analyzeDiagnosis({
      query: run.query,
      device: { name: device.name, ip: device.ip },
      decision,
      runtime: { collectionResult: (runtimeStage.output.collectionResult as CollectionResult | null) ?? null, collectionErrors: runtimeErrors },
      config: {
        configText: String(configStage.output.configText ?? ""), source: String(configStage.output.source ?? "unavailable"),
        collectionErrors: (configStage.output.collectionErrors as string[]) ?? [],
      },
      knowledge: { status: knowledge.status, summary: knowledge.summary, references: knowledge.references },
      readApproved: approved,
    });
    const { summary, summaryEn, riskLevel } = analysisStageSummary(diagnosis);
    return { output: { diagnosis }, riskLevel, summary, summaryEn };
  });
  let diagnosis = analysis.output.diagnosis as Diagnosis | undefined;
  if (!diagnosis) throw new Error("规则分析未生成诊断结果");
  const verified = verifyDiagnosis(diagnosis);
  diagnosis = verified.diagnosis;
  run.trace.push(traceEntry(
    { stepKey: "verification", title: "VerifierAgent", agentName: "VerifierAgent", toolName: "verify_evidence_support", stepKind: "verification", timeoutMs: 0 },
    { content: verified.report.summary, status: verified.report.status === "failed" ? "error" : "success", reason: verified.report.status === "passed" ? "completed" : "degraded", riskLevel: verified.report.status === "passed" ? "low" : "medium" },
    { evidenceQuality: verified.report.evidenceQuality },
  ));

  const synthesis = await stage(run, "result_synthesis", { diagnosisSummary: diagnosis.summary }, async () => {
    const rephrased = await rephraseDiagnosis(diagnosis as Diagnosis, run.model, { signal: run.signal });
    return { output: { diagnosis: rephrased.diagnosis, answer: diagnosisAnswer(rephrased.diagnosis) }, summary: rephrased.stageSummary };
  });
  const finalDiagnosis = { ...(synthesis.output.diagnosis as Diagnosis), runId: run.runId };
  const answer = String(synthesis.output.answer ?? diagnosisAnswer(finalDiagnosis));
  const partial = (finalDiagnosis.evidenceGaps?.length ?? 0) > 0 || runtimeErrors.length > 0 || knowledge.status === "error";
  const result: AgentRunResult = {
    runId: run.runId, status: "ok", intent, answer, message: answer, trace: run.trace, approvals: [], partial, confidence: run.intent.confidence,
    data: { diagnosis: finalDiagnosis, knowledgeRefs: knowledge.references, playbook: { id }, evidenceDecision: decision },
  };
  const complete = completeResult(result, run, undefined, { withFallback: false });
  await AgentRunStore.updateRun({ runId: run.runId, status: "completed", summary: finalDiagnosis.summary, diagnosisJson: JSON.stringify(finalDiagnosis), resultJson: JSON.stringify(complete) });
  return complete;
}
