// The run record of a batch deployment as the history keeps it, and the
// results the core answers for one device.
import { DEPLOY_TEXTS } from "./texts";

export type TaskKind = "script" | "file_upload";
export type TaskStatus = "running" | "completed" | "failed" | "stopped";
export type DeviceRunStatus = "pending" | "running" | "success" | "failed";
export type TransferMode = "auto" | "scp" | "sftp";

export interface SshCommandLog {
  command: string;
  success: boolean;
  output: string;
  raw_output: string;
  error: string | null;
}

export interface SshExecutionResult {
  ip: string;
  success: boolean;
  output?: string;
  raw_output?: string;
  error?: string | null;
  command_logs?: SshCommandLog[];
  timestamp?: string;
}

export interface FileUploadResult {
  ip: string;
  success: boolean;
  local_path: string;
  remote_path: string;
  transfer_mode: string;
  bytes: number;
  duration_ms: number;
  error: string | null;
  timestamp: string;
}

export interface FileUploadSettings {
  localPath: string;
  filename: string;
  size: number;
  remoteDir: string;
  remotePath: string;
  transferMode: TransferMode;
  createRemoteDir: boolean;
}

export interface BatchDeviceResult {
  id: string;
  name: string;
  ip: string;
  vendor: string;
  model: string;
  deviceType: string;
  deviceGroup: string;
  status: DeviceRunStatus;
  startedAt?: string;
  endedAt?: string;
  success?: boolean;
  output?: string;
  rawOutput?: string;
  error?: string;
  commandLogs: SshCommandLog[];
  uploadResult?: FileUploadResult;
  uploadOutput?: string;
  uploadError?: string;
}

export interface BatchDeploymentTask {
  id: string;
  taskKind: TaskKind;
  command: string;
  status: TaskStatus;
  createdAt: string;
  startedAt: string;
  endedAt?: string;
  targetCount: number;
  successCount: number;
  failedCount: number;
  fileUpload?: FileUploadSettings;
  deviceResults: BatchDeviceResult[];
}

/** The device fields a record keeps; never its connection records. */
export interface TargetDevice {
  id: string;
  name?: string;
  ip?: string;
  vendor?: string;
  model?: string;
  deviceType?: string;
  metadata?: { deviceGroup?: string } & Record<string, unknown>;
}

const BASE36 = "0123456789abcdefghijklmnopqrstuvwxyz";

function randomBase36(length: number): string {
  const bytes = new Uint8Array(length);
  crypto.getRandomValues(bytes);
  let text = "";
  // 252 is the largest multiple of 36 below 256: no bias towards the first digits.
  for (let i = 0; text.length < length; i++) {
    if (i >= bytes.length) {
      crypto.getRandomValues(bytes);
      i = 0;
    }
    if (bytes[i] < 252) text += BASE36[bytes[i] % 36];
  }
  return text;
}

export function newTaskId(now: number = Date.now()): string {
  return `batch_deploy_${now}_${randomBase36(7)}`;
}

export function pendingResult(device: TargetDevice): BatchDeviceResult {
  return {
    id: device.id,
    name: device.name ?? "",
    ip: device.ip ?? "",
    vendor: device.vendor ?? "",
    model: device.model ?? "",
    deviceType: device.deviceType ?? "",
    deviceGroup: typeof device.metadata?.deviceGroup === "string" ? device.metadata.deviceGroup : "",
    status: "pending",
    commandLogs: [],
  };
}

export function newTask(
  kind: TaskKind,
  command: string,
  targets: TargetDevice[],
  fileUpload?: FileUploadSettings,
  now: Date = new Date(),
): BatchDeploymentTask {
  const at = now.toISOString();
  const task: BatchDeploymentTask = {
    id: newTaskId(now.getTime()),
    taskKind: kind,
    command,
    status: "running",
    createdAt: at,
    startedAt: at,
    targetCount: targets.length,
    successCount: 0,
    failedCount: 0,
    deviceResults: targets.map(pendingResult),
  };
  if (fileUpload) task.fileUpload = { ...fileUpload };
  return task;
}

/** The counts as the device results give them. */
export function recount(task: BatchDeploymentTask): BatchDeploymentTask {
  return {
    ...task,
    targetCount: task.deviceResults.length,
    successCount: task.deviceResults.filter((r) => r.status === "success").length,
    failedCount: task.deviceResults.filter((r) => r.status === "failed").length,
  };
}

/** A device refused or broken off with `text`: kept output stays, else the text. */
export function failDevice(result: BatchDeviceResult, text: string, now: Date = new Date()): BatchDeviceResult {
  const next: BatchDeviceResult = {
    ...result,
    status: "failed",
    success: false,
    endedAt: now.toISOString(),
    error: text,
    output: result.output || text,
    rawOutput: result.rawOutput || text,
  };
  if (next.commandLogs.length === 0) {
    next.commandLogs = [{ command: DEPLOY_TEXTS.prepareCommand, success: false, output: text, raw_output: text, error: text }];
  }
  return next;
}

export const isFinished = (r: BatchDeviceResult) => r.status === "success" || r.status === "failed";
