// The configuration management dialog of one network device: fetch the
// running configuration, keep and show versions, compare two, explain a
// selection with AI and prepare rollback files. Nothing is ever sent to the
// device but the read of its configuration.
import { type MouseEvent, type ReactNode, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { formatDateTime } from "../shared/dates";
import { normalizeLanguage } from "../shared/i18n";
import { useNavigate } from "react-router";
import { backupDeviceConfig, readDeviceConfiguration } from "../device-jobs/backup";
import { commandChannelOf, type ConfigDiff, diffConfigurations, formatConfigDiff, listConfigVersions } from "../device-runs";
import { type ConfigVersion, type Device, loadDataSourceConfig, MAX_CONFIG_VERSIONS, saveConfigVersion, vendorDisplayName } from "../inventory";
import { fetchNetboxDeviceConfig } from "../netbox";
import { errorText } from "../platform";
import { showConfirm, showNotice } from "../shared/dialog";
import { useEscapeClose } from "../shared/escape";
import CleanupReminder from "./CleanupReminder";
import { aiModelAvailable, type ConfigExplanation, explainConfig } from "./explain";
import { copyText, exportText, utcDate } from "./files";
import { prepareRollbackPreview, type RollbackPreview, safeFileName } from "./rollback";
import "./device-config.css";

export const OPEN_VERSION_KEY = "openConfigVersionId";
const MODEL_SETTINGS_PATH = "/settings?tab=models";

type Tab = "current" | "history" | "compare";

interface Props {
  device: Device;
  onClose: () => void;
  /** After a version was added (the page reloads its list). */
  onChanged?: () => void;
}

function takeOpenVersionId(): string | null {
  try {
    return localStorage.getItem(OPEN_VERSION_KEY);
  } catch {
    return null;
  }
}

export default function ConfigManagementDialog({ device, onClose, onChanged }: Props) {
  const { t, i18n } = useTranslation();
  const navigate = useNavigate();
  const tx = (key: string, values?: Record<string, unknown>) => t(`deviceConfig.${key}`, values ?? {}) as string;
  const formatTime = useCallback((iso: string) => formatDateTime(iso, "-", normalizeLanguage(i18n.language)), [i18n.language]);
  const notice = (message: string, title = tx("manage.notice")) => showNotice({ title, message });

  const channel = commandChannelOf(device);
  const [tab, setTab] = useState<Tab>("current");
  const [versions, setVersions] = useState<ConfigVersion[]>([]);
  const [selectedId, setSelectedId] = useState<string>("");
  const [currentText, setCurrentText] = useState<string | null>(null);
  const [fetching, setFetching] = useState(false);
  const [netboxShown, setNetboxShown] = useState(false);
  const [netboxFetching, setNetboxFetching] = useState(false);
  const [baseId, setBaseId] = useState("");
  const [comparedId, setComparedId] = useState("");
  const [comparison, setComparison] = useState<{ base: ConfigVersion; compared: ConfigVersion; diff: ConfigDiff } | null>(null);
  const [explaining, setExplaining] = useState<string | null>(null);
  const [explanation, setExplanation] = useState<{ text: string; result: ConfigExplanation } | null>(null);
  const [rollback, setRollback] = useState<{ version: ConfigVersion; preview: RollbackPreview | null } | null>(null);
  const [cleanup, setCleanup] = useState<{ name: string; count: number } | null>(null);

  const loadVersions = useCallback(
    async (select?: string | null) => {
      let list: ConfigVersion[] = [];
      try {
        list = await listConfigVersions(device.id);
      } catch (error) {
        console.error("加载配置版本失败:", error);
      }
      setVersions(list);
      setSelectedId((old) => {
        if (select && list.some((v) => v.id === select)) return select;
        if (old && list.some((v) => v.id === old)) return old;
        return list[0]?.id ?? "";
      });
      return list;
    },
    [device.id],
  );

  useEffect(() => {
    let alive = true;
    const wanted = takeOpenVersionId();
    void loadVersions().then((list) => {
      if (!alive || !wanted) return;
      if (list.some((v) => v.id === wanted)) {
        setSelectedId(wanted);
        setTab("history");
        localStorage.removeItem(OPEN_VERSION_KEY);
      }
    });
    loadDataSourceConfig()
      .then((config) => alive && setNetboxShown(config.netbox?.enabled === true))
      .catch(() => alive && setNetboxShown(false));
    return () => {
      alive = false;
    };
  }, [loadVersions]);

  useEscapeClose(() => (cleanup ? setCleanup(null) : onClose()), fetching || netboxFetching || explaining !== null);

  const selected = versions.find((v) => v.id === selectedId) ?? null;
  const versionLabel = (v: ConfigVersion) => tx("manage.versionOption", { time: formatTime(v.timestamp), description: v.description || tx("manage.noDescription") });

  async function afterSaved(versionId: string | null, needsCleanup: boolean, name: string, count: number) {
    await loadVersions(versionId);
    onChanged?.();
    if (needsCleanup) setCleanup({ name, count });
  }

  async function fetchCurrent() {
    if (!channel) return notice(tx("manage.noChannel"));
    setFetching(true);
    try {
      // The shared backup step: a failed, cut or empty read throws and is never a version.
      const saved = await backupDeviceConfig(device, tx("manage.manualDescription", { channel: channel === "ssh" ? "SSH" : "Telnet" }));
      setCurrentText(saved.config);
      setTab("current");
      await afterSaved(saved.version.id, saved.needsCleanup, device.name, MAX_CONFIG_VERSIONS);
    } catch (error) {
      notice(tx("manage.fetchFailed", { error: errorText(error) }));
    } finally {
      setFetching(false);
    }
  }

  async function fetchFromNetbox() {
    setNetboxFetching(true);
    try {
      const source = (await loadDataSourceConfig()).netbox;
      if (!source?.enabled || !source.url || !source.token) return notice(tx("manage.netboxOff"));
      const fetched = await fetchNetboxDeviceConfig(source.url, source.token, device.name);
      if (!fetched.version) return notice(tx("manage.netboxNone", { message: fetched.message }));
      const saved = await saveConfigVersion(device.id, fetched.version);
      if (!saved.success) return loadVersions();
      const list = await listConfigVersions(device.id);
      setTab("history");
      await afterSaved(list[0]?.id ?? null, saved.needsCleanup, saved.deviceName, saved.currentCount);
    } catch (error) {
      notice(tx("manage.netboxFailed", { error: errorText(error) }));
    } finally {
      setNetboxFetching(false);
    }
  }

  async function saveText(name: string, text: string) {
    try {
      const outcome = await exportText(name, text);
      if (outcome.kind === "saved") notice(tx("manage.savedTo", { path: outcome.path }));
    } catch {
      notice(tx("manage.exportFailed"));
    }
  }

  async function explain(selection: string) {
    if (selection.trim() === "") return notice(tx("explain.noSelection"));
    if (!(await aiModelAvailable())) {
      const go = await showConfirm({
        title: tx("explain.noModelTitle"),
        message: tx("explain.noModel"),
        primaryLabel: tx("explain.toSettings"),
        secondaryLabel: tx("rollback.cancel"),
      });
      if (go) navigate(MODEL_SETTINGS_PATH);
      return;
    }
    setExplaining("");
    try {
      const result = await explainConfig(device, selection, (progress) => setExplaining(progress));
      if (result.success && result.explanation) setExplanation({ text: selection, result: result.explanation });
      else notice(result.error || tx("explain.failed"));
    } catch (error) {
      notice(tx("explain.failedWith", { error: errorText(error) }));
    } finally {
      setExplaining(null);
    }
  }

  async function openRollback(version: ConfigVersion) {
    setRollback({ version, preview: null });
    try {
      const preview = await prepareRollbackPreview({
        device,
        version,
        currentText,
        versions,
        fetchLive: () => readDeviceConfiguration(device),
        formatTime,
      });
      setRollback((open) => (open && open.version.id === version.id ? { version, preview } : open));
    } catch (error) {
      setRollback(null);
      notice(tx("rollback.previewFailed", { error: errorText(error) }));
    }
  }

  async function exportRollback(preview: RollbackPreview) {
    try {
      const outcome = await exportText(preview.pkg.filename, preview.pkg.content);
      if (outcome.kind === "cancelled") return;
      setRollback(null);
      notice(tx("rollback.done"));
    } catch (error) {
      notice(tx("rollback.failed", { error: errorText(error) }));
    }
  }

  function compare() {
    const base = versions.find((v) => v.id === baseId);
    const compared = versions.find((v) => v.id === comparedId);
    if (!base || !compared) return notice(tx("manage.pickTwo"));
    setComparison({ base, compared, diff: diffConfigurations(base.config ?? "", compared.config ?? "") });
  }

  const versionSelect = (label: string, value: string, onChange: (id: string) => void) => (
    <label className="cfg-field">
      <span>{label}</span>
      <select aria-label={label} value={value} onChange={(e) => onChange(e.target.value)}>
        <option value="">{tx("manage.chooseVersion")}</option>
        {versions.map((v) => (
          <option key={v.id} value={v.id}>
            {versionLabel(v)}
          </option>
        ))}
      </select>
    </label>
  );

  const title = tx("manage.title", { name: device.name });
  return (
    <div className="dialog-backdrop" role="presentation">
      <div className="card dialog-panel cfg-dialog" role="dialog" aria-modal="true" aria-label={title} data-testid="config-management">
        <div className="cfg-head">
          <div>
            <h2>{title}</h2>
            <div className="muted">{tx("manage.subtitle", { ip: device.ip, vendor: vendorDisplayName(device.vendor ?? ""), model: device.model ?? "" })}</div>
          </div>
          <div className="cfg-actions">
            <button type="button" className="btn btn-primary" disabled={!channel || fetching} title={channel ? undefined : tx("manage.noChannel")} onClick={() => void fetchCurrent()}>
              {fetching ? tx("manage.fetching") : tx("manage.fetch")}
            </button>
            {netboxShown && (
              <button type="button" className="btn" disabled={netboxFetching} aria-busy={netboxFetching} onClick={() => void fetchFromNetbox()}>
                {netboxFetching && <span className="spinner" aria-hidden="true" />}{tx("manage.netbox")}
              </button>
            )}
            <button type="button" className="btn" onClick={onClose}>
              {tx("manage.close")}
            </button>
          </div>
        </div>
        <div className="tab-bar" role="tablist">
          {(["current", "history", "compare"] as const).map((key) => (
            <button key={key} type="button" role="tab" aria-selected={tab === key} className={`tab-btn${tab === key ? " active" : ""}`} onClick={() => setTab(key)}>
              {tx(`manage.tab${key[0].toUpperCase()}${key.slice(1)}`)}
            </button>
          ))}
        </div>

        {tab === "current" &&
          (currentText === null ? (
            <p className="muted">{tx("manage.emptyCurrent")}</p>
          ) : (
            <ConfigText text={currentText} onExplain={(s) => void explain(s)} menuLabel={tx("explain.menu")}>
              <CopyButton text={currentText} tx={tx} onFail={() => notice(tx("manage.copyFailed"))} />
              <button type="button" className="btn" onClick={() => void saveText(safeFileName(`${device.name}_config_${utcDate()}.txt`), currentText)}>
                {tx("manage.export")}
              </button>
            </ConfigText>
          ))}

        {tab === "history" &&
          (versions.length === 0 ? (
            <p className="muted">{tx("manage.noVersions")}</p>
          ) : (
            <div>
              <div className="cfg-row">
                {versionSelect(tx("manage.tabHistory"), selectedId, setSelectedId)}
                <span className="muted">{tx("manage.versionCount", { count: versions.length })}</span>
              </div>
              {selected && (
                <>
                  <div className="cfg-row" data-testid="version-info">
                    <strong>{selected.version}</strong>
                    <span>{formatTime(selected.timestamp)}</span>
                    <span>{selected.description || tx("manage.noDescription")}</span>
                  </div>
                  <ConfigText text={selected.config ?? ""} onExplain={(s) => void explain(s)} menuLabel={tx("explain.menu")}>
                    <CopyButton text={selected.config ?? ""} tx={tx} onFail={() => notice(tx("manage.copyFailed"))} />
                    <button type="button" className="btn" onClick={() => void saveText(safeFileName(`${device.name}_config_${selected.id}.txt`), selected.config ?? "")}>
                      {tx("manage.export")}
                    </button>
                    <button type="button" className="btn" onClick={() => void openRollback(selected)}>
                      {tx("rollback.button")}
                    </button>
                  </ConfigText>
                  <p className="muted">{tx("rollback.hint")}</p>
                </>
              )}
            </div>
          ))}

        {tab === "compare" && (
          <div>
            <div className="cfg-row">
              {versionSelect(tx("manage.base"), baseId, setBaseId)}
              {versionSelect(tx("manage.compared"), comparedId, setComparedId)}
              <button type="button" className="btn btn-primary" onClick={compare}>
                {tx("manage.startCompare")}
              </button>
            </div>
            {comparison && <ComparisonView comparison={comparison} formatTime={formatTime} tx={tx} onCopyFail={() => notice(tx("manage.copyFailed"))} />}
          </div>
        )}

        {explaining !== null && (
          <div className="dialog-backdrop" role="presentation">
            <div className="card dialog-panel" role="dialog" aria-modal="true" aria-label={tx("explain.running")}>
              <h2>{tx("explain.running")}</h2>
              <p>{explaining}</p>
            </div>
          </div>
        )}
        {explanation && <ExplanationView value={explanation} tx={tx} onClose={() => setExplanation(null)} />}
        {rollback && (
          <RollbackView
            version={rollback.version}
            preview={rollback.preview}
            formatTime={formatTime}
            tx={tx}
            onExport={(p) => void exportRollback(p)}
            onClose={() => setRollback(null)}
          />
        )}
        {cleanup && (
          <CleanupReminder
            name={cleanup.name}
            count={cleanup.count}
            tx={tx}
            onLater={() => setCleanup(null)}
            onHistory={() => (setCleanup(null), setTab("history"))}
          />
        )}
      </div>
    </div>
  );
}

type Tx = (key: string, values?: Record<string, unknown>) => string;

/** A configuration text with its buttons; its context menu offers the AI explanation of the selection. */
function ConfigText({ text, onExplain, menuLabel, children }: { text: string; onExplain: (selection: string) => void; menuLabel: string; children?: ReactNode }) {
  const ref = useRef<HTMLPreElement>(null);
  const [menu, setMenu] = useState<{ x: number; y: number; selection: string } | null>(null);
  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    window.addEventListener("click", close);
    window.addEventListener("keydown", close);
    return () => {
      window.removeEventListener("click", close);
      window.removeEventListener("keydown", close);
    };
  }, [menu]);
  const onContextMenu = (event: MouseEvent) => {
    event.preventDefault();
    const selection = window.getSelection();
    const inside = selection && selection.rangeCount > 0 && ref.current?.contains(selection.anchorNode);
    setMenu({ x: event.clientX, y: event.clientY, selection: inside ? selection.toString() : "" });
  };
  return (
    <div className="cfg-text">
      <div className="cfg-row">{children}</div>
      <pre ref={ref} className="cfg-pre" data-testid="config-text" onContextMenu={onContextMenu}>
        {text}
      </pre>
      {menu && (
        <div className="cfg-menu card" role="menu" style={{ left: menu.x, top: menu.y }}>
          <button type="button" role="menuitem" className="btn-link" onClick={() => (setMenu(null), onExplain(menu.selection))}>
            {menuLabel}
          </button>
        </div>
      )}
    </div>
  );
}

