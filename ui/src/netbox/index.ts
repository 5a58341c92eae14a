// The device page's NetBox import (data-source dialog, sync, refresh branch).
export { NetboxImport, type NetboxImportHandle } from "./NetboxImport";
export { fetchNetboxDeviceConfig, fetchNetboxDevices, runNetboxImport, testNetboxConnection } from "./client";
export type { NetBoxSettings, NetBoxSyncSummary } from "./types";
