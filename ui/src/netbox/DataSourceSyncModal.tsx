// The NetBox data-source dialog: address, token (masked) and the enable
// switch, the connection test, and the sync's progress or result box.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { errorText } from "../platform";
import { testNetboxConnection } from "./client";
import type { ConnectionTestResult, NetBoxSettings, NetBoxSyncSummary } from "./types";

interface Props {
  settings: NetBoxSettings;
  onChange: (settings: NetBoxSettings) => void;
  syncing: boolean;
  statusLine: string;
  summary: NetBoxSyncSummary | null;
  onSync: () => void;
  onClose: () => void;
}

export default function DataSourceSyncModal({ settings, onChange, syncing, statusLine, summary, onSync, onClose }: Props) {
  const { t } = useTranslation();
  const tt = (key: string) => t(`netbox.dialog.${key}`);
  const [testing, setTesting] = useState(false);
  const [tested, setTested] = useState<ConnectionTestResult | null>(null);
  const busy = testing || syncing;

  async function runTest() {
    setTesting(true);
    try {
      setTested(await testNetboxConnection(settings));
    } catch (error) {
      setTested({ success: false, message: errorText(error) || t("netbox.test.failed") });
    } finally {
      setTesting(false);
    }
  }

  return (
    <div className="dialog-backdrop" role="presentation">
      <div className="card dialog-panel dev-dialog netbox-dialog" role="dialog" aria-modal="true" aria-label={tt("title")}>
        <div className="netbox-head">
          <h2>{tt("title")}</h2>
          <button type="button" className="btn-link" aria-label={tt("close")} onClick={onClose}>
            ×
          </button>
        </div>
        <div className="dev-form">
          <label htmlFor="netbox-url">
            {tt("url")} <span className="netbox-required">*</span>
          </label>
          <input id="netbox-url" name="netboxUrl" value={settings.url} placeholder="https://netbox.example.com" onChange={(e) => onChange({ ...settings, url: e.target.value })} />
          <label htmlFor="netbox-token">
            {tt("token")} <span className="netbox-required">*</span>
          </label>
          <input
            id="netbox-token"
            name="netboxToken"
            type="password"
            autoComplete="off"
            value={settings.token}
            placeholder={tt("tokenPlaceholder")}
            onChange={(e) => onChange({ ...settings, token: e.target.value })}
          />
          <label htmlFor="netbox-enabled">{tt("enabled")}</label>
          <input id="netbox-enabled" type="checkbox" role="switch" checked={settings.enabled} onChange={(e) => onChange({ ...settings, enabled: e.target.checked })} />
        </div>
        {tested && (
          <p className={tested.success ? "netbox-test netbox-ok" : "netbox-test netbox-fail"} data-testid="netbox-test-result">
            {tested.message}
          </p>
        )}
        {(syncing || !summary) && statusLine !== "" && (
          <div className="netbox-box" data-testid="netbox-progress">
            <strong>{tt("progress")}</strong> <span>{statusLine}</span>
          </div>
        )}
        {!syncing && summary && (
          <div className="netbox-box" data-testid="netbox-result">
            <strong>{tt("result")}</strong>
            <p className="netbox-status-line">{statusLine}</p>
            <div>
              {tt("added")}: {summary.added}
            </div>
            <div>
              {tt("updated")}: {summary.updated}
            </div>
            {summary.fetchedTotal > 0 && (
              <div>
                {tt("fetched")}: {summary.fetchedTotal}
              </div>
            )}
            <div>
              {tt("alerts")}: {summary.alerts}
            </div>
            {summary.errors.length > 0 && (
              <div className="netbox-errors">
                <div>{tt("errors")}</div>
                {summary.errors.map((e, i) => (
                  <div key={i}>
                    {e.device}: {e.error}
                  </div>
                ))}
              </div>
            )}
          </div>
        )}
        <div className="dialog-actions">
          <button type="button" className="btn" onClick={onClose}>
            {tt("close")}
          </button>
          <button type="button" className="btn" disabled={busy} onClick={() => void runTest()}>
            {testing ? tt("testing") : tt("test")}
          </button>
          <button type="button" className="btn btn-primary" disabled={busy} onClick={onSync}>
            {syncing ? tt("syncing") : tt("start")}
          </button>
        </div>
      </div>
    </div>
  );
}
