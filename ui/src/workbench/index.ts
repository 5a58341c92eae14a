// The operations workbench's reasoning, as plain modules for the run engine:
// - intents/: the twelve intents, the rule classifier, device selection, the
//   model agents and `resolveIntent`.
// - capabilities/: the vendor command catalogue and its ranking.
// - analysis/: rule analysis, verifier, rewording and the seven-section answer.
// - tools/: the tool registry and risk gate, the invoker and its modules.
// - model.ts: the masking chat seam, time limits and JSON reading.
export * from "./model";
export * from "./intents";
export * from "./capabilities";
export * from "./analysis";
export * from "./tools";
