// The workbench's chat sessions in browser storage: ids, the records, the
// open session, and the knowledge switches each session keeps. Each account
// keeps its own sessions (under keys named after its user id), so whoever
// signs in next in the same browser finds none of them.
import type { KnowledgeReference } from "../../knowledge";
import { sessionKnowledgeState, WORKBENCH_ACTIVE_SESSION_KEY, WORKBENCH_SESSIONS_KEY } from "../../knowledge";
import type { AgentApproval } from "./store";

export type ProcessingStatus = "running" | "completed" | "failed" | "cancelled";

export interface TraceEntry {
  id: string;
  title: string;
  content: string;
  status: "running" | "success" | "error";
  at: number;
  runId?: string;
}

export interface WorkbenchMessage {
  id: string;
  role: "user" | "assistant";
  content: string;
  createdAt: number;
  runId?: string;
  intent?: string;
  status?: string;
  diagnosis?: unknown;
  knowledgeRefs?: KnowledgeReference[];
  approvals?: AgentApproval[];
  script?: string;
  deviceIds?: string[];
  /** The device the answer's run worked on ("这个设备" in a later question means it). */
  device?: { id: string; name: string; ip?: string };
  clarification?: boolean;
  /** What the answer offers to open ("open_config_management"). */
  actions?: Array<{ type: "open_config_management"; deviceId: string; deviceName: string }>;
  /** Why the answer came from the rules or the search hits alone. */
  fallback?: { kind: "rules" | "hits"; reason: string };
}

export interface WorkbenchSession {
  id: string;
  title: string;
  createdAt: number;
  updatedAt: number;
  messages: WorkbenchMessage[];
  selectedKnowledgeScopes: string[];
  knowledgeSearchEnabled: boolean;
  activeRunId?: string;
  processingStatus?: ProcessingStatus;
  lastRunUpdatedAt?: string;
  traceHistory: TraceEntry[];
}

export function randomBase36(n: number): string {
  let out = "";
  while (out.length < n) out += Math.random().toString(36).slice(2);
  return out.slice(0, n);
}

export const newSessionId = (now = Date.now()) => `session_${now}_${randomBase36(7)}`;
export const newRunId = (now = Date.now()) => `workbench_run_${now}_${randomBase36(6)}`;
export const newMessageId = (now = Date.now()) => `msg_${now}_${randomBase36(6)}`;

export function createSession(now = Date.now()): WorkbenchSession {
  return {
    id: newSessionId(now),
    title: "",
    createdAt: now,
    updatedAt: now,
    messages: [],
    selectedKnowledgeScopes: [],
    knowledgeSearchEnabled: false,
    traceHistory: [],
  };
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** A storage key of the account's own ("" outside a signed-in frame: the bare key). */
export const accountKey = (key: string, account: string) => (account ? `${key}:${account}` : key);

/** The account's stored sessions; unreadable entries are skipped, older scope fields read. */
export function loadSessions(storage: Storage = window.localStorage, account = ""): WorkbenchSession[] {
  let parsed: unknown;
  try {
    parsed = JSON.parse(storage.getItem(accountKey(WORKBENCH_SESSIONS_KEY, account)) ?? "[]");
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  return parsed.filter(isRecord).filter((s) => typeof s.id === "string").map((s) => {
    const { scopes, enabled } = sessionKnowledgeState(s);
    return {
      ...(s as unknown as WorkbenchSession),
      title: typeof s.title === "string" ? s.title : "",
      messages: Array.isArray(s.messages) ? (s.messages.filter(isRecord) as unknown as WorkbenchMessage[]) : [],
      traceHistory: Array.isArray(s.traceHistory) ? (s.traceHistory as TraceEntry[]) : [],
      selectedKnowledgeScopes: scopes,
      knowledgeSearchEnabled: enabled,
    };
  });
}

export function saveSessions(sessions: WorkbenchSession[], storage: Storage = window.localStorage, account = ""): void {
  storage.setItem(accountKey(WORKBENCH_SESSIONS_KEY, account), JSON.stringify(sessions));
}

export const loadActiveSessionId = (storage: Storage = window.localStorage, account = "") =>
  storage.getItem(accountKey(WORKBENCH_ACTIVE_SESSION_KEY, account));
export const saveActiveSessionId = (id: string, storage: Storage = window.localStorage, account = "") =>
  storage.setItem(accountKey(WORKBENCH_ACTIVE_SESSION_KEY, account), id);

/** A session's title from its first question. */
export const titleOf = (query: string) => Array.from(query.trim()).slice(0, 24).join("");
