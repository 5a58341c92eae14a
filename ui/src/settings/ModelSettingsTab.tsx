// The models tab of the settings page: chat providers, embedding, reranker.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import ChatModelsPanel from "./models/ChatModelsPanel";
import EmbeddingPanel from "./models/EmbeddingPanel";
import { MayManageContext, useMayManageSettings } from "./models/manage";
import RerankerPanel from "./models/RerankerPanel";
import "./models/models.css";

type Sub = "chat" | "embedding" | "reranker";
const SUBS: Sub[] = ["chat", "embedding", "reranker"];

export default function ModelSettingsTab() {
  const { t } = useTranslation();
  const [sub, setSub] = useState<Sub>("chat");
  const mayManage = useMayManageSettings();
  return (
    <div className="models-tab" data-testid="settings-tab-models">
      <div className="models-tab-head">
        <h2>{t("models.title")}</h2>
        <div className="tab-bar" role="tablist">
          {SUBS.map((id) => (
            <button key={id} type="button" role="tab" aria-selected={sub === id} className={"tab-btn" + (sub === id ? " active" : "")}
              onClick={() => setSub(id)}>
              {t(`models.tabs.${id}`)}
            </button>
          ))}
        </div>
      </div>
      {mayManage === false && (
        <div className="alert warning" role="note" data-testid="models-read-only">
          {t("models.readOnly")}
        </div>
      )}
      <MayManageContext.Provider value={mayManage === true}>
        {sub === "chat" && <ChatModelsPanel />}
        {sub === "embedding" && <EmbeddingPanel />}
        {sub === "reranker" && <RerankerPanel />}
      </MayManageContext.Provider>
    </div>
  );
}
