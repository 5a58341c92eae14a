// Records of the diagnosis: what the rule analysis is given, the diagnosis
// it produces, the evidence envelope and the verifier's report.
import type { CollectionResult } from "../../device-runs/collect";
import type { RiskLevel } from "../intents/rules";
import type { PhraseBook } from "./phrases";

export interface EvidenceCommand {
  key: string;
  label?: string;
  command: string;
  source?: string;
  scope?: "runtime" | "config";
}

/** The playbook's decision on evidence sources (the parts the analysis reads). */
export interface EvidenceDecision {
  commands: EvidenceCommand[];
  missingCommandKeys: string[];
  knowledgeSource: "enabled" | "disabled";
  configSource?: string;
  runtimeSource?: string;
}

export interface RuntimeEvidence {
  collectionResult: CollectionResult | null;
  collectionErrors: string[];
}

export interface ConfigEvidence {
  configText: string;
  /** "local_fresh", "live_ssh", "local_stale_needs_live", or another value ("unavailable"). */
  source: string;
  collectionErrors: string[];
}

export type KnowledgeStatus = "disabled" | "hit" | "empty" | "error";

export interface KnowledgeLookup {
  status: KnowledgeStatus;
  summary: string;
  references: unknown[];
}

export interface AnalysisInputs {
  query: string;
  device: { name?: string; ip?: string };
  decision: EvidenceDecision;
  runtime: RuntimeEvidence;
  config: ConfigEvidence;
  knowledge: KnowledgeLookup;
  readApproved: boolean;
}

export interface DiagnosisFinding {
  id: string;
  title: string;
  detail: string;
  severity: "high" | "medium";
  source: string;
}

export interface RootCauseCandidate {
  title: string;
  confidence: number;
  rationale: string;
  evidenceRefs: string[];
}

export interface EvidenceEntry {
  type: string;
  detail: string;
  source: string;
}

export type ActionKind = "change" | "collect" | "investigate";

export interface SuggestedAction {
  id: string;
  title: string;
  description: string;
  command: string;
  riskLevel: RiskLevel;
  kind: ActionKind;
  approvalRequired: boolean;
}

export type EnvelopeKind = "device" | "runtime" | "config" | "knowledge" | "collection" | "topology" | "diagnosis" | "verification" | string;

export interface EvidenceEnvelopeEntry {
  id: string;
  kind: EnvelopeKind;
  title: string;
  summary: string;
  source: string;
  timestamp: string;
  freshness: "fresh" | "stale" | string;
  confidence: number;
  [field: string]: unknown;
}

export type VerificationStatus = "passed" | "warning" | "failed";

export interface VerificationReport {
  status: VerificationStatus;
  evidenceQuality: number;
  supportedClaims: string[];
  unsupportedClaims: string[];
  contradictions: string[];
  missingEvidence: string[];
  actionRiskNotes: string[];
  summary: string;
}

export interface DiagnosisDataSources {
  runtime: string;
  config: string;
  knowledge: string;
}

export interface Diagnosis {
  analysisMode: "deterministic" | "hybrid_llm";
  dataSources?: DiagnosisDataSources;
  summary: string;
  findings: DiagnosisFinding[];
  rootCauseCandidates: RootCauseCandidate[];
  probableRootCauses: RootCauseCandidate[];
  evidence: EvidenceEntry[];
  missingEvidence: string[];
  evidenceGaps: string[];
  recommendedChecks: string[];
  confidence: number;
  suggestedActions: SuggestedAction[];
  evidenceEnvelope: EvidenceEnvelopeEntry[];
  verificationReport?: VerificationReport;
  /** Live figures the answer names (CPU and memory in percent, a server's load averages). */
  runtimeFigures?: { cpu?: number; memory?: number; load?: [number, number, number] };
  /** Runtime reads failed: the confidence is held at `cap` (40 % + 30 % × succeeded / asked); `note` says so. */
  confidenceCap?: { cap: number; succeeded: number; asked: number; note: string };
  /** Sentences under the conclusion: ports set aside as unused, what the question asked about by name. */
  notes?: string[];
  /** Each text of the diagnosis with its key and values, to show it in the interface language. */
  phrases?: PhraseBook;
  [field: string]: unknown;
}
