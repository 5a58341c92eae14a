// The device management page: the inventory list with filters, sorting and
// pages, the device form, CSV export and import, connections, terminals,
// connection templates, status monitoring and link relations.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import {
  addDevice,
  deleteDevice,
  deleteDevices,
  type Device,
  type DeviceInput,
  type DevicePatch,
  deviceStatusLabel,
  deviceTypeDisplayName,
  importDevices,
  listDevices,
  normalizeVendor,
  updateDevice,
  vendorDisplayName,
  whenIdle,
} from "../inventory";
import { errorText, openDialog, readFile, saveDialog, shellOpen, shownPath, writeTextFile } from "../platform";
import { formatDateTime } from "../shared/dates";
import { showConfirm, showNotice } from "../shared/dialog";
import { pickText, translate } from "../shared/i18n";
import { useGate } from "../shared/session";
import ConnectionDialog from "./ConnectionDialog";
import type { TemplateKind } from "./connection-templates";
import { assetKindOfDevice, decodeCsvBytes, devicesFromCsv, devicesToCsv, exportFileName, importTemplateCsv, osTypeOf } from "./csv";
import DeviceForm, { type DeviceFormValues, missingRequired } from "./DeviceForm";
import DeviceGrid from "./DeviceGrid";
import { useDeviceHandOver } from "./handover";
import { listRepairs } from "./repairs";
import {
  ALL,
  deviceGroupOf,
  filterOptions,
  matchesFilters,
  lastProvenReach,
  nextSort,
  PAGE_SIZES,
  pageOf,
  type SortDirection,
  type SortKey,
  sortDevices,
  summaryOf,
  unresolvedAlerts,
  webAddress,
} from "./list";
import { openRemoteTerminal } from "./terminal-events";
import { DevicePageExtras, type ExtrasHandle } from "./extras";
import { DeviceConfigExtras, type DeviceConfigHandle } from "../device-config";
import "./devices.css";
import { DetailActions, JobsToolbar, afterConnectionSave, afterImport } from "../device-jobs";
import { dt } from "./tx";
import { NetboxImport, type NetboxImportHandle } from "../netbox";

const notice = (message: string, title = dt("notice")) => showNotice({ title, message });

/** Never probed, the status is what the reads proved: the last successful read's time. */
function statusShown(device: Device): string {
  const monitored = Boolean(device.status) && String(device.status) !== "unknown";
  const read = monitored ? null : lastProvenReach(device);
  return read ? dt("status.readOk", { time: formatDateTime(read, "") }) : deviceStatusLabel(device.status);
}
const statusHint = (device: Device) => (statusShown(device) === deviceStatusLabel(device.status) ? undefined : dt("status.readOkHint"));

function inputOf(v: DeviceFormValues): DeviceInput {
  const typed = v.customVendor.trim();
  const vendorText = v.vendor === "其他" ? typed || (v.assetKind === "network" ? "" : "其他") : v.vendor;
  const vendor = normalizeVendor(vendorText);
  const metadata: Record<string, unknown> = { deviceGroup: v.deviceGroup.trim() };
  if (vendor === "其他" && typed) metadata.originalVendor = typed;
  return {
    name: v.name.trim(),
    ip: v.ip.trim(),
    assetKind: v.assetKind as DeviceInput["assetKind"],
    osType: osTypeOf(v.assetKind),
    vendor,
    model: v.model.trim() || undefined,
    serialNumber: v.serialNumber.trim() || undefined,
    deviceType: v.deviceType.trim() || undefined,
    rackPosition: v.rackPosition.trim() || undefined,
    webAccess: { enabled: v.webEnabled, protocol: v.webProtocol, port: v.webPort, path: v.webPath },
    metadata,
  };
}

