// The knowledge page: the vault folder, its manual synchronisation with live
// progress (found again after leaving the page), the latest report, the
// index statistics and the folders of indexed notes.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import { ModelConfigStore } from "../models/config-store";
import { dialogsInBrowser, errorText, openDialog } from "../platform";
import { formatDateTime } from "../shared/dates";
import { coreErrorText, USER_PATH_REFUSAL } from "../shared/core-errors";
import { showConfirm, showNotice } from "../shared/dialog";
import { CheckIcon } from "../shared/icons";
import {
  cancelTask,
  checkObsidianVaultConfig,
  getKnowledgeStats,
  getObsidianVaultConfig,
  getOutputDirectoryStatus,
  type KnowledgeSourceSettings,
  type KnowledgeStats,
  type ObsidianDirectory,
  type ObsidianSyncReport,
  OUTPUT_DIR,
  type OutputDirectoryStatus,
  queryTaskStatus,
  resetLegacyKnowledgeBase,
  setObsidianVaultConfig,
  syncObsidianVault,
  type TaskProgress,
} from "./commands";
import { clearStoredSessionScopes } from "./search";
import {
  discardSnapshot,
  directoryIndent,
  isFinalStatus,
  LEGACY_FOLDERS_KEY,
  loadDirectoriesShared,
  newSyncTaskId,
  pageSnapshot,
  POLL_MS,
  progressCounts,
  progressFigures,
  readActiveSyncTask,
  storeActiveSyncTask,
  syncSummaryText,
  typeCountsText,
  updateSnapshot,
} from "./sync";
import "./knowledge.css";

const NO_STATS: KnowledgeStats = { totalChunks: 0, documentCount: 0 };

const pickedPath = (picked: string | string[] | null) => (Array.isArray(picked) ? (picked[0] ?? null) : picked);

async function loadStats(): Promise<KnowledgeStats> {
  try {
    const s = await getKnowledgeStats();
    return { totalChunks: s?.totalChunks ?? 0, documentCount: s?.documentCount ?? 0 };
  } catch {
    return NO_STATS;
  }
}

async function embeddingIsReady(): Promise<boolean> {
  const record = await ModelConfigStore.loadEmbeddingConfig().catch(() => null);
  return Boolean(record && record.enabled === true);
}

const ROOT_FOLDER = "根目录";

