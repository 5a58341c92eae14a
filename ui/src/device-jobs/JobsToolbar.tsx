// The device page's toolbar entries of the device jobs: one-click backup,
// collection and inspection of the ticked devices (with the confirmation
// of what runs and what is left out), the command template and AI prompt
// editors, and the task history.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import type { Device } from "../inventory";
import { BrandingConfig } from "../shared/branding";
import { showConfirm, showNotice } from "../shared/dialog";
import { useEscapeClose } from "../shared/escape";
import { currentLanguage, translate } from "../shared/i18n";
import { useGate, type Gate } from "../shared/session";
import { renderMessage, renderTitle } from "../tasks/logic";
import CommandTemplateEditor from "./CommandTemplateEditor";
import { isAiModelAvailable } from "./inspection";
import {
  isNetworkDevice,
  planJob,
  SKIP_NO_COLLECT_CHANNEL,
  SKIP_NO_COMMAND_CHANNEL,
  SKIP_NOT_NETWORK,
  type JobKind,
  type JobPlan,
} from "./plan";

const REASON_KEYS: Record<string, string> = {
  [SKIP_NOT_NETWORK]: "notNetwork",
  [SKIP_NO_COMMAND_CHANNEL]: "noCommandChannel",
  [SKIP_NO_COLLECT_CHANNEL]: "noCollectChannel",
};
import PromptEditor from "./PromptEditor";
import "./jobs.css";
import { DISCOVER_LINKS_KEY, readSwitch, SYNC_ARP_KEY, writeSwitch } from "./switches";
import { startOneClickBackup, startOneClickCollection, startOneClickInspection, type JobHooks } from "./tasks";

const notice = (message: string, title = translate("jobs.notice")) => showNotice({ title, message });

/** The notice a finished task shows, its stored Chinese summary rendered for the interface language. */
export function jobHooks(reload: () => Promise<unknown>): JobHooks {
  return {
    reload,
    notify: (title, message) => {
      const language = currentLanguage();
      const shown = language === "en-US" && title.endsWith("完成") ? `${renderTitle(title.slice(0, -2), language)} complete` : title;
      notice(renderMessage(message, language) ?? message, shown);
    },
  };
}

/**
 * The permissions a job's button needs, gated like the page's other writes:
 * each job keeps what it gathers on the device, an inspection also asks the
 * model. The first one missing disables the button and names itself.
 */
export const JOB_PERMISSIONS: Record<JobKind, readonly string[]> = {
  backup: ["device.write"],
  collection: ["device.write"],
  inspection: ["ai.inspect", "device.write"],
};

/** The gate of the first permission the user lacks, or none. */
export function jobGate(gate: (permission: string) => Gate, permissions: readonly string[]): Gate {
  for (const permission of permissions) {
    const g = gate(permission);
    if (g.disabled) return g;
  }
  return {};
}

/** Tells the page a task went to the queue behind another one. */
export function reportQueued(title: string, queued: { queued: boolean; position: number }): void {
  if (queued.queued) notice(translate("jobs.queued", { title, ahead: Math.max(0, queued.position - 1) }));
}

export function openTaskHistory(): void {
  window.dispatchEvent(new Event(BrandingConfig.openTaskHistoryEvent));
}

interface ConfirmProps {
  plan: JobPlan;
  onConfirm: (choices: { syncArp: boolean; discoverLinks: boolean }) => void;
  onCancel: () => void;
}

