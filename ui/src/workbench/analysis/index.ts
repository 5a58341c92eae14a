// Turning a device's evidence into the answer: the rule analysis
// (`analyzeDiagnosis`), the verifier (`verifyDiagnosis`), the model's
// one-sentence rewording (`rephraseDiagnosis`) and the seven-section answer
// text (`diagnosisAnswer`), with the records they share.
export * from "./types";
export * from "./rules";
export * from "./verifier";
export * from "./answer";
export * from "./phrases";
