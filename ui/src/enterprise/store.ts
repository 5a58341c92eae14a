// enterprise-mode.json through the store plug-in: the usage mode, the
// node role, a child's binding and offline cache, a master's lists.
import type { AuthSession } from "../accounts/commands";
import { isDesktopShell } from "../platform";
import {
  deleteStoreKey,
  readFallback,
  readStoreKey,
  reopenStoreFile,
  removeFallback,
  STORE_FILES,
  writeFallback,
  writeStoreKeys,
} from "../shared/store-files";

export interface EnterpriseSyncPolicy {
  devices: boolean;
  connectionTemplates: boolean;
  commandTemplates: boolean;
  ipam: boolean;
  ipamSources: boolean;
  appSettings: boolean;
}

export interface EnterpriseApprovalPolicy {
  batchDeploymentRequiresMasterApproval: boolean;
}

export interface OfflineUser {
  username: string;
  passwordHash: string;
  session: AuthSession;
  policyVersion?: string | null;
  cachedAt: string;
}

export interface EnterpriseModeConfig {
  customerMode?: "personal" | "enterprise" | null;
  nodeRole?: "master" | "child" | null;
  masterPort?: number | null;
  masterAddress?: string | null;
  nodeName?: string | null;
  pairingCode?: string | null;
  /** A child's secret from its pairing, sent to the master on every request; never shown. */
  nodeSecret?: string | null;
  syncPolicy: EnterpriseSyncPolicy;
  pairingCodes: unknown[];
  childNodes: unknown[];
  approvalPolicy: EnterpriseApprovalPolicy;
  batchDeploymentApprovals: unknown[];
  policyVersion?: string | null;
  lastSyncAt?: string | null;
  cachedSession?: AuthSession;
  offlineUsers: OfflineUser[];
  [other: string]: unknown;
}

export const MAX_OFFLINE_USERS = 20;

const FILE = STORE_FILES.enterpriseMode.path;
const KEY = "enterpriseModeConfig";
const FALLBACK_KEY = STORE_FILES.enterpriseMode.fallbackKeys.enterpriseModeConfig;

export function defaultSyncPolicy(): EnterpriseSyncPolicy {
  return {
    devices: false,
    connectionTemplates: false,
    commandTemplates: false,
    ipam: false,
    ipamSources: false,
    appSettings: false,
  };
}

export function defaultEnterpriseConfig(): EnterpriseModeConfig {
  return {
    masterPort: 18765,
    syncPolicy: defaultSyncPolicy(),
    pairingCodes: [],
    childNodes: [],
    approvalPolicy: { batchDeploymentRequiresMasterApproval: false },
    batchDeploymentApprovals: [],
    offlineUsers: [],
  };
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

const list = <T>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);

/** Defaults overlaid with the stored record; members the front end does not know are kept. */
export function normalizeConfig(stored: unknown): EnterpriseModeConfig {
  const record = isObject(stored) ? stored : {};
  const base = defaultEnterpriseConfig();
  const merged: EnterpriseModeConfig = { ...base, ...record } as EnterpriseModeConfig;
  merged.syncPolicy = { ...base.syncPolicy, ...(isObject(record.syncPolicy) ? record.syncPolicy : {}) };
  merged.approvalPolicy = {
    ...base.approvalPolicy,
    ...(isObject(record.approvalPolicy) ? record.approvalPolicy : {}),
  };
  merged.pairingCodes = list(record.pairingCodes);
  merged.childNodes = list(record.childNodes);
  merged.batchDeploymentApprovals = list(record.batchDeploymentApprovals);
  merged.offlineUsers = list<OfflineUser>(record.offlineUsers);
  if (isObject(record.cachedSession)) merged.cachedSession = record.cachedSession as unknown as AuthSession;
  else delete merged.cachedSession;
  return merged;
}

/** The configuration as the file holds it now; any failure gives the defaults. */
async function loadConfig(): Promise<EnterpriseModeConfig> {
  try {
    if (!isDesktopShell()) return normalizeConfig(readFallback(FALLBACK_KEY));
    // Opened anew on each access: the master's server writes the same file.
    await reopenStoreFile(FILE);
    return normalizeConfig(await readStoreKey(FILE, KEY));
  } catch (error) {
    console.warn("读取企业模式配置失败，使用默认配置:", error);
    return defaultEnterpriseConfig();
  }
}

/** Writes the normalised record and answers it; failures reach the caller. */
async function saveConfig(config: EnterpriseModeConfig | Record<string, unknown>): Promise<EnterpriseModeConfig> {
  const normalized = normalizeConfig(config);
  if (!isDesktopShell()) {
    writeFallback(FALLBACK_KEY, normalized);
    return normalized;
  }
  await reopenStoreFile(FILE);
  await writeStoreKeys(FILE, { [KEY]: normalized });
  return normalized;
}

async function clearConfig(): Promise<void> {
  if (!isDesktopShell()) {
    removeFallback(FALLBACK_KEY);
    return;
  }
  await reopenStoreFile(FILE);
  await deleteStoreKey(FILE, KEY);
}

export const EnterpriseModeStore = { loadConfig, saveConfig, clearConfig, load: loadConfig, save: saveConfig };

/** A child bound to its master: sign-ins go to the master. */
export function isBoundChild(config: EnterpriseModeConfig | null | undefined): boolean {
  return (
    !!config &&
    config.customerMode === "enterprise" &&
    config.nodeRole === "child" &&
    typeof config.masterAddress === "string" &&
    config.masterAddress.trim() !== ""
  );
}

export function isEnterpriseMaster(config: EnterpriseModeConfig | null | undefined): boolean {
  return !!config && config.customerMode === "enterprise" && config.nodeRole === "master";
}