export default function KnowledgePage() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const initial = pageSnapshot();
  const [vaultConfig, setVaultConfig] = useState<KnowledgeSourceSettings | null>(initial?.vaultConfig ?? null);
  const [outputStatus, setOutputStatus] = useState<OutputDirectoryStatus | null>(initial?.outputStatus ?? null);
  const [directories, setDirectories] = useState<ObsidianDirectory[]>(initial?.directories ?? []);
  const [stats, setStats] = useState<KnowledgeStats>(initial?.stats ?? NO_STATS);
  const [embeddingReady, setEmbeddingReady] = useState(initial?.embeddingReady ?? false);
  const [progress, setProgressState] = useState<TaskProgress | null>(null);
  const [latestReport, setLatestReport] = useState<ObsidianSyncReport | null>(null);
  const [syncing, setSyncing] = useState(false);
  const [loading, setLoading] = useState(initial === null);
  const [loadingDirectories, setLoadingDirectories] = useState(false);
  const [cancelling, setCancelling] = useState(false);

  const mounted = useRef(true);
  const timer = useRef<ReturnType<typeof setInterval> | null>(null);
  const lastProgress = useRef<TaskProgress | null>(null);
  // The task this page follows, whether it started it or found it in storage.
  const followed = useRef<string | null>(null);

  const setProgress = useCallback((next: TaskProgress | null) => {
    if (next) lastProgress.current = next;
    if (mounted.current) setProgressState(next);
  }, []);

  const stopPolling = useCallback(() => {
    if (timer.current !== null) clearInterval(timer.current);
    timer.current = null;
  }, []);

  const startPolling = useCallback(
    (poll: () => void) => {
      stopPolling();
      poll();
      timer.current = setInterval(poll, POLL_MS);
    },
    [stopPolling],
  );

  const loadDirectories = useCallback(async () => {
    setLoadingDirectories(true);
    const list = await loadDirectoriesShared();
    updateSnapshot({ directories: list });
    if (!mounted.current) return;
    setDirectories(list);
    setLoadingDirectories(false);
  }, []);

  /** Vault configuration, output status and statistics; false when one of the first two fails. */
  const loadBasics = useCallback(async (): Promise<boolean> => {
    const [config, status, counts] = await Promise.allSettled([getObsidianVaultConfig(), getOutputDirectoryStatus(), loadStats()]);
    const nextStats = counts.status === "fulfilled" ? counts.value : NO_STATS;
    if (config.status === "rejected" || status.status === "rejected") {
      if (mounted.current) {
        setVaultConfig(null);
        setOutputStatus(null);
        setStats(nextStats);
      }
      return false;
    }
    updateSnapshot({ vaultConfig: config.value ?? null, outputStatus: status.value ?? null, stats: nextStats });
    if (mounted.current) {
      setVaultConfig(config.value ?? null);
      setOutputStatus(status.value ?? null);
      setStats(nextStats);
    }
    return true;
  }, []);

  const resume = useCallback(
    (taskId: string) => {
      followed.current = taskId;
      const end = () => {
        storeActiveSyncTask(null);
        stopPolling();
        followed.current = null;
        if (mounted.current) setSyncing(false);
      };
      startPolling(() => {
        queryTaskStatus(taskId).then(
          (record) => {
            if (followed.current !== taskId) return;
            if (!record) {
              setProgress(null);
              end();
              return;
            }
            setProgress(record);
            if (isFinalStatus(record.status)) {
              end();
              if (record.status === "Ready") {
                void loadBasics();
                void loadDirectories();
              }
            } else if (mounted.current) {
              setSyncing(true);
            }
          },
          () => {
            if (followed.current === taskId) end();
          },
        );
      });
    },
    [loadBasics, loadDirectories, setProgress, startPolling, stopPolling],
  );

  useEffect(() => {
    mounted.current = true;
    void (async () => {
      const ready = await embeddingIsReady();
      updateSnapshot({ embeddingReady: ready });
      if (mounted.current) setEmbeddingReady(ready);
      const ok = await loadBasics();
      if (mounted.current) setLoading(false);
      if (!ok || !mounted.current) return;
      void loadDirectories();
      const stored = readActiveSyncTask();
      if (stored && followed.current === null) resume(stored);
    })();
    return () => {
      mounted.current = false;
      followed.current = null;
      stopPolling();
    };
  }, [loadBasics, loadDirectories, resume, stopPolling]);

  // A browser tab has no folder dialog: the user types a folder of the machine
  // the core runs on, which the core checks when it is bound.
  const [pathField, setPathField] = useState<string | null>(null);
  const chooseFolder = async () => {
    if (await dialogsInBrowser()) {
      setPathField(vaultConfig?.vaultRoot ?? "");
      return;
    }
    let answer: string | string[] | null;
    try {
      answer = await openDialog({ directory: true, multiple: false, title: t("knowledge.notices.pickTitle") });
    } catch (error) {
      showNotice({ title: t("knowledge.notices.bindFailed"), message: errorText(error) });
      return;
    }
    const picked = pickedPath(answer);
    if (picked) await bindFolder(picked);
  };

  const bindFolder = async (picked: string) => {
    const configured = Boolean(vaultConfig?.vaultRoot);
    // The core's verdict on the folder first: a refused path never asks to clear the index.
    try {
      await checkObsidianVaultConfig(picked);
    } catch (error) {
      const refused = pathField !== null && USER_PATH_REFUSAL.test(errorText(error));
      showNotice({ title: t("knowledge.notices.bindFailed"), message: refused ? t("knowledge.folder.browserRefused", { path: picked }) : coreErrorText(error) });
      return;
    }
    const agreed = await showConfirm({
      title: t(configured ? "knowledge.notices.switchTitle" : "knowledge.notices.pickTitle"),
      message: t("knowledge.notices.switchMessage"),
      primaryLabel: t("knowledge.notices.continue"),
      secondaryLabel: t("knowledge.notices.cancel"),
    });
    if (!agreed) return;
    const previous = vaultConfig;
    const bindFailed = (message: string) => showNotice({ title: t("knowledge.notices.bindFailed"), message });
    let next: KnowledgeSourceSettings;
    try {
      next = await setObsidianVaultConfig(picked);
    } catch (error) {
      bindFailed(coreErrorText(error));
      return;
    }
    try {
      await resetLegacyKnowledgeBase();
    } catch (error) {
      // The index was not emptied: put the former folder back so the two still match.
      let message = errorText(error);
      if (previous?.vaultRoot) {
        try {
          await setObsidianVaultConfig(previous.vaultRoot, previous.outputDir || OUTPUT_DIR);
          message = t("knowledge.notices.bindKeptOld", { error: message });
        } catch (restore) {
          message = `${message}\n${errorText(restore)}`;
        }
      }
      await loadBasics();
      bindFailed(message);
      return;
    }
    setPathField(null);
    // The folder is bound either way; sessions that kept the old scopes are named in the failure's notice.
    let sessionsFailure: string | null = null;
    try {
      window.localStorage.removeItem(LEGACY_FOLDERS_KEY);
      clearStoredSessionScopes();
    } catch (error) {
      sessionsFailure = errorText(error);
    }
    storeActiveSyncTask(null);
    stopPolling();
    followed.current = null;
    lastProgress.current = null;
    setLatestReport(null);
    setProgressState(null);
    setSyncing(false);
    setVaultConfig(next);
    setOutputStatus(null);
    setDirectories([]);
    setStats(NO_STATS);
    discardSnapshot();
    // A failed session update is a failed binding: its notice is the last word, never covered by a success.
    if (sessionsFailure !== null) bindFailed(t("knowledge.notices.sessionsNotUpdated", { error: sessionsFailure }));
    else showNotice({ title: t("knowledge.notices.selectedTitle"), message: t("knowledge.notices.selectedMessage") });
  };

  const startSync = async () => {
    if (!vaultConfig?.vaultRoot) {
      showNotice({ title: t("knowledge.notices.noVaultTitle"), message: t("knowledge.notices.noVaultMessage") });
      return;
    }
    const record = await ModelConfigStore.loadEmbeddingConfig().catch(() => null);
    const ready = Boolean(record && record.enabled === true);
    updateSnapshot({ embeddingReady: ready });
    setEmbeddingReady(ready);
    if (!record || record.enabled !== true) {
      showNotice({
        title: t("knowledge.notices.embeddingTitle"),
        message: t("knowledge.notices.embeddingMessage"),
        primaryLabel: t("knowledge.notices.openSettings"),
        onPrimary: () => navigate("/model-settings"),
        secondaryLabel: t("knowledge.notices.gotIt"),
      });
      return;
    }
    setSyncing(true);
    lastProgress.current = null;
    setProgress({ status: "Pending", progress: 0.02, current_step: t("knowledge.progress.starting") });
    const taskId = newSyncTaskId();
    storeActiveSyncTask(taskId);
    followed.current = taskId;
    const poll = () =>
      queryTaskStatus(taskId).then(
        (answer) => {
          if (followed.current === taskId) setProgress(answer);
        },
        () => {},
      );
    startPolling(() => void poll());
    try {
      const report = await syncObsidianVault(record, taskId);
      await poll();
      storeActiveSyncTask(null);
      if (mounted.current) setLatestReport(report);
      void loadBasics();
      void loadDirectories();
      if (mounted.current) showNotice({ title: t("knowledge.notices.syncDone"), message: syncSummaryText(report) });
    } catch (error) {
      const message = errorText(error);
      const final = await queryTaskStatus(taskId).catch(() => null);
      storeActiveSyncTask(null);
      if (final?.status === "Cancelled") {
        setProgress(final);
        if (mounted.current) {
          showNotice({ title: t("knowledge.notices.syncCancelled"), message: t("knowledge.notices.syncCancelledMessage") });
        }
      } else {
        const last: TaskProgress | null = lastProgress.current as TaskProgress | null;
        setProgress({
          status: "Failed",
          progress: last?.progress ?? 0,
          current_step: t("knowledge.progress.failed"),
          total_chunks: last?.total_chunks,
          processed_chunks: last?.processed_chunks,
          error: message,
        });
        if (mounted.current) showNotice({ title: t("knowledge.notices.syncFailed"), message });
      }
    } finally {
      if (followed.current === taskId) {
        stopPolling();
        followed.current = null;
      }
      storeActiveSyncTask(null);
      if (mounted.current) setSyncing(false);
    }
  };

  const cancelSync = async () => {
    const taskId = followed.current;
    if (!taskId) return;
    setCancelling(true);
    try {
      await cancelTask(taskId);
    } catch (error) {
      showNotice({ title: t("knowledge.notices.cancelFailed"), message: errorText(error) });
    } finally {
      if (mounted.current) setCancelling(false);
    }
  };

  if (loading) {
    return (
      <div className="page">
        <div className="center-panel" data-testid="knowledge-loading">
          <span className="spinner" />
          {t("knowledge.loading")}
        </div>
      </div>
    );
  }

  const configured = Boolean(vaultConfig?.vaultRoot);
  return (
    <div className="page knowledge-page">
      <header className="page-header">
        <div>
          <h1>{t("knowledge.title")}</h1>
        </div>
        <span className={`knowledge-chip ${embeddingReady ? "ok" : "warn"}`} data-testid="embedding-chip">
          {t(embeddingReady ? "knowledge.embeddingChipReady" : "knowledge.embeddingChipMissing")}
        </span>
      </header>
      <div className="page-body">
        <div className="knowledge-grid">
          <section className="card section-card" aria-labelledby="knowledge-folder-title">
            <h2 id="knowledge-folder-title">{t("knowledge.folder.title")}</h2>
            <div className="info-row">
              <span>{t("knowledge.folder.current")}</span>
              <span className="value" data-testid="vault-root">{vaultConfig?.vaultRoot || t("knowledge.folder.notSelected")}</span>
            </div>
            <div className="info-row">
              <span>{t("knowledge.folder.exportDir")}</span>
              <span className="value">
                {vaultConfig?.outputDir || OUTPUT_DIR}
                {configured && (
                  <span className={`knowledge-badge ${outputStatus?.exists ? "ok" : "warn"}`}>
                    {t(outputStatus?.exists ? "knowledge.folder.exists" : "knowledge.folder.confirmFirst")}
                  </span>
                )}
              </span>
            </div>
            <div className="info-row">
              <span>{t("knowledge.folder.lastSync")}</span>
              <span className="value" data-testid="last-sync">{formatDateTime(vaultConfig?.lastSyncAt, t("knowledge.folder.neverSynced"))}</span>
            </div>
            <div className="knowledge-actions">
              <button type="button" className="btn" onClick={() => void chooseFolder()} disabled={syncing}>
                {t(configured ? "knowledge.folder.switch" : "knowledge.folder.select")}
              </button>
            </div>
            {pathField !== null && (
              <form
                className="knowledge-path-field"
                onSubmit={(event) => {
                  event.preventDefault();
                  if (pathField.trim()) void bindFolder(pathField.trim());
                }}
              >
                <label>
                  <span>{t("knowledge.folder.pathLabel")}</span>
                  <input name="folderPath" data-testid="folder-path" value={pathField} placeholder={t("knowledge.folder.pathPlaceholder")} onChange={(e) => setPathField(e.target.value)} autoFocus />
                </label>
                <p className="muted">{t("knowledge.folder.pathHint")}</p>
                <div className="knowledge-actions">
                  <button type="submit" className="btn btn-primary" disabled={syncing || !pathField.trim()}>
                    {t("knowledge.folder.usePath")}
                  </button>
                  <button type="button" className="btn" onClick={() => setPathField(null)}>
                    {t("knowledge.notices.cancel")}
                  </button>
                </div>
              </form>
            )}
          </section>

          <section className="card section-card" aria-labelledby="knowledge-index-title">
            <h2 id="knowledge-index-title">{t("knowledge.index.title")}</h2>
            <div className="knowledge-stats">
              <div className="knowledge-stat">
                <span className="muted">{t("knowledge.index.documents")}</span>
                <strong data-testid="stat-documents">{stats.documentCount}</strong>
              </div>
              <div className="knowledge-stat">
                <span className="muted">{t("knowledge.index.chunks")}</span>
                <strong data-testid="stat-chunks">{stats.totalChunks}</strong>
              </div>
              <div className="knowledge-stat">
                <span className="muted">{t("knowledge.index.embedding")}</span>
                <strong>{t(embeddingReady ? "knowledge.index.configured" : "knowledge.index.notConfigured")}</strong>
              </div>
            </div>
            <div className="knowledge-actions">
              <button type="button" className="btn btn-primary" onClick={() => void startSync()} disabled={syncing || !configured}>
                {syncing && <span className="spinner" />}
                {t("knowledge.index.sync")}
              </button>
              {syncing && (
                <button type="button" className="btn" onClick={() => void cancelSync()} disabled={cancelling}>
                  {t("knowledge.index.cancel")}
                </button>
              )}
            </div>
          </section>
        </div>

        {progress && <ProgressPanel progress={progress} syncing={syncing} />}
        {latestReport && <ReportPanel report={latestReport} />}

        <section className="card section-card" aria-labelledby="knowledge-dirs-title">
          <h2 id="knowledge-dirs-title">{t("knowledge.directories.title")}</h2>
          {directories.length > 0 ? (
            <ul className="knowledge-dirs" data-testid="directory-list">
              {directories.map((d) => (
                <li key={d.path} style={{ paddingLeft: directoryIndent(d.depth, 16) }}>
                  {/* The notes directly in the vault: the core names that folder in Chinese. */}
                  <span className="knowledge-dir-path">{d.path === ROOT_FOLDER ? t("knowledge.directories.root") : d.path}</span>
                  <span className="muted">
                    {d.noteCount} {t("knowledge.directories.documents")}
                  </span>
                </li>
              ))}
            </ul>
          ) : (
            <p className="muted">
              {loadingDirectories
                ? t("knowledge.directories.loading")
                : t(configured ? "knowledge.directories.none" : "knowledge.directories.noVault")}
            </p>
          )}
        </section>

        <section className="card section-card" aria-labelledby="knowledge-tips-title">
          <h2 id="knowledge-tips-title">{t("knowledge.tips.title")}</h2>
          <ol className="knowledge-tips">
            <li>{t("knowledge.tips.one")}</li>
            <li>{t("knowledge.tips.two")}</li>
            <li>{t("knowledge.tips.three")}</li>
            <li>{t("knowledge.tips.four")}</li>
          </ol>
        </section>
      </div>
    </div>
  );
}

