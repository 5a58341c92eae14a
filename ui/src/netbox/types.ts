// Records the core's NetBox import answers (snake_case, as the core writes
// them) and the outcome the import view keeps of one sync.
import type { Device, DeviceInput } from "../inventory";

export interface NetBoxImportedDevice {
  name: string;
  ip: string;
  vendor: string;
  model: string;
  site?: string | null;
  rack_position?: string | null;
  status?: string | null;
  comments?: string | null;
  device_role?: string | null;
  device_role_slug?: string | null;
}

export interface NetBoxImportedCable {
  id: number;
  device_a: string;
  interface_a: string;
  device_b: string;
  interface_b: string;
  status?: string | null;
}

/** What `sync_netbox` answers. */
export interface NetBoxSyncResult {
  success: boolean;
  devices?: NetBoxImportedDevice[];
  cables?: NetBoxImportedCable[];
  total?: number;
  message?: string;
}

/** The settings the dialog edits; the token is held decrypted in the page. */
export interface NetBoxSettings {
  url: string;
  token: string;
  enabled: boolean;
}

export interface NetBoxSyncError {
  device: string;
  error: string;
}

export interface NetBoxDeviceAlerts {
  deviceIp: string;
  alerts: unknown[];
}

export interface NetBoxSyncSummary {
  success: boolean;
  fetchedTotal: number;
  added: number;
  updated: number;
  alerts: number;
  deviceAlerts: NetBoxDeviceAlerts[];
  errors: NetBoxSyncError[];
  devices: DeviceInput[];
}

export interface ConnectionTestResult {
  success: boolean;
  message: string;
}

/** The outcome of one import run as the page shows it. */
export interface NetBoxImportOutcome {
  /** False when no usable source was given and nothing was asked. */
  ran: boolean;
  summary: NetBoxSyncSummary | null;
  statusLine: string;
  added: Device[];
  updated: Device[];
}
