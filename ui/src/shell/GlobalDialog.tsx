import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { closeDialog, type DialogState, dialogState, pressPrimary, pressSecondary, subscribeDialog } from "../shared/dialog";
import { useEscapeClose } from "../shared/escape";

/** Renders the dialog service's one dialog over everything else. */
export default function GlobalDialog() {
  const [state, setState] = useState<DialogState>(dialogState);
  useEffect(() => subscribeDialog(setState), []);
  return state.open ? <OpenDialog state={state} /> : null;
}

function OpenDialog({ state }: { state: DialogState }) {
  const { t } = useTranslation();
  const showSecondary = state.mode === "confirm" || state.secondaryLabel !== undefined;
  // Escape only closes: it never runs a button's action (a question answers false).
  useEscapeClose(closeDialog);
  return (
    <div className="dialog-backdrop" role="presentation">
      <div className="card dialog-panel" role="dialog" aria-modal="true" aria-labelledby="global-dialog-title">
        {/* Titles and messages are often outside text: always plain text. */}
        <h2 id="global-dialog-title">{state.title}</h2>
        <p>{state.message}</p>
        <div className="dialog-actions">
          {showSecondary && (
            <button type="button" className="btn" onClick={pressSecondary}>
              {state.secondaryLabel ?? t("dialog.cancel")}
            </button>
          )}
          <button type="button" className="btn btn-primary" onClick={pressPrimary} autoFocus>
            {state.primaryLabel ?? t("dialog.ok")}
          </button>
        </div>
      </div>
    </div>
  );
}
