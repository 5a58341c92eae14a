// The detail panel's device-job buttons: automated collection of the
// device, its collection history and results, AI inspection with the
// health report, and the device's collection commands.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import { writeDeploymentDraft } from "./deployment-draft";
import type { CollectionResult } from "../device-runs";
import {
  addAlert,
  addCollectionSnapshot,
  getCollectionHistory,
  saveHealthReport,
  updateCollectionSnapshot,
  updateDevice,
  type CollectionSnapshot,
  type Device,
} from "../inventory";
import { errorText } from "../platform";
import { coreErrorText } from "../shared/core-errors";
import { showNotice } from "../shared/dialog";
import { translate } from "../shared/i18n";
import { useGate } from "../shared/session";
import ErrorBoundary from "../shared/ErrorBoundary";
import { saveExport } from "../tasks/OneClickTaskHost";
import CommandTemplateEditor from "./CommandTemplateEditor";
import { JOB_PERMISSIONS, jobGate } from "./JobsToolbar";
import "./jobs.css";
import { analyzeCollection, inspectionProgressDefault, isAiModelAvailable, type InspectionReport } from "./inspection";
import { DISCOVER_LINKS_KEY, readSwitch, SYNC_ARP_KEY, writeSwitch } from "./switches";
import { collectChannelOf, isNetworkDevice, pageAssetKind } from "./plan";
import { collectionHistoryCsv, collectionHistoryFileName, collectionReport, localTimeText, SEVERITY_LABELS } from "./reports";
import { applyCollectionResult, collectionSnapshotOf, jobDeps, JOB_TEXTS, syncCollectedArp } from "./tasks";
import { collectionArtifactName } from "./plan";

const notice = (message: string, title = translate("jobs.notice")) => showNotice({ title, message });

/** The refusal text when the device has no channel for `what`, else null. */
export function channelRefusal(device: Device | null, what: "collect" | "inspect"): string | null {
  if (!device) return translate("jobs.detail.selectDevice");
  const linux = pageAssetKind(device) === "linux";
  if (linux && !device.sshConfig && !device.telnetConfig) {
    return translate(what === "collect" ? "jobs.detail.linuxCollect" : "jobs.detail.linuxInspect");
  }
  if (!collectChannelOf(device)) return translate("jobs.detail.noChannel");
  return null;
}

export const LOW_SCORE_ALERT = (report: InspectionReport) => ({
  severity: "critical",
  title: "健康巡检告警",
  description: `设备健康分过低 (${report.score}分)。发现 ${report.issues.filter((i) => i.severity === "critical").length} 个严重问题，${report.issues.filter((i) => i.severity === "warning").length} 个警告。`,
  resolved: false,
  source: "ai",
});

interface Props {
  device: Device;
  devices: Device[];
  reload: () => Promise<unknown>;
}

