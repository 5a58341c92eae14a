// Pure pieces of the batch deployment page: how a script is run, remote
// paths and the mkdir command, script files, the texts a device's log and
// the copy buttons show, directory suggestions and target filters.
import { isLinuxDevice, type Device } from "../inventory";
import type { BatchDeploymentTask, BatchDeviceResult, FileUploadResult, SshExecutionResult } from "./records";
import { DEPLOY_TEXTS } from "./texts";
import { coreErrorText } from "../shared/core-errors";

export type ExecutionMode = "auto" | "shell" | "exec";

const SHELL_WORDS = [
  "configure",
  "config",
  "edit",
  "set ",
  "delete ",
  "deactivate ",
  "activate ",
  "commit",
  "rollback",
  "exit",
  "dir",
  "show ",
  "display ",
];

const lines = (text: string) =>
  text
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => l !== "");

export function chooseScriptExecutionMode(text: string): ExecutionMode {
  const list = lines(text);
  if (list.length === 0) return "auto";
  if (list.length > 1) return "shell";
  const line = list[0].toLowerCase();
  return SHELL_WORDS.some((w) => line === w || line.startsWith(w)) ? "shell" : "auto";
}

/**
 * The mode a script runs in on a device. A Linux server runs the whole text
 * as one remote command: a shell session would wait out every read for a
 * prompt the network rules do not know ("$ ") and be sent the network
 * devices' paging commands first.
 */
export function scriptExecutionModeFor(device: Parameters<typeof isLinuxDevice>[0], text: string): ExecutionMode {
  return isLinuxDevice(device) ? "exec" : chooseScriptExecutionMode(text);
}

// The waiting card shares its wording rules with the one-click task panel.
export { runningCommandSummary, waitedSeconds } from "../shared/waiting";

const hasControl = (text: string) => /[\0\r\n]/.test(text);

export function buildRemoteUploadPath(directory: string, fileName: string): string {
  const dir = directory.trim();
  const name = fileName.trim();
  if (dir === "") throw new Error(DEPLOY_TEXTS.remoteDirBlank);
  if (name === "") throw new Error(DEPLOY_TEXTS.fileNameBlank);
  if (/[/\\\0]/.test(name)) throw new Error(DEPLOY_TEXTS.fileNameSeparator);
  if (hasControl(dir)) throw new Error(DEPLOY_TEXTS.remoteDirInvalid);
  if (dir.endsWith(":")) return `${dir}/${name}`;
  return `${dir.replace(/\/+$/, "")}/${name}`;
}

type LinuxFacts = Pick<Device, "osType" | "assetKind" | "deviceType" | "vendor" | "model">;

/** The command that creates `directory` on the device, or null when none is needed. */
export function buildRemoteMkdirCommand(device: LinuxFacts, directory: string): string | null {
  const dir = directory.trim();
  if (dir === "" || dir === "/" || dir.endsWith(":")) return null;
  // A line break would end the command and start another one on the device.
  if (hasControl(dir)) throw new Error(DEPLOY_TEXTS.remoteDirInvalid);
  if (isLinuxDevice(device)) return `mkdir -p -- '${dir.replaceAll("'", "'\\''")}'`;
  return `mkdir ${dir}`;
}

/** Script file bytes as text: UTF-8, else GB18030; binary content is refused. */
export function decodeScriptFile(bytes: Uint8Array): string {
  if (bytes.length === 0) return "";
  if (bytes.includes(0)) throw new Error(DEPLOY_TEXTS.binaryScript);
  for (const label of ["utf-8", "gb18030"]) {
    try {
      return new TextDecoder(label, { fatal: true }).decode(bytes);
    } catch {
      // the next encoding
    }
  }
  throw new Error(DEPLOY_TEXTS.undecodableScript);
}

/** What an import puts into the editor. */
export function importScriptText(bytes: Uint8Array): string {
  const text = decodeScriptFile(bytes);
  if (text.trim() === "") throw new Error(DEPLOY_TEXTS.emptyScript);
  return text;
}

