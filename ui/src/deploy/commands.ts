// The deployment's roads into the core: a run started once (the core's gate
// decides, and on an enterprise child uses up the master's approval), then
// each device's step within it. The connection comes from the device's
// record, the script as one command with the device's enable password, no
// preparation commands.
import { decryptSshConfig, decryptTelnetConfig } from "../device-runs";
import type { Device } from "../inventory";
import { invoke, readThroughCore } from "../platform";
import type { ExecutionMode } from "./logic";
import type { FileUploadResult, SshExecutionResult, TransferMode } from "./records";

export interface DeploySshConfig extends SshConnection {
  enable_password?: string;
  command: string;
  execution_mode: ExecutionMode;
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
  /** The device's own time-out (seconds), when it has one: it bounds every step on this connection. */
  timeout?: number;
}

// The connection's host; the device's own address only when the record has none.
const hostOf = (host: string | undefined, device: Device) => host?.trim() || device.ip;

/** The device's decrypted SSH login, or null when it has none. */
export async function sshConnectionOf(device: Device): Promise<SshConnection | null> {
  if (!device.sshConfig) return null;
  const c = await decryptSshConfig(device.sshConfig);
  const connection: SshConnection = { ip: hostOf(c.host, device), port: c.port || 22, username: c.username, private_key: c.privateKey };
  // The core tries any password it is given, an empty one too, and then never the key.
  if (c.password) connection.password = c.password;
  // A device that never answers ends its step, and a Stop, within its own time-out.
  if (c.timeout) connection.timeout = c.timeout;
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
  sshConfig: SshConnection;
  localPath: string;
  remotePath: string;
  transferMode: TransferMode;
}

/** One target as the run reaches it: the core refuses a step that reaches it otherwise. */
export interface DeploymentTarget {
  deviceId: string;
  protocol: "ssh" | "telnet";
  address: string;
  port: number;
  username: string;
}

export interface DeploymentUploadSettings {
  filename: string;
  size: number;
  remoteDir: string;
  transferMode: TransferMode;
  createRemoteDir: boolean;
  /** The file's SHA-256 as the core read it (`deployment_describe_run`): the run sends only that file. */
  sha256?: string;
  /** Only for the description: the file the core reads for its SHA-256 and size. */
  localPath?: string;
}

/** What a run is started for: the key the master approves is computed from it by the core. */
export interface DeploymentStart {
  operation: "script" | "file_upload";
  targets: DeploymentTarget[];
  content?: string;
  upload?: DeploymentUploadSettings;
}

/** What the master would be asked to approve: its text (`content`) and the text's SHA-256 (`requestKey`). */
export interface DeploymentDescription {
  requestKey: string;
  content: string;
  operation: string;
  targetCount: number;
  upload?: DeploymentUploadSettings | null;
}

export const describeDeploymentRun = (run: DeploymentStart) => invoke<DeploymentDescription>("deployment_describe_run", { run });

/** The description of a start; an upload's file (`localPath`) is read by the core, through the data folder for a browser's file. */
export function describeRun(run: DeploymentStart, localPath?: string): Promise<DeploymentDescription> {
  if (!run.upload || !localPath) return describeDeploymentRun(run);
  const upload = run.upload;
  return readThroughCore(localPath, (path) => describeDeploymentRun({ ...run, upload: { ...upload, localPath: path } }));
}

/** The start of the described run: an upload bound to the file's SHA-256 and size the core read. */
export function describedStart(run: DeploymentStart, described: DeploymentDescription): DeploymentStart {
  if (!run.upload || !described.upload) return run;
  const { localPath: _path, ...upload } = described.upload;
  return { ...run, upload: { ...run.upload, ...upload } };
}

/** How a run reaches the device: over SSH when it has SSH settings, else (not for an upload) over Telnet; null when it cannot. */
export async function deploymentTargetOf(device: Device, operation: DeploymentStart["operation"]): Promise<DeploymentTarget | null> {
  const ssh = await sshConnectionOf(device);
  if (ssh) return { deviceId: device.id, protocol: "ssh", address: ssh.ip, port: ssh.port, username: ssh.username ?? "" };
  if (operation === "file_upload") return null;
  const telnet = await telnetConfigOf(device, "");
  if (!telnet) return null;
  return { deviceId: device.id, protocol: "telnet", address: telnet.ip, port: telnet.port, username: telnet.username ?? "" };
}

/** The targets of the devices a run can reach, in their order. */
export async function deploymentTargets(devices: Device[], operation: DeploymentStart["operation"]): Promise<DeploymentTarget[]> {
  const targets = await Promise.all(devices.map((d) => deploymentTargetOf(d, operation)));
  return targets.filter((t): t is DeploymentTarget => t !== null);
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
