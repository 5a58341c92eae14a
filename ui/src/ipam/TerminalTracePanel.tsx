// The endpoint trace panel: starts a trace, records it as a job of the core,
// follows and cancels it, shows the result, and keeps the recent jobs.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { formatDateTime } from "../shared/dates";
import { useNavigate } from "react-router";
import type { Device } from "../inventory";
import { errorText } from "../platform";
import { showConfirm, showNotice } from "../shared/dialog";
import { usePreferences } from "../shared/preferences";
import {
  createTerminalTraceJob,
  deleteTerminalTraceJob,
  type IpAddressView,
  listIpAddresses,
  listTerminalTraceJobs,
  type TerminalTraceJob,
  updateTerminalTraceJob,
} from "./commands";
import { listDevices } from "../inventory";
import { runTerminalTrace, type TerminalTraceResult, TraceCancelled, type TraceContext, type TraceProgress } from "./trace";
import { barPercent, isOpenJob, progressFromJob, pushHistory, translateTraceMessage } from "./trace-messages";

const KNOWN_STATUSES = ["queued", "running", "found", "not_found", "failed", "cancelled"];
const KNOWN_PHASES = ["starting", "selecting_start", "querying_arp", "querying_mac", "following_link", "querying_interface", "completed", "failed"];

function isTraceResult(value: unknown): value is TerminalTraceResult {
  return !!value && typeof value === "object" && typeof (value as TerminalTraceResult).queryIp === "string" && Array.isArray((value as TerminalTraceResult).path);
}

const formatTime = (text: string | null | undefined) => formatDateTime(text, text || "-");

export interface TerminalTracePanelProps {
  devices: Device[];
  ipAddresses: IpAddressView[];
  onIpAddressesLoaded?: (rows: IpAddressView[]) => void;
  onDevicesLoaded?: (devices: Device[]) => void;
  /** For tests: the trace's device command runner. */
  executeCommand?: TraceContext["executeCommand"];
}

