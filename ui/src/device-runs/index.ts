// Device runs as pages use them.
//
// - runs.ts: run configurations for the core's one-shot SSH/Telnet runs,
//   `runDeviceCommand`, configuration versions.
// - config-read.ts: `readDeviceConfiguration` and the rule that keeps failed
//   reads from becoming versions (`configurationReadFailure`).
// - privilege.ts: the cause of a run left outside the privileged view (`withPrivilegeCause`).
// - config-diff.ts: `diffConfigurations` / `formatConfigDiff`.
// - batch.ts: `BatchRunner`, consecutive chunks with progress.
// - snapshots.ts: `versionConfigurations` (the batch that keeps configurations as versions) and `snapshotConfigurations`.
// - mask.ts: `maskSecretsInText` before configuration text leaves the page.
// - status.ts: `probePortsFor`, `StatusPoller`, `pollDeviceStatuses` (hook).
// - parsers.ts, stack.ts: device answers as figures; stack evidence.
// - collect.ts: `collectDevice` for network devices, Linux servers and SNMP agents.
// - snmp-interfaces.ts: the interface names SNMP agents reported, for the link editors.
export * from "./runs";
export * from "./config-read";
export { privilegeCause, withPrivilegeCause, userModePrompt } from "./privilege";
export * from "./config-diff";
export * from "./batch";
export * from "./snapshots";
export * from "./mask";
export * from "./status";
export { pollDeviceStatuses } from "./status-hook";
export * from "./parsers";
export * from "./stack";
export * from "./collect";
export * from "./snmp-interfaces";
export * from "./connection-test";
export { RUN_TEXTS, COLLECT_TEXTS } from "./texts";