function ProgressPanel({ progress, syncing }: { progress: TaskProgress; syncing: boolean }) {
  const { t } = useTranslation();
  const { percent, barWidth } = progressFigures(progress.progress);
  const counts = progressCounts(progress);
  const ended = progress.status === "Failed" || progress.status === "Cancelled";
  const stateKey = `knowledge.progress.states.${progress.status}`;
  const state = t(stateKey);
  return (
    <section className="card section-card knowledge-progress" data-testid="sync-progress" data-status={progress.status} aria-live="polite">
      <div className="knowledge-progress-head">
        <h2>{t(syncing ? "knowledge.progress.running" : "knowledge.progress.latest")}</h2>
        {state !== stateKey && <span className={`knowledge-badge ${ended ? "warn" : "ok"}`} data-testid="sync-state">{state}</span>}
      </div>
      <p data-testid="sync-step">{progress.current_step}</p>
      <p className="muted" data-testid="sync-counts">
        {counts
          ? `${t("knowledge.progress.processed")} ${counts.processed} / ${counts.total} ${t("knowledge.progress.documents")}`
          : t("knowledge.progress.preparing")}
      </p>
      {progress.error && <div className="alert" data-testid="sync-error">{progress.error}</div>}
      <div className="knowledge-progress-line">
        <div className="progress-track">
          <div className="progress-bar" data-testid="sync-bar" style={{ width: `${barWidth}%` }} />
        </div>
        <span className="progress-text" data-testid="sync-percent">{percent}%</span>
      </div>
      <p className="muted knowledge-hint">{t("knowledge.progress.hint")}</p>
    </section>
  );
}

