// The IPAM page's records (mirroring the core's, snake_case as it answers)
// and one wrapper per command it calls.
import { invoke, listen, type UnlistenFn } from "../platform";
import {
  fromStoredSourceConfig,
  type IpamSyncResult,
  type SourceConfigRecord,
  type SourceForm,
  toRequestSourceConfig,
  toStoredSourceConfig,
} from "./sources";

export interface VlanGroupView {
  id: string;
  name: string;
  slug: string | null;
  description: string | null;
  source_status: string;
  review_status: string;
  last_seen_at: string | null;
  created_at: string;
  updated_at: string;
}

export interface VlanView {
  id: string;
  vlan_id: number;
  name: string;
  vlan_group_id: string | null;
  vlan_group_name: string | null;
  description: string | null;
  user_note: string | null;
  source_status: string;
  review_status: string;
  last_seen_at: string | null;
  created_at: string;
  updated_at: string;
}

export interface PrefixView {
  id: string;
  prefix_cidr: string;
  family: number;
  description: string | null;
  user_note: string | null;
  source_status: string;
  review_status: string;
  last_seen_at: string | null;
  created_at: string;
  updated_at: string;
  total_addresses: number;
  used_addresses: number;
  utilization_percent: number;
  ip_count: number;
  child_prefix_count: number;
  range_count: number;
}

export interface IpRangeView {
  id: string;
  start_ip: string;
  end_ip: string;
  description: string | null;
  source_status: string;
  review_status: string;
  last_seen_at: string | null;
  created_at: string;
  updated_at: string;
  prefix_cidr: string | null;
  size: number;
}

export interface IpAddressView {
  id: string;
  address_cidr: string;
  host_ip: string;
  is_static_binding: boolean;
  mac_address: string | null;
  learned_interface: string | null;
  collector_device_id: string | null;
  description: string | null;
  user_note: string | null;
  status: string | null;
  device_id: string | null;
  source_status: string;
  review_status: string;
  discovered_by: string | null;
  last_seen_at: string | null;
  created_at: string;
  updated_at: string;
  prefix_cidr: string | null;
}

export interface IpamOverview {
  vlan_groups: number;
  vlans: number;
  prefixes: number;
  ip_addresses: number;
  ip_ranges: number;
  pending_reviews: number;
  last_sync_status: string | null;
  last_sync_at: string | null;
}

export interface DeviceLink {
  id: string;
  ip: string;
}

export interface IpamScanRequest {
  prefix_cidr: string;
  concurrency?: number | null;
  device_links?: DeviceLink[];
}

export interface IpamScanProgress {
  job_id: string;
  prefix_cidr: string;
  scanned: number;
  total: number;
  alive: number;
  failed: number;
  concurrency: number;
  in_flight: number;
  active_ips: string[];
  current_ip: string | null;
}

export interface IpamScanResult {
  success: boolean;
  job_id: string;
  discovered: number;
  updated: number;
  failed: number;
  message: string;
}

export interface IpamPortScanResult {
  success: boolean;
  id: string;
  host_ip: string;
  open_ports: number[];
  scanned_ports: number;
  message: string;
}

export interface TerminalTraceJob {
  id: string;
  query_ip: string;
  status: string;
  progress_current: number;
  progress_total: number;
  progress_message: string | null;
  result_json: unknown;
  error_message: string | null;
  created_at: string;
  updated_at: string;
  finished_at: string | null;
}

export interface TerminalTraceJobUpdate {
  id: string;
  status?: string;
  progress_current?: number;
  progress_total?: number;
  progress_message?: string;
  result_json?: unknown;
  error_message?: string;
  finished?: boolean;
}

export type ObjectTab = "vlan_groups" | "vlans" | "prefixes" | "ip_ranges" | "ip_addresses";

export interface TabRows {
  vlan_groups: VlanGroupView[];
  vlans: VlanView[];
  prefixes: PrefixView[];
  ip_ranges: IpRangeView[];
  ip_addresses: IpAddressView[];
}

const LIST_COMMAND: Record<ObjectTab, string> = {
  vlan_groups: "ipam_list_vlan_groups",
  vlans: "ipam_list_vlans",
  prefixes: "ipam_list_prefixes",
  ip_ranges: "ipam_list_ip_ranges",
  ip_addresses: "ipam_list_ip_addresses",
};

const DETAIL_COMMAND: Record<ObjectTab, string> = {
  vlan_groups: "ipam_get_vlan_group_detail",
  vlans: "ipam_get_vlan_detail",
  prefixes: "ipam_get_prefix_detail",
  ip_ranges: "ipam_get_ip_range_detail",
  ip_addresses: "ipam_get_ip_address_detail",
};

export async function listObjects<T extends ObjectTab>(tab: T): Promise<TabRows[T]> {
  const rows = await invoke<TabRows[T] | null>(LIST_COMMAND[tab]);
  return Array.isArray(rows) ? rows : ([] as unknown as TabRows[T]);
}

export const listIpAddresses = () => listObjects("ip_addresses");

/** The detail record (the object plus its external references), null when gone. */
export function getObjectDetail(tab: ObjectTab, id: string): Promise<Record<string, unknown> | null> {
  return invoke<Record<string, unknown> | null>(DETAIL_COMMAND[tab], { id });
}

export const getIpamOverview = () => invoke<IpamOverview>("ipam_get_overview");