export default function DevicesPage() {
  const gate = useGate();
  const [devices, setDevices] = useState<Device[]>([]);
  const [search, setSearch] = useState("");
  const [status, setStatus] = useState(ALL);
  const [vendor, setVendor] = useState(ALL);
  const [group, setGroup] = useState(ALL);
  const [type, setType] = useState(ALL);
  const [focusId, setFocusId] = useState<string | null>(null);
  const [sort, setSort] = useState<{ key: SortKey; direction: SortDirection }>({ key: "name", direction: "asc" });
  const [pageSize, setPageSize] = useState(10);
  const [page, setPage] = useState(1);
  const [ticked, setTicked] = useState<Set<string>>(new Set());
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [viewMode, setViewMode] = useState<"list" | "grid">("list");
  const [form, setForm] = useState<{ device: Device | null } | null>(null);
  const [connection, setConnection] = useState<{ kind: TemplateKind; device: Device } | null>(null);
  const [saving, setSaving] = useState(false);
  const extras = useRef<ExtrasHandle>(null);
  const config = useRef<DeviceConfigHandle>(null);
  const netbox = useRef<NetboxImportHandle>(null);

  const reload = useCallback(async () => {
    const list = await listDevices();
    const { types, serials } = listRepairs(list);
    if (types.length) console.log("检测到设备类型缺失，正在自动识别并保存...");
    if (serials.length) console.log("检测到采集历史中的设备序列号，正在自动同步到设备资产...");
    // One write per device, whatever it needs.
    const repairs = new Map<string, DevicePatch>();
    for (const [id, patch] of [...types, ...serials]) repairs.set(id, { ...repairs.get(id), ...patch });
    if (repairs.size) {
      for (const [id, patch] of repairs) {
        const updated = await updateDevice(id, patch).catch(() => null);
        const at = list.findIndex((d) => d.id === id);
        if (updated && at >= 0) list[at] = updated;
      }
    }
    setDevices(list);
    return list;
  }, []);

  useEffect(() => {
    let alive = true;
    whenIdle().then(() => alive && void reload());
    return () => {
      alive = false;
    };
  }, [reload]);

  // Ticked ids that no longer exist are dropped.
  useEffect(() => {
    setTicked((old) => {
      const ids = new Set(devices.map((d) => d.id));
      const next = new Set([...old].filter((id) => ids.has(id)));
      return next.size === old.size ? old : next;
    });
  }, [devices]);

  const filtered = useMemo(
    () => sortDevices(devices.filter((d) => matchesFilters(d, { search, status, vendor, group, type, focusId })), sort.key, sort.direction),
    [devices, search, status, vendor, group, type, focusId, sort],
  );
  const slice = pageOf(filtered, page, pageSize);
  const options = useMemo(() => filterOptions(devices), [devices]);
  const summary = summaryOf(filtered);
  const selected = devices.find((d) => d.id === selectedId) ?? null;
  useDeviceHandOver(devices, {
    select: setSelectedId,
    focus: (id) => {
      for (const reset of [setStatus, setVendor, setGroup, setType]) reset(ALL);
      setSearch("");
      setFocusId(id);
      setSelectedId(id);
      setPage(1);
    },
  });

  const changeFilter = (setter: (v: string) => void) => (value: string) => {
    setter(value);
    setFocusId(null);
    setPage(1);
  };

  const tickedDevices = () => devices.filter((d) => ticked.has(d.id));

  async function saveForm(values: DeviceFormValues) {
    if (missingRequired(values)) return notice(dt("form.required"));
    const input = inputOf(values);
    const editing = form?.device;
    setSaving(true);
    try {
      if (editing) {
        const updated = await updateDevice(editing.id, { ...input, metadata: { ...editing.metadata, ...input.metadata } });
        if (!updated) return notice(dt("form.updateFailed"));
      } else {
        const added = await addDevice(input);
        setSelectedId(added.id);
      }
      setForm(null);
      await reload();
    } catch (error) {
      notice(dt(editing ? "form.editFailed" : "form.addFailed", { cause: errorText(error) }));
    } finally {
      setSaving(false);
    }
  }

  async function removeOne(device: Device) {
    const ok = await showConfirm({ title: dt("remove.title"), message: dt("remove.confirm") });
    if (!ok) return;
    try {
      await deleteDevice(device.id);
      if (selectedId === device.id) setSelectedId(null);
      await reload();
    } catch (error) {
      notice(dt("remove.failed", { cause: errorText(error) }));
    }
  }

  async function removeTicked() {
    const ids = [...ticked];
    if (ids.length === 0) return notice(dt("remove.noneTicked"));
    const ok = await showConfirm({ title: dt("remove.batchTitle"), message: dt("remove.batchConfirm", { count: ids.length }) });
    if (!ok) return;
    try {
      const { deleted, missing } = await deleteDevices(ids);
      setTicked(new Set());
      await reload();
      notice(dt(missing > 0 ? "remove.batchPartial" : "remove.batchDone", { deleted, missing }));
    } catch (error) {
      notice(dt("remove.failed", { cause: errorText(error) }));
    }
  }

  async function writeCsv(name: string, content: string, failure: string) {
    try {
      const path = await saveDialog({ defaultPath: name, filters: [{ name: "CSV", extensions: ["csv"] }] });
      if (path === null) return;
      if (typeof path !== "string" || !path) return notice(dt("csv.noPath", { value: String(path) }));
      await writeTextFile(path, content);
      notice(dt("csv.saved", { path: shownPath(path) }));
    } catch (error) {
      console.error(failure, error);
      notice(failure);
    }
  }

  const exportCsv = () => {
    const chosen = tickedDevices();
    return writeCsv(exportFileName(), devicesToCsv(chosen.length ? chosen : filtered), dt("csv.exportFailed"));
  };

  async function importCsv() {
    try {
      const path = await openDialog({ filters: [{ name: "CSV", extensions: ["csv"] }] });
      if (typeof path !== "string" || !path) return;
      const parsed = devicesFromCsv(decodeCsvBytes(await readFile(path)));
      if (parsed.total === 0) return notice(dt("csv.badFile"));
      let rows = parsed.devices;
      const withTemplate = extras.current?.importTemplate() ?? null;
      if (withTemplate) {
        const check = withTemplate("0.0.0.0");
        if (typeof check === "string") return notice(dt("csv.templateFailed", { cause: check }));
        rows = rows.map((row) => {
          const built = row.ip ? withTemplate(row.ip) : "no address";
          const copy = { ...row };
          delete copy.sshConfig;
          return typeof built === "string" ? copy : { ...copy, sshConfig: built };
        });
      }
      if (rows.length === 0) return notice(dt("csv.noValidRows"));
      const { added, updated } = await importDevices(rows, true);
      await reload();
      if (withTemplate) afterImport([...added, ...updated], reload);
      const done = dt("csv.imported", { added: added.length, updated: updated.length });
      notice(parsed.skipped > 0 ? `${dt("csv.skipped", { count: parsed.skipped })}\n${done}` : done);
    } catch (error) {
      console.error("导入设备数据失败", error);
      notice(`${dt("csv.importFailed")}: ${errorText(error)}`);
    }
  }

  async function saveConnection(device: Device, patch: DevicePatch) {
    setSaving(true);
    try {
      const updated = await updateDevice(device.id, patch);
      if (!updated) return notice(dt("form.updateFailed"));
      setConnection(null);
      await reload();
      afterConnectionSave(device.id, reload);
    } catch (error) {
      notice(dt("form.editFailed", { cause: errorText(error) }));
    } finally {
      setSaving(false);
    }
  }

  async function openWeb(device: Device) {
    const url = webAddress(device);
    if (!url) return notice(dt("web.notEnabled"));
    try {
      await shellOpen(url);
    } catch (error) {
      notice(dt("web.openFailed", { cause: errorText(error) }));
    }
  }

  async function resolveAlerts(device: Device, alertId: string | null) {
    try {
      const alerts = (device.alerts ?? []).map((a) => (alertId === null || a.id === alertId ? { ...a, resolved: true } : a));
      await updateDevice(device.id, { alerts });
      await reload();
    } catch {
      notice(dt(alertId === null ? "alerts.clearFailed" : "alerts.resolveFailed"));
    }
  }

  const pageIds = slice.items.map((d) => d.id);
  const allPageTicked = pageIds.length > 0 && pageIds.every((id) => ticked.has(id));
  const sortHeader = (key: SortKey, label: string) => (
    <th>
      <button type="button" onClick={() => (setSort(nextSort(sort, key)), setPage(1))}>
        {label}
        {sort.key === key ? (sort.direction === "asc" ? " ▲" : " ▼") : ""}
      </button>
    </th>
  );
  const select = (label: string, value: string, onChange: (v: string) => void, values: string[], labelOf?: (value: string) => string) => (
    <select aria-label={label} value={value} onChange={(e) => onChange(e.target.value)}>
      <option value={ALL}>{label}</option>
      {values.map((v) => (
        <option key={v} value={v}>
          {labelOf ? labelOf(v) : v}
        </option>
      ))}
    </select>
  );

  return (
    <div className="page">
      <div className="page-header">
        <h1>{pickText("设备管理", "Devices")}</h1>
      </div>
      <div className="page-body">
        <div className="dev-toolbar">
          <input aria-label={pickText("搜索设备", "Search devices")} placeholder={pickText("搜索名称、IP、型号...", "Search name, IP, model...")} value={search} onChange={(e) => changeFilter(setSearch)(e.target.value)} />
          {select(pickText("全部状态", "All statuses"), status, changeFilter(setStatus), ["online", "offline", "warning", "error", "unknown"], deviceStatusLabel)}
          {select(pickText("全部厂商", "All vendors"), vendor, changeFilter(setVendor), options.vendors, vendorDisplayName)}
          {select(pickText("全部设备组", "All groups"), group, changeFilter(setGroup), options.groups)}
          {select(pickText("全部类型", "All types"), type, changeFilter(setType), options.types, deviceTypeDisplayName)}
          <button type="button" className="btn btn-primary" {...gate("device.write")} onClick={() => setForm({ device: null })}>
            {pickText("添加设备", "Add device")}
          </button>
          <button type="button" className="btn" {...gate("device.delete")} onClick={() => void removeTicked()}>
            {pickText("删除已选", "Delete selected")}
          </button>
          <button type="button" className="btn" {...gate("device.write")} onClick={() => void importCsv()}>
            {pickText("导入", "Import")}
          </button>
          <button type="button" className="btn" onClick={() => void writeCsv("devices-import-template.csv", importTemplateCsv(), dt("csv.exportFailed"))}>
            {pickText("模板 CSV", "CSV template")}
          </button>
          <button type="button" className="btn" onClick={() => void exportCsv()}>
            {pickText("导出", "Export")}
          </button>
          <button type="button" className="btn" onClick={() => void (netbox.current ? netbox.current.refresh() : reload())}>
            {pickText("刷新", "Refresh")}
          </button>
          <JobsToolbar devices={devices} ticked={tickedDevices} filtered={filtered} selected={selected} reload={reload} />
          <select aria-label={dt("view.label")} value={viewMode} onChange={(e) => (setViewMode(e.target.value === "grid" ? "grid" : "list"), setPage(1))}>
            <option value="list">{dt("view.list")}</option>
            <option value="grid">{dt("view.grid")}</option>
          </select>
          <DevicePageExtras
            ref={extras}
            devices={devices}
            ticked={tickedDevices}
            reload={reload}
            onFocus={(peer) => {
              setStatus(ALL);
              setVendor(ALL);
              setGroup(ALL);
              setType(ALL);
              setSearch(peer.ip || peer.name);
              setFocusId(peer.id);
              setTicked(new Set([peer.id]));
              setSelectedId(peer.id);
              setPage(1);
            }}
          />
          <DeviceConfigExtras ref={config} devices={devices} ticked={tickedDevices} reload={reload} />
          <NetboxImport ref={netbox} reload={reload} />
        </div>
        <div className="dev-summary">
          <span>{pickText(`当前筛选: ${summary.total}`, `Filtered: ${summary.total}`)}</span>
          <span>{pickText(`在线: ${summary.online}`, `Online: ${summary.online}`)}</span>
          <span>{pickText(`离线: ${summary.offline}`, `Offline: ${summary.offline}`)}</span>
          <button type="button" className="btn-link" onClick={() => setSelectedId(filtered.find((d) => unresolvedAlerts(d) > 0)?.id ?? selectedId)}>
            {pickText(`告警: ${summary.alerts}`, `Alerts: ${summary.alerts}`)}
          </button>
        </div>
        <div className="dev-layout">
          <div className="card">
            <table className="dev-table" data-testid="device-table" hidden={viewMode === "grid"}>
              <thead>
                <tr>
                  <th>
                    <input
                      type="checkbox"
                      aria-label={pickText("勾选本页", "Tick this page")}
                      checked={allPageTicked}
                      onChange={() => {
                        const next = new Set(ticked);
                        for (const id of pageIds) allPageTicked ? next.delete(id) : next.add(id);
                        setTicked(next);
                      }}
                    />
                  </th>
                  {sortHeader("name", pickText("名称", "Name"))}
                  {sortHeader("ip", "IP")}
                  {sortHeader("vendor", pickText("厂商", "Vendor"))}
                  <th>{pickText("型号", "Model")}</th>
                  <th>{pickText("设备组", "Group")}</th>
                  {sortHeader("status", pickText("状态", "Status"))}
                  {sortHeader("healthScore", pickText("健康度", "Health"))}
                </tr>
              </thead>
              <tbody>
                {slice.items.map((d) => (
                  <tr key={d.id} className={d.id === selectedId ? "selected" : undefined} onClick={() => setSelectedId(d.id)}>
                    <td onClick={(e) => e.stopPropagation()}>
                      <input
                        type="checkbox"
                        aria-label={`${pickText("勾选", "Tick")} ${d.name}`}
                        checked={ticked.has(d.id)}
                        onChange={() => {
                          const next = new Set(ticked);
                          next.has(d.id) ? next.delete(d.id) : next.add(d.id);
                          setTicked(next);
                        }}
                      />
                    </td>
                    <td>{d.name}</td>
                    <td>{d.ip}</td>
                    <td>{vendorDisplayName(d.vendor)}</td>
                    <td>{d.model ?? ""}</td>
                    <td>{deviceGroupOf(d)}</td>
                    <td data-testid={`status-${d.id}`} title={statusHint(d)}>{statusShown(d)}</td>
                    <td>{d.healthScore ?? "-"}</td>
                  </tr>
                ))}
              </tbody>
            </table>
            {viewMode === "grid" && (
              <DeviceGrid
                devices={slice.items}
                selectedId={selectedId}
                ticked={ticked}
                onSelect={setSelectedId}
                onTick={(id) => setTicked((old) => {
                  const next = new Set(old);
                  next.has(id) ? next.delete(id) : next.add(id);
                  return next;
                })}
              />
            )}
            <div className="dev-footer">
              <select aria-label={pickText("每页条数", "Page size")} value={pageSize} onChange={(e) => (setPageSize(Number(e.target.value)), setPage(1))}>
                {PAGE_SIZES.map((n) => (
                  <option key={n} value={n}>
                    {n}
                  </option>
                ))}
              </select>
              <button type="button" className="btn" disabled={slice.page <= 1} onClick={() => setPage(slice.page - 1)}>
                {pickText("上一页", "Previous")}
              </button>
              <span data-testid="page-info">
                {pickText(`共 ${slice.total} 条，当前第 ${slice.page} / ${slice.pageCount}`, `Total ${slice.total}, page ${slice.page} / ${slice.pageCount}`)}
              </span>
              <button type="button" className="btn" disabled={slice.page >= slice.pageCount} onClick={() => setPage(slice.page + 1)}>
                {pickText("下一页", "Next")}
              </button>
            </div>
          </div>
          <div className="card dev-detail" data-testid="device-detail">
            {selected ? (
              <DeviceDetail
                device={selected}
                onEdit={() => setForm({ device: selected })}
                onDelete={() => void removeOne(selected)}
                onConnection={(kind) => setConnection({ kind, device: selected })}
                onWeb={() => void openWeb(selected)}
                onResolve={(id) => void resolveAlerts(selected, id)}
                onLinks={() => extras.current?.openLinks(selected)}
                onConfig={() => config.current?.openConfig(selected)}
              />
            ) : (
              <p className="muted">{pickText("选择一台设备查看详情", "Choose a device to see its details")}</p>
            )}
            {selected && (
              <div className="dev-actions" data-testid="device-job-actions">
                <DetailActions device={selected} devices={devices} reload={reload} />
              </div>
            )}
          </div>
        </div>
      </div>
      {form && <DeviceForm device={form.device} saving={saving} onSave={(v) => void saveForm(v)} onCancel={() => setForm(null)} />}
      {connection && (
        <ConnectionDialog
          kind={connection.kind}
          device={connection.device}
          saving={saving}
          onSave={(patch) => void saveConnection(connection.device, patch)}
          onError={(m) => notice(m)}
          onCancel={() => setConnection(null)}
        />
      )}
    </div>
  );
}

