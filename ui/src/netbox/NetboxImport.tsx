// The device page's NetBox import: the "数据源同步" toolbar entry with its
// dialog, and the refresh branch that runs the import when the stored
// source is enabled with an address and a token.
import { forwardRef, useEffect, useImperativeHandle, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { loadDataSourceConfig, saveDataSourceConfig, whenIdle } from "../inventory";
import { errorText } from "../platform";
import { showNotice } from "../shared/dialog";
import { translate } from "../shared/i18n";
import { runNetboxImport, usableSource } from "./client";
import DataSourceSyncModal from "./DataSourceSyncModal";
import type { NetBoxImportOutcome, NetBoxSettings, NetBoxSyncSummary } from "./types";
import "./netbox.css";

export interface NetboxImportHandle {
  /** The page's refresh: the import from the stored source when it is usable, then the reload. */
  refresh(): Promise<unknown>;
}

interface Props {
  reload: () => Promise<unknown>;
}

const EMPTY: NetBoxSettings = { url: "", token: "", enabled: false };

export const NetboxImport = forwardRef<NetboxImportHandle, Props>(function NetboxImport({ reload }, ref) {
  const { t } = useTranslation();
  const [settings, setSettings] = useState<NetBoxSettings>(EMPTY);
  const [open, setOpen] = useState(false);
  const [syncing, setSyncing] = useState(false);
  const [statusLine, setStatusLine] = useState("");
  const [summary, setSummary] = useState<NetBoxSyncSummary | null>(null);
  const edited = useRef(false);
  const running = useRef(false);

  // The stored settings replace the defaults once, unless the user began typing first.
  useEffect(() => {
    let alive = true;
    whenIdle()
      .then(() => loadDataSourceConfig())
      .then((config) => {
        if (alive && config.netbox && !edited.current) setSettings({ ...EMPTY, ...config.netbox });
      })
      .catch(() => {});
    return () => {
      alive = false;
    };
  }, []);

  // The page's sync handler: one sync at a time, the last summary cleared first.
  async function runNetboxSync(source: NetBoxSettings): Promise<NetBoxImportOutcome | null> {
    if (running.current) return null;
    running.current = true;
    setSyncing(true);
    setSummary(null);
    setStatusLine("");
    try {
      const outcome = await runNetboxImport(source, setStatusLine);
      setSummary(outcome.summary);
      setStatusLine(outcome.statusLine);
      // Also after a failure: an import whose audit entry was refused is already written.
      if (outcome.ran) await reload().catch((error) => console.error("刷新设备列表失败:", errorText(error)));
      return outcome;
    } finally {
      running.current = false;
      setSyncing(false);
    }
  }

  async function startSync() {
    try {
      await saveDataSourceConfig({ netbox: settings });
    } catch (error) {
      console.error("保存 NetBox 数据源配置失败:", errorText(error));
    }
    await runNetboxSync(settings);
  }

  useImperativeHandle(ref, () => ({
    async refresh() {
      const source = usableSource((await loadDataSourceConfig()).netbox);
      if (!source) return reload();
      const outcome = await runNetboxSync(source);
      if (!outcome) await reload();
      else showNotice({ title: translate("devices.notice"), message: outcome.statusLine });
    },
  }));

  return (
    <>
      <button type="button" className="btn" onClick={() => setOpen(true)}>
        {t("netbox.dialog.menu")}
      </button>
      {open && (
        <DataSourceSyncModal
          settings={settings}
          onChange={(next) => {
            edited.current = true;
            setSettings(next);
          }}
          syncing={syncing}
          statusLine={statusLine}
          summary={summary}
          onSync={() => void startSync()}
          onClose={() => setOpen(false)}
        />
      )}
    </>
  );
});
