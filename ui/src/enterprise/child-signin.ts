// A child's sign-in with its master's accounts, and the offline fallback
// from the cached password hashes when the master cannot be reached.
import { saveAppSettings } from "../shared/app-settings";
import {
  type AuthSession,
  hashOfflinePassword,
  logout,
  setCachedSession,
  verifyOfflinePassword,
} from "../accounts/commands";
import { translate } from "../shared/i18n";
import { invoke } from "../platform";
import { isUnreachableError, pullSyncData, remoteLogin, type SyncDataAnswer } from "./client";
import {
  type EnterpriseApprovalPolicy,
  type EnterpriseModeConfig,
  EnterpriseModeStore,
  type EnterpriseSyncPolicy,
  MAX_OFFLINE_USERS,
  type OfflineUser,
} from "./store";

export const OFFLINE_SESSION_SECONDS = 43200;

export interface ChildSignInResult {
  session: AuthSession;
  config: EnterpriseModeConfig;
  offline: boolean;
}

// ---- applying the master's shared data ----------------------------------------

type SectionWriter = (value: unknown) => Promise<void>;

interface Section {
  flag: keyof EnterpriseSyncPolicy;
  member: string;
}

const SECTIONS: Section[] = [
  { flag: "devices", member: "devices" },
  { flag: "connectionTemplates", member: "connectionTemplates" },
  { flag: "commandTemplates", member: "commandTemplates" },
  { flag: "ipam", member: "ipam" },
  { flag: "ipamSources", member: "dataSources" },
  { flag: "appSettings", member: "appSettings" },
];

const TEMPLATE_LISTS = ["sshTemplates", "telnetTemplates", "snmpTemplates"];
const TEMPLATE_IDS = ["activeSshTemplateId", "activeTelnetTemplateId", "activeSnmpTemplateId"];

function asObject(value: unknown): Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

const IPAM_UPSERTS: Array<[string, string, string[]]> = [
  ["vlanGroups", "ipam_upsert_vlan_group", ["id", "name", "slug", "description", "review_status"]],
  ["vlans", "ipam_upsert_vlan", ["id", "vlan_id", "name", "vlan_group_id", "description", "review_status"]],
  ["prefixes", "ipam_upsert_prefix", ["id", "prefix_cidr", "description", "review_status"]],
  [
    "ipAddresses",
    "ipam_upsert_ip_address",
    ["id", "address_cidr", "mac_address", "learned_interface", "collector_device_id", "description", "status", "device_id", "review_status"],
  ],
  ["ipRanges", "ipam_upsert_ip_range", ["id", "start_ip", "end_ip", "description", "review_status"]],
];

const writers = new Map<string, SectionWriter>([
  [
    "connectionTemplates",
    async (value) => {
      const section = asObject(value);
      for (const key of TEMPLATE_LISTS) {
        if (key in section) window.localStorage.setItem(key, JSON.stringify(section[key]));
      }
      for (const key of TEMPLATE_IDS) {
        const id = section[key];
        if (typeof id === "string" && id !== "") window.localStorage.setItem(key, id);
      }
    },
  ],
  [
    "ipam",
    async (value) => {
      const section = asObject(value);
      for (const [member, command, fields] of IPAM_UPSERTS) {
        const items = Array.isArray(section[member]) ? (section[member] as unknown[]) : [];
        for (const item of items) {
          const record = asObject(item);
          await invoke(command, Object.fromEntries(fields.map((f) => [f, record[f] ?? null])));
        }
      }
    },
  ],
  ["appSettings", async (value) => void (await saveAppSettings(value as never))],
]);

/**
 * Lets the module that owns a store (devices, command templates, data
 * sources) take its section of the master's snapshot.
 */
export function registerSyncSectionWriter(member: string, writer: SectionWriter): void {
  writers.set(member, writer);
}

