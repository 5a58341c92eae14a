// The toolbar's template managers, the status monitoring switches and the
// link relation editor of the device page.
import { forwardRef, useCallback, useEffect, useImperativeHandle, useMemo, useState } from "react";
import { recordAuditEvent } from "../accounts/commands";
import { pollDeviceStatuses } from "../device-runs";
import { type Device, type DevicePatch, updateDevice, withoutDeviceAudit } from "../inventory";
import { errorText } from "../platform";
import { formatTime } from "../shared/dates";
import { showNotice } from "../shared/dialog";
import {
  activeTemplate,
  addTemplate,
  applyMessage,
  applyTargets,
  buildConnection,
  buildSshConnection,
  editField,
  LABELS,
  removeActiveTemplate,
  type SshTemplate,
  type TemplateKind,
} from "./connection-templates";
import { assetKindOfDevice } from "./csv";
import LinkEditor from "./LinkEditor";
import { afterTemplateApplied } from "../device-jobs/hooks";
import { applyStatusRecord, deviceListKey, type SocketState, StatusSocketClient, startWebSocketMonitor } from "./status-socket";
import TemplateDialog from "./TemplateDialog";
import { dt } from "./tx";
import { type AllTemplates, defaultSets, KINDS, loadTemplates, saveActiveId, saveTemplateList } from "./template-store";

const CONFIG_KEY: Record<TemplateKind, "sshConfig" | "telnetConfig" | "snmpConfig"> = { ssh: "sshConfig", telnet: "telnetConfig", snmp: "snmpConfig" };

function readSwitch(key: string): boolean {
  try {
    return localStorage.getItem(key) === "true";
  } catch {
    return false;
  }
}
function writeSwitch(key: string, value: boolean): void {
  try {
    localStorage.setItem(key, value ? "true" : "false");
  } catch (error) {
    console.warn("保存开关失败:", error);
  }
}

export interface ApplyResult {
  updatedCount: number;
  failedCount: number;
  totalCount: number;
  message: string;
  /** The devices whose connection the template set (not those it skipped or failed). */
  applied: Device[];
}

/** Applies the active template to the ticked devices; one audit row for the whole run. */
export async function applyTemplate(kind: TemplateKind, sets: AllTemplates, ticked: readonly Device[]): Promise<ApplyResult> {
  const template = activeTemplate(sets[kind]);
  const picked = applyTargets(kind, ticked, (d) => assetKindOfDevice(d) === "network");
  if (picked.refusal) return { updatedCount: 0, failedCount: 0, totalCount: picked.totalCount, message: picked.refusal, applied: [] };
  const applied: Device[] = [];
  try {
    let updated = 0;
    let failed = 0;
    await withoutDeviceAudit(async () => {
      for (const device of picked.targets) {
        const built = buildConnection(kind, template, device.ip);
        try {
          if (!built.ok) throw new Error(built.error);
          const patch = { [CONFIG_KEY[kind]]: built.config } as DevicePatch;
          if (!(await updateDevice(device.id, patch))) throw new Error("device not found");
          updated++;
          applied.push(device);
        } catch (error) {
          failed++;
          console.error(`设备 ${device.name} (${device.ip}) 应用 ${LABELS[kind]} 模板失败:`, errorText(error));
        }
      }
    });
    await recordAuditEvent("device.template_applied", "devices", {
      template_type: kind,
      template_id: template.id,
      target_count: picked.targets.length,
      updated,
      failed,
    }).catch((error: unknown) => console.warn("记录审计失败:", errorText(error)));
    return { updatedCount: updated, failedCount: failed, totalCount: picked.totalCount, message: applyMessage(kind, updated, failed, picked.skipped), applied };
  } catch (error) {
    console.error(`批量应用 ${LABELS[kind]} 模板失败:`, error);
    return { updatedCount: 0, failedCount: ticked.length, totalCount: picked.totalCount, message: errorText(error), applied };
  }
}

/** Applies the template, reloads the list, and hands only the devices it changed to the automated collection. */
export async function applyTemplateAndCollect(
  kind: TemplateKind,
  sets: AllTemplates,
  ticked: readonly Device[],
  reload: () => Promise<Device[]>,
  followUp: typeof afterTemplateApplied = afterTemplateApplied,
): Promise<ApplyResult> {
  const result = await applyTemplate(kind, sets, ticked);
  await reload();
  if (result.applied.length > 0) followUp(LABELS[kind], result.applied, reload);
  return result;
}

