// The shared data between a master and its children: the master builds the
// snapshot from its own stores by its sync policy and publishes it to its
// core; on a child the core writes the sections its stores keep, and the
// page the browser-storage ones.
import {
  loadCommandProfiles,
  loadCommandTemplates,
  loadDataSourceConfig,
  readDevices,
  saveCommandProfiles,
  saveCommandTemplates,
} from "../inventory";
import { invoke } from "../platform";
import { loadAppSettings } from "../shared/app-settings";
import { decryptIfEncrypted } from "../shared/cipher";
import { coreErrorText } from "../shared/core-errors";
import { translate } from "../shared/i18n";
import type { SyncDataAnswer } from "./client";
import type { EnterpriseApprovalPolicy, EnterpriseSyncPolicy } from "./store";

export type SyncSnapshot = Record<string, unknown>;
type Flag = keyof EnterpriseSyncPolicy;

/** The snapshot member each flag governs, in building and applying order. */
export const SECTIONS: ReadonlyArray<{ flag: Flag; member: string }> = [
  { flag: "devices", member: "devices" },
  { flag: "connectionTemplates", member: "connectionTemplates" },
  { flag: "commandTemplates", member: "commandTemplates" },
  { flag: "ipam", member: "ipam" },
  { flag: "ipamSources", member: "dataSources" },
  { flag: "appSettings", member: "appSettings" },
];

const TEMPLATE_LISTS = ["sshTemplates", "telnetTemplates", "snmpTemplates"];
const TEMPLATE_IDS = ["activeSshTemplateId", "activeTelnetTemplateId", "activeSnmpTemplateId"];
const IPAM_LISTS: Array<[string, string]> = [
  ["vlanGroups", "ipam_list_vlan_groups"],
  ["vlans", "ipam_list_vlans"],
  ["prefixes", "ipam_list_prefixes"],
  ["ipAddresses", "ipam_list_ip_addresses"],
  ["ipRanges", "ipam_list_ip_ranges"],
];

function asObject(value: unknown): Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}
const text = (value: unknown) => (typeof value === "string" ? value : "");
const sectionName = (flag: Flag) => translate(`enterprise.console.sections.${flag}`);
const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

/** A section that could not be built or written, named for the notice. */
export class SyncSectionError extends Error {
  constructor(
    readonly flag: Flag,
    message: string,
  ) {
    super(message);
  }
}

// ---- IPAM source configuration in the front end's reading form ----------------------

export interface IpamSources {
  netbox: { url: string; token: string; enabled: boolean };
  phpipam: { url: string; appId: string; token: string; username: string; password: string; authMode: string; enabled: boolean };
}

export async function readIpamSources(): Promise<IpamSources> {
  const stored = asObject(await invoke("ipam_get_source_config"));
  const netbox = asObject(stored.netbox);
  const php = asObject(stored.phpipam);
  const plain = async (v: unknown) => String((await decryptIfEncrypted(text(v))) ?? "");
  return {
    netbox: { url: text(netbox.url), token: await plain(netbox.token), enabled: netbox.enabled === true },
    phpipam: {
      url: text(php.url),
      appId: text(php.app_id ?? php.appId),
      token: await plain(php.token),
      username: text(php.username),
      password: await plain(php.password),
      authMode: text(php.auth_mode ?? php.authMode),
      enabled: php.enabled === true,
    },
  };
}

// ---- building (master) --------------------------------------------------------------

function templateSection(storage: Storage): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const key of TEMPLATE_LISTS) {
    const raw = storage.getItem(key);
    if (raw === null) continue;
    try {
      out[key] = JSON.parse(raw);
    } catch {
      // an unreadable list is left out
    }
  }
  for (const key of TEMPLATE_IDS) out[key] = storage.getItem(key);
  return out;
}

async function ipamSection(): Promise<Record<string, unknown>> {
  const lists = await Promise.all(IPAM_LISTS.map(([, list]) => invoke<unknown[]>(list)));
  return Object.fromEntries(IPAM_LISTS.map(([member], i) => [member, lists[i]]));
}

