// The chat sub-tab: the provider list by category with status dots, and the
// form of the selected provider with save, default, test and delete.
import { type ComponentType, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { errorText } from "../../platform";
import { showConfirm, showNotice } from "../../shared/dialog";
import {
  CATEGORY_ORDER,
  createDefaultProviderConfig,
  findProvider,
  getProvidersByCategory,
  type ProviderCategory,
  type ProviderConfig,
  type ProviderInfo,
} from "../../models/catalog";
import { fetchModelList } from "../../models/chat";
import { ModelConfigStore } from "../../models/config-store";
import { type TestResult, testAllProviders, testableProviders, testProviderConnection } from "../../models/connection-tests";
import { isKimiCodingUrl, isZhipuUrl, prepareProviderConfig, zhipuAddressRule } from "../../models/rules";
import { DEFAULT_MAX_TOKENS, ZHIPU_DEFAULT_BASE_URL } from "../../models/catalog";
import { ChipIcon, CloudIcon, CodeIcon, RefreshIcon, RouteIcon } from "./icons";
import { JsonView } from "./JsonView";
import { assertMayManage, useMayManage } from "./manage";

type Busy = "idle" | "running" | "success" | "error";

const CATEGORY_ICONS: Record<ProviderCategory, ComponentType<{ size?: number }>> = {
  cloud: CloudIcon,
  domestic: CloudIcon,
  coding: CodeIcon,
  local: ChipIcon,
  proxy: RouteIcon,
};

/** A stored record counts as configured when enabled, addressed and keyed where needed. */
export function isConfigured(info: ProviderInfo, stored: ProviderConfig | undefined): boolean {
  if (!stored || !stored.enabled || !(stored.baseUrl ?? "").trim()) return false;
  return !info.requiresApiKey || Boolean((stored.apiKey ?? "").trim());
}

function useProviderName() {
  const { t, i18n } = useTranslation();
  return (info: ProviderInfo) => {
    if (i18n.language === "en-US" && (info.id === "qwen" || info.id === "zhipu" || info.id === "custom")) {
      return t(`models.names.${info.id}`);
    }
    return info.name;
  };
}

interface BatchDialogProps {
  candidates: ProviderConfig[];
  results: Record<string, TestResult>;
  onClose: () => void;
}

function BatchDialog({ candidates, results, onClose }: BatchDialogProps) {
  const { t } = useTranslation();
  const nameOf = useProviderName();
  return (
    <div className="dialog-backdrop">
      <div className="dialog-panel card batch-dialog" role="dialog" aria-modal="true" aria-label={t("models.batchTitle")}>
        <div className="batch-head">
          <h2>{t("models.batchTitle")}</h2>
          <button type="button" className="icon-btn" aria-label={t("models.close")} onClick={onClose}>
            ×
          </button>
        </div>
        <ul className="batch-list">
          {candidates.map((c) => {
            const info = findProvider(c.provider);
            const r = results[c.provider];
            return (
              <li key={c.provider} className={r ? (r.success ? "ok" : "bad") : ""}>
                <strong>{info ? nameOf(info) : c.provider}</strong>
                {r ? (
                  <>
                    <span className="batch-state">{r.success ? t("models.success") : t("models.failure")}</span>
                    <span className="batch-message">{r.message}</span>
                    {r.latency !== undefined && <span className="muted">{t("models.latency", { ms: r.latency })}</span>}
                  </>
                ) : (
                  <span className="batch-message">{t("models.noResult")}</span>
                )}
              </li>
            );
          })}
        </ul>
        <div className="dialog-actions">
          <button type="button" className="btn btn-primary" onClick={onClose}>
            {t("models.ok")}
          </button>
        </div>
      </div>
    </div>
  );
}

function ResultPanel({ result }: { result: TestResult }) {
  const { t } = useTranslation();
  return (
    <div className={"test-result " + (result.success ? "ok" : "bad")} data-testid="test-result">
      <div className="test-result-head">
        <strong>{t("models.testResult")}</strong>
        <span>{result.success ? t("models.success") : t("models.failure")}</span>
        {result.latency !== undefined && <span className="muted">{`${result.latency}ms`}</span>}
      </div>
      {result.apiResponse !== undefined && (
        <div>
          <div className="field-label">{t("models.apiResponse")}</div>
          <JsonView value={result.apiResponse} />
        </div>
      )}
      <div>
        <div className="field-label">{t("models.message")}</div>
        <div className="test-message" data-testid="test-message">
          {result.message}
        </div>
      </div>
      {result.success && result.modelInfo && (
        <div>
          <div className="field-label">{t("models.modelInfo")}</div>
          <div>
            {t("models.modelLabel")} {result.modelInfo.model}
          </div>
          <div>
            {t("models.providerLabel")} {result.modelInfo.provider}
          </div>
        </div>
      )}
    </div>
  );
}

export default function ChatModelsPanel() {
  const { t } = useTranslation();
  const nameOf = useProviderName();
  const [configs, setConfigs] = useState<Record<string, ProviderConfig>>({});
  const [selected, setSelected] = useState<string | null>("openai");
  const [draft, setDraft] = useState<ProviderConfig>(() => createDefaultProviderConfig("openai"));
  const [showKey, setShowKey] = useState(false);
  const [fetchedModels, setFetchedModels] = useState<string[]>([]);
  const [suggestions, setSuggestions] = useState<string[]>([]);
  const [dropdown, setDropdown] = useState(false);
  const [filter, setFilter] = useState("");
  const [listing, setListing] = useState(false);
  const [result, setResult] = useState<TestResult | null>(null);
  const [testState, setTestState] = useState<Busy>("idle");
  const [saveState, setSaveState] = useState<Busy>("idle");
  const [defaultState, setDefaultState] = useState<Busy>("idle");
  const [batch, setBatch] = useState<Record<string, TestResult>>({});
  const [batchRunning, setBatchRunning] = useState(false);
  const [batchDialog, setBatchDialog] = useState<ProviderConfig[] | null>(null);
  const timers = useRef<Array<ReturnType<typeof setTimeout>>>([]);
  const alive = useRef(true);
  const mayManage = useMayManage();

  const info = selected ? findProvider(selected) : undefined;
  const stored = selected ? configs[selected] : undefined;

  const later = (ms: number, run: () => void) => {
    timers.current.push(setTimeout(() => alive.current && run(), ms));
  };

  const reload = async () => {
    const loaded = await ModelConfigStore.loadProviderConfigs();
    if (alive.current) setConfigs(loaded);
    return loaded;
  };

  const select = (id: string, from: Record<string, ProviderConfig> = configs) => {
    setSelected(id);
    setDraft(from[id] ? { ...from[id] } : createDefaultProviderConfig(id));
    setFetchedModels([]);
    setSuggestions([]);
    setDropdown(false);
    setFilter("");
    setResult(null);
    setTestState("idle");
    setSaveState("idle");
    setShowKey(false);
  };

  useEffect(() => {
    alive.current = true;
    void reload().then((loaded) => {
      if (loaded.openai) select("openai", loaded);
    });
    return () => {
      alive.current = false;
      for (const timer of timers.current) clearTimeout(timer);
    };
    // Loaded once when the tab opens.
  }, []);

  const edit = (patch: Partial<ProviderConfig>) => {
    setDraft((current) => {
      const next = { ...current, ...patch };
      if (patch.baseUrl !== undefined && next.provider === "zhipu" && isZhipuUrl(patch.baseUrl)) {
        next.baseUrl = zhipuAddressRule(patch.baseUrl);
      }
      if (patch.baseUrl !== undefined && next.provider === "coding_plan" && isKimiCodingUrl(patch.baseUrl)) {
        next.modelName = "kimi-for-coding";
      }
      return next;
    });
    setResult(null);
    setTestState("idle");
    setSaveState("idle");
  };

  const statusOf = (p: ProviderInfo): "success" | "error" | "pending" => {
    const r = batch[p.id];
    if (r) return r.success ? "success" : "error";
    return isConfigured(p, configs[p.id]) ? "success" : "pending";
  };

  const needsKey = (p: ProviderInfo | undefined, c: ProviderConfig) => Boolean(p?.requiresApiKey) && !(c.apiKey ?? "").trim();

  const runTest = async (record: ProviderConfig) => {
    setTestState("running");
    setResult(null);
    try {
      const outcome = await testProviderConnection(prepareProviderConfig(record));
      if (!alive.current) return;
      setResult(outcome);
      setTestState(outcome.success ? "success" : "error");
    } catch (error) {
      if (!alive.current) return;
      setResult({ success: false, message: t("models.testFailed", { message: errorText(error) }) });
      setTestState("error");
    }
  };

  const onTest = () => {
    if (!(draft.baseUrl ?? "").trim()) {
      setResult({ success: false, message: t("models.baseUrlEmpty") });
      return;
    }
    if (needsKey(info, draft)) {
      setResult({ success: false, message: t("models.apiKeyEmpty") });
      return;
    }
    void runTest(draft);
  };

  const onSave = async () => {
    if (!info || !(draft.baseUrl ?? "").trim() || needsKey(info, draft)) {
      setSaveState("error");
      return;
    }
    setSaveState("running");
    try {
      await assertMayManage();
      const prepared = { ...prepareProviderConfig(draft), enabled: true };
      await ModelConfigStore.saveProviderConfig(info.id, prepared);
      const loaded = await reload();
      if (!alive.current) return;
      setDraft(loaded[info.id] ? { ...loaded[info.id]! } : prepared);
      setSaveState("success");
      later(2000, () => setSaveState((s) => (s === "success" ? "idle" : s)));
      if (prepared.testSettings?.autoTestOnSave) later(500, () => void runTest(prepared));
    } catch (error) {
      if (!alive.current) return;
      setSaveState("error");
      showNotice({ title: t("models.saveFailed"), message: errorText(error) });
    }
  };

  const onSetDefault = async () => {
    if (!info) return;
    if (!(draft.baseUrl ?? "").trim() || !(draft.modelName ?? "").trim()) {
      showNotice({ title: t("models.setupFailed"), message: t("models.needUrlAndModel") });
      return;
    }
    if (needsKey(info, draft)) {
      showNotice({ title: t("models.setupFailed"), message: t("models.needKey") });
      return;
    }
    setDefaultState("running");
    try {
      await assertMayManage();
      const prepared = { ...prepareProviderConfig(draft), enabled: true, is_default: true };
      await ModelConfigStore.saveProviderConfig(info.id, prepared);
      const loaded = await reload();
      if (!alive.current) return;
      setDraft(loaded[info.id] ? { ...loaded[info.id]! } : prepared);
      setDefaultState("idle");
      showNotice({ title: t("models.defaultUpdatedTitle"), message: t("models.defaultUpdated") });
    } catch (error) {
      if (!alive.current) return;
      setDefaultState("idle");
      showNotice({ title: t("models.setupFailed"), message: errorText(error) });
    }
  };

  const onDelete = async () => {
    if (!info) return;
    try {
      await assertMayManage();
    } catch (error) {
      showNotice({ title: t("models.deleteFailed"), message: errorText(error) });
      return;
    }
    const yes = await showConfirm({
      title: t("models.delete"),
      message: t("models.deleteConfirm", { name: nameOf(info) }),
      primaryLabel: t("models.deleteButton"),
      secondaryLabel: t("models.cancel"),
    });
    if (!yes) return;
    try {
      await ModelConfigStore.deleteProviderConfig(info.id);
      const loaded = await reload();
      if (!alive.current) return;
      const next = Object.values(loaded).find((r) => r.is_default)?.provider ?? Object.keys(loaded)[0] ?? null;
      if (next) select(next, loaded);
      else {
        setSelected(null);
      }
      showNotice({ title: t("models.deletedTitle"), message: t("models.deleted") });
    } catch (error) {
      showNotice({ title: t("models.deleteFailed"), message: errorText(error) });
    }
  };

  const onCheckAll = async () => {
    const candidates = testableProviders(configs);
    if (candidates.length === 0) {
      showNotice({ title: t("models.noTestableTitle"), message: t("models.noTestableMessage") });
      return;
    }
    setBatchRunning(true);
    try {
      const results = await testAllProviders(candidates);
      if (!alive.current) return;
      setBatch(results);
      setBatchDialog(candidates);
    } finally {
      if (alive.current) setBatchRunning(false);
    }
  };

  const common = info?.commonModels ?? [];
  const openSuggestions = async () => {
    if (!info) return;
    if (fetchedModels.length > 0) {
      setSuggestions(fetchedModels);
      setDropdown(true);
    } else if (common.length > 0) {
      setSuggestions([...common]);
      setDropdown(true);
    } else if (info.id !== "custom") {
      await refreshModels(false);
    }
  };

  const refreshModels = async (noticeOnFailure: boolean) => {
    setListing(true);
    try {
      const listed = await fetchModelList(prepareProviderConfig(draft));
      if (!alive.current) return;
      if (listed.success && listed.models && listed.models.length > 0) {
        setFetchedModels(listed.models);
        setSuggestions(listed.models);
        setFilter("");
        setDropdown(true);
      } else {
        setSuggestions([...common]);
        setDropdown(common.length > 0);
        if (noticeOnFailure) showNotice({ title: t("models.listUnavailable"), message: listed.message });
      }
    } catch (error) {
      if (alive.current) showNotice({ title: t("models.listFailed"), message: errorText(error) });
    } finally {
      if (alive.current) setListing(false);
    }
  };

  const shown = useMemo(() => {
    const f = filter.trim().toLowerCase();
    return f ? suggestions.filter((m) => m.toLowerCase().includes(f)) : suggestions;
  }, [suggestions, filter]);

  const isCustom = info?.id === "custom";
  const isCoding = info?.id === "coding_plan";
  const kimi = isCoding && isKimiCodingUrl(draft.baseUrl ?? "");
  const zhipuOnV1 = info?.id === "zhipu" && /\/v1\/?$/i.test((draft.baseUrl ?? "").trim());
  const isDefault = stored?.is_default === true;

  return (
    <div className="models-chat">
      <aside className="card provider-list" aria-label={t("models.providers")}>
        <div className="provider-list-head">
          <h3>{t("models.providers")}</h3>
          <button type="button" className="btn" disabled={batchRunning} onClick={() => void onCheckAll()}>
            {batchRunning ? t("models.checking") : t("models.checkAll")}
          </button>
        </div>
        {CATEGORY_ORDER.map((category) => {
          const Icon = CATEGORY_ICONS[category];
          return (
            <section key={category} className="provider-group">
              <h4>{t(`models.categories.${category}`)}</h4>
              {getProvidersByCategory(category).map((p) => {
                const status = statusOf(p);
                return (
                  <button
                    key={p.id}
                    type="button"
                    data-provider={p.id}
                    className={"provider-entry" + (selected === p.id ? " active" : "")}
                    aria-pressed={selected === p.id}
                    onClick={() => select(p.id)}
                  >
                    <Icon size={16} />
                    <span className="provider-name">{nameOf(p)}</span>
                    {configs[p.id]?.is_default && <span className="badge">{t("models.defaultBadge")}</span>}
                    <span className={`status-dot ${status}`} title={t(`models.status.${status}`)} data-status={status} />
                  </button>
                );
              })}
            </section>
          );
        })}
      </aside>

      {!info ? (
        <div className="card provider-form empty">{t("models.selectProvider")}</div>
      ) : (
        <div className="card provider-form" data-testid="provider-form">
          <h3>
            {nameOf(info)}
            {isDefault && <span className="badge">{t("models.defaultBadge")}</span>}
          </h3>
          {stored?.keyUnreadable && <div className="alert warning">{t("models.keyUnreadable")}</div>}

          <fieldset>
            <legend>{t("models.apiConfig")}</legend>
            {(info.requiresApiKey || isCustom) && (
              <label className="field">
                <span>
                  {t("models.apiKey")} {isCustom && <span className="muted">{t("models.optional")}</span>}
                </span>
                <div className="input-row">
                  <input
                    className="input-field"
                    name="apiKey"
                    type={showKey ? "text" : "password"}
                    autoComplete="off"
                    value={draft.apiKey ?? ""}
                    placeholder={isCustom ? t("models.keyPlaceholderCustom") : t("models.keyPlaceholder")}
                    onChange={(e) => edit({ apiKey: e.target.value })}
                  />
                  <button type="button" className="btn" onClick={() => setShowKey((v) => !v)}>
                    {showKey ? t("models.hide") : t("models.show")}
                  </button>
                </div>
                {isCustom && <small className="muted">{t("models.keyHintCustom")}</small>}
                {isCoding && <small className="muted">{t("models.keyHintCodingPlan")}</small>}
              </label>
            )}
            <label className="field">
              <span>{t("models.serviceUrl")}</span>
              <input
                className="input-field"
                name="baseUrl"
                value={draft.baseUrl ?? ""}
                placeholder={info.defaultBaseUrl}
                onChange={(e) => edit({ baseUrl: e.target.value })}
              />
              <small className="muted">
                {t("models.defaultPrefix")} {info.defaultBaseUrl}
              </small>
              {isCustom && <small className="muted">{t("models.urlHintCustom")}</small>}
              {isCoding && <small className="muted">{t("models.urlHintCodingPlan")}</small>}
              {kimi && <div className="alert warning">{t("models.kimiWarning")}</div>}
              {zhipuOnV1 && (
                <div className="alert warning">
                  {t("models.zhipuWarning")} {ZHIPU_DEFAULT_BASE_URL}
                </div>
              )}
            </label>
          </fieldset>

          <fieldset>
            <legend>{t("models.modelParams")}</legend>
            <label className="field">
              <span>{t("models.modelName")}</span>
              <div className="input-row model-picker">
                <input
                  className="input-field"
                  name="modelName"
                  value={draft.modelName ?? ""}
                  placeholder={info.defaultModel || t("models.modelPlaceholder")}
                  autoComplete="off"
                  onFocus={() => void openSuggestions()}
                  onBlur={() => later(150, () => setDropdown(false))}
                  onChange={(e) => {
                    edit({ modelName: e.target.value });
                    setFilter(e.target.value);
                  }}
                />
                <button
                  type="button"
                  className="btn"
                  aria-label={t("models.refreshModels")}
                  title={t("models.refreshModels")}
                  disabled={listing}
                  onClick={() => void refreshModels(true)}
                >
                  {listing ? <span className="spinner" /> : <RefreshIcon size={16} />}
                </button>
                {dropdown && shown.length > 0 && (
                  <ul className="model-dropdown" role="listbox">
                    {shown.map((m) => (
                      <li key={m}>
                        <button
                          type="button"
                          role="option"
                          aria-selected={m === draft.modelName}
                          onMouseDown={(e) => e.preventDefault()}
                          onClick={() => {
                            edit({ modelName: m });
                            setDropdown(false);
                          }}
                        >
                          {m}
                        </button>
                      </li>
                    ))}
                  </ul>
                )}
              </div>
              {isCustom && <small className="muted">{t("models.urlHintCustom")}</small>}
              {isCoding && <small className="muted">{t("models.modelHintCodingPlan")}</small>}
              {kimi && <small className="muted">{t("models.modelHintKimi")}</small>}
            </label>
          </fieldset>

          <fieldset>
            <legend>{t("models.advanced")}</legend>
            <div className="grid-3">
              <label className="field">
                <span>Temperature</span>
                <input className="input-field" type="number" min={0} max={2} step={0.1} name="temperature"
                  value={draft.temperature ?? 0.7}
                  onChange={(e) => edit({ temperature: e.target.value === "" ? undefined : Number(e.target.value) })} />
              </label>
              <label className="field">
                <span>Max Tokens</span>
                {/* The built-in default is not a choice of the user's: it shows as the hint, the field stays empty. */}
                <input className="input-field" type="number" min={1} max={DEFAULT_MAX_TOKENS} name="maxTokens"
                  value={draft.maxTokens === undefined || draft.maxTokens === DEFAULT_MAX_TOKENS ? "" : draft.maxTokens}
                  placeholder={t("models.maxTokensDefault", { value: DEFAULT_MAX_TOKENS })}
                  onChange={(e) => edit({ maxTokens: e.target.value === "" ? undefined : Number(e.target.value) })} />
              </label>
              <label className="field">
                <span>Top-P</span>
                <input className="input-field" type="number" min={0} max={1} step={0.1} name="topP"
                  value={draft.topP ?? 1}
                  onChange={(e) => edit({ topP: e.target.value === "" ? undefined : Number(e.target.value) })} />
              </label>
            </div>
          </fieldset>

          <div className="form-actions">
            <button type="button" className={"btn btn-primary save-" + saveState} disabled={!mayManage || saveState === "running"}
              onClick={() => void onSave()}>
              {saveState === "running" ? t("models.saving") : saveState === "success" ? `✓ ${t("models.saved")}` : t("models.save")}
            </button>
            <button type="button" className="btn" disabled={!mayManage || isDefault || defaultState === "running"} onClick={() => void onSetDefault()}>
              {defaultState === "running" ? t("models.settingDefault") : t("models.setDefault")}
            </button>
            <button type="button" className="btn" disabled={testState === "running"} onClick={onTest}>
              {testState === "running" ? t("models.testing") : t("models.test")}
            </button>
            {stored && (
              <button type="button" className="btn danger" disabled={!mayManage} onClick={() => void onDelete()}>
                {t("models.delete")}
              </button>
            )}
          </div>

          {result && <ResultPanel result={result} />}

          <p className="muted security-note">
            <strong>{t("models.security")}</strong> {t("models.securityText")}
          </p>
        </div>
      )}
      {batchDialog && <BatchDialog candidates={batchDialog} results={batch} onClose={() => setBatchDialog(null)} />}
    </div>
  );
}
