// The device inventory as every page uses it.
//
// - store.ts: the device store over `devices.json` (reads in read form with
//   plain secrets; changes through one FIFO queue, permission-checked and
//   audited). Bulk work wraps itself in `withoutDeviceAudit` and records one
//   summary entry of its own.
// - vendors.ts: the eight vendor labels, `normalizeVendor`, the Juniper and
//   Linux tests, `inferDeviceType`, and the catalogue of 27 capabilities.
// - templates.ts: command templates and profiles (browser storage) and
//   `resolveDeviceCommands` / `describeDeviceCommands` for one device.
// - types.ts: the records, mirroring the file.
export * from "./types";
export * from "./vendors";
export * from "./templates";
export {
  addAlert,
  addCollectionSnapshot,
  addDevice,
  deleteDevice,
  deleteDevices,
  DeviceAuditError,
  exportDevices,
  getCollectionHistory,
  getDevice,
  importDevices,
  listDevices,
  loadDataSourceConfig,
  MAX_COLLECTION_HISTORY,
  MAX_CONFIG_VERSIONS,
  mergeLinkRelations,
  MIGRATION_JUNIPER,
  newId,
  readDevices,
  saveAllDevices,
  saveConfigVersion,
  saveDataSourceConfig,
  saveHealthReport,
  toReadForm,
  updateCollectionSnapshot,
  updateDevice,
  updateDevicesMetadata,
  warmDeviceSecretCache,
  whenIdle,
  withoutDeviceAudit,
} from "./store";
export { SECRET_FIELDS } from "./secrets";
