// `invokeTool`: carries out one task's tool and answers the tool result the
// run engine records. Evidence tools, the asset, operations, deploy and
// knowledge modules are routed by tool name; `defaultServices` wires them to
// the device store, the collectors, the configuration versions, the AI
// inspection and log analysis, the masking chat client and the knowledge
// page's search.
import { collectDevice } from "../../device-runs/collect";
import { configurationReadFailure, readDeviceConfiguration } from "../../device-runs/config-read";
import { runDeviceCommand, saveCollectedConfiguration } from "../../device-runs/runs";
import { inspectDevice } from "../../device-jobs/inspection";
import { analyzeDeviceLogs } from "../../device-jobs/log-analysis";
import type { Device } from "../../inventory";
import { listDevices } from "../../inventory/store";
import { answerFromKnowledge, fetchKnowledgeEvidence } from "../../knowledge/search";
import { getActiveModelConfig } from "../../models/chat";
import type { EvidenceEnvelopeEntry } from "../analysis/types";
import { providerChat } from "../model";
import { runAssetModule } from "./asset";
import { runEvidenceTool } from "./evidence";
import { runDeployModule, runOpsModule } from "./ops";
import { EVIDENCE_TOOLS, registeredTool, type ToolName } from "./registry";
import type {
  EvidenceAnswer,
  KnowledgeSearch,
  ModuleAnswer,
  ModuleInput,
  RunContext,
  ToolInput,
  ToolResult,
  ToolRun,
  WorkbenchServices,
} from "./types";

type ModuleId = "asset" | "ops" | "knowledge" | "deploy";

const MODULE_OF: Partial<Record<string, ModuleId>> = {
  asset_query: "asset",
  asset_status: "asset",
  config_view: "asset",
  config_analysis: "asset",
  health_check: "ops",
  log_analysis: "ops",
  data_collection: "ops",
  knowledge_query: "knowledge",
  deploy_plan: "deploy",
};

const knowledgeContext = (context: RunContext) => ({
  knowledgeConfigured: context.knowledgeConfigured === true,
  selectedKnowledgeScopes: Array.isArray(context.selectedKnowledgeScopes) ? context.selectedKnowledgeScopes : [],
});

/** The knowledge page's search: the answer with references (or its hits-only fallback) and the diagnosis evidence. */
export const productKnowledge: KnowledgeSearch = {
  answer: (query, context) => answerFromKnowledge(query, knowledgeContext(context), context.model ?? null),
  evidence: (query, context) => fetchKnowledgeEvidence(query, knowledgeContext(context)),
};

export function defaultServices(knowledge: KnowledgeSearch = productKnowledge): WorkbenchServices {
  return {
    listDevices,
    collectRuntime: (device, options) => collectDevice(device, options),
    collectConfig: (device, command) => (command ? readConfigurationWith(device, command) : readDeviceConfiguration(device)),
    saveConfig: async (id, config, description) => (await saveCollectedConfiguration(id, config, description)).version,
    activeModel: getActiveModelConfig,
    chat: providerChat,
    healthInspection: (device, collect) => inspectDevice(device, undefined, collect ? { collect } : {}),
    logAnalysis: (device, collect) => analyzeDeviceLogs(device, undefined, collect ? { collect } : {}),
    knowledge,
  };
}

/** The configuration as an approved command prints it (the engineer may have narrowed the template's). */
async function readConfigurationWith(device: Device, command: string): Promise<string> {
  const run = await runDeviceCommand(device, command.trim());
  const failure = configurationReadFailure(command.trim(), run);
  if (failure) throw new Error(failure);
  return run.output;
}

function envelopeOf(items: EvidenceAnswer["evidence"], now: Date): EvidenceEnvelopeEntry[] {
  return (items ?? []).map((e, i) => ({
    ...e,
    id: e.id ?? `evidence_${now.getTime()}_${i + 1}`,
    kind: e.kind,
    title: e.title,
    summary: e.summary,
    source: e.source ?? "",
    timestamp: e.timestamp ?? now.toISOString(),
    freshness: e.freshness ?? "fresh",
    confidence: typeof e.confidence === "number" ? e.confidence : 0.7,
  }));
}

function fromEvidence(answer: EvidenceAnswer, now: Date): ToolResult {
  return {
    ok: !!answer.ok,
    message: answer.summary || "执行完成",
    data: { output: answer.output ?? {} },
    actions: [],
    trace: answer.artifacts ? { artifacts: answer.artifacts } : undefined,
    evidence: envelopeOf(answer.evidence, now),
    riskLevel: answer.riskLevel ?? "low",
    errors: answer.errors ?? [],
  };
}

function fromModule(answer: ModuleAnswer, tool: string): ToolResult {
  return {
    ok: !!answer.success,
    message: answer.message,
    data: answer.data ?? null,
    actions: answer.actions ?? [],
    trace: answer.trace,
    evidence: [],
    riskLevel: registeredTool(tool)?.riskLevel ?? "low",
    errors: answer.success ? [] : [answer.message],
  };
}

function moduleInput(tool: string, input: ToolInput, run: ToolRun): ModuleInput {
  const intent = tool === "deploy_plan" ? (run.intent === "config_deploy" ? "config_deploy" : "script_generate") : tool;
  return {
    intent,
    query: typeof input.query === "string" && input.query !== "" ? input.query : run.query,
    context: input.context ?? run.context ?? {},
    params: input.params ?? {},
  };
}

/** Runs one tool; module failures come back as ok false, thrown errors reach the caller. */
export async function invokeTool(
  toolName: ToolName | string,
  input: ToolInput,
  run: ToolRun,
  services: WorkbenchServices,
  now: () => Date = () => new Date(),
): Promise<ToolResult> {
  if ((EVIDENCE_TOOLS as readonly string[]).includes(toolName)) {
    return fromEvidence(await runEvidenceTool(toolName, input, run, services), now());
  }
  const id: ModuleId = MODULE_OF[toolName] ?? "ops";
  const mi = moduleInput(toolName, input, run);
  let answer: ModuleAnswer;
  switch (id) {
    case "asset":
      answer = await runAssetModule(mi, run, services);
      break;
    case "deploy":
      answer = await runDeployModule(mi, run, services);
      break;
    case "knowledge":
      answer = await services.knowledge.answer(mi.query, { ...mi.context, model: run.model });
      break;
    default:
      answer = await runOpsModule(mi, run, services);
  }
  return fromModule(answer, toolName);
}