const nonBlank = (parts: Array<string | null | undefined>) =>
  parts.map((p) => (p ?? "").trim()).filter((p) => p !== "");

/** The output, the error and a differing raw output, each on its own. */
export function joinedOutput(result: SshExecutionResult): string {
  const output = (result.output ?? "").trim();
  const raw = (result.raw_output ?? "").trim();
  return nonBlank([
    output,
    result.error ? `ERROR: ${result.error}` : "",
    raw !== "" && raw !== output ? `RAW:\n${raw}` : "",
  ]).join("\n\n");
}

/** The fields of a device result that a finished SSH or Telnet run gives. */
export function scriptResultFields(result: SshExecutionResult): Partial<BatchDeviceResult> {
  const fields: Partial<BatchDeviceResult> = {
    status: result.success ? "success" : "failed",
    success: result.success,
    output: joinedOutput(result) || result.output || result.error || DEPLOY_TEXTS.noOutput,
    rawOutput: result.raw_output || result.output || result.error || "",
    commandLogs: Array.isArray(result.command_logs) ? result.command_logs : [],
  };
  if (result.error) fields.error = coreErrorText(result.error);
  return fields;
}

export function uploadSummary(result: FileUploadResult): string {
  if (!result.success) return result.error ? coreErrorText(result.error) : DEPLOY_TEXTS.uploadFailed;
  return [
    `上传成功：${result.local_path} -> ${result.remote_path}`,
    `方式：${result.transfer_mode}`,
    `大小：${result.bytes} bytes`,
    `耗时：${result.duration_ms} ms`,
  ].join("\n");
}

export function uploadResultFields(result: FileUploadResult): Partial<BatchDeviceResult> {
  const summary = uploadSummary(result);
  const fields: Partial<BatchDeviceResult> = {
    status: result.success ? "success" : "failed",
    success: result.success,
    output: summary,
    rawOutput: summary,
    uploadOutput: summary,
    uploadResult: result,
    error: result.success ? undefined : result.error ? coreErrorText(result.error) : DEPLOY_TEXTS.uploadFailed,
  };
  if (result.error) fields.uploadError = coreErrorText(result.error);
  return fields;
}

export function scriptDeviceLog(result: BatchDeviceResult): string {
  if (result.commandLogs.length > 0) {
    return result.commandLogs
      .map((log, i) => {
        const body = (log.output ?? "").trim() || (log.raw_output ?? "").trim() || DEPLOY_TEXTS.noOutput;
        return `#${i + 1} $ ${log.command}\n${body}${log.error ? `\nERROR: ${log.error}` : ""}`;
      })
      .join("\n\n");
  }
  const parts: string[] = [];
  const output = (result.output ?? "").trim();
  if (output) parts.push(output);
  if (result.error && !output.includes(result.error)) parts.push(`ERROR: ${result.error}`);
  const raw = (result.rawOutput ?? "").trim();
  if (raw && !parts.join("\n\n").includes(raw)) parts.push(`RAW:\n${raw}`);
  return parts.length > 0 ? parts.join("\n\n") : DEPLOY_TEXTS.noOutput;
}

export function uploadDeviceLog(result: BatchDeviceResult): string {
  return nonBlank([
    result.uploadOutput || result.output || DEPLOY_TEXTS.noOutput,
    result.uploadError ? `ERROR: ${result.uploadError}` : "",
    result.error ? `最终错误: ${result.error}` : "",
  ]).join("\n\n");
}

export const deviceLog = (task: BatchDeploymentTask, result: BatchDeviceResult) =>
  task.taskKind === "file_upload" ? uploadDeviceLog(result) : scriptDeviceLog(result);

/** "复制": every device's head line and log, the devices set apart by a rule. */
export function copyLogsText(task: BatchDeploymentTask): string {
  return task.deviceResults
    .map((r) => `${r.name} (${r.ip}) [${r.status}]\n${deviceLog(task, r)}`)
    .join("\n\n---\n\n");
}

/** "复制命令": the upload's paths, else the script. */
export function copyCommandText(task: BatchDeploymentTask): string {
  if (task.taskKind === "file_upload" && task.fileUpload) {
    return `${task.fileUpload.localPath} -> ${task.fileUpload.remotePath}`;
  }
  return task.command;
}

