// The "Data Sources" dialog: edits the page's working copy of the NetBox
// and phpIPAM settings in place and saves it (credentials encrypted).
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { errorText } from "../platform";
import { showNotice } from "../shared/dialog";
import { saveIpamSourceConfig, testIpamSource, type WritebackTarget } from "./commands";
import { AUTH_MODES, type PhpIpamAuthMode, type SourceForm, usesUserToken } from "./sources";

export default function SourcesDialog({
  form,
  onChange,
  onClose,
}: {
  form: SourceForm;
  onChange: (next: SourceForm) => void;
  onClose: () => void;
}) {
  const { t } = useTranslation();
  const [saving, setSaving] = useState(false);
  const [testing, setTesting] = useState<WritebackTarget | null>(null);
  const nb = form.netbox;
  const php = form.phpipam;
  const setNb = (patch: Partial<SourceForm["netbox"]>) => onChange({ ...form, netbox: { ...nb, ...patch } });
  const setPhp = (patch: Partial<SourceForm["phpipam"]>) => onChange({ ...form, phpipam: { ...php, ...patch } });

  const save = async () => {
    setSaving(true);
    try {
      await saveIpamSourceConfig(form);
      onClose();
      showNotice({ title: t("ipam.sources.savedTitle"), message: t("ipam.sources.saved") });
    } catch (error) {
      showNotice({ title: t("ipam.sources.saveFailed"), message: errorText(error) || t("ipam.sync.retry") });
    } finally {
      setSaving(false);
    }
  };

  // The settings as they stand in the dialog, saved or not.
  const test = async (source: WritebackTarget) => {
    setTesting(source);
    try {
      const result = await testIpamSource(source, form);
      showNotice({ title: t(result.success ? "ipam.sources.testOkTitle" : "ipam.sources.testFailedTitle"), message: result.message });
    } catch (error) {
      showNotice({ title: t("ipam.sources.testFailedTitle"), message: errorText(error) || t("ipam.sync.retry") });
    } finally {
      setTesting(null);
    }
  };
  const testButton = (source: WritebackTarget) => (
    <button type="button" className="btn" data-testid={`ipam-source-test-${source}`} disabled={testing !== null} onClick={() => void test(source)}>
      {testing === source ? t("ipam.sources.testing") : t("ipam.sources.test")}
    </button>
  );

  const hint =
    php.authMode === "ssl_app_code_token"
      ? t("ipam.sources.hints.ssl_app_code_token", { word: t("ipam.sources.hints.preferred") })
      : t(`ipam.sources.hints.${php.authMode}`);

  return (
    <div className="dialog-backdrop" role="presentation">
      <div className="card dialog-panel ipam-dialog ipam-sources" role="dialog" aria-modal="true" aria-label={t("ipam.sources.title")} data-testid="ipam-sources">
        <div className="ipam-dialog-head">
          <div>
            <h2>{t("ipam.sources.title")}</h2>
            <p className="muted">{t("ipam.sources.subtitle")}</p>
          </div>
          <button type="button" className="btn" aria-label={t("ipam.sources.close")} onClick={onClose}>
            ×
          </button>
        </div>
        <div className="ipam-sources-grid">
          <fieldset className="ipam-source" data-testid="ipam-source-netbox">
            <legend>NetBox</legend>
            <label className="check">
              <input type="checkbox" checked={nb.enabled} onChange={(e) => setNb({ enabled: e.target.checked })} />
              {t("ipam.sources.enabled")}
            </label>
            <label className="field">
              <span>{t("ipam.sources.url")}</span>
              <input className="input-field" name="netboxUrl" value={nb.url} onChange={(e) => setNb({ url: e.target.value })} />
            </label>
            <label className="field">
              <span>{t("ipam.sources.token")}</span>
              <input className="input-field" name="netboxToken" type="password" autoComplete="off" value={nb.token}
                onChange={(e) => setNb({ token: e.target.value })} />
            </label>
            {testButton("netbox")}
          </fieldset>
          <fieldset className="ipam-source" data-testid="ipam-source-phpipam">
            <legend>phpIPAM</legend>
            <label className="check">
              <input type="checkbox" checked={php.enabled} onChange={(e) => setPhp({ enabled: e.target.checked })} />
              {t("ipam.sources.enabled")}
            </label>
            <label className="field">
              <span>{t("ipam.sources.url")}</span>
              <input className="input-field" name="phpipamUrl" value={php.url} onChange={(e) => setPhp({ url: e.target.value })} />
            </label>
            <label className="field">
              <span>{t("ipam.sources.appId")}</span>
              <input className="input-field" name="phpipamAppId" value={php.appId} onChange={(e) => setPhp({ appId: e.target.value })} />
            </label>
            <label className="field">
              <span>{t("ipam.sources.authMode")}</span>
              <select className="input-field" name="phpipamAuthMode" value={php.authMode}
                onChange={(e) => setPhp({ authMode: e.target.value as PhpIpamAuthMode })}>
                {AUTH_MODES.map((mode) => (
                  <option key={mode} value={mode}>
                    {t(`ipam.sources.modes.${mode}`)}
                  </option>
                ))}
              </select>
            </label>
            {usesUserToken(php.authMode) ? (
              <>
                <label className="field">
                  <span>{t("ipam.sources.username")}</span>
                  <input className="input-field" name="phpipamUsername" autoComplete="off" value={php.username}
                    onChange={(e) => setPhp({ username: e.target.value })} />
                </label>
                <label className="field">
                  <span>{t("ipam.sources.password")}</span>
                  <input className="input-field" name="phpipamPassword" type="password" autoComplete="off" value={php.password}
                    onChange={(e) => setPhp({ password: e.target.value })} />
                </label>
              </>
            ) : (
              <label className="field">
                <span>{t("ipam.sources.appCode")}</span>
                <input className="input-field" name="phpipamToken" type="password" autoComplete="off" value={php.token}
                  onChange={(e) => setPhp({ token: e.target.value })} />
              </label>
            )}
            <p className="muted ipam-hint">{hint}</p>
            {testButton("phpipam")}
          </fieldset>
        </div>
        <div className="dialog-actions">
          <button type="button" className="btn" onClick={onClose}>
            {t("ipam.sources.cancel")}
          </button>
          <button type="button" className="btn btn-primary" disabled={saving} onClick={() => void save()}>
            {saving ? t("ipam.sources.saving") : t("ipam.sources.save")}
          </button>
        </div>
      </div>
    </div>
  );
}
