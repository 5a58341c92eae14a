// One-shot command runs on inventory devices: the device record and a
// command become the core's SSH or Telnet run configuration (paging command
// first, the enable password only where the vendor needs it), and the
// running configuration is collected and kept as a configuration version.
import * as core from "./commands";
import { errorText, listen } from "../platform";
import { decryptIfEncrypted } from "../shared/cipher";
import {
  newId,
  resolveDeviceCommands,
  saveConfigVersion,
  getDevice,
  type ConfigVersion,
  type Device,
  type DeviceSshConfig,
  type DeviceTelnetConfig,
} from "../inventory";
import { RUN_TEXTS } from "./texts";

export type CommandChannel = "ssh" | "telnet";

/** What a run answers; pages read `success`, `output` and `error`. */
export interface RunResult {
  ip: string;
  success: boolean;
  output: string;
  raw_output?: string;
  error?: string | null;
  command_logs?: unknown[];
  timestamp?: string;
}

export interface SshRunConfig {
  ip: string;
  port: number;
  username?: string;
  password?: string;
  private_key?: string;
  enable_password?: string;
  command: string;
  pre_commands?: string[];
}

export interface TelnetRunConfig {
  ip: string;
  port: number;
  username?: string;
  password?: string;
  command: string;
  timeout: number;
  pre_commands?: string[];
}

export function commandChannelOf(device: Pick<Device, "sshConfig" | "telnetConfig">): CommandChannel | null {
  if (device.sshConfig) return "ssh";
  if (device.telnetConfig) return "telnet";
  return null;
}

async function plain(value: string | undefined): Promise<string | undefined> {
  return value === undefined ? undefined : ((await decryptIfEncrypted(value)) as string);
}

export async function decryptSshConfig(config: DeviceSshConfig): Promise<DeviceSshConfig> {
  return {
    ...config,
    password: await plain(config.password),
    privateKey: await plain(config.privateKey),
    enablePassword: await plain(config.enablePassword),
  };
}

export async function decryptTelnetConfig(config: DeviceTelnetConfig): Promise<DeviceTelnetConfig> {
  return { ...config, password: await plain(config.password) };
}

/** A Cisco device by its vendor, typed vendor, model or name. */
export function isCiscoDevice(device: Pick<Device, "vendor" | "model" | "name" | "metadata">): boolean {
  const text = [device.vendor, device.metadata?.originalVendor, device.model, device.name]
    .filter((v): v is string => typeof v === "string")
    .join(" ")
    .toLowerCase();
  return text.includes("思科") || text.includes("cisco");
}

function commandText(command: string | null | undefined): string {
  const trimmed = typeof command === "string" ? command.trim() : "";
  if (trimmed === "") throw new Error(RUN_TEXTS.emptyCommand);
  return trimmed;
}

function pagingCommands(device: Device): string[] | undefined {
  const paging = resolveDeviceCommands(device).disable_paging?.trim();
  return paging ? [paging] : undefined;
}

// The address a run goes to: the connection's host, else the device's own.
const hostOf = (config: { host?: string }, device: Device) => config.host?.trim() || device.ip;

export async function buildSshRunConfig(device: Device, command: string, config?: DeviceSshConfig): Promise<SshRunConfig> {
  const conn = config ?? (device.sshConfig ? await decryptSshConfig(device.sshConfig) : undefined);
  if (!conn) throw new Error(RUN_TEXTS.noSsh);
  const run: SshRunConfig = {
    ip: hostOf(conn, device),
    port: conn.port || 22,
    username: conn.username,
    password: conn.password,
    private_key: conn.privateKey,
    command: commandText(command),
  };
  const enable = conn.enablePassword?.trim();
  if (enable && isCiscoDevice(device)) run.enable_password = enable;
  const pre = pagingCommands(device);
  if (pre) run.pre_commands = pre;
  return run;
}

export async function buildTelnetRunConfig(
  device: Device,
  command: string,
  config?: DeviceTelnetConfig,
): Promise<TelnetRunConfig> {
  const conn = config ?? (device.telnetConfig ? await decryptTelnetConfig(device.telnetConfig) : undefined);
  if (!conn) throw new Error(RUN_TEXTS.noTelnet);
  const run: TelnetRunConfig = {
    ip: hostOf(conn, device),
    port: conn.port || 23,
    password: conn.password,
    command: commandText(command),
    timeout: conn.timeout || 10,
  };
  const user = conn.username?.trim();
  if (user) run.username = user;
  const pre = pagingCommands(device);
  if (pre) run.pre_commands = pre;
  return run;
}

export async function runSshCommand(device: Device, command: string, config?: DeviceSshConfig): Promise<RunResult> {
  const run = await buildSshRunConfig(device, command, config);
  return core.runSshCommand<RunResult>(device, run.command, { ...run });
}

export async function runTelnetCommand(device: Device, command: string, config?: DeviceTelnetConfig): Promise<RunResult> {
  const run = await buildTelnetRunConfig(device, command, config);
  return core.runTelnetCommand<RunResult>(device, run.command, { ...run });
}