function CopyButton({ text, tx, onFail, label }: { text: string; tx: Tx; onFail: () => void; label?: string }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 2000);
    return () => clearTimeout(timer);
  }, [copied]);
  return (
    <button type="button" className="btn" onClick={() => copyText(text).then(() => setCopied(true), onFail)}>
      {copied ? tx("manage.copied") : (label ?? tx("manage.copy"))}
    </button>
  );
}

function ComparisonView({
  comparison,
  formatTime,
  tx,
  onCopyFail,
}: {
  comparison: { base: ConfigVersion; compared: ConfigVersion; diff: ConfigDiff };
  formatTime: (iso: string) => string;
  tx: Tx;
  onCopyFail: () => void;
}) {
  const summary = useMemo(() => formatConfigDiff(comparison.diff), [comparison]);
  const { base, compared, diff } = comparison;
  return (
    <div data-testid="config-compare">
      <div className="cfg-row">
        <span>{tx("manage.added", { count: diff.added.length })}</span>
        <span>{tx("manage.removed", { count: diff.removed.length })}</span>
        <span>{tx("manage.modified", { count: diff.modified.length })}</span>
        <CopyButton text={summary} tx={tx} onFail={onCopyFail} label={tx("manage.copyDiff")} />
      </div>
      <div className="cfg-side">
        {[base, compared].map((v, i) => (
          <div key={i}>
            <div className="muted">
              {i === 0 ? tx("manage.base") : tx("manage.compared")} · {formatTime(v.timestamp)}
            </div>
            <pre className="cfg-pre">{v.config}</pre>
          </div>
        ))}
      </div>
      <pre className="cfg-pre" data-testid="config-diff">
        {summary}
      </pre>
    </div>
  );
}

