// Where the run engine gets its reasoning: the rule classifier, the intent,
// scheduler and synthesis agents, device selection, the tool invoker and the
// live reads the device tools need, adapted to the engine's records.
import { type Device, resolveDeviceCommands } from "../../inventory";
import type { EvidenceCommand } from "../analysis/types";
import {
  classifyIntent,
  type Intent,
  type IntentResolution as ResolvedIntent,
  resolveIntent,
  resolvePlan,
  runSynthesisAgent,
  selectDevice,
} from "../intents";
import {
  assetDeviceOf,
  collectionTargetsOf,
  defaultServices,
  deviceOf,
  invokeTool,
  latestVersionOf,
  type LiveReadAuthorization,
  opsDeviceOf,
  type ToolRun,
  type WorkbenchServices,
} from "../tools";
import type { Reasoning, RunDevice, RunState, ToolResult } from "./engine";
import type { LiveReadNeed } from "./plan";
import { runBulkCollection } from "./bulk";
import { readEvidenceDecision, runDiagnosisPlaybook } from "./playbook";

const asDevices = (devices: RunDevice[]) => devices as unknown as Device[];

function toolRun(run: RunState, liveRead: LiveReadAuthorization | null = null): ToolRun {
  return {
    runId: run.runId,
    intent: run.intent.intent as Intent,
    query: run.query,
    context: {
      sessionId: run.context.sessionId,
      devices: asDevices(run.context.devices),
      selectedDevice: run.device as unknown as Device | null,
      history: run.context.history,
      knowledgeConfigured: run.context.knowledge.knowledgeConfigured,
      selectedKnowledgeScopes: run.context.knowledge.selectedKnowledgeScopes ?? [],
    },
    model: run.model,
    signal: run.signal,
    // Live reads run only under a read approval or a session grant the plan path checked with the core.
    liveRead,
  };
}

// What the operations tools read of a device on the plan path.
const HEALTH_KEYS = ["get_interfaces", "get_cpu", "get_memory", "get_logs"];

function templateCommands(device: Device, keys: string[], scope: "runtime" | "config"): EvidenceCommand[] {
  const templates = resolveDeviceCommands(device);
  return keys.flatMap((key) => {
    const command = (templates[key] ?? "").trim();
    return command ? [{ key, label: key, command, source: "device", scope }] : [];
  });
}

const configRead = (device: Device) => templateCommands(device, ["get_config"], "config");

/** The device a tool will read and the exact commands it will send, or null when it reads none live. */
export async function liveReadNeedOf(toolName: string, input: Record<string, unknown>, run: RunState, services: WorkbenchServices): Promise<LiveReadNeed | null> {
  const tr = toolRun(run);
  const query = typeof input.query === "string" ? input.query : run.query;
  const found = async (device: Device | null, commands: (d: Device) => EvidenceCommand[]) =>
    device ? { device: device as unknown as RunDevice, commands: commands(device) } : null;
  switch (toolName) {
    case "collect_runtime_evidence":
      return found(await deviceOf(input, tr, services), (d) =>
        readEvidenceDecision(run.intent.intent, query, d, run.context.knowledge.knowledgeConfigured).commands.filter((c) => c.scope === "runtime"));
    case "collect_config":
      return found(await deviceOf(input, tr, services), configRead);
    case "config_view":
    case "config_analysis": {
      const device = await assetDeviceOf({ query }, tr, services);
      return device && !latestVersionOf(device) ? found(device, configRead) : null;
    }
    case "health_check":
    case "log_analysis":
      return found(await opsDeviceOf({ query }, tr, services), (d) =>
        toolName === "log_analysis"
          ? templateCommands(d, ["get_logs"], "runtime")
          : [...templateCommands(d, HEALTH_KEYS, "runtime"), ...(latestVersionOf(d) ? [] : configRead(d))]);
    case "data_collection": {
      const targets = await collectionTargetsOf({ intent: toolName, query, context: tr.context, params: (input.params ?? {}) as Record<string, unknown> }, tr, services);
      // A collection of several devices is refused by the tool itself: one read approval names one device.
      return targets.length === 1 ? found(targets[0]!, (d) => [...templateCommands(d, HEALTH_KEYS, "runtime"), ...configRead(d)]) : null;
    }
    default:
      return null;
  }
}

export function workbenchReasoning(): Reasoning {
  const services = defaultServices();
  return {
    classify: (query) => classifyIntent(query) as unknown as ReturnType<NonNullable<Reasoning["classify"]>>,
    resolveIntent: async (query, model, signal, devices) =>
      (await resolveIntent(query, asDevices(devices), { config: model, signal })) as unknown as Awaited<ReturnType<NonNullable<Reasoning["resolveIntent"]>>>,
    selectDevice: (query, intent, devices, history) =>
      selectDevice(query, { devices: asDevices(devices), history }, intent.intent as Intent).device as unknown as RunDevice | null,
    invokeTool: async (toolName, input, run, liveRead) => {
      const r = await invokeTool(toolName, input, toolRun(run, liveRead ?? null), services);
      return { ...r, data: (r.data ?? undefined) as Record<string, unknown> | undefined } as ToolResult;
    },
    liveReadNeed: (toolName, input, run) => liveReadNeedOf(toolName, input, run, services),
    runPlaybook: (run) => runDiagnosisPlaybook(run),
    runBulkCollection: (run) => runBulkCollection(run),
    resolvePlan: async (query, intent, model, signal) => {
      const r = await resolvePlan(query, intent as unknown as ResolvedIntent, { config: model, signal });
      return { tasks: r.plan.tasks, completionMode: r.plan.completionMode, partial: r.partial };
    },
    synthesize: (run, results, approvals, model, signal) =>
      runSynthesisAgent(run.intent as unknown as ResolvedIntent, results, approvals, { config: model, signal }),
  };
}