export function JobConfirmDialog({ plan, onConfirm, onCancel }: ConfirmProps) {
  const { t } = useTranslation();
  const offerArp = plan.kind === "collection" && plan.run.some((p) => isNetworkDevice(p.device));
  const [syncArp, setSyncArp] = useState(() => readSwitch(SYNC_ARP_KEY));
  const [discoverLinks, setDiscoverLinks] = useState(() => readSwitch(DISCOVER_LINKS_KEY));
  const title = t("jobs.confirmTitle", { title: t(`jobs.${plan.kind}`) });
  useEscapeClose(onCancel);
  return (
    <div className="dialog-backdrop" role="presentation">
      <div className="card dialog-panel dev-dialog" role="dialog" aria-modal="true" aria-label={title} data-testid="job-confirm">
        <h2>{title}</h2>
        <p data-testid="job-plan">
          {t("jobs.plan", { total: plan.run.length + plan.skip.length, run: plan.run.length, skip: plan.skip.length })}
        </p>
        <h3>{t("jobs.runList")}</h3>
        <ul>
          {plan.run.map(({ device, channel }) => (
            <li key={device.id}>
              {device.name} ({device.ip}) · {channel}
            </li>
          ))}
        </ul>
        {plan.skip.length > 0 && (
          <>
            <h3>{t("jobs.skipList")}</h3>
            <ul>
              {plan.skip.map(({ device, reason }) => (
                <li key={device.id}>
                  {device.name} ({device.ip}) · {t(`jobs.reasons.${REASON_KEYS[reason] ?? "noCollectChannel"}`)}
                </li>
              ))}
            </ul>
          </>
        )}
        {offerArp && (
          <label className="job-check">
            <input type="checkbox" checked={syncArp} onChange={(e) => setSyncArp(e.target.checked)} /> {t("jobs.syncArp")}
          </label>
        )}
        {plan.kind === "collection" && (
          <label className="job-check">
            <input type="checkbox" checked={discoverLinks} onChange={(e) => setDiscoverLinks(e.target.checked)} /> {t("jobs.discoverLinks")}
          </label>
        )}
        <div className="dialog-actions">
          <button type="button" className="btn" onClick={onCancel}>
            {t("jobs.cancel")}
          </button>
          <button
            type="button"
            className="btn btn-primary"
            onClick={() => {
              if (plan.kind === "collection") {
                writeSwitch(SYNC_ARP_KEY, syncArp);
                writeSwitch(DISCOVER_LINKS_KEY, discoverLinks);
              }
              onConfirm({ syncArp: offerArp && syncArp, discoverLinks: plan.kind === "collection" && discoverLinks });
            }}
          >
            {t("jobs.confirm")}
          </button>
        </div>
      </div>
    </div>
  );
}

interface Props {
  devices: Device[];
  /** The ticked devices. */
  ticked: () => Device[];
  /** The devices the filters show (the command editor's scope). */
  filtered: Device[];
  selected: Device | null;
  reload: () => Promise<unknown>;
}

export default function JobsToolbar({ devices, ticked, filtered, selected, reload }: Props) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const [plan, setPlan] = useState<JobPlan | null>(null);
  const [editor, setEditor] = useState<"commands" | "prompts" | null>(null);
  const gate = useGate();

  async function begin(kind: JobKind) {
    if (kind === "inspection" && !(await isAiModelAvailable())) {
      const go = await showConfirm({ title: t("jobs.noModelTitle"), message: t("jobs.noModel"), primaryLabel: t("jobs.goSettings") });
      if (go) navigate("/model-settings");
      return;
    }
    const chosen = ticked();
    if (chosen.length === 0) return notice(t("jobs.noTicked"));
    const next = planJob(kind, chosen);
    if (next.run.length === 0) return notice(kind === "backup" ? t("jobs.noBackupTargets") : t("jobs.noCollectTargets"));
    setPlan(next);
  }

  function run(current: JobPlan, choices: { syncArp: boolean; discoverLinks: boolean }) {
    setPlan(null);
    const hooks = jobHooks(reload);
    const runnable = current.run.map((p) => p.device);
    const all = [...runnable, ...current.skip.map((s) => s.device)];
    const queued =
      current.kind === "backup"
        ? startOneClickBackup(all, runnable, hooks)
        : current.kind === "collection"
          ? startOneClickCollection(runnable, hooks, choices)
          : startOneClickInspection(runnable, hooks);
    reportQueued(t(`jobs.${current.kind}`), queued);
  }

  return (
    <>
      <button type="button" className="btn" {...jobGate(gate, JOB_PERMISSIONS.backup)} onClick={() => void begin("backup")}>
        {t("jobs.backup")}
      </button>
      <button type="button" className="btn" {...jobGate(gate, JOB_PERMISSIONS.collection)} onClick={() => void begin("collection")}>
        {t("jobs.collection")}
      </button>
      <button type="button" className="btn" {...jobGate(gate, JOB_PERMISSIONS.inspection)} onClick={() => void begin("inspection")}>
        {t("jobs.inspection")}
      </button>
      <button type="button" className="btn" onClick={() => setEditor("commands")}>
        {t("jobs.commandTemplates")}
      </button>
      <button type="button" className="btn" onClick={() => setEditor("prompts")}>
        {t("jobs.prompts")}
      </button>
      <button type="button" className="btn" onClick={openTaskHistory}>
        {t("jobs.taskHistory")}
      </button>
      {plan && <JobConfirmDialog plan={plan} onConfirm={(choices) => run(plan, choices)} onCancel={() => setPlan(null)} />}
      {editor === "commands" && (
        <CommandTemplateEditor
          devices={devices}
          ticked={ticked}
          filtered={filtered}
          device={selected}
          onClose={() => setEditor(null)}
        />
      )}
      {editor === "prompts" && <PromptEditor onClose={() => setEditor(null)} />}
    </>
  );
}