export interface ExtrasHandle {
  /** With the import switch on: the SSH connection built for an address, or the refusal text. */
  importTemplate(): ((ip: string) => import("../inventory").DeviceSshConfig | string) | null;
  openLinks(device: Device): void;
}

interface Props {
  devices: Device[];
  ticked: () => Device[];
  reload: () => Promise<Device[]>;
  onFocus: (device: Device) => void;
}

export const DevicePageExtras = forwardRef<ExtrasHandle, Props>(function DevicePageExtras({ devices, ticked, reload, onFocus }, ref) {
  const [sets, setSets] = useState<AllTemplates>(defaultSets);
  const [open, setOpen] = useState<TemplateKind | null>(null);
  // The set as the dialog found it: cancelling stores it back.
  const [opened, setOpened] = useState<AllTemplates[TemplateKind] | null>(null);
  const [applyOnImport, setApplyOnImport] = useState(() => readSwitch("applySshTemplateOnImport"));
  const [autoCollect, setAutoCollect] = useState(() => readSwitch("autoCollectAfterConnectionSave"));
  const [monitoring, setMonitoring] = useState(() => readSwitch("deviceMonitoringEnabled"));
  const [useSocket, setUseSocket] = useState(() => readSwitch("deviceMonitoringUseWebSocket"));
  const [links, setLinks] = useState<string | null>(null);

  useEffect(() => {
    let alive = true;
    void loadTemplates().then((loaded) => alive && setSets(loaded));
    return () => {
      alive = false;
    };
  }, []);

  useImperativeHandle(
    ref,
    () => ({
      importTemplate: () => {
        if (!applyOnImport) return null;
        const template = activeTemplate(sets.ssh) as SshTemplate;
        return (ip: string) => {
          const built = buildSshConnection(template, ip);
          return built.ok ? built.config : built.error;
        };
      },
      openLinks: (device) => setLinks(device.id),
    }),
    [applyOnImport, sets],
  );

  const change = (kind: TemplateKind, next: AllTemplates[TemplateKind], listChanged: boolean) => {
    setSets((old) => ({ ...old, [kind]: next }));
    if (listChanged) void saveTemplateList(kind, next.templates);
    saveActiveId(kind, next.activeId);
  };

  const current = open ? sets[open] : null;

  // Status monitoring: polling, or the status socket of the core's monitor.
  const polled = monitoring && !useSocket ? devices : [];
  const [polledAt, setPolledAt] = useState<Date | null>(null);
  pollDeviceStatuses(polled, () => {
    setPolledAt(new Date());
    void reload();
  });
  const socketDevices = useMemo(() => (monitoring && useSocket ? devices : []), [monitoring, useSocket, devices]);
  const { state, lastUpdate, startFailed } = useStatusSocket(socketDevices, reload);

  const pollStamp = polledAt ? formatTime(polledAt) : null;
  const statusLine = monitorStatusLine({ monitoring, useSocket, state, startFailed, count: devices.length, pollStamp });

  const linkDevice = devices.find((d) => d.id === links) ?? null;

  return (
    <>
      {KINDS.map((kind) => (
        <button
          key={kind}
          type="button"
          className="btn"
          onClick={() => {
            setOpened(sets[kind]);
            setOpen(kind);
          }}
        >
          {dt("templates.button", { label: LABELS[kind] })}
        </button>
      ))}
      <label>
        <input
          type="checkbox"
          checked={monitoring}
          onChange={(e) => {
            setMonitoring(e.target.checked);
            writeSwitch("deviceMonitoringEnabled", e.target.checked);
          }}
        />{" "}
        {dt("monitor.enable")}
      </label>
      {monitoring && (
        <button
          type="button"
          className="btn"
          onClick={() => {
            setUseSocket(!useSocket);
            writeSwitch("deviceMonitoringUseWebSocket", !useSocket);
          }}
        >
          {useSocket ? "WebSocket" : dt("monitor.polled")}
        </button>
      )}
      <span className="muted" data-testid="monitor-status">
        {statusLine}
      </span>
      {monitoring && useSocket && <StatusSocketIndicator status={state} lastUpdate={lastUpdate} />}
      {open && current && (
        <TemplateDialog
          kind={open}
          set={current}
          switches={[
            ...(open === "ssh"
              ? [{ label: dt("templates.applyOnImport"), checked: applyOnImport, onChange: (v: boolean) => (setApplyOnImport(v), writeSwitch("applySshTemplateOnImport", v)) }]
              : []),
            {
              label:
                open === "snmp"
                  ? dt("templates.autoCollectSnmp")
                  : dt("templates.autoCollect"),
              checked: autoCollect,
              onChange: (v: boolean) => (setAutoCollect(v), writeSwitch("autoCollectAfterConnectionSave", v)),
            },
          ]}
          onSelect={(id) => change(open, { ...current, activeId: id }, false)}
          onAdd={() => {
            const next = addTemplate(open, current);
            if (typeof next === "string") showNotice({ title: dt("notice"), message: next });
            else change(open, next, true);
          }}
          onRemove={() => {
            const next = removeActiveTemplate(current);
            if (typeof next === "string") showNotice({ title: dt("notice"), message: next });
            else change(open, next, true);
          }}
          onEdit={(field, value) => {
            const active = activeTemplate(current);
            const edited = editField(open, active, field, value);
            change(open, { ...current, templates: current.templates.map((t) => (t === active ? edited : t)) }, true);
          }}
          onApply={() =>
            void applyTemplateAndCollect(open, sets, ticked(), reload).then((result) => {
              showNotice({
                title: dt("templates.applied", { label: LABELS[open] }),
                message: `${result.message}\n${dt("templates.counts", { total: result.totalCount, updated: result.updatedCount, failed: result.failedCount })}`,
              });
            })
          }
          onClose={() => setOpen(null)}
          onCancel={() => {
            if (opened && opened !== current) change(open, opened, opened.templates !== current.templates);
            setOpen(null);
          }}
        />
      )}
      {linkDevice && (
        <LinkEditor
          device={linkDevice}
          devices={devices}
          onClose={() => setLinks(null)}
          onSaved={() => void reload()}
          onFocus={(peer) => {
            setLinks(null);
            onFocus(peer);
          }}
        />
      )}
    </>
  );
});

