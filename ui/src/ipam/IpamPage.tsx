// The IPAM page: the object tabs as searchable lists with selection and
// details, the subnet scan with its live progress, the port scan of one
// address, and the endpoint trace panel.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { type Device, listDevices } from "../inventory";
import { errorText } from "../platform";
import { formatDateTime } from "../shared/dates";
import { showConfirm, showNotice } from "../shared/dialog";
import { isEnglish } from "../shared/i18n";
import { PAGE_SIZES, pageOf } from "../devices/list";
import { getCurrentSession } from "../accounts/commands";
import {
  deleteObject,
  getIpamOverview,
  getIpamSourceConfig,
  updateReviewStatus,
  syncIpamSources,
  getObjectDetail,
  type IpamOverview,
  type IpamScanProgress,
  listenScanProgress,
  listExternalLinks,
  listObjects,
  type ExternalLink,
  type ObjectTab,
  scanIpPorts,
  scanPrefix,
  type TabRows,
} from "./commands";
import { filterRows, normalizeIpv4Prefix, sortRows, usagePercent, visibleSelection } from "./lists";
import ObjectForm from "./ObjectForm";
import SourcesDialog from "./SourcesDialog";
import { ipamMessageText } from "./result-messages";
import { anySourceReady, choiceReady, defaultSourceForm, netboxReady, deviceLinksOf, type SourceForm, sourcesOf, type SyncChoice } from "./sources";
import TerminalTracePanel from "./TerminalTracePanel";
import { isWritebackKind, writebackScope } from "./writeback";
import WritebackDialog from "./WritebackDialog";
import "./ipam.css";

type PageTab = ObjectTab | "trace";
const OBJECT_TABS: ObjectTab[] = ["vlan_groups", "vlans", "prefixes", "ip_ranges", "ip_addresses"];
const PAGE_TABS: PageTab[] = [...OBJECT_TABS, "trace"];

type Rows = Partial<TabRows>;
type AnyRow = TabRows[ObjectTab][number];

function rowTitle(tab: ObjectTab, row: AnyRow): string {
  switch (tab) {
    case "vlan_groups":
      return (row as TabRows["vlan_groups"][number]).name;
    case "vlans": {
      const v = row as TabRows["vlans"][number];
      return `${v.vlan_id} ${v.name}`;
    }
    case "prefixes":
      return (row as TabRows["prefixes"][number]).prefix_cidr;
    case "ip_ranges": {
      const r = row as TabRows["ip_ranges"][number];
      return `${r.start_ip} - ${r.end_ip}`;
    }
    case "ip_addresses":
      return (row as TabRows["ip_addresses"][number]).address_cidr;
  }
}

function dash(value: unknown): string {
  return value === null || value === undefined || value === "" ? "-" : String(value);
}

const SOURCE_NAMES: Record<string, string> = { netbox: "NetBox", phpipam: "phpIPAM" };

function StatusChips({ row, links }: { row: AnyRow; links: ExternalLink[] }) {
  const { t } = useTranslation();
  return (
    <>
      <td>
        <span className={`chip chip-${row.source_status}`}>{t(`ipam.sourceStatus.${row.source_status}`, { defaultValue: row.source_status })}</span>
        {links.map((link) => {
          const source = SOURCE_NAMES[link.source_name] ?? link.source_name;
          return (
            <span key={`${link.source_name}-${link.external_id}`} className="chip chip-link" data-testid="ipam-link"
              title={t("ipam.links.title", { source, id: link.external_id })}>
              {`${source} #${link.external_id}`}
            </span>
          );
        })}
      </td>
      <td>
        <span className={`chip chip-${row.review_status}`}>{t(`ipam.reviewStatus.${row.review_status}`, { defaultValue: row.review_status })}</span>
      </td>
    </>
  );
}

