// The master's decision on the deployment the page would start now, shown
// while the engineer waits: asked again while it is pending, so a grant shows
// up (and the run is offered) without pressing Start to find out.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import type { EnterpriseModeConfig } from "../enterprise/store";
import { coreErrorText } from "../shared/core-errors";
import { useGate } from "../shared/session";
import { approvalApplies, approvalRequestKey, type ApprovalStateKind, readApprovalState } from "./approval";
import type { TaskKind } from "./records";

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
 * The state of the request for (operation, device ids, content), or null when
 * the policy does not apply or there is nothing to ask about. `refresh`
 * changes whenever the page asked the master or a run started or ended.
 */
export function useApprovalState(
  config: EnterpriseModeConfig | null,
  operation: TaskKind,
  deviceIds: string[],
  content: string,
  refresh: number,
): ApprovalView | null {
  const applies = approvalApplies(config);
  const [view, setView] = useState<ApprovalView | null>(null);
  const idsText = deviceIds.join("\n");
  useEffect(() => {
    if (!applies || deviceIds.length === 0 || content.trim() === "") {
      setView(null);
      return;
    }
    let live = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const ask = async () => {
      const key = await approvalRequestKey(operation, deviceIds, content);
      try {
        const kind = await readApprovalState(key);
        if (!live) return;
        setView({ key, kind });
        if (kind === "pending") timer = setTimeout(() => void ask(), APPROVAL_POLL_MS);
      } catch (error) {
        if (!live) return;
        setView({ key, kind: "failed", error: coreErrorText(error) });
        timer = setTimeout(() => void ask(), APPROVAL_POLL_MS * 3);
      }
    };
    timer = setTimeout(() => void ask(), SETTLE_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
    // deviceIds is read through idsText.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [applies, operation, idsText, content, refresh]);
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
