// A child's calls to its master's HTTP server.
import type { AuthSession } from "../accounts/commands";
import { pickText, translate } from "../shared/i18n";
import type { EnterpriseApprovalPolicy, EnterpriseSyncPolicy } from "./store";

export interface RemoteLoginAnswer {
  ok: boolean;
  session: AuthSession;
  syncPolicy?: EnterpriseSyncPolicy;
  approvalPolicy?: EnterpriseApprovalPolicy;
  policyVersion?: string | null;
  lastSyncAt?: string;
}

export interface SyncDataAnswer {
  ok: boolean;
  policyVersion?: string | null;
  syncPolicy?: EnterpriseSyncPolicy;
  approvalPolicy?: EnterpriseApprovalPolicy;
  snapshot?: Record<string, unknown>;
  lastSyncAt?: string | null;
}

/** The master's base address with one trailing "/" removed, then the path. */
export function masterUrl(masterAddress: string, path: string): string {
  const base = masterAddress.endsWith("/") ? masterAddress.slice(0, -1) : masterAddress;
  return base + path;
}

async function bodyOf(response: Response): Promise<Record<string, unknown> | null> {
  try {
    const parsed: unknown = JSON.parse(await response.text());
    return typeof parsed === "object" && parsed !== null ? (parsed as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

function messageOf(body: Record<string, unknown> | null): string | null {
  return body && typeof body.message === "string" && body.message !== "" ? body.message : null;
}

/** The master answered, with a refusal: never a reason to go offline. */
export class MasterAnswerError extends Error {
  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message);
  }
}

/** The master could not be reached or did not answer in time. */
export class MasterUnreachableError extends Error {}

/** The master's text when it no longer accepts this child's secret. */
export const BAD_SECRET_TEXT = "子客户端凭据无效。";

function refusal(status: number, message: string): MasterAnswerError {
  // A child whose secret was replaced by a new pairing must bind again.
  return new MasterAnswerError(status === 401 && message === BAD_SECRET_TEXT ? translate("enterprise.notices.rebind") : message, status);
}

export async function readMasterAnswer<T>(response: Response): Promise<T> {
  const body = await bodyOf(response);
  if (!response.ok) {
    throw refusal(
      response.status,
      messageOf(body) ?? pickText("主控请求失败: ", "Enterprise control request failed: ") + String(response.status),
    );
  }
  return body as T;
}

/** Every request to the master gives up after this long and counts as unreachable. */
export const MASTER_TIMEOUT_MS = 15000;

/** fetch with the node secret and the time limit; network failures become MasterUnreachableError. */
export async function masterFetch(
  url: string,
  init: RequestInit & { secret?: string | null } = {},
  timeoutMs = MASTER_TIMEOUT_MS,
): Promise<Response> {
  const { secret, ...rest } = init;
  const headers = new Headers(rest.headers);
  if (secret) headers.set("Authorization", `Bearer ${secret}`);
  const controller = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, timeoutMs);
  try {
    const response = await fetch(url, { ...rest, headers, signal: controller.signal });
    // The body is read inside the same limit.
    const text = await response.text();
    return new Response(text, { status: response.status, statusText: response.statusText, headers: response.headers });
  } catch (error) {
    if (timedOut) throw new MasterUnreachableError(translate("enterprise.notices.timedOut"));
    if (error instanceof TypeError) throw new MasterUnreachableError(error.message || "Failed to fetch");
    throw error;
  } finally {
    clearTimeout(timer);
  }
}

function postJson(url: string, body: unknown, secret?: string | null): Promise<Response> {
  return masterFetch(url, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(body),
    secret,
  });
}

export interface RegisterAnswer {
  ok?: boolean;
  status?: string;
  message?: string;
  node?: Record<string, unknown>;
  /** Shown once by the master: kept in the configuration, never displayed or logged. */
  nodeSecret?: string;
}

export async function registerWithMaster(masterAddress: string, nodeName: string, pairingCode: string) {
  const response = await postJson(masterUrl(masterAddress, "/api/pairing/register"), { nodeName, pairingCode });
  return readMasterAnswer<RegisterAnswer>(response);
}

export async function remoteLogin(
  masterAddress: string,
  nodeName: string,
  username: string,
  password: string,
  secret?: string | null,
): Promise<RemoteLoginAnswer> {
  const response = await postJson(masterUrl(masterAddress, "/api/auth/login"), { username, password, nodeName }, secret);
  return readMasterAnswer<RemoteLoginAnswer>(response);
}

export async function pullSyncData(masterAddress: string, nodeName: string, secret?: string | null): Promise<SyncDataAnswer> {
  // URLSearchParams writes the form encoding: space as "+", *-._ kept.
  const query = new URLSearchParams({ nodeName }).toString();
  const response = await masterFetch(masterUrl(masterAddress, "/api/sync/data?" + query), { secret });
  const body = await bodyOf(response);
  if (!response.ok) {
    throw refusal(
      response.status,
      messageOf(body) ?? pickText("同步数据拉取失败: ", "Failed to pull sync data: ") + String(response.status),
    );
  }
  return (body ?? {}) as unknown as SyncDataAnswer;
}

const UNREACHABLE_TEXTS = [
  "failed to fetch",
  "load failed",
  "networkerror",
  "network request failed",
  "connection refused",
  "timed out",
  "无法连接",
  "网络",
];

/** The master could not be reached (as opposed to answering with a refusal). */
export function isUnreachableError(error: unknown): boolean {
  if (error instanceof MasterUnreachableError || error instanceof TypeError) return true;
  // The master answered: its message decides, whatever words it holds.
  if (error instanceof MasterAnswerError) return false;
  const text = (error instanceof Error ? error.message : String(error)).toLowerCase();
  return UNREACHABLE_TEXTS.some((needle) => text.includes(needle));
}
