// The frame's one-click task host: the progress drawer of the current task
// and the history drawer with its exports, shown on the device page.
import { useEffect, useState, useSyncExternalStore } from "react";
import { useTranslation } from "react-i18next";
import { useLocation, useNavigate } from "react-router";
import { isDesktopShell, saveDialog, writeFile } from "../platform";
import { BrandingConfig } from "../shared/branding";
import { useEscapeClose } from "../shared/escape";
import { currentLanguage } from "../shared/i18n";
import { CheckIcon, XIcon } from "../shared/icons";
import { runningCommandSummary, useTicking, waitedSeconds } from "../shared/waiting";
import {
  type ExportFile,
  fileFilter,
  historyCsvFile,
  historyDataFile,
  isFinishing,
  localTime,
  recordCsvFile,
  recordDataFile,
  renderMessage,
  renderTitle,
  taskCounts,
} from "./logic";
import { type OneClickTask, type OneClickTaskProgress, OneClickTaskStore } from "./store";
import "./tasks.css";

export const DEVICE_PAGE_PATH = "/device-management";

/** Saves through the shell's dialog, or as a browser download outside it. */
export async function saveExport(file: ExportFile): Promise<void> {
  if (isDesktopShell()) {
    const path = await saveDialog({ defaultPath: file.name, filters: [fileFilter(file.name)] });
    if (!path) return;
    await writeFile(path, new TextEncoder().encode(file.content));
    return;
  }
  const url = URL.createObjectURL(new Blob([file.content], { type: file.mimeType }));
  const link = document.createElement("a");
  link.href = url;
  link.download = file.name;
  link.click();
  URL.revokeObjectURL(url);
}

function exportNow(file: () => ExportFile): void {
  saveExport(file()).catch((error: unknown) => console.error("导出一键任务数据失败:", error));
}

function useTasks() {
  const current = useSyncExternalStore(OneClickTaskStore.subscribe, OneClickTaskStore.currentTask);
  const history = useSyncExternalStore(OneClickTaskStore.subscribe, OneClickTaskStore.history);
  return { current, history };
}

function ProgressIcon({ status }: { status: string }) {
  if (status === "success") return <CheckIcon size={15} />;
  if (status === "error") return <XIcon size={15} />;
  if (status === "running") return <span className="spinner" />;
  return null;
}

/** A running device names the command it waits on and for how long. */
function WaitingLine({ entry, now }: { entry: OneClickTaskProgress; now: number }) {
  const { t } = useTranslation();
  const { command, more } = runningCommandSummary(entry.command ?? "");
  return (
    <div data-testid="task-device-waiting">
      {t("tasks.waitingOn", {
        name: entry.deviceName || entry.deviceIp,
        command,
        more: more > 0 ? t("tasks.moreLines", { count: more }) : "",
        seconds: waitedSeconds(entry.startedAt, now),
      })}
    </div>
  );
}

export function OneClickTaskPanel({ task }: { task: OneClickTask }) {
  const { t } = useTranslation();
  const language = currentLanguage();
  const counts = taskCounts(task);
  const finishing = isFinishing(task);
  const now = useTicking(task.status === "running" && task.progress.some((p) => p.status === "running" && p.command));
  const label = finishing
    ? t("tasks.finishing")
    : task.status === "running"
      ? t("tasks.running")
      : task.status === "failed"
        ? t("tasks.failed")
        : t("tasks.completed");
  const close = () => (task.status === "running" ? OneClickTaskStore.closePanel() : OneClickTaskStore.resetCurrent());
  const message = renderMessage(task.message, language);
  return (
    <aside className="task-drawer task-panel" data-testid="one-click-task-panel">
      <header className="task-head">
        <div>
          <h2>{renderTitle(task.title, language)}</h2>
          <div className="muted" data-testid="task-status-line">
            {`${label} · ${counts.done} / ${task.total}`}
          </div>
          {message && <div className="task-message">{message}</div>}
        </div>
        <button type="button" className="icon-btn" aria-label={t("tasks.close")} onClick={close}>
          <XIcon size={16} />
        </button>
      </header>
      <div className="task-bar-head">
        <span>{finishing ? t("tasks.collectionProgress") : t("tasks.overall")}</span>
        <span data-testid="task-percent">{counts.percent}%</span>
      </div>
      <div className={"progress-track" + (finishing ? " task-pulse" : "")}>
        <div className="progress-bar" style={{ width: `${counts.percent}%` }} />
      </div>
      {finishing && <p className="muted">{t("tasks.finishingNote")}</p>}
      <div className="task-tiles">
        {(["pending", "running", "success", "error"] as const).map((key) => (
          <div key={key} className={`task-tile ${key}`}>
            <strong>{counts[key]}</strong>
            <span>{t(`tasks.tiles.${key}`)}</span>
          </div>
        ))}
      </div>
      <ul className="task-devices">
        {task.progress.map((p) => (
          <li key={p.deviceId} className={`task-device ${p.status}`}>
            <div className="task-device-name">
              <ProgressIcon status={p.status} />
              {p.deviceName}
            </div>
            <div className="muted">{p.deviceIp}</div>
            {p.status === "running" && p.command ? (
              <WaitingLine entry={p} now={now} />
            ) : (
              p.message && <div>{renderMessage(p.message, language)}</div>
            )}
          </li>
        ))}
      </ul>
    </aside>
  );
}

