// The audit log: action filter and paging over the loaded list, a detail
// view, and the CSV export of the whole log.
import { useCallback, useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { exportAuditCsv, getCurrentSession, listAuditLogs, setAuditRetention } from "../../accounts/commands";
import { saveDialog, shownPath, storeGet, storeLoad, writeThroughCore } from "../../platform";
import { coreErrorText } from "../../shared/core-errors";
import { showNotice } from "../../shared/dialog";
import { DownloadIcon, RefreshCwIcon, XIcon } from "../../shared/icons";
import { usePreferences } from "../../shared/preferences";
import {
  auditActionFilters,
  auditActionLabel,
  auditCsvName,
  auditPage,
  auditTargetLabel,
  localDateTime,
  PAGE_SIZES,
  parseRetentionDays,
  prettyDetail,
} from "./logic";
import "./admin.css";

export interface AuditLogRecord {
  id: number;
  actor: string;
  action: string;
  target: string;
  detail_json: string;
  created_at: number;
}

// The core keeps the retention in audit-settings.json of the data folder;
// the page reads it there and changes it only through the core's command.
const AUDIT_SETTINGS_FILE = "audit-settings.json";

async function readRetentionDays(): Promise<number | null> {
  try {
    await storeLoad(AUDIT_SETTINGS_FILE);
    const days = await storeGet<unknown>(AUDIT_SETTINGS_FILE, "audit_retention_days");
    return typeof days === "number" && Number.isInteger(days) && days >= 0 ? days : null;
  } catch {
    return null;
  }
}

export default function AuditLogTab() {
  const { t } = useTranslation();
  const { language } = usePreferences();
  const [logs, setLogs] = useState<AuditLogRecord[]>([]);
  const [retention, setRetention] = useState<number | null>(null);
  const [mayManage, setMayManage] = useState(false);
  const [retentionText, setRetentionText] = useState("");
  const [action, setAction] = useState("all");
  const [pageSize, setPageSize] = useState<number>(20);
  const [page, setPage] = useState(1);
  const [detail, setDetail] = useState<AuditLogRecord | null>(null);

  const load = useCallback(async () => {
    try {
      setLogs(await listAuditLogs<AuditLogRecord>(""));
      setPage(1);
    } catch (error) {
      showNotice({ title: t("admin.audit.failedTitle"), message: coreErrorText(error) });
    }
    const days = await readRetentionDays();
    setRetention(days);
    setRetentionText(days === null ? "" : String(days));
    try {
      const session = await getCurrentSession();
      setMayManage(!!session?.permissions?.includes("settings.manage"));
    } catch {
      setMayManage(false);
    }
  }, [t]);

  const saveRetention = async () => {
    const typed = parseRetentionDays(retentionText);
    if (!typed.ok) {
      showNotice({ title: t("admin.audit.retentionInvalidTitle"), message: t("admin.audit.retentionInvalidMessage") });
      return;
    }
    try {
      const days = await setAuditRetention(typed.days);
      setRetention(days);
      setRetentionText(days === null ? "" : String(days));
      showNotice({
        title: t("admin.audit.retentionSavedTitle"),
        message: t("admin.audit.retention") + (days === null ? t("admin.audit.forever") : t("admin.audit.days", { days })),
      });
      setLogs(await listAuditLogs<AuditLogRecord>(""));
      setPage(1);
    } catch (error) {
      showNotice({ title: t("admin.audit.failedTitle"), message: coreErrorText(error) });
    }
  };

  useEffect(() => {
    void load();
  }, [load]);

  const filters = useMemo(() => auditActionFilters(logs.map((l) => l.action)), [logs]);
  const filtered = useMemo(() => (action === "all" ? logs : logs.filter((l) => l.action === action)), [logs, action]);
  const view = auditPage(filtered, page, pageSize);

  const exportCsv = async () => {
    try {
      const path = await saveDialog({ defaultPath: auditCsvName(), filters: [{ name: "CSV", extensions: ["csv"] }] });
      if (!path) return;
      const result = await writeThroughCore(path, exportAuditCsv);
      showNotice({ title: t("admin.audit.exportedTitle"), message: path === result.path ? result.path : shownPath(path) });
    } catch (error) {
      showNotice({ title: t("admin.audit.failedTitle"), message: coreErrorText(error) });
    }
  };

  return (
    <div className="admin-tab" data-testid="settings-tab-audit">
      <section className="card admin-card">
        <div className="admin-toolbar">
          <div>
            <h2>{t("admin.audit.title")}</h2>
            <p className="muted" data-testid="audit-retention">
              {t("admin.audit.retention")}
              {retention === null ? t("admin.audit.forever") : t("admin.audit.days", { days: retention })}
            </p>
            {mayManage && (
              <div className="admin-row" data-testid="audit-retention-form">
                <input
                  className="input-field"
                  name="audit-retention-days"
                  inputMode="numeric"
                  value={retentionText}
                  placeholder={t("admin.audit.retentionPlaceholder")}
                  onChange={(e) => setRetentionText(e.target.value)}
                />
                <button type="button" className="btn" onClick={() => void saveRetention()}>
                  {t("admin.audit.saveRetention")}
                </button>
              </div>
            )}
          </div>
          <div className="admin-row">
            <select
              className="input-field"
              name="audit-action"
              value={action}
              onChange={(e) => {
                setAction(e.target.value);
                setPage(1);
              }}
            >
              {filters.map((a) => (
                <option key={a} value={a}>
                  {a === "all" ? t("admin.audit.allActions") : auditActionLabel(a, language)}
                </option>
              ))}
            </select>
            <select
              className="input-field"
              name="audit-page-size"
              value={pageSize}
              onChange={(e) => {
                setPageSize(Number(e.target.value));
                setPage(1);
              }}
            >
              {PAGE_SIZES.map((size) => (
                <option key={size} value={size}>
                  {t("admin.audit.pageSize", { size })}
                </option>
              ))}
            </select>
            <button type="button" className="btn" onClick={() => void load()}>
              <RefreshCwIcon size={15} />
              {t("admin.audit.refresh")}
            </button>
            <button type="button" className="btn" onClick={() => void exportCsv()}>
              <DownloadIcon size={15} />
              {t("admin.audit.export")}
            </button>
          </div>
        </div>

        <table className="admin-table">
          <thead>
            <tr>
              <th>{t("admin.audit.time")}</th>
              <th>{t("admin.audit.actor")}</th>
              <th>{t("admin.audit.action")}</th>
              <th>{t("admin.audit.target")}</th>
              <th>{t("admin.audit.details")}</th>
              <th>{t("admin.audit.operation")}</th>
            </tr>
          </thead>
          <tbody>
            {view.rows.map((row) => (
              <tr key={row.id} data-testid="audit-row">
                <td>{localDateTime(row.created_at)}</td>
                <td>{row.actor}</td>
                <td>{auditActionLabel(row.action, language)}</td>
                <td>{auditTargetLabel(row.target, language)}</td>
                <td className="admin-detail-cell" title={row.detail_json}>
                  {/* A table cell takes no max-width: the text's own box is cut. */}
                  <span className="admin-detail-text" data-testid="audit-detail-text">
                    {row.detail_json}
                  </span>
                </td>
                <td>
                  <button type="button" className="btn btn-link" onClick={() => setDetail(row)}>
                    {t("admin.audit.view")}
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>

        <div className="admin-footer">
          <span data-testid="audit-footer">
            {t("admin.audit.footer", { count: view.count, page: view.page, pages: view.pages })}
          </span>
          <div className="admin-row">
            <button type="button" className="btn" disabled={view.page <= 1} onClick={() => setPage(view.page - 1)}>
              {t("admin.audit.previous")}
            </button>
            <button
              type="button"
              className="btn"
              disabled={view.page >= view.pages}
              onClick={() => setPage(view.page + 1)}
            >
              {t("admin.audit.next")}
            </button>
          </div>
        </div>
      </section>

      {detail && (
        <div className="admin-backdrop" onClick={() => setDetail(null)}>
          <div
            className="admin-dialog"
            role="dialog"
            aria-label={t("admin.audit.detailTitle")}
            onClick={(e) => e.stopPropagation()}
          >
            <div className="admin-dialog-head">
              <div>
                <h2>{t("admin.audit.detailTitle")}</h2>
                <p className="muted">ID: {detail.id}</p>
              </div>
              <button
                type="button"
                className="icon-btn"
                aria-label={t("admin.audit.close")}
                onClick={() => setDetail(null)}
              >
                <XIcon size={16} />
              </button>
            </div>
            <p>
              {t("admin.audit.timeField")}
              {localDateTime(detail.created_at)}
            </p>
            <p>
              {t("admin.audit.actorField")}
              {detail.actor}
            </p>
            <p>
              {t("admin.audit.actionField")}
              {auditActionLabel(detail.action, language)}
            </p>
            <p>
              {t("admin.audit.targetField")}
              {auditTargetLabel(detail.target, language)}
            </p>
            <pre className="admin-json" data-testid="audit-detail-json">
              {prettyDetail(detail.detail_json)}
            </pre>
          </div>
        </div>
      )}
    </div>
  );
}