function ListTable({
  tab,
  rows,
  selected,
  onToggle,
  onToggleAll,
  activeId,
  onOpen,
  deviceName,
  links,
}: {
  tab: ObjectTab;
  rows: AnyRow[];
  links: Readonly<Record<string, ExternalLink[]>>;
  selected: ReadonlySet<string>;
  onToggle: (id: string) => void;
  onToggleAll: () => void;
  activeId: string | null;
  onOpen: (id: string) => void;
  deviceName: (id: string | null) => string;
}) {
  const { t } = useTranslation();
  const c = (key: string) => t(`ipam.columns.${key}`);
  const heads: Record<ObjectTab, string[]> = {
    vlan_groups: [c("name"), c("slug"), c("description")],
    vlans: [c("vlanId"), c("name"), c("group"), c("description")],
    prefixes: [c("prefix"), c("usage"), c("used"), c("description")],
    ip_ranges: [c("range"), c("size"), c("prefix"), c("description")],
    ip_addresses: [c("address"), c("mac"), c("status"), c("device"), c("prefix"), c("description")],
  };
  const selectable = tab === "ip_addresses";
  const allSelected = selectable && rows.length > 0 && rows.every((r) => selected.has(r.id));
  const cells = (row: AnyRow) => {
    switch (tab) {
      case "vlan_groups": {
        const r = row as TabRows["vlan_groups"][number];
        return [r.name, dash(r.slug), dash(r.description)].map((v, i) => <td key={i}>{v}</td>);
      }
      case "vlans": {
        const r = row as TabRows["vlans"][number];
        return [String(r.vlan_id), r.name, dash(r.vlan_group_name), dash(r.description)].map((v, i) => <td key={i}>{v}</td>);
      }
      case "prefixes": {
        const r = row as TabRows["prefixes"][number];
        const pct = usagePercent(r.used_addresses, r.total_addresses, r.utilization_percent);
        return [
          <td key="p" className="mono">{r.prefix_cidr}</td>,
          <td key="u">
            <div className="usage" title={`${pct}%`}>
              <div className="progress-track usage-track">
                <div className="progress-bar" style={{ width: `${pct}%` }} />
              </div>
              <span data-testid="prefix-usage">{pct}%</span>
            </div>
          </td>,
          <td key="n">{`${r.used_addresses} / ${r.total_addresses}`}</td>,
          <td key="d">{dash(r.description)}</td>,
        ];
      }
      case "ip_ranges": {
        const r = row as TabRows["ip_ranges"][number];
        return [`${r.start_ip} - ${r.end_ip}`, String(r.size), dash(r.prefix_cidr), dash(r.description)].map((v, i) => <td key={i}>{v}</td>);
      }
      case "ip_addresses": {
        const r = row as TabRows["ip_addresses"][number];
        return [r.address_cidr, dash(r.mac_address), dash(r.status), deviceName(r.device_id), dash(r.prefix_cidr), dash(r.description)].map(
          (v, i) => <td key={i} className={i === 0 ? "mono" : i === 5 ? "pre-line" : undefined}>{v}</td>,
        );
      }
    }
  };
  return (
    <table className="ipam-table" data-testid={`ipam-list-${tab}`}>
      <thead>
        <tr>
          {selectable && (
            <th className="check-col">
              <input type="checkbox" aria-label={t("ipam.selectAll")} checked={allSelected} onChange={onToggleAll} />
            </th>
          )}
          {heads[tab].map((h) => (
            <th key={h}>{h}</th>
          ))}
          <th>{c("source")}</th>
          <th>{c("review")}</th>
        </tr>
      </thead>
      <tbody>
        {rows.map((row) => (
          <tr key={row.id} data-testid="ipam-row" className={row.id === activeId ? "active" : undefined} onClick={() => onOpen(row.id)}>
            {selectable && (
              <td className="check-col" onClick={(e) => e.stopPropagation()}>
                <input type="checkbox" aria-label={t("ipam.selectRow", { name: rowTitle(tab, row) })} checked={selected.has(row.id)} onChange={() => onToggle(row.id)} />
              </td>
            )}
            {cells(row)}
            <StatusChips row={row} links={links[row.id] ?? []} />
          </tr>
        ))}
      </tbody>
    </table>
  );
}

function fieldValue(t: (key: string, options?: Record<string, unknown>) => string, key: string, value: unknown): string {
  if (typeof value === "boolean") return t(value ? "ipam.yes" : "ipam.no");
  if (key === "source_status" || key === "review_status") {
    const group = key === "source_status" ? "sourceStatus" : "reviewStatus";
    return t(`ipam.${group}.${String(value)}`, { defaultValue: String(value) });
  }
  if (key.endsWith("_at") && typeof value === "string") return formatDateTime(value, value);
  return dash(value);
}

