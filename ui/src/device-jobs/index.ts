// Device jobs of the device page.
//
// - backup.ts: `backupDeviceConfig` (one device: fetch and version) and
//   `backupDeviceConfigs`; a failed read is never a version.
// - plan.ts: what a one-click task runs or leaves out, summaries, file names.
// - tasks.ts: the background tasks (backup, collection, inspection, changed devices).
// - inspection.ts, prompts.ts: AI inspection and its prompt templates.
// - command-templates.ts: effective device commands and profile hand-over.
// - reports.ts: Markdown reports and the collection history CSV.
// - JobsToolbar, DetailActions and the editors: the page's entries.
export * from "./backup";
export * from "./plan";
export * from "./tasks";
export * from "./command-templates";
export * from "./prompts";
export { inspectDevice, isAiModelAvailable, parseInspectionReply, repairJson, capScore } from "./inspection";
export type { InspectionReport, InspectionResult, InspectionIssue } from "./inspection";
export * from "./reports";
export { default as JobsToolbar, jobHooks, reportQueued } from "./JobsToolbar";
export { default as DetailActions } from "./DetailActions";
export { afterConnectionSave, afterImport, afterTemplateApplied } from "./hooks";
