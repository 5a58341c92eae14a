// The execution log of the shown run: its title and counts (which filter the
// devices), one card per device with its status and log text, and the copy,
// delete and full-screen buttons. Device output is shown as text.
import { useTranslation } from "react-i18next";
import { vendorDisplayName } from "../inventory";
import { formatDateTime } from "../shared/dates";
import { normalizeLanguage } from "../shared/i18n";
import { useTicking } from "../shared/waiting";
import { deviceLog, runningCommandSummary, waitedSeconds } from "./logic";
import type { BatchDeploymentTask, BatchDeviceResult, DeviceRunStatus } from "./records";

export type ResultFilter = "all" | "success" | "failed";

export function formatTime(iso: string | undefined, language: string): string {
  return formatDateTime(iso, "-", normalizeLanguage(language));
}

export function useTaskTitle(): (task: BatchDeploymentTask) => string {
  const { t, i18n } = useTranslation();
  return (task) => {
    const count = task.targetCount;
    if (task.taskKind === "file_upload") {
      return t("deploy.logs.uploadTitle", { name: task.fileUpload?.filename ?? "", count });
    }
    const first = task.deviceResults[0]?.name ?? "";
    const more = count > 1 ? t("deploy.logs.titleMore", { count: i18n.language === "en-US" ? count - 1 : count }) : "";
    return `${formatTime(task.startedAt, i18n.language)} · ${first}${more}`;
  };
}

/** A running device's card says what it waits for and since when. */
function WaitingLine({ task, result, now }: { task: BatchDeploymentTask; result: BatchDeviceResult; now: number }) {
  const { t } = useTranslation();
  const { command, more } = runningCommandSummary(task.command);
  return (
    <p className="muted deploy-small" data-testid="deploy-result-waiting">
      {t("deploy.logs.waitingOn", {
        name: result.name,
        command,
        more: more > 0 ? t("deploy.logs.moreLines", { count: more }) : "",
        seconds: waitedSeconds(result.startedAt, now),
      })}
    </p>
  );
}

const BADGE: Record<DeviceRunStatus, string> = { success: "success", failed: "failed", running: "running", pending: "pending" };

export default function LogPanel({
  task,
  mode,
  filter,
  onFilter,
  fullscreen,
  onFullscreen,
  onCopy,
  onCopyCommand,
  onDelete,
  onClear,
}: {
  task: BatchDeploymentTask | null;
  mode: "script" | "file_upload";
  filter: ResultFilter;
  onFilter: (filter: ResultFilter) => void;
  fullscreen: boolean;
  onFullscreen: () => void;
  onCopy: () => void;
  onCopyCommand: () => void;
  onDelete: () => void;
  onClear: () => void;
}) {
  const { t, i18n } = useTranslation();
  const title = useTaskTitle();
  const shown = task ? task.deviceResults.filter((r) => filter === "all" || r.status === filter) : [];
  const now = useTicking(task?.status === "running");
  const counts: Array<[ResultFilter, number]> = task
    ? [
        ["all", task.targetCount],
        ["success", task.successCount],
        ["failed", task.failedCount],
      ]
    : [];
  return (
    <section className="card deploy-panel deploy-logs" data-testid="deploy-logs">
      <div className="deploy-panel-head">
        <h3>{t("deploy.logs.title")}</h3>
        <div className="deploy-actions">
          <button type="button" className="btn" disabled={!task} onClick={onCopy}>
            {t("deploy.logs.copy")}
          </button>
          <button type="button" className="btn" disabled={!task} onClick={onCopyCommand}>
            {t("deploy.logs.copyCommand")}
          </button>
          <button type="button" className="btn" disabled={!task || task.status === "running"} onClick={onDelete}>
            {t("deploy.logs.deleteRecord")}
          </button>
          <button type="button" className="btn" onClick={onClear}>
            {t("deploy.logs.clearHistory")}
          </button>
          <button type="button" className="btn" onClick={onFullscreen}>
            {fullscreen ? t("deploy.logs.exitFullscreen") : t("deploy.logs.fullscreen")}
          </button>
        </div>
      </div>
      {!task ? (
        <p className="muted">{mode === "script" ? t("deploy.logs.waitingScript") : t("deploy.logs.waitingUpload")}</p>
      ) : (
        <>
          <div className="deploy-record-head">
            <strong data-testid="deploy-record-title">{title(task)}</strong>
            <span className={`deploy-badge ${task.status}`} data-testid="deploy-record-status">
              {t(`deploy.logs.runStatus.${task.status}`)}
            </span>
          </div>
          <p className="muted deploy-small">
            {`${t("deploy.logs.started")}: ${formatTime(task.startedAt, i18n.language)} · ${t("deploy.logs.ended")}: ${formatTime(task.endedAt, i18n.language)}`}
          </p>
          <div className="tab-bar deploy-counts">
            {counts.map(([key, n]) => (
              <button
                key={key}
                type="button"
                className={filter === key ? "tab-btn active" : "tab-btn"}
                data-testid={`deploy-count-${key}`}
                onClick={() => onFilter(key)}
              >
                {`${t(`deploy.logs.counts.${key}`)} ${n}`}
              </button>
            ))}
          </div>
          <ul className="deploy-results">
            {shown.map((r, i) => (
              <li key={`${r.id}-${i}`} className="deploy-result" data-testid="deploy-result">
                <div className="deploy-result-head">
                  <strong>{r.name}</strong>
                  <span className="muted deploy-small">{`${r.ip} · ${vendorDisplayName(r.vendor ?? "")}`}</span>
                  <span className={`deploy-badge ${BADGE[r.status] ?? "pending"}`} data-testid="deploy-result-status">
                    {t(`deploy.logs.deviceStatus.${r.status}`, { defaultValue: r.status })}
                  </span>
                  {task.taskKind === "file_upload" && (
                    <span className="muted deploy-small">
                      {t("deploy.logs.uploadStatus", { status: t(`deploy.logs.deviceStatus.${r.status}`, { defaultValue: r.status }) })}
                      {r.uploadResult?.remote_path ? ` · ${r.uploadResult.remote_path}` : ""}
                    </span>
                  )}
                </div>
                {r.status === "running" ? (
                  <WaitingLine task={task} result={r} now={now} />
                ) : (
                  <pre className="deploy-log-text" data-testid="deploy-result-log">
                    {deviceLog(task, r)}
                  </pre>
                )}
              </li>
            ))}
          </ul>
        </>
      )}
    </section>
  );
}
