// Saving an assistant answer as a note in the vault's output folder: the
// note is built from the answer, its diagnosis and its references, and the
// output folder is created only after the user agreed.
import { errorText } from "../platform";
import { showConfirm, showNotice } from "../shared/dialog";
import { translate } from "../shared/i18n";
import { exportMarkdownToObsidian, getObsidianVaultConfig, getOutputDirectoryStatus, type ExportResult } from "./commands";
import type { KnowledgeReference } from "./search";

export interface RootCause {
  title: string;
  confidence: number;
  rationale: string;
}

export interface ExportDiagnosis {
  summary: string;
  probableRootCauses: RootCause[];
  recommendedChecks: string[];
}

/** The parts of an assistant answer that an export reads. */
export interface ExportableAnswer {
  content: string;
  diagnosis?: unknown;
  knowledgeRefs?: KnowledgeReference[];
  approvals?: unknown[];
  /** Set when the answer asks a clarifying question. */
  clarification?: boolean;
}

export interface VaultExportRequest {
  title: string;
  body: string;
  exportType: "diagnosis-report" | "qa-note";
}

export type ExportOutcome =
  | { kind: "exported"; result: ExportResult }
  | { kind: "declined" }
  | { kind: "no-vault" }
  | { kind: "failed"; error: string };

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

const text = (value: unknown) => (typeof value === "string" ? value : "");

/** A stored or in-memory diagnosis with its summary, causes and checks; null when it has no summary. */
export function readExportDiagnosis(value: unknown): ExportDiagnosis | null {
  let source = value;
  if (typeof source === "string") {
    try {
      source = JSON.parse(source);
    } catch {
      return null;
    }
  }
  if (!isRecord(source) || typeof source.summary !== "string") return null;
  const causes = Array.isArray(source.probableRootCauses) ? source.probableRootCauses : [];
  const checks = Array.isArray(source.recommendedChecks) ? source.recommendedChecks : [];
  return {
    summary: source.summary,
    probableRootCauses: causes.filter(isRecord).map((c) => ({
      title: text(c.title),
      confidence: typeof c.confidence === "number" && Number.isFinite(c.confidence) ? c.confidence : 0,
      rationale: text(c.rationale),
    })),
    recommendedChecks: checks.filter((c): c is string => typeof c === "string"),
  };
}

/** Whether an export is offered: no question, no approval still pending, and a diagnosis or a reference. */
export function canExportAnswer(answer: ExportableAnswer): boolean {
  if (answer.clarification) return false;
  if ((answer.approvals ?? []).some((a) => (a as { status?: unknown }).status === "pending")) return false;
  return readExportDiagnosis(answer.diagnosis) !== null || (answer.knowledgeRefs?.length ?? 0) > 0;
}

const firstChars = (value: string, n: number) => Array.from(value).slice(0, n).join("");
const section = (heading: string, body: string) => `## ${heading}\n\n${body}`;

export function buildVaultExportRequest(answer: ExportableAnswer): VaultExportRequest {
  const diagnosis = readExportDiagnosis(answer.diagnosis);
  const firstLine = answer.content
    .split(/\r?\n/)
    .map((line) => line.trim())
    .find((line) => line !== "");
  const title = firstChars(diagnosis?.summary || firstLine || translate("knowledge.export.defaultTitle"), 48);
  const sections = [section(translate("knowledge.export.response"), answer.content)];
  if (diagnosis) {
    sections.push(section(translate("knowledge.export.summary"), diagnosis.summary));
    if (diagnosis.probableRootCauses.length > 0) {
      const causes = diagnosis.probableRootCauses.map(
        (c, i) => `${i + 1}. ${c.title} (${(c.confidence * 100).toFixed(0)}%)\n   ${c.rationale}`,
      );
      sections.push(section(translate("knowledge.export.rootCauses"), causes.join("\n\n")));
    }
    if (diagnosis.recommendedChecks.length > 0) {
      const checks = diagnosis.recommendedChecks.map((c, i) => `${i + 1}. ${c}`);
      sections.push(section(translate("knowledge.export.checks"), checks.join("\n")));
    }
  }
  const refs = answer.knowledgeRefs ?? [];
  if (refs.length > 0) {
    const entries = refs.map((ref) => {
      const label = (ref.sourceLabel ?? "").trim();
      const name = label ? `${ref.documentName} / ${label}` : ref.documentName;
      return `- ${name} (${(ref.similarity * 100).toFixed(1)}%)\n\n  ${ref.content}`;
    });
    sections.push(section(translate("knowledge.export.references"), entries.join("\n\n")));
  }
  return { title, body: sections.join("\n\n"), exportType: diagnosis ? "diagnosis-report" : "qa-note" };
}

export interface ExportOptions {
  /** The caller's knowledge of the vault; asked of the core when not given. */
  vaultConfigured?: boolean;
  /** Goes to the knowledge page from the "no vault" notice. */
  navigate?: (path: string) => void;
}

/** Exports the answer; every outcome is shown in a notice and answered. */
export async function exportAnswerToVault(answer: ExportableAnswer, options: ExportOptions = {}): Promise<ExportOutcome> {
  const failed = (error: unknown): ExportOutcome => {
    const message = errorText(error);
    showNotice({ title: translate("knowledge.export.failedTitle"), message });
    return { kind: "failed", error: message };
  };
  let configured = options.vaultConfigured;
  if (configured === undefined) {
    try {
      configured = Boolean((await getObsidianVaultConfig())?.vaultRoot);
    } catch (error) {
      return failed(error);
    }
  }
  if (!configured) {
    showNotice({
      title: translate("knowledge.export.noVaultTitle"),
      message: translate("knowledge.export.noVaultMessage"),
      primaryLabel: translate("knowledge.export.openKnowledge"),
      onPrimary: () => options.navigate?.("/knowledge-base"),
      secondaryLabel: translate("knowledge.export.gotIt"),
    });
    return { kind: "no-vault" };
  }
  try {
    let createOutputDirIfMissing = false;
    const status = await getOutputDirectoryStatus();
    if (status && status.exists === false) {
      const agreed = await showConfirm({
        title: translate("knowledge.export.createTitle"),
        message: translate("knowledge.export.createMessage", { dir: status.outputDir }),
        primaryLabel: translate("knowledge.export.createAndExport"),
        secondaryLabel: translate("knowledge.export.cancel"),
      });
      if (!agreed) return { kind: "declined" };
      createOutputDirIfMissing = true;
    }
    const result = await exportMarkdownToObsidian({ ...buildVaultExportRequest(answer), createOutputDirIfMissing });
    showNotice({
      title: translate("knowledge.export.savedTitle"),
      message: translate("knowledge.export.savedMessage", { path: result.relativePath }),
    });
    return { kind: "exported", result };
  } catch (error) {
    return failed(error);
  }
}