export const scanPrefix = (request: IpamScanRequest) => invoke<IpamScanResult>("ipam_scan_prefix", { request });

export const scanIpPorts = (id: string) => invoke<IpamPortScanResult>("ipam_scan_ip_ports", { request: { id } });

export const SCAN_PROGRESS_EVENT = "ipam-scan-progress";

export function listenScanProgress(handler: (progress: IpamScanProgress) => void): UnlistenFn {
  return listen<IpamScanProgress>(SCAN_PROGRESS_EVENT, (event) => handler(event.payload));
}

export const createTerminalTraceJob = (queryIp: string) =>
  invoke<TerminalTraceJob>("ipam_create_terminal_trace_job", { request: { query_ip: queryIp } });

export const updateTerminalTraceJob = (request: TerminalTraceJobUpdate) =>
  invoke<TerminalTraceJob>("ipam_update_terminal_trace_job", { request });

export const listTerminalTraceJobs = (limit = 20) =>
  invoke<TerminalTraceJob[]>("ipam_list_terminal_trace_jobs", { limit });

export const deleteTerminalTraceJob = (id: string) => invoke<null>("ipam_delete_terminal_trace_job", { id });

// ---- data sources, synchronisation and write-back ----

export const getIpamSourceConfig = async () => fromStoredSourceConfig((await invoke<unknown>("ipam_get_source_config")) ?? {});

export const saveIpamSourceConfig = async (form: SourceForm) =>
  invoke<null>("ipam_save_source_config", { config: await toStoredSourceConfig(form) });

export function syncIpamSources(form: SourceForm, deviceLinks: DeviceLink[], sources?: string[]) {
  const request: Record<string, unknown> = { device_links: deviceLinks, config: toRequestSourceConfig(form) };
  if (sources) request.sources = sources;
  return invoke<IpamSyncResult>("ipam_sync_sources", { request });
}

export type WritebackTarget = "netbox" | "phpipam";
export type WritebackObjectType = "vlan_groups" | "vlans" | "prefixes" | "ip_addresses";

export interface IpamWritebackPreviewRequest {
  target: WritebackTarget;
  object_type: WritebackObjectType;
  local_ids: string[];
  allow_create_unmatched: boolean;
  config: SourceConfigRecord | null;
}

/** The execution's request: the same keys as the preview's. */
export type IpamWritebackExecuteRequest = IpamWritebackPreviewRequest;

export interface IpamWritebackPreviewItem {
  local_id: string;
  title: string;
  status: string;
  remote_id: string | null;
  remote_display: string | null;
  match_source: string | null;
  natural_key: string;
  missing_definitions: string[];
  messages: string[];
}

export interface IpamWritebackPreviewResult {
  target: WritebackTarget;
  object_type: WritebackObjectType;
  total: number;
  ready_update: number;
  ready_create: number;
  skipped: number;
  failed: number;
  items: IpamWritebackPreviewItem[];
}

export interface IpamWritebackExecuteItem {
  local_id: string;
  title: string;
  action: string;
  remote_id: string | null;
  messages: string[];
}

export interface IpamWritebackExecuteResult {
  success: boolean;
  created: number;
  updated: number;
  skipped: number;
  failed: number;
  items: IpamWritebackExecuteItem[];
  messages: string[];
}

/** A local object's recorded link to an outside system's object. */
export interface ExternalLink {
  local_id: string;
  source_name: string;
  external_id: string;
}

export const listExternalLinks = (objectType: WritebackObjectType) =>
  invoke<ExternalLink[]>("ipam_list_external_links", { objectType });

export interface SourceTestResult {
  success: boolean;
  message: string;
}

/** Tries the source with the dialog's settings as they stand (saved or not). */
export const testIpamSource = (source: WritebackTarget, form: SourceForm) =>
  invoke<SourceTestResult>("ipam_test_source_connection", { source, config: toRequestSourceConfig(form) });

export const previewIpamWriteback = (request: IpamWritebackPreviewRequest) =>
  invoke<IpamWritebackPreviewResult>("ipam_writeback_preview", { request });

export const executeIpamWriteback = (request: IpamWritebackExecuteRequest) =>
  invoke<IpamWritebackExecuteResult>("ipam_writeback_execute", { request });

// ---- object edits and review ----

const UPSERT_COMMAND: Record<ObjectTab, string> = {
  vlan_groups: "ipam_upsert_vlan_group",
  vlans: "ipam_upsert_vlan",
  prefixes: "ipam_upsert_prefix",
  ip_ranges: "ipam_upsert_ip_range",
  ip_addresses: "ipam_upsert_ip_address",
};

const DELETE_COMMAND: Record<ObjectTab, string> = {
  vlan_groups: "ipam_delete_vlan_group",
  vlans: "ipam_delete_vlan",
  prefixes: "ipam_delete_prefix",
  ip_ranges: "ipam_delete_ip_range",
  ip_addresses: "ipam_delete_ip_address",
};

export const upsertObject = (tab: ObjectTab, input: Record<string, unknown>) =>
  invoke<Record<string, unknown>>(UPSERT_COMMAND[tab], { input });

export const deleteObject = (tab: ObjectTab, id: string) => invoke<null>(DELETE_COMMAND[tab], { id });

export const updateReviewStatus = (tab: ObjectTab, ids: string[], reviewStatus: "approved" | "pending") =>
  invoke<{ updated: number }>("ipam_update_review_status", { request: { object_type: tab, ids, review_status: reviewStatus } });
