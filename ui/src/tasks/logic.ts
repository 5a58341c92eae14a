// What the task panel and history show and export: counts, the English
// rendering of the stored Chinese texts, the CSV and the merged documents.
import type { Language } from "../shared/i18n";
import type { OneClickTask, OneClickTaskArtifact, OneClickTaskKind } from "./store";

export interface TaskCounts {
  pending: number;
  running: number;
  success: number;
  error: number;
  done: number;
  percent: number;
}

export function taskCounts(task: Pick<OneClickTask, "progress" | "total">): TaskCounts {
  const count = (status: string) => task.progress.filter((p) => p.status === status).length;
  const success = count("success");
  const error = count("error");
  const done = success + error;
  return {
    pending: count("pending"),
    running: count("running"),
    success,
    error,
    done,
    percent: task.total > 0 ? Math.round((done / task.total) * 100) : 0,
  };
}

/** The collection is over but the task still saves its results. */
export function isFinishing(task: OneClickTask): boolean {
  return task.status === "running" && task.total > 0 && taskCounts(task).done >= task.total;
}

// Longer phrases before the shorter ones they contain.
const TITLE_PHRASES: Array<[string, string]> = [
  ["连接配置后自动化采集设备数据", "Collection After Connection Save"],
  ["SSH 模板应用后自动化采集设备数据", "Collection After SSH Template"],
  ["Telnet 模板应用后自动化采集设备数据", "Collection After Telnet Template"],
  ["SNMP 模板应用后自动化采集设备数据", "Collection After SNMP Template"],
  ["导入后自动化采集设备数据", "Collection After Import"],
  ["自动化采集设备数据", "Automated Device Collection"],
  ["一键备份", "One-click Backup"],
  ["一键采集", "One-click Collection"],
  ["一键巡检", "One-click Inspection"],
];

const MESSAGE_PHRASES: Array<[string, string]> = [
  ["执行成功", "Succeeded"],
  ["成功", "Success"],
  ["失败", "Failed"],
  ["跳过", "Skipped"],
  ["总计", "Total"],
  ["台设备", " devices"],
  ["台", ""],
  ["正在执行 AI 巡检", "Running the AI inspection"],
  ["正在检查 AI 配置", "Checking the AI settings"],
  ["正在采集设备运行状态", "Collecting the device's running state"],
  ["正在整理 Linux 运行状态", "Arranging the Linux running state"],
  ["正在采集设备配置", "Collecting the device configuration"],
  ["正在构建分析请求", "Building the analysis request"],
  ["AI 专家正在分析设备配置和基线合规性", "The AI expert is analysing the configuration and baseline compliance"],
  ["正在解析分析结果", "Parsing the analysis result"],
  ["正在执行", "Running"],
  ["正在采集设备数据", "Collecting device data"],
  ["正在保存采集快照", "Saving collection snapshot"],
  ["正在解析配置中的 VLAN、子网和 IP", "Parsing VLANs, subnets, and IPs from config"],
  ["正在同步 VLAN、子网和 IP 到 IP 管理", "Syncing VLANs, subnets, and IPs to IPAM"],
  ["正在补采设备配置", "Collecting device config"],
  ["正在解析接口 IP", "Parsing interface IPs"],
  ["正在解析 ARP 表并同步 IP", "Parsing ARP table and syncing IPs"],
];

export function renderTitle(title: string, language: Language): string {
  if (language !== "en-US") return title;
  let out = title;
  for (const [zh, en] of TITLE_PHRASES) out = out.replace(zh, en);
  return out;
}

export function renderMessage(message: string | undefined, language: Language): string | undefined {
  if (language !== "en-US" || !message) return message;
  let out = message;
  for (const [zh, en] of MESSAGE_PHRASES) out = out.split(zh).join(en);
  return out;
}

// ---- CSV ---------------------------------------------------------------------------

const HEADER_ZH = ["任务ID", "任务类型", "任务标题", "任务状态", "开始时间", "结束时间", "设备ID", "设备名称", "设备IP", "设备状态", "消息"];
const HEADER_EN = [
  "Task ID", "Task Type", "Task Title", "Task Status", "Started At", "Finished At",
  "Device ID", "Device Name", "Device IP", "Device Status", "Message",
];