function ExplanationView({ value, tx, onClose }: { value: { text: string; result: ConfigExplanation }; tx: Tx; onClose: () => void }) {
  useEscapeClose(onClose);
  const { result } = value;
  const section = (label: string, body: ReactNode) => (
    <div className="cfg-section">
      <h3>{label}</h3>
      {body}
    </div>
  );
  return (
    <div className="dialog-backdrop" role="presentation">
      <div className="card dialog-panel cfg-dialog" role="dialog" aria-modal="true" aria-label={tx("explain.title")}>
        <h2>{tx("explain.title")}</h2>
        {section(tx("explain.content"), <pre className="cfg-pre">{value.text}</pre>)}
        {section(tx("explain.purpose"), <p>{result.purpose}</p>)}
        {section(tx("explain.detail"), <p>{result.detailedExplanation}</p>)}
        {section(tx("explain.impact"), <p>{result.impact}</p>)}
        {result.relatedCommands.length > 0 &&
          section(
            tx("explain.related"),
            <ul>
              {result.relatedCommands.map((c, i) => (
                <li key={i}>
                  <code>{c}</code>
                </li>
              ))}
            </ul>,
          )}
        {result.securityNotes.trim() !== "" && section(tx("explain.security"), <p>{result.securityNotes}</p>)}
        <div className="dialog-actions">
          <button type="button" className="btn btn-primary" onClick={onClose}>
            {tx("manage.close")}
          </button>
        </div>
      </div>
    </div>
  );
}

