// The shared data between a master and its children: the master builds the
// snapshot from its own stores by its sync policy and publishes it to its
// core; a child writes the sections its policy enables into its own stores.
import {
  type Device,
  loadCommandProfiles,
  loadCommandTemplates,
  loadDataSourceConfig,
  readDevices,
  saveAllDevices,
  saveCommandProfiles,
  saveCommandTemplates,
  saveDataSourceConfig,
} from "../inventory";
import { invoke } from "../platform";
import { type AppSettings, loadAppSettings, saveAppSettings } from "../shared/app-settings";
import { decryptIfEncrypted, encryptDeviceSecret } from "../shared/cipher";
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
const IPAM_LISTS: Array<[string, string, string, string[]]> = [
  ["vlanGroups", "ipam_list_vlan_groups", "ipam_upsert_vlan_group", ["id", "name", "slug", "description", "review_status"]],
  ["vlans", "ipam_list_vlans", "ipam_upsert_vlan", ["id", "vlan_id", "name", "vlan_group_id", "description", "review_status"]],
  ["prefixes", "ipam_list_prefixes", "ipam_upsert_prefix", ["id", "prefix_cidr", "description", "review_status"]],
  [
    "ipAddresses",
    "ipam_list_ip_addresses",
    "ipam_upsert_ip_address",
    ["id", "address_cidr", "mac_address", "learned_interface", "collector_device_id", "description", "status", "device_id", "review_status"],
  ],
  ["ipRanges", "ipam_list_ip_ranges", "ipam_upsert_ip_range", ["id", "start_ip", "end_ip", "description", "review_status"]],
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

const AUTH_MODES = ["user_token", "ssl_user_token", "ssl_app_code_token"];

export async function writeIpamSources(sources: unknown): Promise<void> {
  const s = asObject(sources);
  const netbox = asObject(s.netbox);
  const php = asObject(s.phpipam);
  await invoke("ipam_save_source_config", {
    config: {
      netbox: { url: text(netbox.url), token: await encryptDeviceSecret(text(netbox.token)), enabled: netbox.enabled === true },
      phpipam: {
        url: text(php.url),
        app_id: text(php.appId),
        token: await encryptDeviceSecret(text(php.token)),
        username: text(php.username),
        password: await encryptDeviceSecret(text(php.password)),
        auth_mode: AUTH_MODES.includes(text(php.authMode)) ? text(php.authMode) : "ssl_app_code_token",
        enabled: php.enabled === true,
      },
    },
  });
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

/** The IPAM records, checked before anything is written (a section goes in whole or not at all). */
export function ipamWrites(section: unknown): Array<{ command: string; input: Record<string, unknown> }> {
  const ipam = asObject(section);
  const writes: Array<{ command: string; input: Record<string, unknown> }> = [];
  for (const [member, , command, fields] of IPAM_LISTS) {
    const items = Array.isArray(ipam[member]) ? (ipam[member] as unknown[]) : [];
    for (const item of items) {
      const record = asObject(item);
      if (typeof record.id !== "string" || record.id === "") throw new Error(`${member}: id`);
      writes.push({ command, input: Object.fromEntries(fields.map((f) => [f, record[f] ?? null])) });
    }
  }
  return writes;
}

export async function applySyncData(answer: SyncDataAnswer): Promise<AppliedSync> {
  const policy = answer.syncPolicy;
  const snapshot = asObject(answer.snapshot);
  let removedDevices = 0;
  const writers: Record<Flag, (value: unknown) => Promise<void>> = {
    devices: async (value) => {
      const incoming = (Array.isArray(value) ? value : []) as Device[];
      const ids = new Set(incoming.map((d) => d.id));
      const before = await readDevices();
      await saveAllDevices(incoming);
      removedDevices = before.filter((d) => !ids.has(d.id)).length;
    },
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
    ipam: async (value) => {
      for (const { command, input } of ipamWrites(value)) await invoke(command, { input });
    },
    ipamSources: async (value) => {
      const section = asObject(value);
      if ("deviceSources" in section) await saveDataSourceConfig(asObject(section.deviceSources));
      if ("ipamSources" in section) await writeIpamSources(section.ipamSources);
    },
    appSettings: async (value) => void (await saveAppSettings(value as AppSettings)),
  };
  for (const { flag, member } of SECTIONS) {
    if (!policy?.[flag] || !(member in snapshot)) continue;
    try {
      await writers[flag](snapshot[member]);
    } catch (error) {
      throw new SyncSectionError(flag, translate("enterprise.notices.applyFailed", { section: sectionName(flag), message: messageOf(error) }));
    }
  }
  return {
    syncPolicy: answer.syncPolicy,
    approvalPolicy: answer.approvalPolicy,
    policyVersion: answer.policyVersion,
    lastSyncAt: answer.lastSyncAt,
    removedDevices,
  };
}
