// The NetBox import's calls: the connection test (through the core's HTTP
// proxy, the web view's own request when the core gives no answer), the
// device fetch over `sync_netbox` with its mapping, and one whole import
// into the device store.
import { type ConfigVersionInput, type Device, type DeviceInput, importDevices } from "../inventory";
import { errorText, invoke } from "../platform";
import { translate } from "../shared/i18n";
import { inventoryDevice, netboxAuthHeader, netboxBase, relationsByDevice, summaryLine } from "./mapping";
import type { ConnectionTestResult, NetBoxImportOutcome, NetBoxSettings, NetBoxSyncResult, NetBoxSyncSummary } from "./types";

export const SYNC_TIMEOUT_SECONDS = 180;

interface ProxyAnswer {
  status: number;
  status_text?: string;
  body?: string;
  success?: boolean;
}

const tt = (key: string, values?: Record<string, unknown>) => translate(`netbox.${key}`, values);

function requestHeaders(token: string): Record<string, string> {
  return { Authorization: netboxAuthHeader(token), "Content-Type": "application/json", Accept: "application/json" };
}

function parseJson(body: string | undefined): { ok: true; value: unknown } | { ok: false; message: string } {
  try {
    return { ok: true, value: JSON.parse(body ?? "") };
  } catch (error) {
    return { ok: false, message: errorText(error) };
  }
}

/** "连接失败: {}" with the body's `detail`, else its `message`, else the status line. */
function refusal(answer: ProxyAnswer): string {
  const parsed = parseJson(answer.body);
  const body = parsed.ok && parsed.value && typeof parsed.value === "object" ? (parsed.value as Record<string, unknown>) : {};
  const said = [body.detail, body.message].find((v) => typeof v === "string" && v !== "") as string | undefined;
  return tt("test.refused", { reason: said ?? `${answer.status} ${answer.status_text ?? ""}` });
}

/** Sends to the first address, and to the second when the first is refused as a bad query. */
async function probe(send: (url: string) => Promise<ProxyAnswer>, first: string, second: string): Promise<ProxyAnswer> {
  const answer = await send(first);
  if (!answer.success && [400, 404, 422].includes(answer.status)) return send(second);
  return answer;
}

async function viaCore(url: string, headers: Record<string, string>): Promise<ProxyAnswer> {
  return invoke<ProxyAnswer>("proxy_http_request", { request: { url, method: "GET", headers } });
}

async function viaWebView(url: string, headers: Record<string, string>): Promise<ProxyAnswer> {
  const response = await fetch(url, { method: "GET", headers });
  return { status: response.status, status_text: response.statusText, body: await response.text(), success: response.ok };
}

export async function testNetboxConnection(settings: Pick<NetBoxSettings, "url" | "token">): Promise<ConnectionTestResult> {
  try {
    if (!settings.url || !settings.token) return { success: false, message: tt("test.missing") };
    const base = netboxBase(settings.url);
    const first = `${base}/api/dcim/devices/?limit=1&exclude=config_context`;
    const second = `${base}/api/dcim/devices/?limit=1`;
    const headers = requestHeaders(settings.token);
    let answer: ProxyAnswer;
    let direct = false;
    try {
      answer = await probe((u) => viaCore(u, headers), first, second);
    } catch (error) {
      console.warn("NetBox 连接测试经核心代理失败，改用页面直接请求:", errorText(error));
      direct = true;
      answer = await probe((u) => viaWebView(u, headers), first, second);
    }
    if (!answer.success) return { success: false, message: refusal(answer) };
    const parsed = parseJson(answer.body);
    if (!parsed.ok) return { success: false, message: direct ? parsed.message : tt("test.badFormat") };
    return { success: true, message: tt("test.ok") };
  } catch (error) {
    return { success: false, message: errorText(error) || tt("test.unknown") };
  }
}

function emptySummary(): NetBoxSyncSummary {
  return { success: false, fetchedTotal: 0, added: 0, updated: 0, alerts: 0, deviceAlerts: [], errors: [], devices: [] };
}

/** Waits for `work` at most `seconds`; a late answer is ignored. */
function withinSeconds<T>(work: Promise<T>, seconds: number): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(tt("fetch.timeout", { seconds }))), seconds * 1000);
  });
  return Promise.race([work, limit]).finally(() => clearTimeout(timer));
}