/** Follows the status socket while the list is not empty, starting the core's monitor first. */
function useStatusSocket(devices: Device[], reload: () => Promise<Device[]>) {
  const [state, setState] = useState<SocketState>("disconnected");
  const [lastUpdate, setLastUpdate] = useState<Date | null>(null);
  const [startFailed, setStartFailed] = useState(false);
  const key = deviceListKey(devices);
  const latest = useMemo(() => ({ devices }), [devices]);
  const onRecord = useCallback(
    (data: Parameters<typeof applyStatusRecord>[1]) => {
      setLastUpdate(new Date());
      void applyStatusRecord(latest.devices, data).then((written) => written && reload());
    },
    [latest, reload],
  );
  const handler = useMemo(() => ({ current: onRecord }), []);
  handler.current = onRecord;

  useEffect(() => {
    if (devices.length === 0) {
      setState("disconnected");
      return;
    }
    setStartFailed(false);
    startWebSocketMonitor(devices, 8765, 60).catch(() => setStartFailed(true));
    const client = new StatusSocketClient({ onState: setState, onRecord: (_ip, data) => handler.current(data) });
    client.start();
    return () => client.stop();
    // Only the addresses, ports and enabled flags restart the socket.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, devices.length]);
  return { state, lastUpdate, startFailed };
}

const INDICATOR: Record<string, [string, string]> = {
  connected: ["socket.connected", "bg-state-success animate-pulse"],
  connecting: ["socket.connecting", "bg-state-warning"],
  disconnected: ["socket.disconnected", "bg-text-muted"],
  error: ["socket.error", "bg-state-danger"],
};

export function StatusSocketIndicator({ status, lastUpdate }: { status: string; lastUpdate: Date | null }) {
  const [labelKey, dot] = INDICATOR[status] ?? ["socket.unknown", "bg-text-muted"];
  const label = dt(labelKey);
  return (
    <span data-testid="socket-indicator">
      <span className={`dev-dot ${dot}`} />
      WebSocket: {label}
      {lastUpdate ? ` · ${formatTime(lastUpdate)}` : ""}
    </span>
  );
}


export interface MonitorView {
  monitoring: boolean;
  useSocket: boolean;
  state: SocketState;
  startFailed: boolean;
  count: number;
  pollStamp: string | null;
}

/** The header's monitoring line. A socket that is up wins over a failed start: another start may have brought the server up. */
export function monitorStatusLine(v: MonitorView): string {
  if (!v.monitoring) return dt("monitor.off");
  if (!v.useSocket) return `${dt("monitor.polling", { count: v.count })}${v.pollStamp ? ` · ${v.pollStamp}` : ""}`;
  if (v.state === "connected") return dt("monitor.socketLive", { count: v.count });
  if (v.startFailed) return dt("monitor.socketFailed");
  return dt(v.state === "connecting" ? "monitor.socketConnecting" : "monitor.socketDown");
}