function DetailsPanel({
  tab,
  row,
  onClose,
  onPortScan,
  portScanning,
  actions,
}: {
  tab: ObjectTab;
  row: AnyRow;
  onClose: () => void;
  onPortScan: (id: string) => void;
  portScanning: boolean;
  actions: React.ReactNode;
}) {
  const { t } = useTranslation();
  const [refs, setRefs] = useState<Array<Record<string, unknown>> | null>(null);
  useEffect(() => {
    let live = true;
    setRefs(null);
    getObjectDetail(tab, row.id)
      .then((detail) => {
        if (!live) return;
        const list = detail?.external_refs;
        setRefs(Array.isArray(list) ? (list as Array<Record<string, unknown>>) : []);
      })
      .catch(() => live && setRefs([]));
    return () => {
      live = false;
    };
  }, [tab, row.id]);
  const fields = Object.entries(row as unknown as Record<string, unknown>).filter(([key]) => key !== "id");
  return (
    <aside className="card ipam-details" data-testid="ipam-details">
      <div className="ipam-details-head">
        <h3>{rowTitle(tab, row)}</h3>
        <button type="button" className="btn" aria-label={t("ipam.details.close")} onClick={onClose}>
          ×
        </button>
      </div>
      {actions}
      {tab === "ip_addresses" && (
        <button type="button" className="btn btn-primary" disabled={portScanning} onClick={() => onPortScan(row.id)}>
          {portScanning ? t("ipam.portScan.running") : t("ipam.portScan.start")}
        </button>
      )}
      <dl className="ipam-fields">
        {fields.map(([key, value]) => (
          <div key={key} className="info-row">
            <dt>{t(`ipam.fields.${key}`, { defaultValue: key })}</dt>
            <dd className="pre-line">{fieldValue(t, key, value)}</dd>
          </div>
        ))}
      </dl>
      <h4>{t("ipam.details.externalRefs")}</h4>
      {refs === null ? (
        <p className="muted">{t("ipam.details.loading")}</p>
      ) : refs.length === 0 ? (
        <p className="muted">{t("ipam.details.noRefs")}</p>
      ) : (
        <ul className="ipam-refs">
          {refs.map((ref) => (
            <li key={String(ref.id)}>{`${dash(ref.source_name)} · ${dash(ref.external_type)} #${dash(ref.external_id)}`}</li>
          ))}
        </ul>
      )}
    </aside>
  );
}