/** Devices and cables from `sync_netbox`, mapped into inventory records. */
export async function fetchNetboxDevices(settings: Pick<NetBoxSettings, "url" | "token">, onProgress: (text: string) => void = () => {}): Promise<NetBoxSyncSummary> {
  const summary = emptySummary();
  onProgress(tt("fetch.connecting"));
  let answer: NetBoxSyncResult;
  try {
    answer = await withinSeconds(
      invoke<NetBoxSyncResult>("sync_netbox", { request: { url: netboxBase(settings.url), token: settings.token } }),
      SYNC_TIMEOUT_SECONDS,
    );
    if (!answer?.success) throw new Error(answer?.message || tt("fetch.failedPlain"));
  } catch (error) {
    const message = errorText(error);
    summary.errors.push({ device: tt("fetch.wholeSync"), error: message });
    onProgress(tt("fetch.failed", { error: message }));
    return summary;
  }
  summary.fetchedTotal = typeof answer.total === "number" ? answer.total : 0;
  onProgress(tt("fetch.parsing", { n: summary.fetchedTotal }));
  const relations = relationsByDevice(answer.cables);
  const now = new Date();
  for (const d of answer.devices ?? []) {
    try {
      summary.devices.push(inventoryDevice(d, relations, now));
    } catch (error) {
      const name = typeof d?.name === "string" && d.name !== "" ? d.name : tt("fetch.unknownDevice");
      summary.errors.push({ device: name, error: errorText(error) });
    }
  }
  onProgress(tt("fetch.done"));
  summary.success = true;
  return summary;
}

/** The enabled source with an address and a token, or null. */
export function usableSource(settings: NetBoxSettings | undefined | null): NetBoxSettings | null {
  return settings && settings.enabled && settings.url !== "" && settings.token !== "" ? settings : null;
}

/**
 * One import: fetch, then `importDevices` with updates of devices of the same
 * address. Never throws; the outcome's status line says what happened.
 */
export async function runNetboxImport(settings: NetBoxSettings, onProgress: (text: string) => void = () => {}): Promise<NetBoxImportOutcome> {
  const source = usableSource(settings);
  const none = { added: [] as Device[], updated: [] as Device[] };
  if (!source) return { ran: false, summary: null, statusLine: tt("sync.notEnabled"), ...none };
  try {
    const summary = await fetchNetboxDevices(source, onProgress);
    if (summary.success && summary.devices.length > 0) {
      const { added, updated } = await importDevices(summary.devices as DeviceInput[], true);
      summary.added = added.length;
      summary.updated = updated.length;
      return { ran: true, summary, statusLine: summaryLine(summary), added, updated };
    }
    return { ran: true, summary, statusLine: summaryLine(summary), ...none };
  } catch (error) {
    console.error("NetBox 同步失败:", errorText(error));
    return { ran: true, summary: null, statusLine: `${tt("sync.failedPlain")}: ${errorText(error)}`, ...none };
  }
}

interface NetboxConfigAnswer {
  success?: boolean;
  config?: string;
  source?: string;
  message?: string;
}

export interface NetboxDeviceConfig {
  /** The version to keep, or null when NetBox gave no configuration. */
  version: ConfigVersionInput | null;
  /** NetBox's (or the core's) word on the fetch. */
  message: string;
}

/**
 * The device's configuration from NetBox over `get_netbox_config`, by its
 * name, as the version "V1_NetBox_Initial". A refusal is a null version
 * with the reason, never a throw.
 */
export async function fetchNetboxDeviceConfig(url: string, token: string, deviceName: string): Promise<NetboxDeviceConfig> {
  let answer: NetboxConfigAnswer;
  try {
    answer = await invoke<NetboxConfigAnswer>("get_netbox_config", { request: { url, token, device_name: deviceName } });
  } catch (error) {
    return { version: null, message: errorText(error) };
  }
  const message = answer?.message ?? "";
  if (!answer?.success || !answer.config) return { version: null, message };
  return {
    version: {
      version: "V1_NetBox_Initial",
      config: answer.config,
      description: tt("config.description", { source: answer.source ?? "" }),
      source: "netbox",
      author: "NetBox 同步",
    },
    message,
  };
}
