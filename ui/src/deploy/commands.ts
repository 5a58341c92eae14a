// The core's one-shot runs and the upload as the deployment sends them: the
// connection comes from the device's record, the script as one command, and
// no enable password or preparation commands.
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

export const executeSsh = (config: DeploySshConfig) => invoke<SshExecutionResult>("execute_single_ssh", { config });

export const executeTelnet = (config: DeployTelnetConfig) =>
  invoke<SshExecutionResult>("execute_single_telnet", { config });

export const uploadFileViaSsh = (request: {
  sshConfig: SshConnection;
  localPath: string;
  remotePath: string;
  transferMode: TransferMode;
}) => invoke<FileUploadResult>("upload_file_via_ssh", { request });