export default function DetailActions({ device, devices, reload }: Props) {
  const { t } = useTranslation();
  const [dialog, setDialog] = useState<"collect" | "history" | "commands" | null>(null);
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<{ result: CollectionResult; snapshot?: CollectionSnapshot } | null>(null);
  const [inspecting, setInspecting] = useState<string | null>(null);
  const [report, setReport] = useState<InspectionReport | null>(null);
  const gate = useGate();
  const collectGate = jobGate(gate, JOB_PERMISSIONS.collection);

  async function inspect() {
    const refusal = channelRefusal(device, "inspect");
    if (refusal) return notice(refusal);
    if (!(await isAiModelAvailable())) return notice(t("jobs.noModel"), t("jobs.noModelTitle"));
    setInspecting(inspectionProgressDefault());
    try {
      const outcome = await jobDeps().inspect(device, (text) => setInspecting(text));
      if (!outcome.success || !outcome.report) return notice(outcome.error || t("jobs.detail.unknownError"), t("jobs.detail.inspectFailed"));
      await saveHealthReport(device.id, outcome.report);
      if (outcome.report.score < 70) await addAlert(device.id, LOW_SCORE_ALERT(outcome.report));
      setReport(outcome.report);
      await reload();
    } catch (error) {
      notice(errorText(error) || t("jobs.detail.unknownError"), t("jobs.detail.inspectFailed"));
    } finally {
      setInspecting(null);
    }
  }

  return (
    <>
      <button
        type="button"
        className="btn"
        {...collectGate}
        disabled={busy || collectGate.disabled}
        onClick={() => {
          const refusal = channelRefusal(device, "collect");
          if (refusal) return notice(refusal);
          setDialog("collect");
        }}
      >
        {busy ? t("jobs.detail.collecting") : t("jobs.detail.autoCollect")}
      </button>
      <button type="button" className="btn" onClick={() => setDialog("history")}>
        {t("jobs.detail.history")}
      </button>
      <button type="button" className="btn" {...jobGate(gate, JOB_PERMISSIONS.inspection)} onClick={() => void inspect()}>
        {t("jobs.detail.inspect")}
      </button>
      <button type="button" className="btn" onClick={() => setDialog("commands")}>
        {t("jobs.detail.commands")}
      </button>
      {dialog === "collect" && (
        <AutoCollectDialog
          device={device}
          onBusy={setBusy}
          onResult={(r, s) => setResult({ result: r, snapshot: s })}
          onClose={() => setDialog(null)}
          reload={reload}
        />
      )}
      {dialog === "history" && (
        <HistoryDialog
          device={device}
          onOpen={(s) => {
            const opened = s.data as CollectionResult;
            setResult({ result: opened, snapshot: s });
            // A serial number the collection found goes onto the device.
            const serial = opened?.data?.serialNumber;
            if (serial && serial !== device.serialNumber) void updateDevice(device.id, { serialNumber: serial }).then(() => reload(), () => undefined);
          }}
          onClose={() => setDialog(null)}
        />
      )}
      {dialog === "commands" && (
        <CommandTemplateEditor mode="device" device={device} devices={devices} ticked={() => []} filtered={[device]} onClose={() => setDialog(null)} />
      )}
      {result && <CollectionResultView device={device} result={result.result} snapshot={result.snapshot} onClose={() => setResult(null)} />}
      {inspecting !== null && (
        <div className="dialog-backdrop" role="presentation">
          <div className="card dialog-panel" role="dialog" aria-label={t("jobs.detail.inspecting")} data-testid="inspection-overlay">
            <h2>{t("jobs.detail.inspecting")}</h2>
            <p>{inspecting}</p>
          </div>
        </div>
      )}
      {report && <HealthReportView device={device} report={report} onClose={() => setReport(null)} />}
    </>
  );
}

function AutoCollectDialog({
  device,
  onBusy,
  onResult,
  onClose,
  reload,
}: {
  device: Device;
  onBusy: (busy: boolean) => void;
  onResult: (result: CollectionResult, snapshot: CollectionSnapshot) => void;
  onClose: () => void;
  reload: () => Promise<unknown>;
}) {
  const { t } = useTranslation();
  const [lines, setLines] = useState<string[]>([]);
  const [running, setRunning] = useState(false);
  const network = isNetworkDevice(device);
  const [syncArp, setSyncArp] = useState(() => readSwitch(SYNC_ARP_KEY));
  const [discoverLinks, setDiscoverLinks] = useState(() => readSwitch(DISCOVER_LINKS_KEY));
  const say = (line: string) => setLines((old) => [...old, line]);

  async function start() {
    setRunning(true);
    onBusy(true);
    if (network) writeSwitch(SYNC_ARP_KEY, syncArp);
    writeSwitch(DISCOVER_LINKS_KEY, discoverLinks);
    try {
      say(t("jobs.detail.connecting"));
      const result = await jobDeps().collect(device);
      say(t("jobs.detail.saving"));
      const snapshot = collectionSnapshotOf(result);
      await addCollectionSnapshot(device.id, snapshot);
      onResult(result, snapshot);
      const links = await applyCollectionResult(device, result, JOB_TEXTS.collectedDescription, discoverLinks);
      if (links && links.matched > 0) say(t("jobs.detail.linksFound", { count: links.matched }));
      if (network && syncArp && result.data?.arpTable?.trim()) {
        say(t("jobs.detail.arpSyncing"));
        say(t("jobs.detail.arpSynced", { count: await syncCollectedArp(device, result) }));
      }
      await reload();
      say(t("jobs.detail.done"));
    } catch (error) {
      say(t("jobs.detail.failed", { error: errorText(error) }));
    } finally {
      setRunning(false);
      onBusy(false);
    }
  }

  return (
    <div className="dialog-backdrop" role="presentation">
      <div className="card dialog-panel dev-dialog" role="dialog" aria-modal="true" aria-label={t("jobs.detail.autoCollect")} data-testid="auto-collect">
        <h2>{t("jobs.detail.autoCollect")}</h2>
        <div className="info-row">
          {t("jobs.detail.device")}: {device.name} ({device.ip}) · {t("jobs.detail.channel")}: {collectChannelOf(device) ?? "-"}
        </div>
        {network && (
          <label className="job-check">
            <input type="checkbox" checked={syncArp} disabled={running} onChange={(e) => setSyncArp(e.target.checked)} /> {t("jobs.syncArp")}
          </label>
        )}
        <label className="job-check">
          <input type="checkbox" checked={discoverLinks} disabled={running} onChange={(e) => setDiscoverLinks(e.target.checked)} /> {t("jobs.discoverLinks")}
        </label>
        <ul data-testid="auto-collect-progress">
          {lines.map((l, i) => (
            <li key={i}>{l}</li>
          ))}
        </ul>
        <div className="dialog-actions">
          <button type="button" className="btn" onClick={onClose}>
            {t("jobs.detail.close")}
          </button>
          <button type="button" className="btn btn-primary" disabled={running} onClick={() => void start()}>
            {running ? t("jobs.detail.collecting") : t("jobs.detail.start")}
          </button>
        </div>
      </div>
    </div>
  );
}

