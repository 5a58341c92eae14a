// Records of the workbench tools: what a tool is given (the task input and
// the run it belongs to), what the modules and evidence tools answer, and
// the tool result the run engine receives.
import type { CollectOptions, CollectionResult } from "../../device-runs/collect";
import type { ConfigVersion, Device } from "../../inventory";
import type { EvidenceCommand, EvidenceEnvelopeEntry } from "../analysis/types";
import type { ConversationMessage } from "../intents/devices";
import type { Intent, RiskLevel } from "../intents/rules";
import type { ProviderConfig, WorkbenchChat } from "../model";

export type ToolAction =
  | { type: "open_batch_deployment"; script: string; deviceIds: string[] }
  | { type: "open_config_management"; deviceId: string; deviceName: string; configVersionId: string; versionLabel: string };

export interface ToolResult {
  ok: boolean;
  message: string;
  data: unknown;
  actions: ToolAction[];
  trace?: unknown;
  evidence: EvidenceEnvelopeEntry[];
  riskLevel: RiskLevel;
  errors: string[];
}

/** What the asset, deploy, knowledge and operations modules answer. */
export interface ModuleAnswer {
  success: boolean;
  message: string;
  data?: unknown;
  actions?: ToolAction[];
  trace?: unknown;
}

export interface EvidenceArtifact {
  artifactType: string;
  title: string;
  content: unknown;
}

/** An evidence item of an evidence tool; the invoker fills in what it leaves out. */
export interface EvidenceItem {
  id?: string;
  kind: string;
  title: string;
  summary: string;
  source?: string;
  timestamp?: string;
  freshness?: string;
  confidence?: number;
  details?: unknown;
}

/** What the evidence tools answer. */
export interface EvidenceAnswer {
  ok: boolean;
  output: Record<string, unknown>;
  artifacts?: EvidenceArtifact[];
  evidence?: EvidenceItem[];
  summary: string;
  riskLevel?: RiskLevel;
  errors?: string[];
}

/**
 * A live read-only collection the run holds: a decided read approval or a
 * session grant, for these devices ("all" only after the user confirmed a
 * whole-inventory collection).
 */
export interface LiveReadAuthorization {
  kind: "approval" | "grant";
  id: string;
  deviceIds: string[] | "all";
  /** The approved commands: a tool given them runs exactly these and nothing else. */
  commands?: EvidenceCommand[];
}

export interface RunContext {
  sessionId?: string;
  devices?: Device[];
  selectedDevice?: Device | null;
  history?: ConversationMessage[];
  knowledgeConfigured?: boolean;
  selectedKnowledgeScopes?: string[];
  [field: string]: unknown;
}

/** The run a task belongs to, as the run engine hands it to the invoker. */
export interface ToolRun {
  runId?: string;
  intent: Intent;
  query: string;
  context: RunContext;
  model?: ProviderConfig | null;
  signal?: AbortSignal;
  liveRead?: LiveReadAuthorization | null;
  /** The user confirmed a collection of the whole inventory (批量/全部/所有/全网). */
  bulkConfirmed?: boolean;
}

export interface ToolInput {
  query?: string;
  context?: RunContext;
  params?: Record<string, unknown>;
}

/** What the modules are given. */
export interface ModuleInput {
  intent: string;
  query: string;
  context: RunContext;
  params: Record<string, unknown>;
}

export interface HealthInspectionAnswer {
  success: boolean;
  report?: { score?: number; summary?: string; [field: string]: unknown } | null;
  error?: string;
}

export interface LogAnalysisAnswer {
  success: boolean;
  analysis?: { summary?: string } | null;
  error?: string;
}

/** The knowledge search the knowledge tools call (built by the knowledge page's module). */
export interface KnowledgeSearch {
  /** The knowledge module: an answer from the knowledge base, or its fallback. */
  answer(query: string, context: RunContext & { model?: ProviderConfig | null }): Promise<ModuleAnswer>;
  /** The evidence tool of the diagnosis (topK 4). */
  evidence(query: string, context: RunContext): Promise<EvidenceAnswer>;
}

/** Everything the tools reach outside themselves; tests pass doubles. */
export interface WorkbenchServices {
  listDevices(): Promise<Device[]>;
  collectRuntime(device: Device, options?: CollectOptions): Promise<CollectionResult>;
  /** The running configuration, read with the given command (else the device's get_config). */
  collectConfig(device: Device, command?: string): Promise<string>;
  saveConfig(deviceId: string, config: string, description: string): Promise<ConfigVersion | null>;
  activeModel(): Promise<ProviderConfig | null>;
  chat: WorkbenchChat;
  /** `collect` replaces the inspection's own collection (a live read of approved commands). */
  healthInspection(device: Device, collect?: (device: Device) => Promise<CollectionResult>): Promise<HealthInspectionAnswer>;
  logAnalysis(device: Device, collect?: (device: Device) => Promise<CollectionResult>): Promise<LogAnalysisAnswer>;
  knowledge: KnowledgeSearch;
}
