// The master console's side of the core: the server commands, pairing codes
// and the changes the console makes to the stored configuration (each one
// applied to the file's current content, so the server's own writes stay).
import { invoke } from "../platform";
import { type EnterpriseModeConfig, EnterpriseModeStore, type EnterpriseSyncPolicy } from "./store";

export const DEFAULT_MASTER_PORT = 18765;
export const CODE_LIFETIME_MS = 30 * 60 * 1000;
export const MAX_PAIRING_CODES = 10;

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

const CODE_ALPHABET = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

/** Six characters of 0-9 and A-Z, valid for 30 minutes. */
export function generatePairingCode(now = new Date()): PairingCode {
  // 256 is not a multiple of 36: values above the last whole multiple are drawn again.
  let code = "";
  while (code.length < 6) {
    for (const b of crypto.getRandomValues(new Uint8Array(8))) {
      if (b < 252 && code.length < 6) code += CODE_ALPHABET[b % 36];
    }
  }
  return { code, createdAt: now.toISOString(), expiresAt: new Date(now.getTime() + CODE_LIFETIME_MS).toISOString() };
}

/** Not used by a child (an empty text counts as unused here) and not expired. */
export function isActiveCode(code: PairingCode, now = Date.now()): boolean {
  const expires = Date.parse(code.expiresAt);
  return !code.usedByNodeId && Number.isFinite(expires) && expires > now;
}

export const loopbackAddress = (port: number) => `http://127.0.0.1:${port}`;

// ---- changes, each a function of the stored record -------------------------------

export type Change = (config: EnterpriseModeConfig) => EnterpriseModeConfig;

export const withCode =
  (code: PairingCode, now = Date.now()): Change =>
  (config) => ({
    ...config,
    pairingCodes: [code, ...(config.pairingCodes as PairingCode[]).filter((c) => isActiveCode(c, now))].slice(0, MAX_PAIRING_CODES),
  });

export const withoutCode =
  (code: string): Change =>
  (config) => ({ ...config, pairingCodes: (config.pairingCodes as PairingCode[]).filter((c) => c.code !== code) });

export const withNodeStatus =
  (id: string, status: "approved" | "rejected", now = new Date()): Change =>
  (config) => ({
    ...config,
    childNodes: (config.childNodes as ChildNode[]).map((n) => (n.id === id ? { ...n, status, updatedAt: now.toISOString() } : n)),
  });

export const withApprovalStatus =
  (id: string, status: "approved" | "rejected", now = new Date()): Change =>
  (config) => ({
    ...config,
    batchDeploymentApprovals: (config.batchDeploymentApprovals as DeploymentApproval[]).map((a) =>
      a.id === id ? { ...a, status, updatedAt: now.toISOString() } : a,
    ),
  });

export const withSyncFlag =
  (flag: keyof EnterpriseSyncPolicy, on: boolean): Change =>
  (config) => ({ ...config, syncPolicy: { ...config.syncPolicy, [flag]: on } });

export const withApprovalRequired =
  (on: boolean): Change =>
  (config) => ({ ...config, approvalPolicy: { ...config.approvalPolicy, batchDeploymentRequiresMasterApproval: on } });

export const withServer =
  (status: EnterpriseControlStatus): Change =>
  (config) => ({ ...config, masterAddress: loopbackAddress(status.port), masterPort: status.port });

export const withAddress =
  (address: string): Change =>
  (config) => ({ ...config, masterAddress: address });

/** Loads the stored record as it is now, applies the change and saves it. */
export async function changeConfig(change: Change): Promise<EnterpriseModeConfig> {
  return EnterpriseModeStore.saveConfig(change(await EnterpriseModeStore.loadConfig()));
}

export type Decision = "approved" | "rejected";

/** The decisions a row offers: the ones that change its status. */
export function decisionsFor(status: string): Decision[] {
  if (status === "approved") return ["rejected"];
  if (status === "rejected") return ["approved"];
  return ["approved", "rejected"];
}

export interface ApprovalTargets {
  operation: string;
  /** The target devices by name where this master knows them, else by id. */
  targets: string[];
  content: string;
}

/** "{operation}:{ids joined by ,}:{content}" read back, ids named from the inventory. */
export function approvalTargets(keyText: string, nameOf: (id: string) => string | undefined): ApprovalTargets | null {
  const first = keyText.indexOf(":");
  const second = first < 0 ? -1 : keyText.indexOf(":", first + 1);
  if (second < 0) return null;
  const ids = keyText.slice(first + 1, second).split(",").filter((id) => id !== "");
  return { operation: keyText.slice(0, first), targets: ids.map((id) => nameOf(id) ?? id), content: keyText.slice(second + 1) };
}

export function statusLabelKey(status: string): string {
  if (status === "pending") return "enterprise.console.status.pending";
  if (status === "approved") return "enterprise.console.status.approved";
  return "enterprise.console.status.rejected";
}
