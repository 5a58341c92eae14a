// AgentRunStore: the workbench's one client of the agent-run commands. Each
// operation passes its arguments and hands back the answer with camelCase
// keys (null members dropped); errors are passed on, never caught here.
import { invoke } from "../../platform";

export interface AgentRun {
  runId: string;
  sessionId: string;
  query: string;
  intent: string;
  framework: string;
  status: string;
  summary?: string;
  diagnosisJson?: string;
  resultJson?: string;
  createdAt: number;
  updatedAt: number;
  completedAt?: number;
}

export interface AgentStep {
  id: number;
  runId: string;
  stepKey: string;
  title: string;
  status: string;
  toolName: string;
  riskLevel: string;
  agentName?: string;
  stepKind?: string;
  approvalId?: string;
  timeoutMs?: number;
  inputJson?: string;
  outputJson?: string;
  errorText?: string;
  durationMs?: number;
  startedAt: number;
  completedAt?: number;
}

export interface AgentApproval {
  approvalId: string;
  runId: string;
  taskId: string;
  title: string;
  description: string;
  status: string;
  riskLevel: string;
  actionType: string;
  payloadJson: string;
  decisionNote?: string;
  createdAt: number;
  updatedAt: number;
  resolvedAt?: number;
}

export interface AgentSessionGrant {
  id: number;
  sessionId: string;
  deviceId: string;
  deviceName?: string;
  grantType: string;
  approvalId?: string;
  payloadJson?: string;
  createdAt: number;
  updatedAt: number;
}

export interface AgentRunDetail {
  run: AgentRun;
  steps: AgentStep[];
  artifacts: unknown[];
  approvals: AgentApproval[];
  sessionGrants: AgentSessionGrant[];
}

/** What a step write sends (the core's AgentStepUpsertPayload): a step record without its row id. */
export type StepPayload = Omit<AgentStep, "id" | "status"> & { status: "running" | "success" | "error" };

export interface ToolGatewayRequest {
  runId: string;
  taskId: string;
  title: string;
  description: string;
  mode: string;
  riskLevel: string;
  actionType: string;
  payloadJson?: string;
}

export interface GatewayAnswer {
  ok: boolean;
  mode: string;
  approval?: AgentApproval;
}

export interface LiveReadCheck {
  sessionId: string;
  deviceId: string;
  approvalId?: string;
  commands: Array<{ key: string; command: string }>;
}

export const LIVE_READ_GRANT = "diagnostic_live_read";

const camel = (key: string) => key.replace(/_([a-z])/g, (_, c: string) => c.toUpperCase());

/** snake_case keys to camelCase at every depth; null members are left out. */
export function camelRecord<T>(value: unknown): T {
  if (Array.isArray(value)) return value.map((v) => camelRecord(v)) as T;
  if (value === null || typeof value !== "object") return value as T;
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(value)) if (v !== null) out[camel(k)] = camelRecord(v);
  return out as T;
}

const defined = (record: object) => Object.fromEntries(Object.entries(record).filter(([, v]) => v !== undefined));

export const AgentRunStore = {
  createRun: (run: { runId: string; sessionId: string; query: string; intent: string; framework: string; status: string }) =>
    invoke<null>("agent_create_run", { ...run }).then(() => undefined),

  updateRun: (u: { runId: string; status: string; summary: string; diagnosisJson?: string; resultJson?: string }) =>
    invoke<null>("agent_update_run", defined(u)).then(() => undefined),

  cancelRun: (runId: string) => invoke<null>("agent_cancel_run", { runId }).then(() => undefined),

  upsertStep: (payload: StepPayload) => invoke<null>("agent_upsert_step", { payload: defined(payload) }).then(() => undefined),

  async resumeApproval(runId: string, approvalId: string, decision: "approved" | "rejected"): Promise<AgentApproval | null> {
    const answer = await invoke<unknown>("agent_resume_approval", { runId, approvalId, decision });
    return answer ? camelRecord<AgentApproval>(answer) : null;
  },

  /** Stores a pending approval again with its corrected payload; the core refuses a decided one. */
  storePendingApproval: (a: AgentApproval) =>
    invoke<null>("agent_create_approval", {
      payload: {
        approvalId: a.approvalId, runId: a.runId, taskId: a.taskId, title: a.title, description: a.description,
        status: "pending", riskLevel: a.riskLevel, actionType: a.actionType, payloadJson: a.payloadJson,
      },
    }).then(() => undefined),

  async executeToolGateway(request: ToolGatewayRequest): Promise<GatewayAnswer> {
    const answer = camelRecord<Partial<GatewayAnswer>>(await invoke<unknown>("agent_execute_tool", { payload: defined(request) })) ?? {};
    return { ok: answer.ok ?? false, mode: answer.mode ?? request.mode, ...(answer.approval ? { approval: answer.approval } : {}) };
  },

  upsertSessionGrant: (payload: Omit<AgentSessionGrant, "id" | "createdAt" | "updatedAt">) => invoke<null>("agent_upsert_session_grant", { payload: defined(payload) }).then(() => undefined),

  async getSessionGrant(sessionId: string, deviceId: string, grantType: string): Promise<AgentSessionGrant | null> {
    const answer = await invoke<unknown>("agent_get_session_grant", { sessionId, deviceId, grantType });
    return answer ? camelRecord<AgentSessionGrant>(answer) : null;
  },

  deleteSessionGrants: (sessionId: string) => invoke<null>("agent_delete_session_grants", { sessionId }).then(() => undefined),

  /** Resolves when the core lets the read run; fails with its refusal otherwise. */
  authorizeLiveRead: (check: LiveReadCheck) => invoke<boolean>("agent_authorize_live_read", { payload: defined(check) }).then(() => undefined),

  async getRunDetail(runId: string): Promise<AgentRunDetail | null> {
    const answer = camelRecord<Partial<AgentRunDetail> | null>(await invoke<unknown>("agent_get_run_detail", { runId }));
    if (!answer || !answer.run) return null;
    return {
      run: answer.run,
      steps: answer.steps ?? [],
      artifacts: answer.artifacts ?? [],
      approvals: answer.approvals ?? [],
      sessionGrants: answer.sessionGrants ?? [],
    };
  },
};
