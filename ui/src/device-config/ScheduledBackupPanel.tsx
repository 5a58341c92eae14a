// The "定时备份" panel of the device page: the task list with its actions
// and the task form (devices from the ticked list, cadence, channels and
// template overrides).
import { useCallback, useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { formatDateTime } from "../shared/dates";
import type { Device } from "../inventory";
import ScheduledBackupNotifications, { storedTemplateOverrides, type TaskNotificationFields } from "../notify/ScheduledBackupNotifications";
import { errorText } from "../platform";
import { showConfirm, showNotice } from "../shared/dialog";
import { currentLanguage, normalizeLanguage } from "../shared/i18n";
import { supportsConfigBackup } from "./files";
import { runScheduledBackup } from "./run";
import { isClockTime } from "./schedule";
import {
  deleteScheduledBackup,
  listScheduledBackups,
  type ScheduledBackupTask,
  setScheduledBackupEnabled,
  subscribeScheduledBackups,
  upsertScheduledBackup,
} from "./task-store";
import "./device-config.css";

interface FormState {
  id?: string;
  name: string;
  enabled: boolean;
  deviceIds: string[];
  cadenceType: "daily" | "weekly";
  weekday: number;
  time: string;
  notify: TaskNotificationFields;
}

const MONDAY_FIRST = [1, 2, 3, 4, 5, 6, 0];

function newForm(ticked: Device[]): FormState {
  return {
    name: "",
    enabled: true,
    deviceIds: ticked.filter(supportsConfigBackup).map((d) => d.id),
    cadenceType: "daily",
    weekday: 1,
    time: "02:00",
    notify: { notifyChannelIds: [], templateOverrides: {} },
  };
}

function formOf(task: ScheduledBackupTask): FormState {
  return {
    id: task.id,
    name: task.name,
    enabled: task.enabled,
    deviceIds: [...task.deviceIds],
    cadenceType: task.cadence.type,
    weekday: task.cadence.type === "weekly" ? task.cadence.weekday : 1,
    time: task.cadence.time,
    notify: { notifyChannelIds: [...task.notifyChannelIds], templateOverrides: { ...task.templateOverrides } },
  };
}

interface Props {
  devices: Device[];
  ticked: Device[];
  onClose: () => void;
  /** After a run by hand (the page reloads its list). */
  onRan?: () => unknown;
}

export default function ScheduledBackupPanel({ devices, ticked, onClose, onRan }: Props) {
  const { t, i18n } = useTranslation();
  const tx = (key: string, values?: Record<string, unknown>) => t(`deviceConfig.schedule.${key}`, values ?? {}) as string;
  const [tasks, setTasks] = useState<ScheduledBackupTask[]>([]);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [form, setForm] = useState<FormState>(() => newForm(ticked));
  const [running, setRunning] = useState<Set<string>>(new Set());

  const load = useCallback(async () => {
    try {
      setTasks(await listScheduledBackups());
      setLoadError(null);
    } catch (error) {
      setLoadError(errorText(error));
    }
  }, []);

  useEffect(() => {
    void load();
    return subscribeScheduledBackups(() => void load());
  }, [load]);

  const byId = useMemo(() => new Map(devices.map((d) => [d.id, d])), [devices]);
  const scope = form.deviceIds.map((id) => byId.get(id)).filter((d): d is Device => Boolean(d && supportsConfigBackup(d)));
  const tickedCapable = ticked.filter(supportsConfigBackup);
  const formatTime = (iso: string | undefined) => formatDateTime(iso, tx("notPlanned"), normalizeLanguage(i18n.language));
  const weekdayName = (day: number) => tx(`weekdays.${day}`);
  const cadenceText = (task: ScheduledBackupTask) =>
    task.cadence.type === "weekly" ? tx("weekly", { weekday: weekdayName(task.cadence.weekday), time: task.cadence.time }) : tx("daily", { time: task.cadence.time });
  const resultText = (task: ScheduledBackupTask) => {
    const s = task.lastSummary;
    if (!s) return tx("neverRun");
    if (s.error) return tx("runError", { error: s.error });
    return tx("resultCounts", { success: s.success, abnormal: s.failed + s.skippedDevices.length });
  };
  const fail = (message: string) => showNotice({ title: tx("saveFailed"), message });

  async function save() {
    const name = form.name.trim();
    if (name === "") return fail(tx("nameRequired"));
    if (!isClockTime(form.time)) return fail(tx("badTime"));
    if (scope.length === 0) return fail(tx("noDevices"));
    try {
      await upsertScheduledBackup({
        id: form.id,
        name,
        enabled: form.enabled,
        deviceIds: scope.map((d) => d.id),
        cadence: form.cadenceType === "weekly" ? { type: "weekly", weekday: form.weekday, time: form.time } : { type: "daily", time: form.time },
        notifyChannelIds: form.notify.notifyChannelIds,
        templateOverrides: storedTemplateOverrides(form.notify.templateOverrides),
      });
      showNotice({ title: tx("saved"), message: tx("savedBody", { name }) });
      setForm(newForm(ticked));
    } catch (error) {
      fail(errorText(error));
    }
  }

  async function toggle(task: ScheduledBackupTask) {
    try {
      await setScheduledBackupEnabled(task.id, !task.enabled);
    } catch (error) {
      fail(errorText(error));
    }
  }

  async function remove(task: ScheduledBackupTask) {
    const ok = await showConfirm({ title: tx("deleteTitle"), message: tx("deleteConfirm", { name: task.name }) });
    if (!ok) return;
    try {
      await deleteScheduledBackup(task.id);
      if (form.id === task.id) setForm(newForm(ticked));
    } catch (error) {
      fail(errorText(error));
    }
  }

  async function runNow(task: ScheduledBackupTask) {
    setRunning((old) => new Set(old).add(task.id));
    try {
      const summary = await runScheduledBackup(task, new Date().toISOString());
      await onRan?.();
      const lines = [
        tx("runTask", { name: task.name }),
        tx("runOk", { count: summary.success }),
        tx("runBad", { count: summary.failed }),
        tx("runSkipped", { count: summary.skippedDevices.length }),
      ];
      const separator = currentLanguage() === "en-US" ? "; " : "；";
      if (summary.notificationErrors.length > 0) lines.push(tx("runNotify", { errors: summary.notificationErrors.join(separator) }));
      showNotice({ title: tx("runTitle", { result: summary.status === "success" ? tx("runSuccess") : tx("runDone") }), message: lines.join("\n") });
    } catch (error) {
      showNotice({ title: tx("runFailed"), message: errorText(error) });
    } finally {
      setRunning((old) => {
        const next = new Set(old);
        next.delete(task.id);
        return next;
      });
    }
  }

  const patch = (change: Partial<FormState>) => setForm((old) => ({ ...old, ...change }));

  return (
    <div className="dialog-backdrop" role="presentation">
      <div className="card dialog-panel cfg-dialog" role="dialog" aria-modal="true" aria-label={tx("title")} data-testid="scheduled-backups">
        <div className="cfg-head">
          <h2>{tx("title")}</h2>
          <button type="button" className="btn" onClick={onClose}>
            {tx("close")}
          </button>
        </div>
        {loadError !== null && (
          <div className="alert error" role="alert">
            {tx("loadFailed")}: {loadError}
          </div>
        )}
        <div className="sched-layout">
          <section>
            <h3>{tx("tasks")}</h3>
            {tasks.length === 0 && <p className="muted">{tx("noTasks")}</p>}
            {tasks.map((task) => (
              <div key={task.id} className={`sched-task${form.id === task.id ? " selected" : ""}`} data-testid="backup-task" onClick={() => setForm(formOf(task))}>
                <div className="cfg-row">
                  <strong>{task.name}</strong>
                  <span>{cadenceText(task)}</span>
                  <span>{task.enabled ? tx("on") : tx("off")}</span>
                </div>
                <div className="cfg-row muted">
                  <span>{tx("deviceCount", { count: task.deviceIds.length })}</span>
                  <span data-testid="task-next-run">{tx("nextRun", { time: formatTime(task.nextRunAt) })}</span>
                </div>
                <div className="cfg-row muted" data-testid="task-last-result">
                  {tx("lastResult", { text: resultText(task) })}
                </div>
                <div className="cfg-row" onClick={(e) => e.stopPropagation()}>
                  <button type="button" className="btn" onClick={() => void toggle(task)}>
                    {task.enabled ? tx("disable") : tx("enable")}
                  </button>
                  <button type="button" className="btn" disabled={running.has(task.id)} onClick={() => void runNow(task)}>
                    {running.has(task.id) ? tx("running") : tx("runNow")}
                  </button>
                  <button type="button" className="btn" onClick={() => void remove(task)}>
                    {tx("delete")}
                  </button>
                </div>
              </div>
            ))}
          </section>
          <section>
            <div className="cfg-row">
              <h3>{tx("form")}</h3>
              <button type="button" className="btn-link" onClick={() => setForm(newForm(ticked))}>
                {tx("newTask")}
              </button>
            </div>
            <div className="sched-form">
              <label htmlFor="sched-name">{tx("name")}</label>
              <input id="sched-name" name="taskName" className="input-field" placeholder={tx("namePlaceholder")} value={form.name} onChange={(e) => patch({ name: e.target.value })} />
              <label htmlFor="sched-cadence">{tx("cadence")}</label>
              <select id="sched-cadence" name="cadence" value={form.cadenceType} onChange={(e) => patch({ cadenceType: e.target.value === "weekly" ? "weekly" : "daily" })}>
                <option value="daily">{tx("cadenceDaily")}</option>
                <option value="weekly">{tx("cadenceWeekly")}</option>
              </select>
              {form.cadenceType === "weekly" && (
                <>
                  <label htmlFor="sched-weekday">{tx("weekday")}</label>
                  <select id="sched-weekday" name="weekday" value={form.weekday} onChange={(e) => patch({ weekday: Number(e.target.value) })}>
                    {MONDAY_FIRST.map((day) => (
                      <option key={day} value={day}>
                        {weekdayName(day)}
                      </option>
                    ))}
                  </select>
                </>
              )}
              <label htmlFor="sched-time">{tx("time")}</label>
              <input id="sched-time" name="time" type="time" value={form.time} onChange={(e) => patch({ time: e.target.value })} />
              <span />
              <label className="check">
                <input type="checkbox" name="enabled" checked={form.enabled} onChange={(e) => patch({ enabled: e.target.checked })} /> {tx("enableAfterSave")}
              </label>
            </div>
            <div className="cfg-row">
              <button type="button" className="btn" onClick={() => patch({ deviceIds: tickedCapable.map((d) => d.id) })}>
                {tx("useTicked")}
              </button>
              <span className="muted">{tx("tickedCount", { count: tickedCapable.length })}</span>
            </div>
            <ScheduledBackupNotifications value={form.notify} onChange={(notify) => patch({ notify })} language={currentLanguage()} />
            <h3>{tx("scope")}</h3>
            {scope.length === 0 ? (
              <p className="muted">{tx("scopeEmpty")}</p>
            ) : (
              <ul data-testid="task-scope">
                {scope.map((d) => (
                  <li key={d.id}>
                    {d.name} · {d.ip} · {d.vendor} {d.model ?? ""}
                  </li>
                ))}
              </ul>
            )}
            <div className="dialog-actions">
              <button type="button" className="btn btn-primary" onClick={() => void save()}>
                {tx("save")}
              </button>
            </div>
          </section>
        </div>
      </div>
    </div>
  );
}