function ScanCard({ devices, onFinished }: { devices: Device[]; onFinished: () => void }) {
  const { t } = useTranslation();
  const [prefix, setPrefix] = useState("");
  const [concurrency, setConcurrency] = useState("20");
  const [running, setRunning] = useState(false);
  const [progress, setProgress] = useState<IpamScanProgress | null>(null);
  const wanted = useRef<{ prefix: string | null; jobId: string | null } | null>(null);

  useEffect(
    () =>
      listenScanProgress((p) => {
        const scan = wanted.current;
        if (!scan) return;
        // Only the scan this card started: its prefix as the core normalises it, then its job.
        if (scan.jobId ? p.job_id !== scan.jobId : scan.prefix !== null && p.prefix_cidr !== scan.prefix) return;
        scan.jobId = p.job_id;
        setProgress(p);
      }),
    [],
  );

  const start = async () => {
    const text = prefix.trim();
    if (!text) {
      showNotice({ title: t("ipam.scan.failedTitle"), message: t("ipam.scan.needPrefix") });
      return;
    }
    const parsed = Number.parseInt(concurrency, 10);
    wanted.current = { prefix: normalizeIpv4Prefix(text), jobId: null };
    setProgress(null);
    setRunning(true);
    try {
      const result = await scanPrefix({
        prefix_cidr: text,
        concurrency: Number.isFinite(parsed) && parsed >= 0 ? parsed : null,
        device_links: devices.filter((d) => d.ip).map((d) => ({ id: d.id, ip: d.ip })),
      });
      onFinished();
      showNotice({ title: t("ipam.scan.doneTitle"), message: ipamMessageText(result.message, isEnglish()) });
    } catch (error) {
      showNotice({ title: t("ipam.scan.failedTitle"), message: errorText(error) || t("ipam.scan.retry") });
    } finally {
      wanted.current = null;
      setRunning(false);
    }
  };

  const pct = progress && progress.total > 0 ? Math.min(100, Math.round((progress.scanned / progress.total) * 100)) : 0;
  return (
    <section className="card section-card ipam-scan" data-testid="ipam-scan">
      <h3>{t("ipam.scan.title")}</h3>
      <div className="ipam-scan-form">
        <label className="field">
          <span>{t("ipam.scan.prefix")}</span>
          <input className="input-field" name="scanPrefix" value={prefix} placeholder={t("ipam.scan.prefixPlaceholder")}
            onChange={(e) => setPrefix(e.target.value)} onKeyDown={(e) => e.key === "Enter" && !running && start()} />
        </label>
        <label className="field narrow">
          <span>{t("ipam.scan.concurrency")}</span>
          <input className="input-field" name="scanConcurrency" type="number" min={1} max={50} value={concurrency}
            onChange={(e) => setConcurrency(e.target.value)} />
        </label>
        <button type="button" className="btn btn-primary" disabled={running} onClick={start}>
          {running ? t("ipam.scan.running") : t("ipam.scan.start")}
        </button>
      </div>
      {running && progress && (
        <div data-testid="ipam-scan-progress">
          <div className="progress-track">
            <div className="progress-bar" style={{ width: `${pct}%` }} />
          </div>
          <p className="progress-text">{t("ipam.scan.progress", { scanned: progress.scanned, total: progress.total, alive: progress.alive, failed: progress.failed })}</p>
          {progress.in_flight > 0 && (
            <p className="progress-text">{t("ipam.scan.inFlight", { count: progress.in_flight, ips: progress.active_ips.join(", ") })}</p>
          )}
        </div>
      )}
    </section>
  );
}

