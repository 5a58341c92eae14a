// enterprise-mode.json through the store plug-in: the usage mode, the
// node role, a child's binding and offline cache, a master's lists.
import type { AuthSession } from "../accounts/commands";
import { errorText, isDesktopShell } from "../platform";
import { translate } from "../shared/i18n";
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

/** Members only the core changes (its commands); the page never writes them. The usage mode and
 * role are the core's too (enterprise_set_mode): the page sends them only as the core set them. */
export const CORE_MEMBERS = ["pairingCodes", "childNodes", "batchDeploymentApprovals"] as const;
/** On a master its policies too (`enterprise_control_save_policies`). */
export const MASTER_CORE_MEMBERS = ["syncPolicy", "approvalPolicy", "policyVersion"] as const;

/** The record as the page writes it: without the core's members. */
export function pageMembers(config: EnterpriseModeConfig): Record<string, unknown> {
  const out: Record<string, unknown> = { ...config };
  for (const member of CORE_MEMBERS) delete out[member];
  if (isEnterpriseMaster(config)) for (const member of MASTER_CORE_MEMBERS) delete out[member];
  return out;
}

const CORE_ONLY_MEMBER = /^企业配置中的 (\S+) 只能由程序核心修改/;
const CORE_ONLY_FILE = /^此文件只能由程序核心读写: (\S+)/;

/** The core's refusal of a page write, in the page's language; other errors unchanged. */
export function storeRefusalText(error: unknown): string {
  const text = errorText(error);
  const member = CORE_ONLY_MEMBER.exec(text);
  if (member) return translate("enterprise.notices.coreOnlyMember", { member: member[1] });
  const file = CORE_ONLY_FILE.exec(text);
  if (file) return translate("enterprise.notices.coreOnlyFile", { file: file[1] });
  return text;
}

/**
 * Writes the page's members of the normalised record and answers the record
 * as the file then holds it (the core merges its own members in under its
 * lock); failures reach the caller.
 */
async function saveConfig(config: EnterpriseModeConfig | Record<string, unknown>): Promise<EnterpriseModeConfig> {
  const normalized = normalizeConfig(config);
  if (!isDesktopShell()) {
    writeFallback(FALLBACK_KEY, normalized);
    return normalized;
  }
  try {
    await reopenStoreFile(FILE);
    await writeStoreKeys(FILE, { [KEY]: pageMembers(normalized) });
  } catch (error) {
    throw new Error(storeRefusalText(error));
  }
  return loadConfig();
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
