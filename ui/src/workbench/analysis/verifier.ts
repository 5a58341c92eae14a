// The verifier: grades how well the evidence supports a diagnosis (quality
// from the envelope, claims the evidence names, contradictions, risky
// actions without approval) and lowers the confidence and marks the summary
// when the support is weak or contradictory.
import { phraseWriter } from "./phrases";
import type { Diagnosis, EvidenceEnvelopeEntry, VerificationReport } from "./types";

const KIND_WEIGHT: Record<string, number> = {
  device: 0.75,
  runtime: 0.9,
  config: 0.86,
  knowledge: 0.72,
  collection: 0.68,
  topology: 0.82,
  diagnosis: 0.62,
  verification: 0.7,
};
const FRESHNESS: Record<string, number> = { fresh: 1, stale: 0.65 };

const clamp01 = (n: number) => Math.min(1, Math.max(0, n));
const round = (n: number) => Math.round(n * 10000) / 10000;

export function evidenceQuality(envelope: EvidenceEnvelopeEntry[]): number {
  if (envelope.length === 0) return 0;
  const scores = envelope.map((e) => {
    const confidence = clamp01(typeof e.confidence === "number" && Number.isFinite(e.confidence) ? e.confidence : 0);
    return confidence * (KIND_WEIGHT[e.kind] ?? 0.6) * (FRESHNESS[e.freshness] ?? 0.78);
  });
  const average = scores.reduce((a, b) => a + b, 0) / scores.length;
  return round(clamp01(average + 0.04 * Math.min(envelope.length, 4)));
}

export const VERIFIER_PASSED = "Verifier 校验通过，结论与当前证据基本一致。";
export const VERIFIER_WARNING = "Verifier 发现证据支撑不足，最终回复应标注不确定性。";
export const VERIFIER_FAILED = "Verifier 发现风险或矛盾，禁止输出高置信确定性结论。";
export const FAILED_PREFIX = "当前证据存在矛盾或风险，不能给出高置信根因。";
export const WARNING_PREFIX = "当前证据支撑不足，只能给出部分判断。";
export const CONTRADICTION = "诊断置信度较高，但仍存在多个关键证据缺口。";

export function verificationReport(diagnosis: Diagnosis, envelope: EvidenceEnvelopeEntry[] = diagnosis.evidenceEnvelope ?? []): VerificationReport {
  const quality = evidenceQuality(envelope);
  const evidenceText = [
    ...(diagnosis.evidence ?? []).map((e) => `${e.source}:${e.detail}`),
    ...envelope.map((e) => `${e.source}:${e.summary}`),
  ].join("\n");
  const supported: string[] = [];
  const unsupported: string[] = [];
  for (const cause of diagnosis.probableRootCauses ?? diagnosis.rootCauseCandidates ?? []) {
    const head = [...(cause.title ?? "")].slice(0, 8).join("").trim();
    if (cause.confidence >= 0.5 && !evidenceText.includes(head)) unsupported.push(cause.title);
    else supported.push(cause.title);
  }
  const gaps = [...new Set(diagnosis.evidenceGaps ?? [])];
  const contradictions = diagnosis.confidence >= 0.75 && gaps.length >= 3 ? [CONTRADICTION] : [];
  const actionRiskNotes = (diagnosis.suggestedActions ?? [])
    .filter((a) => a.riskLevel === "high" && !a.approvalRequired)
    .map((a) => `${a.title} 是高风险动作，必须审批。`);
  const unsupportedClaims = unsupported.slice(0, 5);
  const status =
    contradictions.length > 0 || actionRiskNotes.length > 0 ? "failed" : quality < 0.45 || unsupportedClaims.length > 0 ? "warning" : "passed";
  return {
    status,
    evidenceQuality: quality,
    supportedClaims: supported.slice(0, 5),
    unsupportedClaims,
    contradictions,
    missingEvidence: gaps,
    actionRiskNotes,
    summary: status === "passed" ? VERIFIER_PASSED : status === "warning" ? VERIFIER_WARNING : VERIFIER_FAILED,
  };
}

/**
 * Whether a summary already speaks of the evidence, read in its own words:
 * the stored text (Chinese, or a model's English sentence) names it.
 */
export function summaryNamesEvidence(summary: string): boolean {
  return /证据|\bevidence\b/i.test(summary);
}

/** The report, and the diagnosis adjusted by it (a passed report is only attached). */
export function verifyDiagnosis(
  diagnosis: Diagnosis,
  envelope: EvidenceEnvelopeEntry[] = diagnosis.evidenceEnvelope ?? [],
): { report: VerificationReport; diagnosis: Diagnosis } {
  const report = verificationReport(diagnosis, envelope);
  if (report.status === "passed") return { report, diagnosis: { ...diagnosis, verificationReport: report } };
  const failed = report.status === "failed";
  const gaps = [...new Set([...(diagnosis.evidenceGaps ?? []), ...report.missingEvidence])];
  const missing = [...new Set([...(diagnosis.missingEvidence ?? []), ...report.missingEvidence])];
  const phrases = { ...(diagnosis.phrases ?? {}) };
  const summary = summaryNamesEvidence(diagnosis.summary)
    ? diagnosis.summary
    : phraseWriter(phrases)(failed ? "summary.failed_prefix" : "summary.warning_prefix", { summary: diagnosis.summary });
  const ceiling = failed ? 0.42 : 0.58;
  // No candidate stands above the confidence the diagnosis is held at.
  const held = (diagnosis.probableRootCauses ?? diagnosis.rootCauseCandidates ?? []).map((c) => ({ ...c, confidence: Math.min(c.confidence, ceiling) }));
  return {
    report,
    diagnosis: {
      ...diagnosis,
      phrases,
      confidence: Math.min(diagnosis.confidence, ceiling),
      rootCauseCandidates: held,
      probableRootCauses: held,
      summary,
      evidenceGaps: gaps,
      missingEvidence: missing,
      verificationReport: report,
    },
  };
}