function ReportPanel({ report }: { report: ObsidianSyncReport }) {
  const { t } = useTranslation();
  const quality = report.parseQuality;
  const tiles: Array<[string, number]> = quality
    ? [
        ["parsed", quality.parsedDocuments],
        ["unchanged", quality.unchangedDocuments],
        ["empty", quality.emptyDocuments],
        ["scans", quality.suspectedScannedDocuments],
        ["pages", quality.totalPages],
        ["slides", quality.totalSlides],
        ["sheets", quality.totalSheets],
        ["tableLike", quality.tableLikeDocuments],
      ]
    : [];
  const errors = (report.errors ?? []).slice(0, 6);
  const warnings = (quality?.warnings ?? []).slice(0, 6);
  return (
    <section className="card section-card" data-testid="sync-report">
      <h2 className="knowledge-report-title">
        {report.failedNotes > 0 ? <span className="knowledge-mark warn">!</span> : <span className="knowledge-mark ok"><CheckIcon size={14} /></span>}
        {t("knowledge.report.title")}
      </h2>
      <p data-testid="sync-summary">{syncSummaryText(report)}</p>
      {quality && (
        <>
          <div className="knowledge-tiles">
            {tiles.map(([key, value]) => (
              <div key={key} className="knowledge-stat">
                <span className="muted">{t(`knowledge.report.${key}`)}</span>
                <strong>{value}</strong>
              </div>
            ))}
          </div>
          <p className="muted">
            {t("knowledge.report.types")}: <span data-testid="type-counts">{typeCountsText(quality.byType)}</span>
          </p>
        </>
      )}
      {errors.length > 0 && (
        <ul className="knowledge-messages warn" aria-label={t("knowledge.report.errors")}>
          {errors.map((e, i) => <li key={i}>{e}</li>)}
        </ul>
      )}
      {warnings.length > 0 && (
        <ul className="knowledge-messages" aria-label={t("knowledge.report.warnings")}>
          {warnings.map((w, i) => <li key={i}>{w}</li>)}
        </ul>
      )}
    </section>
  );
}
