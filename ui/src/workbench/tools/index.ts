// The workbench tools: the registry of the fifteen tools with the risk gate
// (`AgentToolRegistry`, `toolRiskGate`), the invoker (`invokeTool`) with its
// services (`defaultServices`; tests pass doubles), the modules behind it
// (asset, operations, deploy, knowledge) and the six evidence tools.
// Live device reads run only when the run holds a live read
// (`ToolRun.liveRead`); a whole-inventory collection also needs
// `ToolRun.bulkConfirmed`. The evidence tools read earlier outputs from the
// task's `params`: `device`, `commandKeys` / `customCommandKeys` /
// `customCommands` (runtime), `collectionResult`, `collectionErrors`,
// `configText`, `knowledgeRefs` (diagnosis), `recommendedChecks` or
// `diagnosis` (suggested actions); data_collection reads `deviceIds`.
export * from "./registry";
export * from "./types";
export * from "./common";
export { assetDeviceOf, runAssetModule, PREVIEW_CHARS, truncatedText } from "./asset";
export { explainConfiguration, parseExplanation, type ConfigExplanation } from "./config-explain";
export { collectionTargetsOf, opsDeviceOf, runDeployModule, runOpsModule, deployPrompt, snapshotDevices, type SnapshotRead } from "./ops";
export { deviceOf, runEvidenceTool, readStructuredDiagnosis, suggestedActions, maskCollection, FALLBACK_DIAGNOSIS, type StructuredDiagnosis } from "./evidence";
export { invokeTool, defaultServices, productKnowledge } from "./invoker";