function HistoryDialog({ device, onOpen, onClose }: { device: Device; onOpen: (s: CollectionSnapshot) => void; onClose: () => void }) {
  const { t } = useTranslation();
  const [history, setHistory] = useState<CollectionSnapshot[] | null>(null);
  useEffect(() => {
    let alive = true;
    getCollectionHistory(device.id).then(
      (list) => alive && setHistory(list),
      () => alive && setHistory([]),
    );
    return () => {
      alive = false;
    };
  }, [device.id]);
  const list = history ?? [];
  const flag = (v: boolean | undefined) => (v ? t("jobs.history.collected") : "-");
  return (
    <div className="dialog-backdrop" role="presentation">
      <div className="card dialog-panel dev-dialog" role="dialog" aria-modal="true" aria-label={t("jobs.history.title", { name: device.name || device.ip })} data-testid="collection-history">
        <h2>{t("jobs.history.title", { name: device.name || device.ip })}</h2>
        <p className="muted">{t("jobs.history.recent", { count: list.length })}</p>
        {list.length === 0 ? (
          <p>{t("jobs.history.empty")}</p>
        ) : (
          <ul>
            {list.map((s) => (
              <li key={s.id}>
                <button type="button" className="btn-link" onClick={() => onOpen(s)}>
                  {localTimeText(s.timestamp)} · {s.success ? t("jobs.history.ok") : t("jobs.history.failed")}
                  {(s as { aiAnalysis?: unknown }).aiAnalysis ? ` · ${t("jobs.history.analysed")}` : ""}
                </button>
                <div className="muted">
                  {t("jobs.history.line", {
                    version: flag(s.summary?.hasVersion),
                    interfaces: s.summary?.interfaces ?? 0,
                    logs: s.summary?.logs ?? 0,
                    cpu: flag(s.summary?.hasCpu),
                    memory: flag(s.summary?.hasMemory),
                    hardware: flag(s.summary?.hasHardware),
                    custom: s.summary?.customItems ?? 0,
                  })}
                </div>
              </li>
            ))}
          </ul>
        )}
        <div className="dialog-actions">
          <button
            type="button"
            className="btn"
            disabled={list.length === 0}
            onClick={() =>
              void saveExport({ name: collectionHistoryFileName(device), content: collectionHistoryCsv(list), mimeType: "text/csv;charset=utf-8" }).catch((e: unknown) =>
                notice(errorText(e)),
              )
            }
          >
            {t("jobs.history.export")}
          </button>
          <button type="button" className="btn btn-primary" onClick={onClose}>
            {t("jobs.detail.close")}
          </button>
        </div>
      </div>
    </div>
  );
}

type Tab = "info" | "interfaces" | "config" | "arp" | "routes" | "neighbors" | "logs" | "hardware" | "custom";