export default function IpamPage() {
  const { t } = useTranslation();
  const [tab, setTab] = useState<PageTab>("prefixes");
  const [rows, setRows] = useState<Rows>({});
  // Each tab's recorded links to NetBox and phpIPAM objects, by local id.
  const [links, setLinks] = useState<Partial<Record<ObjectTab, Record<string, ExternalLink[]>>>>({});
  const [errors, setErrors] = useState<Partial<Record<ObjectTab, string>>>({});
  const [queries, setQueries] = useState<Partial<Record<ObjectTab, string>>>({});
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [activeId, setActiveId] = useState<string | null>(null);
  const [overview, setOverview] = useState<IpamOverview | null>(null);
  const [devices, setDevices] = useState<Device[]>([]);
  const [portScanning, setPortScanning] = useState(false);
  const [permissions, setPermissions] = useState<string[]>([]);
  const [sourceForm, setSourceForm] = useState<SourceForm>(defaultSourceForm);
  const [configError, setConfigError] = useState<string | null>(null);
  const [sourcesOpen, setSourcesOpen] = useState(false);
  const [syncing, setSyncing] = useState<SyncChoice | null>(null);
  const may = (permission: string) => permissions.includes(permission);
  const [form, setForm] = useState<{ tab: ObjectTab; row: AnyRow | null } | null>(null);
  const [pages, setPages] = useState<Partial<Record<ObjectTab, number>>>({});
  const [pageSize, setPageSize] = useState<number>(50);
  const [writebackOpen, setWritebackOpen] = useState(false);

  const loadSources = useCallback(async () => {
    try {
      setSourceForm(await getIpamSourceConfig());
      setConfigError(null);
    } catch (error) {
      setConfigError(errorText(error));
    }
  }, []);

  const load = useCallback(async (which: ObjectTab) => {
    try {
      const [list, linked] = await Promise.all([
        listObjects(which),
        // A list without its links still shows; ranges are never written back.
        which === "ip_ranges" ? Promise.resolve([]) : listExternalLinks(which).catch(() => []),
      ]);
      const byId: Record<string, ExternalLink[]> = {};
      for (const link of linked) (byId[link.local_id] ??= []).push(link);
      setRows((old) => ({ ...old, [which]: list }));
      setLinks((old) => ({ ...old, [which]: byId }));
      setErrors((old) => ({ ...old, [which]: undefined }));
    } catch (error) {
      setErrors((old) => ({ ...old, [which]: errorText(error) }));
    }
  }, []);

  const reload = useCallback(async () => {
    getIpamOverview().then(setOverview, () => setOverview(null));
    await Promise.all([loadSources(), ...OBJECT_TABS.filter((x) => x === tab || rows[x] !== undefined).map(load)]);
  }, [tab, rows, load, loadSources]);

  useEffect(() => {
    listDevices().then(setDevices, () => setDevices([]));
    getIpamOverview().then(setOverview, () => setOverview(null));
    getCurrentSession().then((s) => setPermissions(s?.permissions ?? []), () => setPermissions([]));
    void loadSources();
  }, [loadSources]);

  const runSync = async (choice: SyncChoice) => {
    if (!choiceReady(sourceForm, choice)) {
      const key = choice === "all" ? "noneReady" : `${choice}NotReady`;
      showNotice({ title: t(`ipam.sync.${key}Title`), message: t(`ipam.sync.${key}`) });
      return;
    }
    setSyncing(choice);
    try {
      const result = await syncIpamSources(sourceForm, deviceLinksOf(devices), sourcesOf(choice));
      await reload();
      const counts = t("ipam.sync.counts", { added: result.added, updated: result.updated, conflicts: result.conflicts, failed: result.failed });
      showNotice({
        title: t(result.success ? "ipam.sync.doneTitle" : "ipam.sync.doneWithIssuesTitle"),
        message:
          result.messages.length > 0
            ? `${counts}\n${result.messages.map((m) => ipamMessageText(m, isEnglish())).join("\n")}`
            : counts,
      });
    } catch (error) {
      showNotice({ title: t("ipam.sync.failedTitle"), message: errorText(error) || t("ipam.sync.retry") });
    } finally {
      setSyncing(null);
    }
  };

  useEffect(() => {
    if (tab !== "trace" && rows[tab] === undefined) void load(tab);
    setActiveId(null);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [tab]);

  const objectTab = tab === "trace" ? null : tab;
  const shown = useMemo(() => {
    if (!objectTab) return [] as AnyRow[];
    return sortRows(objectTab, filterRows(objectTab, (rows[objectTab] ?? []) as never, queries[objectTab] ?? "")) as AnyRow[];
  }, [objectTab, rows, queries]);
  const slice = pageOf(shown, objectTab ? (pages[objectTab] ?? 1) : 1, pageSize);
  const setPage = (page: number) => objectTab && setPages((old) => ({ ...old, [objectTab]: page }));
  const selectedShown = useMemo(() => visibleSelection(shown, selected), [shown, selected]);
  const scope = useMemo(() => (objectTab && isWritebackKind(objectTab) ? writebackScope(objectTab, shown, selected) : null), [objectTab, shown, selected]);

  const openWriteback = () => {
    if (!scope || scope.totalCount === 0) {
      const kind = t(`ipam.kinds.plural.${scope?.objectType ?? "ip_addresses"}`);
      showNotice({ title: t("ipam.writeback.emptyTitle"), message: t("ipam.writeback.empty", { kind }) });
      return;
    }
    if (!anySourceReady(sourceForm)) {
      showNotice({ title: t("ipam.writeback.noSourceTitle"), message: t("ipam.writeback.noSource") });
      return;
    }
    setWritebackOpen(true);
  };
  const active = shown.find((r) => r.id === activeId) ?? null;
  const deviceName = useCallback((id: string | null) => (id ? (devices.find((d) => d.id === id)?.name ?? id) : "-"), [devices]);

  const toggle = (id: string) =>
    setSelected((old) => {
      const next = new Set(old);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  const toggleAll = () =>
    setSelected((old) => {
      const all = slice.items.length > 0 && slice.items.every((r) => old.has(r.id));
      const next = new Set(old);
      for (const r of slice.items) {
        if (all) next.delete(r.id);
        else next.add(r.id);
      }
      return next;
    });

  const openForm = (which: ObjectTab, row: AnyRow | null) => {
    if (which === "vlans" && rows.vlan_groups === undefined) void load("vlan_groups");
    setForm({ tab: which, row });
  };

  const remove = async (which: ObjectTab, row: AnyRow) => {
    const yes = await showConfirm({ title: t("ipam.form.deleteTitle"), message: t("ipam.form.deleteText", { name: rowTitle(which, row) }) });
    if (!yes) return;
    try {
      await deleteObject(which, row.id);
      setActiveId(null);
      await reload();
    } catch (error) {
      showNotice({ title: t("ipam.form.deleteFailed"), message: errorText(error) || t("ipam.sync.retry") });
    }
  };

  const review = async (which: ObjectTab, ids: string[], status: "approved" | "pending") => {
    try {
      const result = await updateReviewStatus(which, ids, status);
      await reload();
      if (ids.length > 1) showNotice({ title: t("ipam.form.reviewedTitle"), message: t("ipam.form.reviewed", { count: result.updated }) });
    } catch (error) {
      showNotice({ title: t("ipam.form.reviewFailed"), message: errorText(error) || t("ipam.sync.retry") });
    }
  };

  const rowActions = (which: ObjectTab, row: AnyRow) =>
    may("ipam.write") ? (
      <div className="ipam-row-actions" data-testid="ipam-row-actions">
        <button type="button" className="btn" onClick={() => openForm(which, row)}>
          {t("ipam.form.edit")}
        </button>
        <button type="button" className="btn" onClick={() => void remove(which, row)}>
          {t("ipam.form.delete")}
        </button>
        {which !== "ip_ranges" &&
          (row.review_status === "approved" ? (
            <button type="button" className="btn" onClick={() => void review(which, [row.id], "pending")}>
              {t("ipam.form.reject")}
            </button>
          ) : (
            <button type="button" className="btn btn-primary" onClick={() => void review(which, [row.id], "approved")}>
              {t("ipam.form.approve")}
            </button>
          ))}
      </div>
    ) : null;

  const portScan = async (id: string) => {
    setPortScanning(true);
    try {
      const result = await scanIpPorts(id);
      await load("ip_addresses");
      showNotice({ title: t("ipam.portScan.doneTitle"), message: ipamMessageText(result.message, isEnglish()) });
    } catch (error) {
      showNotice({ title: t("ipam.portScan.failedTitle"), message: errorText(error) || t("ipam.scan.retry") });
    } finally {
      setPortScanning(false);
    }
  };

  return (
    <div className="page ipam-page">
      <header className="page-header">
        <div>
          <h1>{t("ipam.title")}</h1>
          <p className="muted">{t("ipam.subtitle")}</p>
        </div>
        <div className="ipam-overview">
          {overview && (
            <>
              <span className="chip">{`${t("ipam.overview.prefixes")} ${overview.prefixes}`}</span>
              <span className="chip">{`${t("ipam.overview.ip_addresses")} ${overview.ip_addresses}`}</span>
              <span className="chip">{`${t("ipam.overview.vlans")} ${overview.vlans}`}</span>
              <span className="chip chip-pending">{`${t("ipam.overview.pending")} ${overview.pending_reviews}`}</span>
            </>
          )}
          <button type="button" className="btn" onClick={() => void reload()}>
            {t("ipam.refresh")}
          </button>
        </div>
      </header>
      {may("ipam.sync") && (
        <div className="ipam-toolbar" data-testid="ipam-toolbar">
          <button type="button" className="btn" onClick={() => setSourcesOpen(true)}>
            {t("ipam.sources.open")}
          </button>
          {(["netbox", "phpipam", "all"] as const).map((choice) => (
            <button key={choice} type="button" className="btn" disabled={syncing !== null || !choiceReady(sourceForm, choice)}
              onClick={() => void runSync(choice)}>
              {syncing === choice ? t(`ipam.sync.${choice}Running`) : t(`ipam.sync.${choice}`)}
            </button>
          ))}
          <button type="button" className="btn" disabled={!objectTab || rows[objectTab] === undefined || !scope || scope.totalCount === 0}
            onClick={openWriteback}>
            {t("ipam.writeback.open")}
          </button>
        </div>
      )}
      {form && (
        <ObjectForm tab={form.tab} row={form.row} groups={rows.vlan_groups ?? []} onSaved={() => void reload()} onClose={() => setForm(null)} />
      )}
      {writebackOpen && scope && (
        <WritebackDialog scope={scope} sources={sourceForm} initialTarget={netboxReady(sourceForm) ? "netbox" : "phpipam"}
          onExecuted={() => void reload()} onClose={() => setWritebackOpen(false)} />
      )}
      {sourcesOpen && <SourcesDialog form={sourceForm} onChange={setSourceForm} onClose={() => setSourcesOpen(false)} />}
      <div className="page-body">
        {configError && <div className="alert" role="alert">{`${t("ipam.loadFailed")}: ${configError}`}</div>}
        <ScanCard devices={devices} onFinished={() => void reload().then(() => load("prefixes")).then(() => load("ip_addresses"))} />
        <div className="tab-bar" role="tablist">
          {PAGE_TABS.map((id) => (
            <button key={id} type="button" role="tab" data-testid={`ipam-tab-${id}`} aria-selected={tab === id}
              className={"tab-btn" + (tab === id ? " active" : "")} onClick={() => setTab(id)}>
              {t(`ipam.tabs.${id}`)}
            </button>
          ))}
        </div>
        {tab === "trace" ? (
          <TerminalTracePanel
            devices={devices}
            ipAddresses={rows.ip_addresses ?? []}
            onIpAddressesLoaded={(list) => setRows((old) => ({ ...old, ip_addresses: list }))}
          />
        ) : (
          <div className="ipam-main">
            <section className="card section-card ipam-list">
              <div className="ipam-list-head">
                <input className="input-field" name="search" aria-label={t("ipam.search")} placeholder={t("ipam.searchPlaceholder")}
                  value={queries[tab] ?? ""} onChange={(e) => setQueries((old) => ({ ...old, [tab]: e.target.value }))} />
                {may("ipam.write") && (
                  <button type="button" className="btn" onClick={() => openForm(tab, null)}>
                    {t("ipam.form.add")}
                  </button>
                )}
                {may("ipam.write") && tab === "ip_addresses" && selectedShown.length > 0 && (
                  <>
                    <button type="button" className="btn" onClick={() => void review("ip_addresses", selectedShown, "approved")}>
                      {t("ipam.form.approveSelected")}
                    </button>
                    <button type="button" className="btn" onClick={() => void review("ip_addresses", selectedShown, "pending")}>
                      {t("ipam.form.rejectSelected")}
                    </button>
                  </>
                )}
                <span className="muted" data-testid="ipam-count">
                  {tab === "ip_addresses" && selectedShown.length > 0
                    ? t("ipam.selected", { count: selectedShown.length })
                    : t("ipam.shown", { count: shown.length })}
                </span>
              </div>
              {errors[tab] ? (
                <div className="alert" role="alert">{`${t("ipam.loadFailed")}: ${errors[tab]}`}</div>
              ) : rows[tab] === undefined ? (
                <p className="muted">{t("common.loading")}</p>
              ) : shown.length === 0 ? (
                <p className="muted">{(rows[tab] ?? []).length === 0 ? t("ipam.empty") : t("ipam.noMatch")}</p>
              ) : (
                <>
                  <ListTable tab={tab} rows={slice.items} selected={selected} onToggle={toggle} onToggleAll={toggleAll}
                    activeId={activeId} onOpen={setActiveId} deviceName={deviceName} links={links[tab] ?? {}} />
                  <div className="ipam-pager">
                    <select aria-label={t("ipam.form.pageSize")} value={pageSize} onChange={(e) => (setPageSize(Number(e.target.value)), setPages({}))}>
                      {PAGE_SIZES.map((n) => (
                        <option key={n} value={n}>
                          {n}
                        </option>
                      ))}
                    </select>
                    <button type="button" className="btn" disabled={slice.page <= 1} onClick={() => setPage(slice.page - 1)}>
                      {t("ipam.form.prev")}
                    </button>
                    <span data-testid="ipam-page-info">{t("ipam.form.pageInfo", { total: slice.total, page: slice.page, pages: slice.pageCount })}</span>
                    <button type="button" className="btn" disabled={slice.page >= slice.pageCount} onClick={() => setPage(slice.page + 1)}>
                      {t("ipam.form.next")}
                    </button>
                  </div>
                </>
              )}
            </section>
            {active && (
              <DetailsPanel tab={tab} row={active} onClose={() => setActiveId(null)} onPortScan={portScan} portScanning={portScanning}
                actions={rowActions(tab, active)} />
            )}
          </div>
        )}
      </div>
    </div>
  );
}
