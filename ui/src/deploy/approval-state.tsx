// The master's decision on the deployment the page would start now, shown
// while the engineer waits: asked again while it is pending, so a grant shows
// up (and the run is offered) without pressing Start to find out.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import type { EnterpriseModeConfig } from "../enterprise/store";
import { coreErrorText } from "../shared/core-errors";
import { useGate } from "../shared/session";
import { approvalApplies, type ApprovalStateKind, readApprovalState } from "./approval";
import type { DeploymentDescription } from "./commands";

/** How often a pending request is asked about again. */
export const APPROVAL_POLL_MS = 2000;
// Typing in the editor changes the key at every keystroke: ask once it settles.
const SETTLE_MS = 300;

export interface ApprovalView {
  key: string;
  kind: ApprovalStateKind | "failed";
  error?: string;
}

/**
 * The state of the request for the run `describe` gives (the core's
 * description of what the page would start now), or null when the policy
 * does not apply or there is nothing to ask about (`describe` null). `what`
 * names the inputs the description comes from; `refresh` changes whenever the
 * page asked the master or a run started or ended.
 */
export function useApprovalState(
  config: EnterpriseModeConfig | null,
  describe: (() => Promise<DeploymentDescription>) | null,
  what: string,
  refresh: number,
): ApprovalView | null {
  const applies = approvalApplies(config);
  const [view, setView] = useState<ApprovalView | null>(null);
  const wanted = applies && describe !== null;
  useEffect(() => {
    if (!wanted) {
      setView(null);
      return;
    }
    let live = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    // Described once per change of the inputs (an upload's file is read by the core), then asked about.
    let key: string | null = null;
    const ask = async () => {
      try {
        if (key === null) key = (await describe!()).requestKey;
        const kind = await readApprovalState(key);
        if (!live) return;
        setView({ key, kind });
        if (kind === "pending") timer = setTimeout(() => void ask(), APPROVAL_POLL_MS);
      } catch (error) {
        if (!live) return;
        setView({ key: key ?? "", kind: "failed", error: coreErrorText(error) });
        timer = setTimeout(() => void ask(), APPROVAL_POLL_MS * 3);
      }
    };
    timer = setTimeout(() => void ask(), SETTLE_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
    // describe is read through what.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [wanted, what, refresh]);
  return view;
}

export function ApprovalStateBox({ view, disabled, onRun }: { view: ApprovalView | null; disabled: boolean; onRun: () => void }) {
  const { t } = useTranslation();
  // The same run as the page's Start button: the same right.
  const gate = useGate();
  if (!view) return null;
  const text =
    view.kind === "failed"
      ? t("deploy.approvalState.failed", { error: view.error ?? "" })
      : t(`deploy.approvalState.${view.kind}`, { key: view.key.slice(0, 12) });
  return (
    <div className={`deploy-approval ${view.kind}`} data-testid="deploy-approval-state" data-state={view.kind}>
      <strong>{t("deploy.approvalState.title")}</strong>
      <span>{text}</span>
      {view.kind === "approved" && (
        <button type="button" className="btn btn-primary" disabled={disabled} {...gate("batch.execute")} onClick={onRun}>
          {t("deploy.approvalState.run")}
        </button>
      )}
    </div>
  );
}