function TabBody({ tab, result }: { tab: Tab; result: CollectionResult }) {
  const { t } = useTranslation();
  const data = result.data ?? {};
  const outputs = data.commandOutputs ?? {};
  const pre = (text: string | undefined, empty: string) => (text && text.trim() ? <pre className="job-pre">{text}</pre> : <p className="muted">{t(`jobs.result.empty.${empty}`)}</p>);
  switch (tab) {
    case "info":
      return (
        <>
          {data.serialNumber && <p>{t("jobs.result.serial", { serial: data.serialNumber })}</p>}
          {pre(outputs.get_version?.output ?? data.linuxSnapshot?.system, "info")}
        </>
      );
    case "interfaces":
      return data.interfaces?.length ? (
        <table className="dev-table">
          <tbody>
            {data.interfaces.map((i) => (
              <tr key={i.interface}>
                <td>{i.interface}</td>
                <td>{i.physical}</td>
                <td>{i.protocol}</td>
              </tr>
            ))}
          </tbody>
        </table>
      ) : (
        pre(outputs.get_interfaces?.output, "interfaces")
      );
    case "config":
      return pre(data.configText, "config");
    case "arp":
      return pre(data.arpTable, "arp");
    case "routes":
      return pre(data.routeTable, "routes");
    case "neighbors":
      return pre(data.neighbors, "neighbors");
    case "logs":
      return data.logs?.length ? pre(data.logs.map((l) => `${l.timestamp} [${l.level}] ${l.message}`).join("\n"), "logs") : pre(outputs.get_logs?.output, "logs");
    case "hardware": {
      const parts = [
        data.cpuUsage ? `CPU: ${data.cpuUsage.current}%` : "",
        data.memoryUsage ? `Memory: ${data.memoryUsage.usage}%` : "",
        ...Object.entries(data.hardware ?? {}).map(([k, v]) => `[${k}]\n${v}`),
      ].filter(Boolean);
      return pre(parts.join("\n\n"), "hardware");
    }
    case "custom":
      return (
        <>
          {(data.customResults ?? []).map((c) => (
            <div key={c.key}>
              <strong>{c.label}</strong> <code>{c.command}</code>
              <pre className="job-pre">{c.output || c.error || ""}</pre>
            </div>
          ))}
        </>
      );
  }
}

/** One tab's view; a tab whose data cannot be shown says so without closing the view. */
function SafeTab({ tab, result }: { tab: Tab; result: CollectionResult }) {
  return (
    <ErrorBoundary resetKey={tab} title={translate("jobs.result.renderError")} description="">
      <TabBody tab={tab} result={result} />
    </ErrorBoundary>
  );
}

export function CollectionResultView({ device, result, snapshot, onClose }: { device: Device; result: CollectionResult; snapshot?: CollectionSnapshot; onClose: () => void }) {
  const { t } = useTranslation();
  const [tab, setTab] = useState<Tab>("info");
  const [analysis, setAnalysis] = useState<string | null>(null);
  const [analysing, setAnalysing] = useState<string | null>(null);
  const [stored, setStored] = useState<string | undefined>((snapshot as { aiAnalysis?: { summary?: string } } | undefined)?.aiAnalysis?.summary);
  const data = result?.data ?? {};
  const linux = pageAssetKind(device) === "linux";
  const tabs: Array<[Tab, string]> = [
    ["info", t("jobs.result.tabs.info")],
    ["interfaces", t("jobs.result.tabs.interfaces", { count: data.interfaces?.length ?? 0 })],
    ["config", t("jobs.result.tabs.config")],
    ["arp", t("jobs.result.tabs.arp")],
    ["routes", t("jobs.result.tabs.routes")],
    ["neighbors", t("jobs.result.tabs.neighbors")],
    ["logs", t("jobs.result.tabs.logs", { count: data.logs?.length ?? 0 })],
    ["hardware", t("jobs.result.tabs.hardware")],
  ];
  if ((data.customResults ?? []).length > 0) tabs.push(["custom", t("jobs.result.tabs.custom", { count: data.customResults!.length })]);
  // A Linux server's system-log failures are not listed when the collection succeeded.
  async function analyse() {
    if (stored) return setAnalysis(stored);
    if (!(await isAiModelAvailable())) return notice(t("jobs.noModel"), t("jobs.result.noAnalysis"));
    setAnalysing(t("jobs.result.analysing"));
    try {
      const outcome = await analyzeCollection(result, device.name || device.ip, (text) => setAnalysing(text));
      if (!outcome.success) return notice(t("jobs.result.analysisFailed", { error: outcome.error ?? "" }));
      if (snapshot) await updateCollectionSnapshot(device.id, snapshot.id, { aiAnalysis: { summary: outcome.summary, createdAt: new Date().toISOString() } });
      setStored(outcome.summary);
      setAnalysis(outcome.summary);
    } catch (error) {
      notice(t("jobs.result.analysisError", { error: errorText(error) }));
    } finally {
      setAnalysing(null);
    }
  }

  const errors = (result?.errors ?? []).filter((e) => !(linux && result.success && e.startsWith("日志信息")));
  const name = device.name || device.ip;
  return (
    <div className="dialog-backdrop" role="presentation">
      <div className="card dialog-panel dev-dialog" role="dialog" aria-modal="true" aria-label={t("jobs.result.title", { name })} data-testid="collection-result">
        <h2>{t("jobs.result.title", { name })}</h2>
        <p>
          {t("jobs.result.time", { time: localTimeText(result?.timestamp) })} · {result?.success ? t("jobs.result.ok") : t("jobs.result.failed")}
        </p>
        {analysing !== null && <p data-testid="analysis-progress">{analysing}</p>}
        {analysis !== null ? (
          <>
            <pre className="job-pre" data-testid="collection-analysis">
              {analysis}
            </pre>
            <button type="button" className="btn" onClick={() => setAnalysis(null)}>
              {t("jobs.result.back")}
            </button>
          </>
        ) : linux ? (
          <pre className="job-pre">
            {Object.entries(data.linuxSnapshot ?? {})
              .map(([k, v]) => `## ${k}\n${v}`)
              .join("\n\n")}
          </pre>
        ) : (
          <>
            <div className="dev-toolbar" role="tablist">
              {tabs.map(([key, label]) => (
                <button key={key} type="button" role="tab" aria-selected={key === tab} className={key === tab ? "btn btn-primary" : "btn"} onClick={() => setTab(key)}>
                  {label}
                </button>
              ))}
            </div>
            <SafeTab tab={tab} result={result} />
          </>
        )}
        {errors.length > 0 && (
          <div data-testid="collection-errors">
            <strong>{t("jobs.result.errors")}</strong>
            <ul>
              {errors.map((e, i) => (
                <li key={i}>{coreErrorText(e)}</li>
              ))}
            </ul>
          </div>
        )}
        <div className="dialog-actions">
          <button type="button" className="btn" disabled={analysing !== null} onClick={() => void analyse()}>
            {t("jobs.result.analyse")}
          </button>
          <button
            type="button"
            className="btn"
            onClick={() =>
              void saveExport({
                name: collectionArtifactName(device, result.timestamp),
                content: collectionReport(device, result, stored ? { ...(snapshot ?? { id: "", timestamp: result.timestamp, success: result.success }), aiAnalysis: { summary: stored } } : snapshot),
                mimeType: "text/markdown;charset=utf-8",
              }).catch((e: unknown) => notice(errorText(e)))
            }
          >
            {t("jobs.result.export")}
          </button>
          <button type="button" className="btn btn-primary" onClick={onClose}>
            {t("jobs.detail.close")}
          </button>
        </div>
      </div>
    </div>
  );
}

