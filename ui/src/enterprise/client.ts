// A child's calls to its master's HTTP server.
import type { AuthSession } from "../accounts/commands";
import { pickText } from "../shared/i18n";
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

export async function readMasterAnswer<T>(response: Response): Promise<T> {
  const body = await bodyOf(response);
  if (!response.ok) {
    throw new Error(
      messageOf(body) ??
        pickText("主控请求失败: ", "Enterprise control request failed: ") + String(response.status),
    );
  }
  return body as T;
}

function postJson(url: string, body: unknown): Promise<Response> {
  return fetch(url, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
}

export async function registerWithMaster(masterAddress: string, nodeName: string, pairingCode: string) {
  const response = await postJson(masterUrl(masterAddress, "/api/pairing/register"), { nodeName, pairingCode });
  return readMasterAnswer<Record<string, unknown>>(response);
}

export async function remoteLogin(
  masterAddress: string,
  nodeName: string,
  username: string,
  password: string,
): Promise<RemoteLoginAnswer> {
  const response = await postJson(masterUrl(masterAddress, "/api/auth/login"), { username, password, nodeName });
  return readMasterAnswer<RemoteLoginAnswer>(response);
}

export async function pullSyncData(masterAddress: string, nodeName: string): Promise<SyncDataAnswer> {
  // URLSearchParams writes the form encoding: space as "+", *-._ kept.
  const query = new URLSearchParams({ nodeName }).toString();
  const response = await fetch(masterUrl(masterAddress, "/api/sync/data?" + query));
  const body = await bodyOf(response);
  if (!response.ok) {
    throw new Error(messageOf(body) ?? pickText("同步数据拉取失败: ", "Failed to pull sync data: ") + String(response.status));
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
  if (error instanceof TypeError) return true;
  const text = (error instanceof Error ? error.message : String(error)).toLowerCase();
  return UNREACHABLE_TEXTS.some((needle) => text.includes(needle));
}
