// What the device page calls after it changed devices' connections: the
// automated collection when its switch is on, with the page's notices.
import type { Device } from "../inventory";
import { currentLanguage } from "../shared/i18n";
import { renderTitle } from "../tasks/logic";
import { jobHooks, reportQueued } from "./JobsToolbar";
import { autoCollectEnabled, collectChangedDevices } from "./tasks";

function collect(ids: string[], title: string, reload: () => Promise<unknown>): void {
  if (!autoCollectEnabled()) return;
  collectChangedDevices(ids, title, jobHooks(reload))
    .then((queued) => queued && reportQueued(renderTitle(title, currentLanguage()), queued))
    .catch((error: unknown) => console.error(`${title}失败:`, error));
}

export const afterConnectionSave = (deviceId: string, reload: () => Promise<unknown>) =>
  collect([deviceId], "连接配置后自动化采集设备数据", reload);

export const afterImport = (devices: Device[], reload: () => Promise<unknown>) =>
  collect(devices.map((d) => d.id), "导入后自动化采集设备数据", reload);

export const afterTemplateApplied = (label: string, devices: Device[], reload: () => Promise<unknown>) =>
  collect(devices.map((d) => d.id), `${label} 模板应用后自动化采集设备数据`, reload);
