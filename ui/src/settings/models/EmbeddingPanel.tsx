// The embedding sub-tab: API or local mode with presets, the service check and save.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { OPENAI_DEFAULT_BASE_URL } from "../../models/catalog";
import { type EmbeddingConfig, ModelConfigStore } from "../../models/config-store";
import { detectEmbeddingService, testEmbeddingConnection } from "../../models/connection-tests";
import { ServicePanelActions, useServicePanel } from "./service-panel";

export const DEFAULT_EMBEDDING: EmbeddingConfig = {
  provider: "openai",
  mode: "api",
  apiKey: "",
  baseUrl: OPENAI_DEFAULT_BASE_URL,
  modelName: "text-embedding-3-small",
  enabled: false,
};

export const EmbeddingLocalPresets = {
  ollama: { provider: "ollama", baseUrl: "http://127.0.0.1:11434", modelName: "nomic-embed-text" },
  vllm: { provider: "vllm", baseUrl: "http://127.0.0.1:8000/v1", modelName: "BAAI/bge-large-zh-v1.5" },
  custom: { provider: "custom", baseUrl: "http://127.0.0.1:1234/v1", modelName: "text-embedding-nomic-embed-text-v1.5" },
} as const;

type LocalType = keyof typeof EmbeddingLocalPresets;

/** Local mode: the Ollama preset and no key. API mode: OpenAI's service, the key kept. */
export function withEmbeddingMode(record: EmbeddingConfig, mode: "api" | "local"): EmbeddingConfig {
  if (mode === "local") return { ...record, ...EmbeddingLocalPresets.ollama, mode: "local", apiKey: "" };
  return { ...record, provider: "openai", mode: "api", baseUrl: OPENAI_DEFAULT_BASE_URL, modelName: "text-embedding-3-small" };
}

export function withLocalType(record: EmbeddingConfig, type: LocalType): EmbeddingConfig {
  return { ...record, ...EmbeddingLocalPresets[type], mode: "local", apiKey: "" };
}

export default function EmbeddingPanel() {
  const { t } = useTranslation();
  const [showKey, setShowKey] = useState(false);
  const panel = useServicePanel<EmbeddingConfig>({
    initial: DEFAULT_EMBEDDING,
    load: () => ModelConfigStore.loadEmbeddingConfig(),
    save: (r) => ModelConfigStore.saveEmbeddingConfig(r),
    test: testEmbeddingConnection,
    outcomeMs: 8000,
  });
  const { record, setRecord } = panel;

  const local = record.mode === "local";
  const localType: LocalType = record.provider === "ollama" || record.provider === "vllm" ? record.provider : "custom";
  const detected = detectEmbeddingService(record);

  const detectedText = detected
    ? `✓ ${t("models.embedding.detected")} ${detected.keyed ? t(`models.embedding.${detected.label}`) : detected.label}` +
      (detected.corrected ? t("models.embedding.willUse", { url: detected.corrected }) : "")
    : null;

  return (
    <div className="card section-card models-form" data-testid="embedding-panel">
      <h3>{t("models.embedding.title")}</h3>
      <div className="field">
        <span>{t("models.embedding.mode")}</span>
        <div className="segmented">
          <button type="button" aria-pressed={!local} className={!local ? "active" : ""}
            onClick={() => setRecord((r) => withEmbeddingMode(r, "api"))}>
            {t("models.embedding.api")}
          </button>
          <button type="button" aria-pressed={local} className={local ? "active" : ""}
            onClick={() => setRecord((r) => withEmbeddingMode(r, "local"))}>
            {t("models.embedding.local")}
          </button>
        </div>
      </div>
      {local && (
        <label className="field">
          <span>{t("models.embedding.localType")}</span>
          <select className="input-field" value={localType} onChange={(e) => setRecord((r) => withLocalType(r, e.target.value as LocalType))}>
            <option value="ollama">{t("models.embedding.typeOllama")}</option>
            <option value="vllm">{t("models.embedding.typeVllm")}</option>
            <option value="custom">{t("models.embedding.typeOther")}</option>
          </select>
          <small className="muted">{t("models.embedding.typeHint")}</small>
        </label>
      )}
      <label className="field">
        <span>
          {t("models.apiKey")} {local ? <span className="muted">{t("models.optional")}</span> : <span className="required">*</span>}
        </span>
        <div className="input-row">
          <input className="input-field" name="embeddingApiKey" type={showKey ? "text" : "password"} autoComplete="off"
            value={record.apiKey ?? ""} placeholder={local ? t("models.embedding.keyPlaceholderLocal") : "sk-..."}
            onChange={(e) => setRecord({ ...record, apiKey: e.target.value })} />
          <button type="button" className="btn" onClick={() => setShowKey((v) => !v)}>
            {showKey ? t("models.hide") : t("models.show")}
          </button>
        </div>
      </label>
      <label className="field">
        <span>
          {t("models.serviceUrl")} <span className="required">*</span>
        </span>
        <input className="input-field" name="embeddingBaseUrl" value={record.baseUrl ?? ""}
          placeholder={local ? EmbeddingLocalPresets.ollama.baseUrl : OPENAI_DEFAULT_BASE_URL}
          onChange={(e) => setRecord({ ...record, baseUrl: e.target.value })} />
        {detectedText && <small className="detected">{detectedText}</small>}
      </label>
      <label className="field">
        <span>
          {t("models.modelName")} <span className="required">*</span>
        </span>
        <input className="input-field" name="embeddingModel" value={record.modelName ?? ""} placeholder="text-embedding-3-small"
          onChange={(e) => setRecord({ ...record, modelName: e.target.value })} />
        <small className="muted">{local ? t("models.embedding.modelHintLocal") : t("models.embedding.modelHint")}</small>
      </label>
      <label className="field">
        <span>{t("models.embedding.dimensions")}</span>
        <input className="input-field" name="embeddingDimensions" type="number" placeholder="1536"
          value={record.dimensions ?? ""}
          onChange={(e) => {
            const value = e.target.value;
            const next = { ...record };
            if (value === "" || !Number.isFinite(Number(value))) delete next.dimensions;
            else next.dimensions = Number(value);
            setRecord(next);
          }} />
        <small className="muted">{t("models.embedding.dimensionsHint")}</small>
      </label>
      <label className="check">
        <input type="checkbox" checked={record.enabled === true} onChange={(e) => setRecord({ ...record, enabled: e.target.checked })} />
        {t("models.embedding.enable")}
      </label>
      <ServicePanelActions panel={panel} testingLabel={t("models.testing")} outputTestId="embedding-output" />
    </div>
  );
}