/** The batch deployment page takes a prepared script only from its draft, shown with its source. */
export function handToDeployment(script: string, device: Device): void {
  try {
    writeDeploymentDraft({ script, deviceIds: [device.id], source: `健康巡检-${device.name}` });
  } catch (error) {
    notice(errorText(error));
  }
}

export function HealthReportView({ device, report, onClose }: { device: Device; report: InspectionReport; onClose: () => void }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const english = t("jobs.notice") === "Notice";
  const copy = async (script: string) => {
    try {
      await navigator.clipboard.writeText(script);
      notice(t("jobs.health.copied"));
    } catch (error) {
      notice(errorText(error));
    }
  };
  return (
    <div className="dialog-backdrop" role="presentation">
      <div className="card dialog-panel dev-dialog" role="dialog" aria-modal="true" aria-label={t("jobs.health.title", { name: device.name })} data-testid="health-report">
        <h2>{t("jobs.health.title", { name: device.name })}</h2>
        <p>{t("jobs.health.score", { score: report.score })}</p>
        <ul>
          {report.issues.map((issue, i) => (
            <li key={i}>
              [{(SEVERITY_LABELS[issue.severity] ?? SEVERITY_LABELS.info)[english ? 1 : 0]}] {issue.category} · {issue.description}
              {issue.recommendation && (
                <div>
                  {t("jobs.health.suggestion")} {issue.recommendation}
                </div>
              )}
              {issue.fixScript && (
                <>
                  <pre className="job-pre">{issue.fixScript}</pre>
                  <button type="button" className="btn" onClick={() => void copy(issue.fixScript!)}>
                    {t("jobs.health.copyScript")}
                  </button>{" "}
                  <button type="button" className="btn" onClick={() => (handToDeployment(issue.fixScript!, device), navigate("/batch-deployment"))}>
                    {t("jobs.health.toDeploy")}
                  </button>
                </>
              )}
            </li>
          ))}
        </ul>
        <div className="dialog-actions">
          <button type="button" className="btn btn-primary" onClick={onClose}>
            {t("jobs.detail.close")}
          </button>
        </div>
      </div>
    </div>
  );
}
