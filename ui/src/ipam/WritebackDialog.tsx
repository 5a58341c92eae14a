// The write-back dialog: scope and policy, the preview with its per-record
// verdicts, and the execution with its per-record outcome. Execution is
// planned again by the core; the preview shown stays as it was.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { errorText } from "../platform";
import { isEnglish } from "../shared/i18n";
import { showNotice } from "../shared/dialog";
import { useEscapeClose } from "../shared/escape";
import {
  executeIpamWriteback,
  type IpamWritebackExecuteResult,
  type IpamWritebackPreviewResult,
  type IpamWritebackPreviewRequest,
  previewIpamWriteback,
  type WritebackTarget,
} from "./commands";
import { ipamMessageText } from "./result-messages";
import { netboxReady, phpipamReady, type SourceForm, toRequestSourceConfig } from "./sources";
import { actionKey, matchSourceKey, statusLabel, type WritebackScope } from "./writeback";

export default function WritebackDialog({
  scope,
  sources,
  initialTarget,
  onExecuted,
  onClose,
}: {
  scope: WritebackScope;
  sources: SourceForm;
  initialTarget: WritebackTarget;
  onExecuted: () => void;
  onClose: () => void;
}) {
  const { t } = useTranslation();
  const [target, setTarget] = useState<WritebackTarget>(initialTarget);
  const [allowCreate, setAllowCreate] = useState(false);
  const [preview, setPreview] = useState<IpamWritebackPreviewResult | null>(null);
  const [execution, setExecution] = useState<IpamWritebackExecuteResult | null>(null);
  const [previewing, setPreviewing] = useState(false);
  const [executing, setExecuting] = useState(false);
  const busy = previewing || executing;
  const ready = { netbox: netboxReady(sources), phpipam: phpipamReady(sources) };
  const kindPlural = t(`ipam.kinds.plural.${scope.objectType}`);
  const retry = t("ipam.sync.retry");

  // A change of target, policy or kind makes the old plan meaningless.
  useEffect(() => {
    setPreview(null);
    setExecution(null);
  }, [target, allowCreate, scope.objectType]);

  const request = (): IpamWritebackPreviewRequest => ({
    target,
    object_type: scope.objectType,
    local_ids: scope.eligibleIds,
    allow_create_unmatched: allowCreate,
    config: toRequestSourceConfig(sources),
  });
  const readyTotal = preview ? preview.ready_update + preview.ready_create : 0;

  const runPreview = async () => {
    if (scope.eligibleIds.length === 0) {
      const message = scope.excludedCount > 0 ? t("ipam.writeback.allExcluded") : t("ipam.writeback.selectFirst");
      showNotice({ title: t("ipam.writeback.nothingTitle"), message });
      return;
    }
    if (!ready[target]) {
      const title = t(target === "netbox" ? "ipam.sync.netboxNotReadyTitle" : "ipam.sync.phpipamNotReadyTitle");
      showNotice({ title, message: t(target === "netbox" ? "ipam.writeback.previewNetboxNotReady" : "ipam.writeback.previewPhpipamNotReady") });
      return;
    }
    setPreviewing(true);
    setExecution(null);
    try {
      setPreview(await previewIpamWriteback(request()));
    } catch (error) {
      showNotice({ title: t("ipam.writeback.previewFailed"), message: errorText(error) || retry });
    } finally {
      setPreviewing(false);
    }
  };

  const runExecute = async () => {
    if (!preview) {
      showNotice({ title: t("ipam.writeback.needPreviewTitle"), message: t("ipam.writeback.needPreview") });
      return;
    }
    if (readyTotal === 0) {
      showNotice({ title: t("ipam.writeback.nothingReadyTitle"), message: t("ipam.writeback.nothingReady") });
      return;
    }
    setExecuting(true);
    try {
      setExecution(await executeIpamWriteback(request()));
      onExecuted();
    } catch (error) {
      showNotice({ title: t("ipam.writeback.executeFailed"), message: errorText(error) || retry });
    } finally {
      setExecuting(false);
    }
  };

  const close = () => {
    if (!busy) onClose();
  };
  useEscapeClose(close, busy);
  const labelOf = (key: string | null, value: string | null | undefined) => (key ? t(key) : value || "-");
  const english = isEnglish();
  // The core's own texts of each object, in the interface language.
  const joined = (list: string[]) => list.map((m) => ipamMessageText(m, english)).join(english ? "; " : "；");
  const titleOf = (title: string) => ipamMessageText(title, english);
  const scopeLabel =
    scope.selectedCount !== null
      ? t("ipam.writeback.scopeSelected", { count: scope.selectedCount })
      : t("ipam.writeback.scopeFiltered", { count: scope.totalCount, kind: kindPlural });

  return (
    <div className="dialog-backdrop" role="presentation">
      <div className="card dialog-panel ipam-dialog ipam-writeback" role="dialog" aria-modal="true" aria-label={t("ipam.writeback.title")} data-testid="ipam-writeback">
        <div className="ipam-dialog-head">
          <div>
            <h2>{t("ipam.writeback.title")}</h2>
            <p className="muted">{t("ipam.writeback.intro", { kind: t(`ipam.kinds.singular.${scope.objectType}`) })}</p>
          </div>
          <button type="button" className="btn" aria-label={t("ipam.writeback.close")} disabled={busy} onClick={close}>
            ×
          </button>
        </div>
        <div className="ipam-writeback-grid">
          <section className="ipam-panel" data-testid="writeback-scope">
            <h3>{t("ipam.writeback.scopePanel")}</h3>
            <p>{scopeLabel}</p>
            <p data-testid="writeback-counts">
              {t("ipam.writeback.scopeCounts", { total: scope.totalCount, eligible: scope.eligibleIds.length, excluded: scope.excludedCount })}
            </p>
            <label className="field">
              <span>{t("ipam.writeback.target")}</span>
              <select className="input-field" name="writebackTarget" value={target} disabled={busy} onChange={(e) => setTarget(e.target.value as WritebackTarget)}>
                {(["netbox", "phpipam"] as const).map((value) => (
                  <option key={value} value={value} disabled={!ready[value]}>
                    {(value === "netbox" ? "NetBox" : "phpIPAM") + (ready[value] ? "" : t("ipam.writeback.notConfigured"))}
                  </option>
                ))}
              </select>
            </label>
            <label className="check">
              <input type="checkbox" checked={allowCreate} disabled={busy} onChange={(e) => setAllowCreate(e.target.checked)} />
              {t("ipam.writeback.allowCreate")}
            </label>
            <p className="muted ipam-hint">{t("ipam.writeback.allowCreateHint")}</p>
            <p className="muted ipam-hint">{t("ipam.writeback.note")}</p>
          </section>
          <section className="ipam-panel" data-testid="writeback-summary">
            <h3>{t("ipam.writeback.summaryPanel")}</h3>
            {preview ? (
              <div className="ipam-counts">
                <Count label={t("ipam.writeback.readyUpdate")} value={preview.ready_update} />
                <Count label={t("ipam.writeback.readyCreate")} value={preview.ready_create} />
                <Count label={t("ipam.writeback.skipped")} value={preview.skipped} />
                <Count label={t("ipam.writeback.errors")} value={preview.failed} />
              </div>
            ) : (
              <p className="muted">{t("ipam.writeback.noPreview")}</p>
            )}
            <div className="ipam-row-actions">
              <button type="button" className="btn" disabled={busy || scope.eligibleIds.length === 0} onClick={() => void runPreview()}>
                {previewing ? t("ipam.writeback.previewing") : t("ipam.writeback.preview")}
              </button>
              <button type="button" className="btn btn-primary" disabled={busy || !preview || readyTotal === 0} onClick={() => void runExecute()}>
                {executing
                  ? t("ipam.writeback.executing")
                  : t("ipam.writeback.execute") + (preview ? t("ipam.writeback.executeCount", { count: readyTotal }) : "")}
              </button>
            </div>
          </section>
          <section className="ipam-panel ipam-panel-wide" data-testid="writeback-items">
            <h3>
              {t("ipam.writeback.detailPanel")} <span className="muted">{t("ipam.writeback.targetLabel") + (target === "netbox" ? "NetBox" : "phpIPAM")}</span>
            </h3>
            {!preview ? (
              <p className="muted">{t("ipam.writeback.detailEmpty")}</p>
            ) : preview.items.length === 0 ? (
              <p className="muted">{t("ipam.writeback.detailNoItems")}</p>
            ) : (
              <ul className="ipam-cards">
                {preview.items.map((item, i) => {
                  const badge = statusLabel(item.status);
                  return (
                    <li key={`${item.local_id}-${i}`} className="ipam-item" data-testid="writeback-item">
                      <div className="ipam-item-head">
                        <strong>{titleOf(item.title)}</strong>
                        <span className={`badge badge-${badge.tone}`}>{labelOf(badge.key, item.status)}</span>
                      </div>
                      <div>{t("ipam.writeback.naturalKey") + item.natural_key}</div>
                      <div>{t("ipam.writeback.remoteId") + (item.remote_id ?? "-")}</div>
                      <div>{t("ipam.writeback.remoteObject") + (item.remote_display ?? "-")}</div>
                      <div>{t("ipam.writeback.matchSource") + labelOf(matchSourceKey(item.match_source), item.match_source)}</div>
                      {item.missing_definitions.length > 0 && <div>{t("ipam.writeback.missing") + joined(item.missing_definitions)}</div>}
                      {item.messages.length > 0 && <div>{t("ipam.writeback.messages") + joined(item.messages)}</div>}
                    </li>
                  );
                })}
              </ul>
            )}
          </section>
          <section className="ipam-panel ipam-panel-wide" data-testid="writeback-result">
            <h3>{t("ipam.writeback.resultPanel")}</h3>
            {!execution ? (
              <p className="muted">{t("ipam.writeback.noResult")}</p>
            ) : (
              <>
                <div className="ipam-counts">
                  <Count label={t("ipam.writeback.created")} value={execution.created} />
                  <Count label={t("ipam.writeback.updated")} value={execution.updated} />
                  <Count label={t("ipam.writeback.skipped")} value={execution.skipped} />
                  <Count label={t("ipam.writeback.failed")} value={execution.failed} />
                </div>
                <ul className="ipam-cards">
                  {execution.items.map((item, i) => (
                    <li key={`${item.local_id}-${i}`} className="ipam-item" data-testid="writeback-outcome">
                      <div className="ipam-item-head">
                        <strong>{titleOf(item.title)}</strong>
                        <span className="badge">{labelOf(actionKey(item.action), item.action)}</span>
                      </div>
                      <div>{t("ipam.writeback.remoteId") + (item.remote_id ?? "-")}</div>
                      {item.messages.length > 0 && <div>{t("ipam.writeback.messages") + joined(item.messages)}</div>}
                    </li>
                  ))}
                </ul>
              </>
            )}
          </section>
        </div>
      </div>
    </div>
  );
}

function Count({ label, value }: { label: string; value: number }) {
  return (
    <div className="ipam-count">
      <span className="muted">{label}</span>
      <strong>{value}</strong>
    </div>
  );
}