/** The run over the device's channel (SSH first); `config` is that channel's decrypted configuration. */
export async function runDeviceCommand(
  device: Device,
  command: string,
  config?: DeviceSshConfig | DeviceTelnetConfig,
): Promise<RunResult> {
  const channel = commandChannelOf(device);
  if (channel === "ssh") return runSshCommand(device, command, config as DeviceSshConfig | undefined);
  if (channel === "telnet") return runTelnetCommand(device, command, config as DeviceTelnetConfig | undefined);
  throw new Error(RUN_TEXTS.noChannel);
}

/** One command of a series and the wait before it. */
export interface SeriesStep {
  command: string;
  pauseMs: number;
}

interface SeriesStepAnswer {
  series_id?: string | null;
  index: number;
  result?: RunResult | null;
  error?: string | null;
}

/**
 * A series of commands in one SSH login (`execute_ssh_series`): `answer(i)`
 * settles as soon as the core reports step i (its "ssh-series-step" event,
 * else the series' own answer), with the step's result, or rejects with the
 * error a one-shot run of it would have ended with (the login's, for every
 * step, when the login fails). `stop()` stops listening.
 */
export interface SshSeries {
  answer(index: number): Promise<RunResult>;
  stop(): void;
}

export async function startSshSeries(device: Device, steps: SeriesStep[], config?: DeviceSshConfig): Promise<SshSeries> {
  const run = await buildSshRunConfig(device, steps[0]?.command ?? "", config);
  const { command: _first, ...login } = run;
  const seriesId = newId("series");
  const settled = new Map<number, { result?: RunResult; error?: string }>();
  const waiting = new Map<number, Array<() => void>>();
  let failure: string | null = null;
  const settle = (step: SeriesStepAnswer) => {
    if (settled.has(step.index)) return;
    settled.set(step.index, step.result ? { result: step.result } : { error: step.error ?? RUN_TEXTS.seriesStepMissing });
    for (const wake of waiting.get(step.index) ?? []) wake();
    waiting.delete(step.index);
  };
  const unlisten = listen<SeriesStepAnswer>("ssh-series-step", ({ payload }) => {
    if (payload?.series_id === seriesId && typeof payload.index === "number") settle(payload);
  });
  core
    .runSshSeries<{ steps?: SeriesStepAnswer[] }>({
      ...login,
      steps: steps.map((s) => ({ command: s.command.trim(), pause_ms: Math.max(0, Math.round(s.pauseMs)) })),
      series_id: seriesId,
    })
    .then((answer) => {
      for (const step of answer.steps ?? []) settle(step);
      failure = RUN_TEXTS.seriesStepMissing;
    })
    .catch((error) => {
      failure = errorText(error);
    })
    .finally(() => {
      for (const wakes of waiting.values()) for (const wake of wakes) wake();
      waiting.clear();
    });
  return {
    async answer(index) {
      while (!settled.has(index) && failure === null) {
        await new Promise<void>((resolve) => waiting.set(index, [...(waiting.get(index) ?? []), resolve]));
      }
      const got = settled.get(index);
      if (got?.result) return got.result;
      throw new Error(got?.error ?? failure ?? RUN_TEXTS.seriesStepMissing);
    },
    stop: unlisten,
  };
}

const pad = (n: number, width = 2) => String(n).padStart(width, "0");

/** "V20250102_0930_Manual" for the local time `at`. */
export function manualVersionName(at: Date): string {
  const day = `${at.getFullYear()}${pad(at.getMonth() + 1)}${pad(at.getDate())}`;
  return `V${day}_${pad(at.getHours())}${pad(at.getMinutes())}_Manual`;
}

export interface SavedConfiguration {
  version: ConfigVersion | null;
  needsCleanup: boolean;
  currentCount: number;
  deviceName: string;
}

export async function saveCollectedConfiguration(
  deviceId: string,
  config: string,
  description: string,
  now: Date = new Date(),
): Promise<SavedConfiguration> {
  const version: ConfigVersion = {
    id: `config-${now.getTime()}-${newId("x").split("-").pop()}`,
    version: manualVersionName(now),
    timestamp: now.toISOString(),
    config,
    description,
    source: "ssh",
    author: "手动采集",
  };
  try {
    const saved = await saveConfigVersion(deviceId, version);
    if (!saved.success) return { version: null, needsCleanup: false, currentCount: 0, deviceName: "" };
    return { version, needsCleanup: saved.needsCleanup, currentCount: saved.currentCount, deviceName: saved.deviceName };
  } catch (error) {
    console.error("保存配置版本失败:", error);
    throw error;
  }
}

export async function listConfigVersions(deviceId: string): Promise<ConfigVersion[]> {
  const device = await getDevice(deviceId);
  return device?.configVersions ?? [];
}

export async function latestConfigVersion(deviceId: string): Promise<ConfigVersion | null> {
  let latest: ConfigVersion | null = null;
  for (const v of await listConfigVersions(deviceId)) {
    if (!latest || Date.parse(v.timestamp) > Date.parse(latest.timestamp)) latest = v;
  }
  return latest;
}