export function TaskHistoryDialog({ history, onClose }: { history: OneClickTask[]; onClose: () => void }) {
  const { t } = useTranslation();
  useEscapeClose(onClose);
  const language = currentLanguage();
  const empty = history.length === 0;
  return (
    <aside className="task-drawer task-history" data-testid="task-history">
      <header className="task-head">
        <div>
          <h2>{t("tasks.history.title")}</h2>
          <div className="muted">{t("tasks.history.recent", { count: history.length })}</div>
        </div>
        <button type="button" className="icon-btn" aria-label={t("tasks.close")} onClick={onClose}>
          <XIcon size={16} />
        </button>
      </header>
      <div className="task-toolbar">
        <button
          type="button"
          className="btn"
          disabled={empty}
          onClick={() => exportNow(() => historyDataFile(history, currentLanguage(), t("tasks.history.title")))}
        >
          {t("tasks.history.exportAll")}
        </button>
        <button
          type="button"
          className="btn"
          disabled={empty}
          onClick={() => exportNow(() => historyCsvFile(history, currentLanguage()))}
        >
          {t("tasks.history.exportCsv")}
        </button>
        <span className="task-spacer" />
        <button type="button" className="btn task-danger" disabled={empty} onClick={() => OneClickTaskStore.clearHistory()}>
          {t("tasks.history.clear")}
        </button>
      </div>
      {empty ? (
        <div className="task-empty">{t("tasks.history.empty")}</div>
      ) : (
        <ul className="task-records">
          {history.map((record) => {
            const counts = taskCounts(record);
            const message = renderMessage(record.message, language);
            return (
              <li key={record.id} className="task-record" data-testid="task-record">
                <div className="task-record-title">
                  <strong>{renderTitle(record.title, language)}</strong>
                  <span className={"task-badge " + (record.status === "completed" ? "ok" : "bad")}>
                    {record.status === "completed" ? t("tasks.history.done") : t("tasks.history.hasFailures")}
                  </span>
                </div>
                <div className="muted">{`${localTime(record.startedAt)} - ${localTime(record.finishedAt)}`}</div>
                <div>
                  {t("tasks.history.summary", { success: counts.success, error: counts.error, total: record.total }) +
                    (message ? ` · ${message}` : "")}
                </div>
                <details>
                  <summary>{t("tasks.history.deviceResults")}</summary>
                  <ul>
                    {record.progress.map((p) => (
                      <li key={p.deviceId}>
                        {`${p.deviceName} (${p.deviceIp}) `}
                        {p.status === "success"
                          ? t("tasks.history.success")
                          : p.status === "error"
                            ? renderMessage(p.message, language) || t("tasks.history.failed")
                            : p.status}
                      </li>
                    ))}
                  </ul>
                </details>
                <div className="task-record-actions">
                  <button type="button" className="btn" onClick={() => exportNow(() => recordDataFile(record, currentLanguage()))}>
                    {t("tasks.history.exportData")}
                  </button>
                  <button type="button" className="btn" onClick={() => exportNow(() => recordCsvFile(record, currentLanguage()))}>
                    {t("tasks.history.detailsCsv")}
                  </button>
                </div>
              </li>
            );
          })}
        </ul>
      )}
    </aside>
  );
}

export default function OneClickTaskHost() {
  const { current, history } = useTasks();
  const [historyOpen, setHistoryOpen] = useState(false);
  const location = useLocation();
  const navigate = useNavigate();

  useEffect(() => {
    const open = () => {
      if (OneClickTaskStore.currentTask().id) {
        navigate(DEVICE_PAGE_PATH);
        OneClickTaskStore.openPanel();
      } else {
        setHistoryOpen(true);
      }
    };
    window.addEventListener(BrandingConfig.openTaskHistoryEvent, open);
    return () => window.removeEventListener(BrandingConfig.openTaskHistoryEvent, open);
  }, [navigate]);

  if (location.pathname !== DEVICE_PAGE_PATH) return null;
  return (
    <>
      {current.id && current.panelOpen && <OneClickTaskPanel task={current} />}
      {historyOpen && <TaskHistoryDialog history={history} onClose={() => setHistoryOpen(false)} />}
    </>
  );
}
