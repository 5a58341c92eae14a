// The "AI 提示词" editor: the three prompt templates of the interface
// language, their variables, reset to the default and save.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { showNotice } from "../shared/dialog";
import { useEscapeClose } from "../shared/escape";
import { appendVariable, defaultPrompt, loadInspectionPrompts, saveInspectionPrompts, TEMPLATE_FIELD, variablesFor, type PromptKind } from "./prompts";

const TABS: PromptKind[] = ["network", "linux", "collection"];

export default function PromptEditor({ onClose }: { onClose: () => void }) {
  const { t } = useTranslation();
  const [draft, setDraft] = useState(() => loadInspectionPrompts());
  const [tab, setTab] = useState<PromptKind>("network");
  useEscapeClose(onClose);
  const field = TEMPLATE_FIELD[tab];
  const set = (text: string) => setDraft({ ...draft, [field]: text });

  const save = () => {
    try {
      saveInspectionPrompts(draft);
      showNotice({ title: t("jobs.notice"), message: t("jobs.promptEditor.saved") });
      onClose();
    } catch (error) {
      showNotice({ title: t("jobs.notice"), message: String(error) });
    }
  };

  return (
    <div className="dialog-backdrop" role="presentation">
      <div className="card dialog-panel dev-dialog" role="dialog" aria-modal="true" aria-label={t("jobs.promptEditor.title")} data-testid="prompt-editor">
        <h2>{t("jobs.promptEditor.title")}</h2>
        <div className="dev-toolbar" role="tablist">
          {TABS.map((k) => (
            <button key={k} type="button" role="tab" aria-selected={k === tab} className={k === tab ? "btn btn-primary" : "btn"} onClick={() => setTab(k)}>
              {t(`jobs.promptEditor.${k}`)}
            </button>
          ))}
        </div>
        <label className="info-row">
          {t("jobs.promptEditor.template")}
          <textarea aria-label={t("jobs.promptEditor.template")} rows={14} style={{ width: "100%" }} value={draft[field]} onChange={(e) => set(e.target.value)} />
        </label>
        <h3>{t("jobs.promptEditor.variables")}</h3>
        <ul>
          {variablesFor(tab).map((v) => (
            <li key={v.key}>
              <button type="button" className="btn-link" onClick={() => set(appendVariable(draft[field], v.key))}>
                {`{{${v.key}}}`}
              </button>{" "}
              {v.description}
            </li>
          ))}
        </ul>
        <p className="muted">{t("jobs.promptEditor.note")}</p>
        <div className="dialog-actions">
          <button type="button" className="btn" onClick={() => set(defaultPrompt(tab))}>
            {t("jobs.promptEditor.reset")}
          </button>
          <button type="button" className="btn" onClick={onClose}>
            {t("jobs.promptEditor.cancel")}
          </button>
          <button type="button" className="btn btn-primary" onClick={save}>
            {t("jobs.promptEditor.save")}
          </button>
        </div>
      </div>
    </div>
  );
}
