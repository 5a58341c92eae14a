// A child's calls to its master's HTTP server.
import type { AuthSession } from "../accounts/commands";
import { errorText, invoke } from "../platform";
import { coreErrorText } from "../shared/core-errors";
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
  /** What the child's core wrote of the snapshot before answering. */
  applied?: { sections?: string[]; removedDevices?: number; failed?: { section?: string; message?: string } };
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

/** The master's refusal of a node it has not approved, and the core's naming of a revoked approval. */
export const NOT_APPROVED_TEXT = "该子客户端尚未被主控批准。";
export const REVOKED_TEXT = "主控已撤销对本子客户端的批准，主控账号无法再在本机登录或同步。请联系主控管理员在“子客户端审批”中重新批准本节点。";
export const SIGN_IN_FIRST_TEXT = "请先使用主控账号登录本机，再同步数据或申请审批。";

// The master's and the core's stored texts, in the interface language.
const STORED_TEXTS: Record<string, string> = {
  [NOT_APPROVED_TEXT]: "enterprise.notices.notApproved",
  [REVOKED_TEXT]: "enterprise.notices.revoked",
  [SIGN_IN_FIRST_TEXT]: "enterprise.notices.signInFirst",
  用户名或密码错误: "enterprise.notices.masterWrongPassword",
  "当前节点不是企业主控。": "enterprise.notices.notMaster",
};

function storedText(message: string): string {
  const key = STORED_TEXTS[message];
  return key ? translate(key) : message;
}

function refusal(status: number, message: string): MasterAnswerError {
  // A child whose secret was replaced by a new pairing must bind again.
  return new MasterAnswerError(status === 401 && message === BAD_SECRET_TEXT ? translate("enterprise.notices.rebind") : storedText(message), status);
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

/** The core's answer to a request it made to the master. */
interface CoreAnswer {
  status: number;
  body: unknown;
}

// The child's core speaks to the master: it signs each request with the
// node's keys (which the page never holds), seals the password, checks the
// master's signature and opens the snapshot's sealed secrets.
async function throughCore(command: string, args: Record<string, unknown>): Promise<Response> {
  let answer: CoreAnswer;
  try {
    answer = await invoke<CoreAnswer>(command, args);
  } catch (error) {
    const message = errorText(error);
    if (message.startsWith(UNREACHABLE_PREFIX)) {
      // Said in words with what to do; the transport's own text stays as the detail.
      const detail = message.slice(UNREACHABLE_PREFIX.length).replace(/^[\s:：]+/, "");
      throw new MasterUnreachableError(
        /timed out/i.test(message) ? translate("enterprise.notices.timedOut") : translate("enterprise.notices.unreachable", { detail: detail || message }),
      );
    }
    throw new Error(STORED_TEXTS[message] ? storedText(message) : coreErrorText(message));
  }
  return new Response(answer.body === null || answer.body === undefined ? "" : JSON.stringify(answer.body), {
    status: answer.status,
  });
}

/** How the core's error text begins when the master could not be reached or did not answer in time. */
export const UNREACHABLE_PREFIX = "无法连接企业主控";

export interface RegisterAnswer {
  ok?: boolean;
  status?: string;
  message?: string;
  node?: Record<string, unknown>;
}

/** Pairs this installation: the core agrees on the node's keys with the master and keeps them. */
export async function registerWithMaster(masterAddress: string, nodeName: string, pairingCode: string) {
  return readMasterAnswer<RegisterAnswer>(await throughCore("enterprise_child_pair", { masterAddress, nodeName, pairingCode }));
}

export async function remoteLogin(username: string, password: string): Promise<RemoteLoginAnswer> {
  const response = await throughCore("enterprise_child_request", { path: "/api/auth/login", body: { username, password } });
  return readMasterAnswer<RemoteLoginAnswer>(response);
}

export async function pullSyncData(): Promise<SyncDataAnswer> {
  const response = await throughCore("enterprise_child_request", { path: "/api/sync/data" });
  const body = await bodyOf(response);
  if (!response.ok) {
    throw refusal(
      response.status,
      messageOf(body) ?? pickText("同步数据拉取失败: ", "Failed to pull sync data: ") + String(response.status),
    );
  }
  return (body ?? {}) as unknown as SyncDataAnswer;
}

/** A batch-approval request of the bound child (the core fills in its node name). */
export async function postBatchApproval(request: Record<string, unknown>): Promise<Response> {
  return throughCore("enterprise_child_request", { path: "/api/batch-approvals/request", body: request });
}

/** The master's state of one of this child's approval requests, read without changing it. */
export async function postBatchApprovalStatus(requestKey: string): Promise<Response> {
  return throughCore("enterprise_child_request", { path: "/api/batch-approvals/status", body: { requestKey } });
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