function RollbackView({
  version,
  preview,
  formatTime,
  tx,
  onExport,
  onClose,
}: {
  version: ConfigVersion;
  preview: RollbackPreview | null;
  formatTime: (iso: string) => string;
  tx: Tx;
  onExport: (preview: RollbackPreview) => void;
  onClose: () => void;
}) {
  useEscapeClose(onClose);
  const diff = preview?.diff;
  const empty = diff && diff.added.length + diff.removed.length + diff.modified.length === 0;
  return (
    <div className="dialog-backdrop" role="presentation">
      <div className="card dialog-panel cfg-dialog" role="dialog" aria-modal="true" aria-label={tx("rollback.button")} data-testid="rollback-dialog">
        <h2>{tx("rollback.button")}</h2>
        <div className="cfg-grid">
          <span>{tx("rollback.version")}</span>
          <span>
            {version.version} · {formatTime(version.timestamp)} · {version.description || tx("manage.noDescription")}
          </span>
          {preview && (
            <>
              <span>{tx("rollback.mode")}</span>
              <span data-testid="rollback-mode">{preview.pkg.modeLabel}</span>
              <span>{tx("rollback.filename")}</span>
              <code data-testid="rollback-filename">{preview.pkg.filename}</code>
              <span>{tx("rollback.baseline")}</span>
              <span data-testid="rollback-baseline">
                {preview.baseline.label} · {preview.baseline.detail}
              </span>
            </>
          )}
        </div>
        {!preview ? (
          <p className="muted">{tx("rollback.preparing")}</p>
        ) : (
          <>
            <h3>{tx("rollback.instructions")}</h3>
            <ol data-testid="rollback-instructions">
              {preview.pkg.instructions.map((line) => (
                <li key={line}>{line}</li>
              ))}
            </ol>
            {empty ? (
              <p>{tx("rollback.noChange")}</p>
            ) : (
              <div data-testid="rollback-preview">
                {diff!.added.length > 0 && (
                  <>
                    <h3>{tx("rollback.added", { count: diff!.added.length })}</h3>
                    <pre className="cfg-pre">{diff!.added.slice(0, 10).map((l) => `+ ${l}`).join("\n")}</pre>
                  </>
                )}
                {diff!.removed.length > 0 && (
                  <>
                    <h3>{tx("rollback.removed", { count: diff!.removed.length })}</h3>
                    <pre className="cfg-pre">{diff!.removed.slice(0, 10).map((l) => `- ${l}`).join("\n")}</pre>
                  </>
                )}
                {diff!.modified.length > 0 && (
                  <>
                    <h3>{tx("rollback.modified", { count: diff!.modified.length })}</h3>
                    <pre className="cfg-pre">{diff!.modified.slice(0, 5).map((m) => `- ${m.old}\n+ ${m.new}`).join("\n")}</pre>
                  </>
                )}
              </div>
            )}
            <ul className="muted">
              {["note1", "note2", "note3", "note4"].map((k) => (
                <li key={k}>{tx(`rollback.${k}`)}</li>
              ))}
            </ul>
          </>
        )}
        <div className="dialog-actions">
          <button type="button" className="btn" onClick={onClose}>
            {tx("rollback.cancel")}
          </button>
          <button type="button" className="btn btn-primary" disabled={!preview} onClick={() => preview && onExport(preview)}>
            {tx("rollback.exportButton")}
          </button>
        </div>
      </div>
    </div>
  );
}
