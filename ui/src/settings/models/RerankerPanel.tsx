// The reranker sub-tab: mode, schema, address and limits, test and save.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { ModelConfigStore, type RerankerConfig } from "../../models/config-store";
import { testRerankerConnection } from "../../models/connection-tests";
import { ServicePanelActions, useServicePanel } from "./service-panel";

export const RERANKER_EXAMPLE_URL = "https://rerank.example.com";

export const DEFAULT_RERANKER: RerankerConfig = {
  provider: "openai",
  mode: "api",
  schema: "custom",
  apiKey: "",
  baseUrl: RERANKER_EXAMPLE_URL,
  endpointPath: "/rerank",
  modelName: "reranker-model",
  enabled: false,
  topN: 8,
  timeoutMs: 12000,
};

function optionalNumber(value: string): number | undefined {
  if (value.trim() === "") return undefined;
  const n = Number(value);
  return Number.isFinite(n) ? n : undefined;
}

export default function RerankerPanel() {
  const { t } = useTranslation();
  const [showKey, setShowKey] = useState(false);
  const panel = useServicePanel<RerankerConfig>({
    initial: DEFAULT_RERANKER,
    load: () => ModelConfigStore.loadRerankerConfig(),
    save: (r) => ModelConfigStore.saveRerankerConfig(r),
    test: testRerankerConnection,
    outcomeMs: 4000,
  });
  const { record, setRecord } = panel;

  const setNumber = (key: "topN" | "timeoutMs", value: string) => {
    const next = { ...record };
    const n = optionalNumber(value);
    if (n === undefined) delete next[key];
    else next[key] = n;
    setRecord(next);
  };

  return (
    <div className="card section-card models-form" data-testid="reranker-panel">
      <h3>{t("models.reranker.title")}</h3>
      <label className="field">
        <span>{t("models.embedding.mode")}</span>
        <select className="input-field" name="rerankerMode" value={record.mode}
          onChange={(e) => setRecord({ ...record, mode: e.target.value as RerankerConfig["mode"] })}>
          <option value="local">{t("models.reranker.local")}</option>
          <option value="api">{t("models.reranker.api")}</option>
        </select>
        <small className="muted">{t("models.reranker.modeHint")}</small>
      </label>
      <label className="field">
        <span>{t("models.reranker.schema")}</span>
        <select className="input-field" name="rerankerSchema" value={record.schema}
          onChange={(e) => setRecord({ ...record, schema: e.target.value as RerankerConfig["schema"] })}>
          <option value="custom">{t("models.reranker.schemaCustom")}</option>
          <option value="cohere">Cohere</option>
          <option value="jina">Jina</option>
        </select>
        <small className="muted">{t("models.reranker.keepDefault")}</small>
      </label>
      <label className="field">
        <span>
          {t("models.apiKey")} <span className="muted">{t("models.optionalWide")}</span>
        </span>
        <div className="input-row">
          <input className="input-field" name="rerankerApiKey" type={showKey ? "text" : "password"} autoComplete="off"
            value={record.apiKey ?? ""} placeholder="sk-..." onChange={(e) => setRecord({ ...record, apiKey: e.target.value })} />
          <button type="button" className="btn" onClick={() => setShowKey((v) => !v)}>
            {showKey ? t("models.hide") : t("models.show")}
          </button>
        </div>
      </label>
      <label className="field">
        <span>
          {t("models.serviceUrl")} <span className="required">*</span>
        </span>
        <input className="input-field" name="rerankerBaseUrl" value={record.baseUrl ?? ""} placeholder={RERANKER_EXAMPLE_URL}
          onChange={(e) => setRecord({ ...record, baseUrl: e.target.value })} />
      </label>
      <label className="field">
        <span>{t("models.reranker.path")}</span>
        <input className="input-field" name="rerankerPath" value={record.endpointPath ?? ""} placeholder="/rerank"
          onChange={(e) => setRecord({ ...record, endpointPath: e.target.value })} />
        <small className="muted">{t("models.reranker.keepDefault")}</small>
      </label>
      <label className="field">
        <span>
          {t("models.modelName")} <span className="required">*</span>
        </span>
        <input className="input-field" name="rerankerModel" value={record.modelName ?? ""} placeholder="bge-reranker-base"
          onChange={(e) => setRecord({ ...record, modelName: e.target.value })} />
      </label>
      <div className="grid-2">
        <label className="field">
          <span>{t("models.reranker.topN")}</span>
          <input className="input-field" type="number" name="rerankerTopN" placeholder="8" value={record.topN ?? ""}
            onChange={(e) => setNumber("topN", e.target.value)} />
        </label>
        <label className="field">
          <span>{t("models.reranker.timeout")}</span>
          <input className="input-field" type="number" name="rerankerTimeout" placeholder="12000" value={record.timeoutMs ?? ""}
            onChange={(e) => setNumber("timeoutMs", e.target.value)} />
        </label>
      </div>
      <label className="check">
        <input type="checkbox" checked={record.enabled === true} onChange={(e) => setRecord({ ...record, enabled: e.target.checked })} />
        {t("models.reranker.enable")}
      </label>
      <ServicePanelActions panel={panel} testingLabel={t("models.reranker.testing")} outputTestId="reranker-output" />
    </div>
  );
}
