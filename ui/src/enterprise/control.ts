// The master console's side of the core: the server commands and the trust
// decisions (pairing codes, children, deployment requests, policies), which
// only the core makes; the console's own fields go through the store.
import { sha256 } from "@noble/hashes/sha2.js";
import { invoke } from "../platform";
import {
  type EnterpriseApprovalPolicy,
  type EnterpriseModeConfig,
  EnterpriseModeStore,
  type EnterpriseSyncPolicy,
} from "./store";

export const DEFAULT_MASTER_PORT = 18765;

export interface EnterpriseControlStatus {
  running: boolean;
  address: string | null;
  port: number;
}

export interface PairingCode {
  code: string;
  createdAt: string;
  expiresAt: string;
  usedByNodeId?: string | null;
}

export interface ChildNode {
  id: string;
  nodeName: string;
  status: string;
  createdAt: string;
  updatedAt?: string;
  lastSeenAt?: string | null;
  [other: string]: unknown;
}

export interface DeploymentApproval {
  id: string;
  requestKey: string;
  nodeName: string;
  username?: string | null;
  operation: string;
  targetCount: number;
  summary: string;
  status: string;
  createdAt: string;
  updatedAt: string;
  content?: string | null;
  [other: string]: unknown;
}

export const startMaster = (port?: number) =>
  invoke<EnterpriseControlStatus>("enterprise_control_start", { port: port ?? DEFAULT_MASTER_PORT });
export const stopMaster = () => invoke<EnterpriseControlStatus>("enterprise_control_stop");
export const getMasterStatus = () => invoke<EnterpriseControlStatus>("enterprise_control_status");

/** Not used by a child (an empty text counts as unused here) and not expired. */
export function isActiveCode(code: PairingCode, now = Date.now()): boolean {
  const expires = Date.parse(code.expiresAt);
  return !code.usedByNodeId && Number.isFinite(expires) && expires > now;
}

export const loopbackAddress = (port: number) => `http://127.0.0.1:${port}`;

// ---- the master's trust decisions: core commands (settings.manage) ---------------

/** A new code, valid for 30 minutes, kept by the core before the active ones. */
export const createPairingCode = () => invoke<PairingCode>("enterprise_control_create_pairing_code");
export const deletePairingCode = (code: string) => invoke<null>("enterprise_control_delete_pairing_code", { code });
export const decideNode = (nodeId: string, decision: Decision) =>
  invoke<ChildNode>("enterprise_control_decide_node", { nodeId, decision });
export const decideBatchApproval = (approvalId: string, decision: Decision) =>
  invoke<DeploymentApproval>("enterprise_control_decide_batch_approval", { approvalId, decision });

export interface SavedPolicies {
  syncPolicy: EnterpriseSyncPolicy;
  approvalPolicy: EnterpriseApprovalPolicy;
}
export const savePolicies = (syncPolicy: EnterpriseSyncPolicy, approvalPolicy: EnterpriseApprovalPolicy) =>
  invoke<SavedPolicies>("enterprise_control_save_policies", { syncPolicy, approvalPolicy });

// ---- the console's own fields (address, port), written through the store ---------

export type Change = (config: EnterpriseModeConfig) => EnterpriseModeConfig;

export const withServer =
  (status: EnterpriseControlStatus): Change =>
  (config) => ({ ...config, masterAddress: loopbackAddress(status.port), masterPort: status.port });

export const withAddress =
  (address: string): Change =>
  (config) => ({ ...config, masterAddress: address });

/** Loads the stored record as it is now, applies the change and saves it (the core keeps its own members). */
export async function changeConfig(change: Change): Promise<EnterpriseModeConfig> {
  return EnterpriseModeStore.saveConfig(change(await EnterpriseModeStore.loadConfig()));
}

export type Decision = "approved" | "rejected";

/** The decisions a row offers: the ones that change its status; approval only where the request can be shown whole. */
export function decisionsFor(status: string, approvable = true): Decision[] {
  // A used approval has run its one run; the same deployment again is a new request.
  if (status === "consumed") return [];
  const offered: Decision[] = status === "approved" ? ["rejected"] : status === "rejected" ? ["approved"] : ["approved", "rejected"];
  return approvable ? offered : offered.filter((d) => d !== "approved");
}

const hex = (bytes: Uint8Array) => Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");

/**
 * A request the console may offer to approve: it carries the content its key
 * is the SHA-256 of, and who asked (the core refuses to approve any other).
 */
export function isApprovable(approval: Pick<DeploymentApproval, "content" | "requestKey" | "username">): boolean {
  const content = approval.content;
  if (typeof content !== "string" || content === "" || !approval.username?.trim()) return false;
  return hex(sha256(new TextEncoder().encode(content))) === approval.requestKey;
}

export interface ApprovalUpload {
  filename: string;
  size: number;
  sha256: string;
  remoteDir?: string;
  remotePath?: string;
  transferMode: string;
  createRemoteDir?: boolean;
}

export interface ApprovalTargets {
  operation: string;
  /** Each target device by name where this master knows it (else by id), with how it is reached. */
  targets: string[];
  /** A script's text. */
  content?: string;
  /** An upload's file and where it goes. */
  upload?: ApprovalUpload;
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

/** The child core's text of a run read back (JSON: operation, targets, content or upload), targets named from the inventory. */
export function approvalTargets(keyText: string, nameOf: (id: string) => string | undefined): ApprovalTargets | null {
  let parsed: unknown;
  try {
    parsed = JSON.parse(keyText);
  } catch {
    return null;
  }
  if (!isRecord(parsed) || typeof parsed.operation !== "string" || !Array.isArray(parsed.targets)) return null;
  const targets: string[] = [];
  for (const t of parsed.targets) {
    if (!isRecord(t) || typeof t.deviceId !== "string" || typeof t.address !== "string") return null;
    const user = typeof t.username === "string" && t.username !== "" ? `${t.username}@` : "";
    targets.push(`${nameOf(t.deviceId) ?? t.deviceId} (${String(t.protocol)} ${user}${t.address}:${String(t.port)})`);
  }
  const read: ApprovalTargets = { operation: parsed.operation, targets };
  if (typeof parsed.content === "string") read.content = parsed.content;
  if (isRecord(parsed.upload)) read.upload = parsed.upload as unknown as ApprovalUpload;
  return read;
}

export function statusLabelKey(status: string): string {
  if (status === "pending") return "enterprise.console.status.pending";
  if (status === "approved") return "enterprise.console.status.approved";
  if (status === "consumed") return "enterprise.console.status.consumed";
  return "enterprise.console.status.rejected";
}
