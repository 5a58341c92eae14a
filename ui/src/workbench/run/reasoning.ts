// Where the run engine gets its reasoning: the rule classifier, the intent
// agent, device selection and the tool invoker of the workbench's reasoning
// modules, adapted to the engine's records.
import type { Device } from "../../inventory";
import { classifyIntent, type Intent, type IntentResolution as ResolvedIntent, resolveIntent, resolvePlan, selectDevice } from "../intents";
import { defaultServices, invokeTool, type ToolRun } from "../tools";
import type { IntentResolution, Reasoning, RunDevice, RunState, ToolResult } from "./engine";
import { runDiagnosisPlaybook } from "./playbook";

const asDevices = (devices: RunDevice[]) => devices as unknown as Device[];

function toolRun(run: RunState): ToolRun {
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
    // Live reads run only inside the diagnosis playbook, under its approval or grant.
    liveRead: null,
  };
}

export function workbenchReasoning(): Reasoning {
  const services = defaultServices();
  return {
    classify: (query) => classifyIntent(query) as unknown as IntentResolution | null,
    resolveIntent: async (query, model, signal, devices) =>
      (await resolveIntent(query, asDevices(devices), { config: model, signal })) as unknown as IntentResolution,
    selectDevice: (query, intent, devices) =>
      selectDevice(query, { devices: asDevices(devices) }, intent.intent as Intent).device as unknown as RunDevice | null,
    invokeTool: async (toolName, _input, run) => {
      const r = await invokeTool(toolName, { query: run.query }, toolRun(run), services);
      return { ...r, data: (r.data ?? undefined) as Record<string, unknown> | undefined } as ToolResult;
    },
    runPlaybook: (run) => runDiagnosisPlaybook(run),
    resolvePlan: async (query, intent, model, signal) => {
      const r = await resolvePlan(query, intent as unknown as ResolvedIntent, { config: model, signal });
      return { tasks: r.plan.tasks, completionMode: r.plan.completionMode, partial: r.partial };
    },
  };
}