export async function applySyncData(answer: SyncDataAnswer): Promise<{
  syncPolicy: EnterpriseSyncPolicy | undefined;
  approvalPolicy: EnterpriseApprovalPolicy | undefined;
  policyVersion: string | null | undefined;
  lastSyncAt: string | null | undefined;
}> {
  const policy = answer.syncPolicy;
  const snapshot = asObject(answer.snapshot);
  for (const { flag, member } of SECTIONS) {
    if (!policy?.[flag] || !(member in snapshot)) continue;
    const writer = writers.get(member);
    if (!writer) {
      console.warn(`同步数据中的 ${member} 暂无对应的本地存储，已跳过。`);
      continue;
    }
    await writer(snapshot[member]);
  }
  return {
    syncPolicy: answer.syncPolicy,
    approvalPolicy: answer.approvalPolicy,
    policyVersion: answer.policyVersion,
    lastSyncAt: answer.lastSyncAt,
  };
}

// ---- offline cache ----------------------------------------------------------------

/** The new entry first, then the other names' entries, at most 20. */
export function withOfflineUser(list: OfflineUser[], entry: OfflineUser): OfflineUser[] {
  return [entry, ...list.filter((u) => u.username !== entry.username)].slice(0, MAX_OFFLINE_USERS);
}

export async function rememberOfflineUser(
  config: EnterpriseModeConfig,
  password: string,
  session: AuthSession,
): Promise<EnterpriseModeConfig> {
  const passwordHash = await hashOfflinePassword(password);
  const entry: OfflineUser = {
    username: session.username,
    passwordHash,
    session,
    policyVersion: config.policyVersion ?? null,
    cachedAt: new Date().toISOString(),
  };
  return EnterpriseModeStore.saveConfig({
    ...config,
    cachedSession: session,
    offlineUsers: withOfflineUser(config.offlineUsers, entry),
  });
}

export async function offlineSignIn(
  config: EnterpriseModeConfig,
  username: string,
  password: string,
): Promise<ChildSignInResult> {
  const entry = config.offlineUsers.find((u) => u.username === username);
  if (!entry) throw new Error(translate("auth.notices.masterOfflineNoCache"));
  if (!(await verifyOfflinePassword(password, entry.passwordHash))) {
    throw new Error(translate("auth.notices.invalidCredentials"));
  }
  const now = Math.floor(Date.now() / 1000);
  const renewed: AuthSession = { ...entry.session, login_at: now, expires_at: now + OFFLINE_SESSION_SECONDS };
  const installed = await setCachedSession(renewed);
  const cachedAt = new Date().toISOString();
  const saved = await EnterpriseModeStore.saveConfig({
    ...config,
    cachedSession: renewed,
    offlineUsers: config.offlineUsers.map((u) => (u === entry ? { ...u, session: renewed, cachedAt } : u)),
  });
  return { session: installed ?? renewed, config: saved, offline: true };
}

// ---- sign-in ----------------------------------------------------------------------

export async function childSignIn(
  config: EnterpriseModeConfig,
  username: string,
  password: string,
): Promise<ChildSignInResult> {
  const masterAddress = config.masterAddress ?? "";
  const nodeName = config.nodeName ?? "";
  let sessionInstalled = false;
  try {
    try {
      const answer = await remoteLogin(masterAddress, nodeName, username, password);
      await setCachedSession(answer.session);
      sessionInstalled = true;
      const synced = await applySyncData(await pullSyncData(masterAddress, nodeName));
      const merged: EnterpriseModeConfig = { ...config };
      for (const [key, value] of Object.entries(synced)) if (value !== undefined) merged[key] = value;
      const saved = await rememberOfflineUser(merged, password, answer.session);
      return { session: answer.session, config: saved, offline: false };
    } catch (error) {
      if (!isUnreachableError(error)) throw error;
      return await offlineSignIn(config, username, password);
    }
  } catch (error) {
    // A failed sign-in must not leave the master's session installed here.
    if (sessionInstalled) await logout().catch(() => undefined);
    throw error;
  }
}