interface DetailProps {
  device: Device;
  onEdit: () => void;
  onDelete: () => void;
  onConnection: (kind: TemplateKind) => void;
  onWeb: () => void;
  onResolve: (alertId: string | null) => void;
  onLinks: () => void;
  onConfig: () => void;
}

function DeviceDetail({ device, onEdit, onDelete, onConnection, onWeb, onResolve, onLinks, onConfig }: DetailProps) {
  const gate = useGate();
  const alerts = device.alerts ?? [];
  const open = unresolvedAlerts(device);
  const terminal = (protocol: "ssh" | "telnet") => {
    if (protocol === "ssh" && !device.sshConfig) return notice(dt("detail.needSsh"));
    if (protocol === "telnet" && !device.telnetConfig) return notice(dt("detail.needTelnet"));
    openRemoteTerminal(device, protocol);
  };
  const block = (kind: TemplateKind, label: string) => {
    const c = (kind === "ssh" ? device.sshConfig : kind === "telnet" ? device.telnetConfig : device.snmpConfig) as
      | { host?: string; port?: number; username?: string }
      | undefined;
    return (
      <div className="info-row" data-testid={`conn-${kind}`}>
        <strong>{label}</strong>{" "}
        {c ? (
          <span>
            {pickText("已配置", "Configured")} {c.host}:{c.port} {c.username ?? ""}
          </span>
        ) : (
          <span>{pickText("未配置", "Not configured")}</span>
        )}{" "}
        <button type="button" className="btn-link" {...gate("device.write")} onClick={() => onConnection(kind)}>
          {pickText("配置", "Configure")}
        </button>
      </div>
    );
  };
  return (
    <div>
      <h2>{device.name}</h2>
      <div className="info-row">IP: {device.ip}</div>
      <div className="info-row">
        {pickText("厂商", "Vendor")}: {vendorDisplayName(device.vendor)} · {pickText("型号", "Model")}: {device.model ?? "-"} · {pickText("序列号", "Serial")}: {device.serialNumber ?? "-"}
      </div>
      <div className="info-row">
        <span title={statusHint(device)}>{pickText("状态", "Status")}: {statusShown(device)}</span> · {pickText("设备组", "Group")}: {deviceGroupOf(device)} · {pickText("类型", "Type")}: {device.deviceType ? deviceTypeDisplayName(device.deviceType) : "-"}
      </div>
      <div className="info-row" data-testid="detail-asset">
        {dt("detail.assetKind")}: {dt(`assetKinds.${assetKindOfDevice(device)}`)}
        {device.metadata?.netboxStatus ? ` · ${dt("detail.netboxStatus")}: ${String(device.metadata.netboxStatus)}` : ""}
        {device.rackPosition ? ` · ${dt("detail.rack")}: ${device.rackPosition}` : ""}
        {webAddress(device) ? ` · ${dt("detail.webAddress")}: ${webAddress(device)}` : ""}
      </div>
      {device.healthScore !== undefined && <div className="info-row">{pickText("AI 健康评分", "AI health score")}: {device.healthScore} / 100</div>}
      <div className="dev-actions">
        <button type="button" className="btn btn-primary" {...gate("ssh.execute")} onClick={() => terminal("ssh")}>
          {dt("detail.sshTerminal")}
        </button>
        <button type="button" className="btn" {...gate("telnet.execute")} onClick={() => terminal("telnet")}>
          {dt("detail.telnetTerminal")}
        </button>
        <button type="button" className="btn" onClick={onLinks}>
          {dt("detail.links")}
        </button>
        <button type="button" className="btn" {...gate("ssh.execute")} onClick={onConfig}>
          {translate("deviceConfig.page.button")}
        </button>
        {(device as { assetKind?: string }).assetKind === "web" && (
          <button type="button" className="btn" onClick={onWeb}>
            {dt("detail.openWeb")}
          </button>
        )}
        <button type="button" className="btn" {...gate("device.write")} onClick={onEdit}>
          {pickText("编辑", "Edit")}
        </button>
        <button type="button" className="btn" {...gate("device.delete")} onClick={onDelete}>
          {pickText("删除", "Delete")}
        </button>
      </div>
      {block("ssh", "SSH")}
      {block("telnet", "Telnet")}
      {block("snmp", "SNMP")}
      <h3>
        {dt("alerts.title", { open, total: alerts.length })}
      </h3>
      {open > 0 && (
        <button
          type="button"
          className="btn"
          onClick={() =>
            void showConfirm({ title: dt("alerts.clearAll"), message: dt("alerts.clearConfirm", { name: device.name, count: open }) }).then(
              (ok) => ok && onResolve(null),
            )
          }
        >
          {dt("alerts.clearAll")}
        </button>
      )}
      {alerts.map((a) => (
        <div key={a.id} className="info-row">
          [{dt(`alerts.severity.${a.severity === "critical" || a.severity === "warning" ? a.severity : "info"}`)}] {a.source} · {a.description} ·{" "}
          {formatDateTime(a.timestamp)}{" "}
          {!a.resolved && (
            <button type="button" className="btn-link" onClick={() => onResolve(a.id)}>
              {dt("alerts.resolve")}
            </button>
          )}
        </div>
      ))}
    </div>
  );
}