export function formatFileSize(bytes: number | null | undefined): string {
  if (!bytes || !Number.isFinite(bytes) || bytes <= 0) return "-";
  if (bytes < 1024) return `${bytes} B`;
  const units = ["KB", "MB", "GB"];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${value.toFixed(1)} ${units[unit]}`;
}

/** The last component of a local path ("/" and "\" both separate). */
export function fileNameOf(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return path.slice(cut + 1);
}

export const LINUX_DIRECTORIES = ["/tmp", "/var/tmp", "/opt", "/usr/local/bin"];
export const NETWORK_DIRECTORIES = ["flash:", "bootflash:", "disk0:", "cfcard:"];

export const defaultDirectories = (device: LinuxFacts | null | undefined) =>
  device && isLinuxDevice(device) ? [...LINUX_DIRECTORIES] : [...NETWORK_DIRECTORIES];

export const defaultDirectory = (device: LinuxFacts | null | undefined) =>
  device && isLinuxDevice(device) ? "/tmp" : "flash:";

export const LINUX_LISTING_COMMAND =
  `printf '%s\\n' /tmp /var/tmp /opt /usr/local/bin "$HOME"; ` +
  "find /home -maxdepth 1 -mindepth 1 -type d 2>/dev/null | head -20";
export const NETWORK_LISTING_COMMAND = "dir";

const STORAGE_NAME = /\b(?:bootflash|flash|cfcard|disk\d+|slot\d+|sd\d+):/gi;

/** The directories a listing names, in the order found, without repeats. */
export function parseDirectoryListing(text: string, linux: boolean): string[] {
  const found = linux
    ? text
        .split("\n")
        .map((l) => l.trim())
        .filter((l) => /^\/[^\0\r\n]+$/.test(l))
    : [...text.matchAll(STORAGE_NAME)].map((m) => m[0]);
  return [...new Set(found)];
}

/** The defaults, then every listed directory that is not one of them yet. */
export function mergeSuggestions(defaults: string[], found: string[]): string[] {
  const list = [...defaults];
  for (const entry of found) if (!list.includes(entry)) list.push(entry);
  return list;
}

export interface TargetFilter {
  query: string;
  vendor: string;
  group: string;
  type: string;
}

export const ALL = "";

const groupOf = (d: Device) => (typeof d.metadata?.deviceGroup === "string" ? d.metadata.deviceGroup : "");

export function filterTargets(devices: Device[], filter: TargetFilter): Device[] {
  const query = filter.query.trim().toLowerCase();
  return devices.filter(
    (d) =>
      (query === "" || [d.name, d.ip, d.model].some((v) => (v ?? "").toLowerCase().includes(query))) &&
      (filter.vendor === ALL || d.vendor === filter.vendor) &&
      (filter.group === ALL || groupOf(d) === filter.group) &&
      (filter.type === ALL || d.deviceType === filter.type),
  );
}

export function filterOptions(devices: Device[]): { vendors: string[]; groups: string[]; types: string[] } {
  const sorted = (values: Array<string | undefined>) =>
    [...new Set(values.filter((v): v is string => typeof v === "string" && v !== ""))].sort();
  return {
    vendors: sorted(devices.map((d) => d.vendor)),
    groups: sorted(devices.map(groupOf)),
    types: sorted(devices.map((d) => d.deviceType)),
  };
}

/** Devices the mode offers: any SSH or Telnet device for scripts, SSH only for uploads. */
export const offeredInMode = (devices: Device[], mode: "script" | "file_upload") =>
  devices.filter((d) => (mode === "file_upload" ? !!d.sshConfig : !!d.sshConfig || !!d.telnetConfig));

/** The selected devices that are offered, in the order they were selected. */
export function runTargets(selection: string[], offered: Device[]): Device[] {
  const byId = new Map(offered.map((d) => [d.id, d]));
  return selection.map((id) => byId.get(id)).filter((d): d is Device => d !== undefined);
}
