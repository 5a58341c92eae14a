// The device page's entries into configuration management and scheduled
// backups: the toolbar button, the dialogs, and the hand-over key
// `openConfigDeviceId` honoured once after the first non-empty load.
import { forwardRef, useEffect, useImperativeHandle, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { type Device, isLinuxDevice } from "../inventory";
import { showNotice } from "../shared/dialog";
import { OPEN_CONFIG_DEVICE_KEY } from "../shared/open-config";
import ConfigManagementDialog from "./ConfigManagementDialog";
import { supportsConfigBackup } from "./files";
import ScheduledBackupPanel from "./ScheduledBackupPanel";

export { OPEN_CONFIG_DEVICE_KEY };

export interface DeviceConfigHandle {
  openConfig(device: Device): void;
}

interface Props {
  devices: Device[];
  ticked: () => Device[];
  reload: () => Promise<unknown>;
}

export const DeviceConfigExtras = forwardRef<DeviceConfigHandle, Props>(function DeviceConfigExtras({ devices, ticked, reload }, ref) {
  const { t } = useTranslation();
  const [configDevice, setConfigDevice] = useState<Device | null>(null);
  const [panel, setPanel] = useState(false);
  const honoured = useRef(false);

  const openConfig = (device: Device) => {
    const title = t("deviceConfig.manage.notice");
    if (isLinuxDevice(device)) return showNotice({ title, message: t("deviceConfig.page.linux") });
    if (!supportsConfigBackup(device)) return showNotice({ title, message: t("deviceConfig.page.onlyNetwork") });
    setConfigDevice(device);
  };
  useImperativeHandle(ref, () => ({ openConfig }));

  useEffect(() => {
    if (honoured.current || devices.length === 0) return;
    honoured.current = true;
    let id: string | null = null;
    try {
      id = localStorage.getItem(OPEN_CONFIG_DEVICE_KEY);
      if (id !== null) localStorage.removeItem(OPEN_CONFIG_DEVICE_KEY);
    } catch {
      id = null;
    }
    const device = id ? devices.find((d) => d.id === id) : undefined;
    if (device) openConfig(device);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [devices]);

  const current = configDevice ? (devices.find((d) => d.id === configDevice.id) ?? configDevice) : null;
  const tickedNow = ticked();
  return (
    <>
      {tickedNow.some(supportsConfigBackup) && (
        <button type="button" className="btn" onClick={() => setPanel(true)}>
          {t("deviceConfig.schedule.title")}
        </button>
      )}
      {current && <ConfigManagementDialog device={current} onClose={() => setConfigDevice(null)} onChanged={() => void reload()} />}
      {panel && <ScheduledBackupPanel devices={devices} ticked={tickedNow} onClose={() => setPanel(false)} onRan={reload} />}
    </>
  );
});