const BUILDERS: Record<Flag, () => Promise<unknown>> = {
  devices: async () => {
    try {
      return await readDevices();
    } catch {
      return [];
    }
  },
  connectionTemplates: async () => templateSection(window.localStorage),
  commandTemplates: async () => ({ templates: loadCommandTemplates(), profiles: loadCommandProfiles() }),
  ipam: ipamSection,
  ipamSources: async () => ({ deviceSources: await loadDataSourceConfig(), ipamSources: await readIpamSources() }),
  appSettings: loadAppSettings,
};

/** The enabled sections, in order; a section that cannot be built fails the build with its name. */
export async function buildSyncSnapshot(policy: EnterpriseSyncPolicy | undefined): Promise<SyncSnapshot> {
  const snapshot: SyncSnapshot = {};
  for (const { flag, member } of SECTIONS) {
    if (!policy?.[flag]) continue;
    try {
      snapshot[member] = await BUILDERS[flag]();
    } catch (error) {
      throw new SyncSectionError(flag, translate("enterprise.notices.sectionFailed", { section: sectionName(flag), message: messageOf(error) }));
    }
  }
  return snapshot;
}

export async function publishSnapshot(policy: EnterpriseSyncPolicy | undefined): Promise<SyncSnapshot> {
  const snapshot = await buildSyncSnapshot(policy);
  await invoke("enterprise_control_publish_sync_snapshot", { snapshot });
  return snapshot;
}

// ---- applying (child) ---------------------------------------------------------------

export interface AppliedSync {
  syncPolicy: EnterpriseSyncPolicy | undefined;
  approvalPolicy: EnterpriseApprovalPolicy | undefined;
  policyVersion: string | null | undefined;
  lastSyncAt: string | null | undefined;
  /** Devices that existed only on this child and went with the master's list. */
  removedDevices: number;
}

/**
 * The sections the child's core writes itself from the master's verified
 * snapshot (their stores are the core's to guard), before the page is
 * answered; the page writes only the browser-storage ones.
 */
export const CORE_WRITTEN: ReadonlySet<Flag> = new Set<Flag>(["devices", "ipam", "ipamSources", "appSettings"]);

export async function applySyncData(answer: SyncDataAnswer): Promise<AppliedSync> {
  const policy = answer.syncPolicy;
  const snapshot = asObject(answer.snapshot);
  const applied = asObject(answer.applied);
  const written = new Set(Array.isArray(applied.sections) ? applied.sections : []);
  const failed = asObject(applied.failed);
  const writers: Partial<Record<Flag, (value: unknown) => Promise<void>>> = {
    connectionTemplates: async (value) => {
      const section = asObject(value);
      for (const key of TEMPLATE_LISTS) if (key in section) window.localStorage.setItem(key, JSON.stringify(section[key]));
      for (const key of TEMPLATE_IDS) {
        const id = section[key];
        if (typeof id === "string" && id !== "") window.localStorage.setItem(key, id);
      }
    },
    commandTemplates: async (value) => {
      const section = asObject(value);
      saveCommandTemplates(Array.isArray(section.templates) ? section.templates : []);
      saveCommandProfiles(Array.isArray(section.profiles) ? section.profiles : []);
    },
  };
  const failure = (flag: Flag, message: string) =>
    new SyncSectionError(flag, translate("enterprise.notices.applyFailed", { section: sectionName(flag), message }));
  for (const { flag, member } of SECTIONS) {
    if (!policy?.[flag] || !(member in snapshot)) continue;
    if (CORE_WRITTEN.has(flag)) {
      // In order: the sections before the core's first failure stay written, as the page's own do.
      if (failed.section === flag) throw failure(flag, coreErrorText(text(failed.message)));
      if (!written.has(flag)) throw failure(flag, translate("enterprise.notices.notWrittenByCore"));
      continue;
    }
    try {
      await writers[flag]!(snapshot[member]);
    } catch (error) {
      throw failure(flag, messageOf(error));
    }
  }
  return {
    syncPolicy: answer.syncPolicy,
    approvalPolicy: answer.approvalPolicy,
    policyVersion: answer.policyVersion,
    lastSyncAt: answer.lastSyncAt,
    removedDevices: typeof applied.removedDevices === "number" ? applied.removedDevices : 0,
  };
}
