// Records of the device inventory as `devices.json` holds them. The read
// form (what every store function answers) has the secrets in plain text;
// the file has them encrypted.

export type AssetKind = "network" | "linux" | "web" | "other";
export type OsType = "network_os" | "linux" | "unknown";
export type DeviceStatus = "online" | "offline" | "warning" | "error";

export interface DeviceWebAccess {
  enabled: boolean;
  protocol: "https" | "http";
  port?: number;
  path?: string;
}

export interface DeviceSshConfig {
  host?: string;
  port?: number;
  username?: string;
  authMethod?: "password" | "private_key";
  password?: string;
  privateKey?: string;
  enablePassword?: string;
  timeout?: number;
}

export interface DeviceTelnetConfig {
  host?: string;
  port?: number;
  username?: string;
  password?: string;
  timeout?: number;
}

export interface DeviceSnmpConfig {
  version?: "v2c" | "v3";
  host?: string;
  port?: number;
  timeout?: number;
  retries?: number;
  community?: string;
  username?: string;
  securityLevel?: "noAuthNoPriv" | "authNoPriv" | "authPriv";
  authProtocol?: string;
  authPassword?: string;
  privProtocol?: string;
  privPassword?: string;
}

export type LinkRelationSource = "manual" | "netbox" | "command";

/** A link record of the device and topology pages; only `source` is the store's business. */
export interface LinkRelation {
  source: LinkRelationSource | string;
  [field: string]: unknown;
}

export interface DeviceMetadata {
  deviceGroup?: string;
  /** Older name of the group, read as `deviceGroup` when that is absent. */
  site?: string;
  originalVendor?: string;
  netboxStatus?: string;
  netboxRole?: string;
  netboxRoleSlug?: string;
  initialComments?: string;
  linkRelations?: LinkRelation[];
  stack?: unknown;
  topologyPosition?: unknown;
  [field: string]: unknown;
}

export interface DeviceAlert {
  id: string;
  timestamp: string;
  severity: string;
  title: string;
  description: string;
  resolved: boolean;
  source: string;
  [field: string]: unknown;
}

export interface ConfigVersion {
  id: string;
  version: string;
  timestamp: string;
  config: string;
  description?: string;
  source?: string;
  author?: string;
  [field: string]: unknown;
}

export interface CollectionSummary {
  hasVersion: boolean;
  interfaces: number;
  logs: number;
  hasCpu: boolean;
  hasMemory: boolean;
  hasHardware: boolean;
  customItems: number;
}

export interface CollectionSnapshot {
  id: string;
  timestamp: string;
  success: boolean;
  summary?: CollectionSummary;
  data?: unknown;
  errors?: string[];
  [field: string]: unknown;
}

export interface HealthReport {
  score: number;
  issues: unknown[];
  [field: string]: unknown;
}

export interface Device {
  id: string;
  name: string;
  ip: string;
  vendor: string;
  assetKind?: AssetKind;
  osType?: OsType;
  model?: string;
  serialNumber?: string;
  deviceType?: string;
  rackPosition?: string;
  status?: DeviceStatus;
  lastSeen?: string;
  isEnabled?: boolean;
  tags?: string[];
  notes?: string;
  webAccess?: DeviceWebAccess;
  sshConfig?: DeviceSshConfig;
  telnetConfig?: DeviceTelnetConfig;
  snmpConfig?: DeviceSnmpConfig;
  metadata?: DeviceMetadata;
  alerts?: DeviceAlert[];
  configVersions?: ConfigVersion[];
  collectionHistory?: CollectionSnapshot[];
  healthScore?: number;
  healthReport?: HealthReport;
  createdAt?: string;
  updatedAt?: string;
  /**
   * Read form only, never stored: the secret fields (as "sshConfig.password")
   * whose stored value could not be decrypted. Such a field reads as empty,
   * and a write keeps the stored value until the page gives a new one.
   */
  undecryptableSecrets?: string[];
}

/** What `addDevice` takes: a device without the fields the store sets. */
export type DeviceInput = Omit<Device, "id" | "alerts" | "configVersions" | "createdAt" | "updatedAt"> & {
  id?: string;
};

/** A shallow patch: a given member replaces the whole old member. */
export type DevicePatch = Partial<Omit<Device, "id">>;

/** Members other than these are kept as they are. */
export interface DeviceInventory {
  devices: Device[];
  lastSync?: string;
  migrationVersions?: Record<string, string>;
}

export interface NetboxSourceConfig {
  url: string;
  token: string;
  enabled: boolean;
}

export interface DataSourceConfig {
  netbox?: NetboxSourceConfig;
}

export interface DeleteDevicesResult {
  deleted: number;
  missing: number;
}

export type SaveConfigVersionResult =
  | { success: true; needsCleanup: boolean; currentCount: number; deviceName: string }
  | { success: false };

export interface ImportDevicesResult {
  added: Device[];
  updated: Device[];
}

export interface DeviceExport {
  devices: Device[];
  lastSync: string;
}

/** The fields an alert gets from its caller; the store sets `id` and `timestamp`. */
export type DeviceAlertInput = Omit<DeviceAlert, "id" | "timestamp"> & Partial<Pick<DeviceAlert, "id" | "timestamp">>;

/** What `saveConfigVersion` takes; a missing id or timestamp is filled in. */
export type ConfigVersionInput = Omit<ConfigVersion, "id" | "timestamp"> & Partial<Pick<ConfigVersion, "id" | "timestamp">>;
