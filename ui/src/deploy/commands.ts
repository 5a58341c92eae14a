// The deployment's roads into the core: a run started once (the core's gate
// decides, and on an enterprise child uses up the master's approval), then
// each device's step within it. The connection comes from the device's
// record, the script as one command with the device's enable password, no
// preparation commands.
import { decryptSshConfig, decryptTelnetConfig } from "../device-runs";
import type { Device } from "../inventory";
import { invoke } from "../platform";
import type { ExecutionMode } from "./logic";
import type { FileUploadResult, SshExecutionResult, TransferMode } from "./records";

export interface DeploySshConfig {
  ip: string;
  port: number;
  username?: string;
  password?: string;
  private_key?: string;
  enable_password?: string;
  command: string;
  execution_mode: ExecutionMode;
  /** The device's own time-out (seconds): a device that never answers ends its step, and a Stop, that soon. */
  timeout?: number;
}

export interface DeployTelnetConfig {
  ip: string;
  port: number;
  username?: string;
  password?: string;
  command: string;
  timeout: number;
}

export interface SshConnection {
  ip: string;
  port: number;
  username?: string;
  password?: string;
  private_key?: string;
}

/** The device's decrypted SSH login, or null when it has none. */
// The connection's host; the device's own address only when the record has none.
const hostOf = (host: string | undefined, device: Device) => host?.trim() || device.ip;

export async function sshConnectionOf(device: Device): Promise<SshConnection | null> {
  if (!device.sshConfig) return null;
  const c = await decryptSshConfig(device.sshConfig);
  const connection: SshConnection = { ip: hostOf(c.host, device), port: c.port || 22, username: c.username, private_key: c.privateKey };
  // The core tries any password it is given, an empty one too, and then never the key.
  if (c.password) connection.password = c.password;
  return connection;
}

export async function telnetConfigOf(device: Device, command: string): Promise<DeployTelnetConfig | null> {
  if (!device.telnetConfig) return null;
  const c = await decryptTelnetConfig(device.telnetConfig);
  const config: DeployTelnetConfig = { ip: hostOf(c.host, device), port: c.port || 23, password: c.password, command, timeout: c.timeout || 10 };
  const user = c.username?.trim();
  if (user) config.username = user;
  return config;
}

/** The device's enable password from its SSH settings, when it holds one. */
export async function enablePasswordOf(device: Device): Promise<string | undefined> {
  if (!device.sshConfig) return undefined;
  const c = await decryptSshConfig(device.sshConfig);
  return c.enablePassword?.trim() ? c.enablePassword : undefined;
}

/** A one-shot read of one device (the directory listing): the power of its terminal. */
export const executeSsh = (config: DeploySshConfig) => invoke<SshExecutionResult>("execute_single_ssh", { config });

export interface UploadStep {
  /** With the device's own time-out (seconds), which bounds the transfer's login. */
  sshConfig: SshConnection & { timeout?: number };
  localPath: string;
  remotePath: string;
  transferMode: TransferMode;
}

/** What a run is started for: the key the master approves is computed from it. */
export interface DeploymentStart {
  operation: "script" | "file_upload";
  deviceIds: string[];
  content?: string;
  upload?: { filename: string; size: number; remoteDir: string; transferMode: TransferMode; createRemoteDir: boolean };
}

export interface DeploymentStarted {
  runId: string;
  operation: string;
  targetCount: number;
}

export const startDeploymentRun = (run: DeploymentStart) => invoke<DeploymentStarted>("deployment_start_run", { run });

type Step = { ssh: DeploySshConfig } | { telnet: DeployTelnetConfig } | { upload: UploadStep };

export function executeDeploymentStep(runId: string, deviceId: string, step: { ssh: DeploySshConfig } | { telnet: DeployTelnetConfig }): Promise<SshExecutionResult>;
export function executeDeploymentStep(runId: string, deviceId: string, step: { upload: UploadStep }): Promise<FileUploadResult>;
export function executeDeploymentStep(runId: string, deviceId: string, step: Step): Promise<SshExecutionResult | FileUploadResult> {
  return invoke("execute_deployment_step", { runId, deviceId, ...step });
}