export default function TerminalTracePanel({ devices, ipAddresses, onIpAddressesLoaded, onDevicesLoaded, executeCommand }: TerminalTracePanelProps) {
  const { t } = useTranslation();
  const { language } = usePreferences();
  const english = language === "en-US";
  const tr = useCallback((text: string) => translateTraceMessage(text, english), [english]);
  const navigate = useNavigate();

  const [address, setAddress] = useState("");
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useState<TraceProgress | null>(null);
  const [job, setJob] = useState<TerminalTraceJob | null>(null);
  const [history, setHistory] = useState<TerminalTraceJob[]>([]);
  const [result, setResult] = useState<TerminalTraceResult | null>(null);
  const [error, setError] = useState<string | null>(null);
  const run = useRef<AbortController | null>(null);
  const progressRef = useRef<TraceProgress | null>(null);
  const jobRef = useRef<TerminalTraceJob | null>(null);

  const showProgress = (p: TraceProgress | null) => {
    progressRef.current = p;
    setProgress(p);
  };
  const showJob = (j: TerminalTraceJob | null) => {
    jobRef.current = j;
    setJob(j);
  };
  const remember = (j: TerminalTraceJob) => setHistory((old) => pushHistory(old, j));

  const statusLabel = (status: string | null | undefined) =>
    !status ? "-" : KNOWN_STATUSES.includes(status) ? t(`ipam.trace.statuses.${status}`) : status;
  const phaseLabel = (phase: string | undefined) =>
    phase && KNOWN_PHASES.includes(phase) ? t(`ipam.trace.phases.${phase}`) : statusLabel(job?.status);

  const openJob = useCallback((j: TerminalTraceJob, fillAddress: boolean) => {
    showJob(j);
    if (fillAddress) setAddress(j.query_ip);
    showProgress(progressFromJob(j));
    setResult(isTraceResult(j.result_json) ? j.result_json : null);
    setError(j.error_message ?? null);
  }, []);

  const restore = useCallback(async () => {
    try {
      const jobs = (await listTerminalTraceJobs(10)) ?? [];
      setHistory(jobs.slice(0, 10));
      if (jobs[0]) {
        showJob(jobs[0]);
        setAddress((old) => (old.trim() ? old : jobs[0].query_ip));
        showProgress(progressFromJob(jobs[0]));
        setResult(isTraceResult(jobs[0].result_json) ? jobs[0].result_json : null);
        setError(jobs[0].error_message ?? null);
      }
    } catch (e) {
      showNotice({ title: t("ipam.trace.restoreFailed"), message: tr(errorText(e)) || t("ipam.trace.restoreFailedText") });
    }
  }, [t, tr]);

  useEffect(() => {
    if (!jobRef.current && !run.current) void restore();
    return () => run.current?.abort();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const start = async () => {
    const ip = address.trim();
    if (!ip) return;
    run.current?.abort();
    const signal = new AbortController();
    run.current = signal;
    const before = progressRef.current;
    setBusy(true);
    setError(null);
    setResult(null);
    showJob(null);
    showProgress({ phase: "starting", message: `准备创建 ${ip} 的终端溯源任务`, current: 0, total: 1 });
    let current: TerminalTraceJob | null = null;
    try {
      current = await createTerminalTraceJob(ip);
      showJob(current);
      current = await updateTerminalTraceJob({ id: current.id, status: "running", progress_current: 0, progress_total: 8, progress_message: "终端溯源任务已启动" });
      showJob(current);
      let deviceList = devices;
      if (deviceList.length === 0) {
        deviceList = await listDevices();
        onDevicesLoaded?.(deviceList);
      }
      let addresses = ipAddresses;
      if (addresses.length === 0) {
        addresses = await listIpAddresses();
        onIpAddressesLoaded?.(addresses);
      }
      const traced = await runTerminalTrace(
        { ip },
        {
          devices: deviceList,
          ipAddresses: addresses,
          executeCommand,
          signal: signal.signal,
          onProgress: async (p) => {
            if (signal.signal.aborted) return;
            showProgress(p);
            if (current) {
              current = await updateTerminalTraceJob({ id: current.id, status: "running", progress_current: p.current, progress_total: p.total, progress_message: p.message });
              showJob(current);
              remember(current);
            }
          },
        },
      );
      if (signal.signal.aborted) return;
      const found = Boolean(traced.finalLocation);
      setResult(traced);
      showProgress({ phase: "completed", message: found ? "已找到最终接入位置" : "已完成溯源，未找到最终接入位置", current: 8, total: 8 });
      current = await updateTerminalTraceJob({
        id: current.id,
        status: found ? "found" : "not_found",
        progress_current: 8,
        progress_total: 8,
        progress_message: found ? "已找到最终接入位置" : "未找到最终接入位置",
        result_json: traced,
        finished: true,
      });
      showJob(current);
      remember(current);
    } catch (e) {
      const cancelled = e instanceof TraceCancelled;
      const message = (e instanceof Error ? e.message : errorText(e)) || "终端定位失败，请稍后重试";
      setError(message);
      showProgress({
        phase: cancelled ? "completed" : "failed",
        message,
        current: before?.current ?? 0,
        total: before?.total ?? 8,
      });
      if (current) {
        try {
          const closed = await updateTerminalTraceJob({
            id: current.id,
            status: cancelled ? "cancelled" : "failed",
            progress_message: message,
            ...(cancelled ? {} : { error_message: message }),
            finished: true,
          });
          if (run.current === signal || !run.current) {
            showJob(closed);
            remember(closed);
          }
        } catch {
          // The run has ended either way.
        }
      }
    } finally {
      if (run.current === signal) {
        run.current = null;
        setBusy(false);
      }
    }
  };

  const cancel = async () => {
    run.current?.abort();
    const current = jobRef.current;
    if (!current) {
      setBusy(false);
      return;
    }
    try {
      const closed = await updateTerminalTraceJob({ id: current.id, status: "cancelled", progress_message: "用户已取消终端溯源任务", finished: true });
      showJob(closed);
      showProgress(progressFromJob(closed));
      remember(closed);
      setBusy(false);
    } catch (e) {
      showNotice({ title: t("ipam.trace.cancelFailed"), message: tr(errorText(e)) || t("ipam.trace.cancelFailedText") });
    }
  };

  const remove = async (entry: TerminalTraceJob) => {
    const ok = await showConfirm({
      title: t("ipam.trace.deleteTitle"),
      message: t("ipam.trace.deleteText"),
      primaryLabel: t("ipam.trace.deleteConfirm"),
      secondaryLabel: t("ipam.trace.deleteCancel"),
    });
    if (!ok) return;
    try {
      await deleteTerminalTraceJob(entry.id);
      setHistory((old) => old.filter((j) => j.id !== entry.id));
      if (jobRef.current?.id === entry.id) {
        run.current?.abort();
        run.current = null;
        showJob(null);
        setResult(null);
        setError(null);
        showProgress(null);
        setBusy(false);
      }
      showNotice({ title: t("ipam.trace.deleted"), message: t("ipam.trace.deletedText") });
    } catch (e) {
      showNotice({ title: t("ipam.trace.deleteFailed"), message: errorText(e) || t("ipam.trace.deleteFailedText") });
    }
  };

  const openDevice = (id: string) => {
    try {
      window.localStorage.setItem("openDeviceId", id);
    } catch {
      // Storage may be unavailable; the page still opens.
    }
    navigate("/device-management");
  };

  const deviceLink = (id: string, name: string) => (
    <button type="button" className="btn-link" onClick={() => openDevice(id)}>
      {name}
    </button>
  );

  const showBox = busy || progress !== null || job !== null;
  const canCancel = busy || isOpenJob(job);
  const message = progress?.message ?? job?.progress_message ?? "等待开始";
  const chip = progress ? phaseLabel(progress.phase) : statusLabel(job?.status);
  const warningsOrEvidence = result && (result.warnings.length > 0 || result.evidence.length > 0);

  return (
    <section className="card section-card trace-panel" data-testid="trace-panel">
      <div className="trace-head">
        <span className="chip">{t("ipam.trace.label")}</span>
        <h3>{t("ipam.trace.title")}</h3>
      </div>
      <div className="trace-form">
        <input className="input-field" name="traceIp" value={address} placeholder={t("ipam.trace.placeholder")}
          onChange={(e) => setAddress(e.target.value)}
          onKeyDown={(e) => e.key === "Enter" && address.trim() && !busy && void start()} />
        <button type="button" className="btn btn-primary" disabled={busy || !address.trim()} onClick={() => void start()}>
          {busy ? t("ipam.trace.tracing") : t("ipam.trace.start")}
        </button>
      </div>
      {error && (
        <div className="alert alert-danger" role="alert" data-testid="trace-error">
          {tr(error)}
        </div>
      )}
      {showBox && (
        <div className="trace-progress" data-testid="trace-progress">
          <div className="trace-progress-head">
            <div>
              {/* A failure already stands in the alert above: said once. */}
              {!(error && message === error) && <p>{tr(message)}</p>}
              <p className="muted">{job ? t("ipam.trace.job", { id: job.id.slice(0, 8), status: statusLabel(job.status) }) : t("ipam.trace.creatingJob")}</p>
            </div>
            <span className="chip" data-testid="trace-phase">{chip}</span>
            {canCancel && (
              <button type="button" className="btn" onClick={() => void cancel()}>
                {t("ipam.trace.cancel")}
              </button>
            )}
          </div>
          <div className="progress-track">
            <div className="progress-bar" style={{ width: `${barPercent(progress, job, busy)}%` }} />
          </div>
        </div>
      )}
      {!result && !error && <p className="muted">{t("ipam.trace.hint")}</p>}
      {result && (
        <div className="trace-result" data-testid="trace-result">
          <div className="trace-box">
            <div className="trace-box-head">
              <h4>{t("ipam.trace.summary")}</h4>
              <span className={`chip chip-${result.confidence}`}>{t("ipam.trace.confidence") + t(`ipam.trace.confidenceLevels.${result.confidence}`)}</span>
            </div>
            <div className="info-row"><span>{t("ipam.trace.queryIp")}</span><span>{result.queryIp || "-"}</span></div>
            <div className="info-row"><span>{t("ipam.trace.mac")}</span><span>{result.macAddress || "-"}</span></div>
            <div className="info-row"><span>{t("ipam.trace.vlan")}</span><span>{result.vlan || "-"}</span></div>
            <div className="info-row"><span>{t("ipam.trace.gatewayInterface")}</span><span>{result.gatewayInterface || "-"}</span></div>
          </div>
          <div className="trace-box" data-testid="trace-final">
            <h4>{t("ipam.trace.finalLocation")}</h4>
            {result.finalLocation ? (
              <>
                <div className="info-row"><span>{t("ipam.trace.switch")}</span>{deviceLink(result.finalLocation.switchId, result.finalLocation.switchName)}</div>
                <div className="info-row"><span>{t("ipam.trace.port")}</span><span>{result.finalLocation.port || "-"}</span></div>
                <div className="info-row"><span>{t("ipam.trace.description")}</span><span>{result.finalLocation.interfaceDescription || "-"}</span></div>
                <div className="info-row"><span>{t("ipam.trace.portStatus")}</span><span>{result.finalLocation.portStatus || "-"}</span></div>
              </>
            ) : (
              <p className="muted">{t("ipam.trace.notConfirmed")}</p>
            )}
          </div>
          <div className="trace-box">
            <h4>{t("ipam.trace.path")}</h4>
            {result.path.length === 0 ? (
              <p className="muted">{t("ipam.trace.noPath")}</p>
            ) : (
              <ol className="trace-path">
                {result.path.map((step, i) => (
                  <li key={i}>
                    {i > 0 && <div className="trace-arrow">↓</div>}
                    {deviceLink(step.deviceId, step.deviceName)} <span className="chip">{step.role}</span>{" "}
                    <span className="muted">{`${step.interfaceName} · ${step.evidenceType}`}</span>
                  </li>
                ))}
              </ol>
            )}
          </div>
          {warningsOrEvidence && (
            <div className="trace-box">
              <h4>{t("ipam.trace.evidence")}</h4>
              <ul className="trace-evidence">
                {result.warnings.map((w, i) => (
                  <li key={`w${i}`} className="warning">{tr(w)}</li>
                ))}
                {result.evidence.map((e, i) => (
                  <li key={`e${i}`}>{`${e.type}${e.deviceName ? ` · ${e.deviceName}` : ""}${t("ipam.trace.evidenceSeparator")}${tr(e.message)}`}</li>
                ))}
              </ul>
            </div>
          )}
        </div>
      )}
      {history.length > 0 && (
        <div className="trace-box" data-testid="trace-history">
          <div className="trace-box-head">
            <h4>{t("ipam.trace.recent")}</h4>
            <span className="muted">{t("ipam.trace.recentNote")}</span>
          </div>
          <ul className="trace-history">
            {history.map((entry) => (
              <li key={entry.id} className={entry.id === job?.id ? "active" : undefined}>
                <button type="button" className="trace-history-open" title={t("ipam.trace.viewJob")} onClick={() => openJob(entry, true)}>
                  <strong>{entry.query_ip}</strong>
                  <span>{entry.progress_message ? tr(entry.progress_message) : entry.error_message ? tr(entry.error_message) : entry.id.slice(0, 8)}</span>
                  <span className="muted">{formatTime(entry.finished_at ?? entry.updated_at ?? entry.created_at)}</span>
                  <span className="chip">{statusLabel(entry.status)}</span>
                </button>
                <button type="button" className="btn" title={t("ipam.trace.deleteHistory")} aria-label={t("ipam.trace.deleteHistory")} onClick={() => void remove(entry)}>
                  ×
                </button>
              </li>
            ))}
          </ul>
        </div>
      )}
    </section>
  );
}