/** A spreadsheet must not read a cell as a formula; then the usual quoting. */
export function csvCell(value: string | undefined | null): string {
  let text = value ?? "";
  if (/^[=+\-@\t\r]/.test(text)) text = "'" + text;
  return /[",\n\r]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

function csvLines(record: OneClickTask, language: Language): string[] {
  return record.progress.map((p) =>
    [
      record.id,
      record.kind,
      renderTitle(record.title, language),
      record.status,
      record.startedAt ?? "",
      record.finishedAt,
      p.deviceId,
      p.deviceName,
      p.deviceIp,
      p.status,
      renderMessage(p.message, language) ?? "",
    ]
      .map(csvCell)
      .join(","),
  );
}

export function tasksCsv(records: OneClickTask[], language: Language): string {
  const header = (language === "en-US" ? HEADER_EN : HEADER_ZH).map(csvCell).join(",");
  return "\uFEFF" + [header, ...records.flatMap((r) => csvLines(r, language))].join("\n");
}

// ---- exported files --------------------------------------------------------------------

export interface ExportFile {
  name: string;
  content: string;
  mimeType: string;
}

export const CSV_TYPE = "text/csv;charset=utf-8";

/** year-month-day of the current UTC date. */
export function utcDate(now: Date = new Date()): string {
  return now.toISOString().slice(0, 10);
}

export function recordCsvFile(record: OneClickTask, language: Language): ExportFile {
  return { name: `one-click-task-${record.id ?? ""}.csv`, content: tasksCsv([record], language), mimeType: CSV_TYPE };
}

export function historyCsvFile(records: OneClickTask[], language: Language, now?: Date): ExportFile {
  return { name: `one-click-task-history-${utcDate(now)}.csv`, content: tasksCsv(records, language), mimeType: CSV_TYPE };
}

export function mergedDocument(
  record: { id?: string; title: string; kind?: OneClickTaskKind },
  artifacts: OneClickTaskArtifact[],
  now?: Date,
): ExportFile {
  const kind = record.kind ?? "collection";
  const name = (record.title || record.id || "").replace(/[\\/:*?"<>|]/g, "-");
  const backup = kind === "backup";
  const heading = (a: OneClickTaskArtifact, i: number) => `${i + 1}. ${a.deviceName} (${a.deviceIp})`;
  const content = backup
    ? artifacts.map((a, i) => `##### ${heading(a, i)}\n\n${a.content}`).join("\n\n\n")
    : artifacts.map((a, i) => `# ${heading(a, i)}\n\n${a.content}`).join("\n\n---\n\n");
  return {
    name: `one-click-${kind}-${name}-${utcDate(now)}.${backup ? "txt" : "md"}`,
    content,
    mimeType: backup ? "text/plain;charset=utf-8" : "text/markdown;charset=utf-8",
  };
}

function artifactFile(a: OneClickTaskArtifact): ExportFile {
  return { name: a.filename, content: a.content, mimeType: a.mimeType };
}

/** "导出数据" of one record. */
export function recordDataFile(record: OneClickTask, language: Language, now?: Date): ExportFile {
  if (record.artifacts.length === 0) return recordCsvFile(record, language);
  if (record.artifacts.length === 1) return artifactFile(record.artifacts[0]);
  return mergedDocument(record, record.artifacts, now);
}

/** "导出全部数据" of the whole history. */
export function historyDataFile(records: OneClickTask[], language: Language, title: string, now?: Date): ExportFile {
  const artifacts = records.flatMap((r) => r.artifacts);
  if (artifacts.length === 0) return historyCsvFile(records, language, now);
  if (artifacts.length === 1) return artifactFile(artifacts[0]);
  const kind: OneClickTaskKind = artifacts.every((a) => a.filename.endsWith(".txt")) ? "backup" : "collection";
  return mergedDocument({ id: "history", title, kind }, artifacts, now);
}

/** The save dialog's one filter: the upper-cased extension ("txt" when the name has none). */
export function fileFilter(name: string): { name: string; extensions: string[] } {
  const dot = name.lastIndexOf(".");
  const ext = dot >= 0 ? name.slice(dot + 1) : "txt";
  return { name: ext.toUpperCase(), extensions: [ext] };
}

export function localTime(iso: string | undefined): string {
  if (!iso) return "-";
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return iso;
  const p = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}`;
}
