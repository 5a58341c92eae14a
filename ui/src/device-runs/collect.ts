// Collection: the state of one inventory device in one record. Network
// devices are asked command by command (with pauses, so a device's CLI is
// never rushed), Linux servers with their own command set, and devices with
// only an SNMP configuration through the core's SNMP collection.
import * as core from "./commands";
import { errorText } from "../platform";
import { untilAborted } from "../shared/abortable";
import { decryptIfEncrypted } from "../shared/cipher";
import {
  DeviceCommandCatalog,
  deviceVendorKey,
  isLinuxDevice,
  normalizeVendor,
  resolveDeviceCommands,
  resolveDeviceCustomCommands,
  type CustomCommand,
  type Device,
  type DeviceSnmpConfig,
  type DeviceSshConfig,
  type DeviceTelnetConfig,
} from "../inventory";
import {
  parseCpuDisplay,
  parseCpuIdle,
  parseCpuShow,
  parseFreeMemory,
  parseInterfaceBriefTable,
  parseInterfaceStatusTable,
  parseInterfaceTerseTable,
  parseLogLines,
  parseMemory,
  parseSerialNumber,
  type CpuUsage,
  type InterfaceStatus,
  type LogEntry,
  type MemoryUsage,
} from "./parsers";
import {
  commandChannelOf,
  decryptSshConfig,
  decryptTelnetConfig,
  runDeviceCommand,
  startSshSeries,
  type RunResult,
  type SeriesStep,
} from "./runs";
import { analyzeStack, stackBaselineOf, type CommandOutput, type StackEvidence } from "./stack";
import { COLLECT_TEXTS } from "./texts";

export interface CustomResult {
  key: string;
  label: string;
  command: string;
  section: string;
  output: string;
  success: boolean;
  error?: string;
}

export interface HardwareTexts {
  fans?: string;
  power?: string;
  modules?: string;
  transceivers?: string;
  optical?: string;
}

export interface LinuxSnapshot {
  system?: string;
  uptime?: string;
  network?: string;
  routes?: string;
  logs?: string;
  failedServices?: string;
  cpu?: string;
  disk?: string;
  memory?: string;
  topProcesses?: string;
}

export interface IpAddressEntry {
  interfaceName: string;
  address: string;
  prefixLength: number | null;
}

export interface CollectionData {
  serialNumber?: string;
  configText?: string;
  interfaces?: InterfaceStatus[];
  ipAddresses?: IpAddressEntry[];
  arpTable?: string;
  routeTable?: string;
  neighbors?: string;
  cpuUsage?: CpuUsage;
  memoryUsage?: MemoryUsage;
  stack?: StackEvidence;
  logs?: LogEntry[];
  hardware?: HardwareTexts;
  linuxSnapshot?: LinuxSnapshot;
  commandOutputs?: Record<string, CommandOutput>;
  customResults?: CustomResult[];
}

export interface CollectionResult {
  deviceId: string;
  deviceIp: string;
  success: boolean;
  timestamp: string;
  data: CollectionData;
  errors: string[];
}

export interface CollectOptions {
  /** A non-empty list limits the capability steps to these keys. */
  commandKeys?: string[];
  /** A non-empty list limits the custom commands to these keys. */
  customCommandKeys?: string[];
  /** Extra custom commands; one with a template command's key replaces it. */
  customCommands?: CustomCommand[];
  /** The wait between steps (tests give their own clock). */
  pause?: (ms: number) => Promise<void>;
  /**
   * Ends the collection at once when aborted (a caller's time limit): no
   * further command starts, the command in flight is no longer waited for,
   * and the result holds what came back until then.
   */
  signal?: AbortSignal;
  /**
   * Over SSH, the collection's commands run in one login (with the same
   * pauses between the commands sent) instead of a login per command.
   */
  oneSession?: boolean;
  /** Called as each command's answer is awaited (the device is reading it now). */
  onCommand?: (command: string) => void;
  /**
   * The answers of a login the caller holds, its commands those of
   * `collectionPlan` for the same options: `answer(i)` gives the i-th.
   */
  answers?: (index: number) => Promise<RunResult>;
}

/** Thrown inside a collection whose signal was aborted; never leaves it. */
class CollectionCut extends Error {}

/**
 * The core refused a command for the user's permission: every later command
 * would be refused alike, so the collection ends, as a failure of the call
 * (nothing collected, nothing to keep) with the core's text.
 */
export class CollectionRefused extends Error {}

const PERMISSION_REFUSAL = /当前用户缺少权限[:：]/;

/** The core's own text of a failure, before the page words it. */
const coreText = (error: unknown): string => (error instanceof Error ? error.message : String(error));

/** Whether a failure is the core's refusal for a missing permission. */
export const isPermissionRefusal = (error: unknown): boolean => PERMISSION_REFUSAL.test(coreText(error));

/** The work, or a CollectionCut as soon as the signal is aborted. */
const unlessCut = <T>(work: Promise<T>, signal: AbortSignal | undefined) => untilAborted(work, signal, () => new CollectionCut());

/**
 * The share of the collector's pauses that is waited, between 0 and 1: 1
 * unless a test run set `window.__TESSALINE_TEST__.collectPauseScale` before
 * the page loaded (a browser suite need not wait a device's pauses).
 */
export function collectorPauseScale(): number {
  const set = (globalThis as { __TESSALINE_TEST__?: { collectPauseScale?: unknown } }).__TESSALINE_TEST__?.collectPauseScale;
  return typeof set === "number" && Number.isFinite(set) ? Math.min(1, Math.max(0, set)) : 1;
}

export const LINUX_COLLECTION_ITEMS = [
  { key: "get_version", label: "系统版本", member: "system", section: "general" },
  { key: "get_uptime", label: "运行时间", member: "uptime", section: "general" },
  { key: "get_interfaces", label: "网络地址", member: "network", section: "general" },
  { key: "get_routes", label: "路由表", member: "routes", section: "general" },
  { key: "get_logs", label: "日志信息", member: "logs", section: "general" },
  { key: "get_failed_services", label: "失败服务", member: "failedServices", section: "general" },
  { key: "get_cpu", label: "CPU 使用率", member: "cpu", section: "hardware" },
  { key: "get_disk", label: "磁盘空间", member: "disk", section: "hardware" },
  { key: "get_memory", label: "内存使用", member: "memory", section: "hardware" },
  { key: "get_top_processes", label: "高 CPU 进程", member: "topProcesses", section: "hardware" },
] as const satisfies ReadonlyArray<{ key: string; label: string; member: keyof LinuxSnapshot; section: string }>;

const CLI_ERROR_WORDS = [
  "unrecognized command",
  "wrong parameter",
  "incomplete command",
  "error:",
  "syntax error",
  "unknown command",
  "missing argument",
  "invalid value",
];

// Cisco-style answers start a line with "%" and name no word of the list above.
const PERCENT_ERROR = /^[ \t]*% ?(?:invalid input|ambiguous command)/im;

export function looksLikeCliError(output: string): boolean {
  const lower = output.toLowerCase();
  return CLI_ERROR_WORDS.some((w) => lower.includes(w)) || PERCENT_ERROR.test(output);
}

/** A run's answer as it is recorded: failed when the run failed or the output reads as a CLI error. */
export function commandOutputOf(command: string, run: RunResult): CommandOutput {
  const output = run.output ?? "";
  // The core names the CLI's own error line; the collection calls every such answer one thing.
  const error = looksLikeCliError(output) ? COLLECT_TEXTS.commandError : run.error || undefined;
  const record: CommandOutput = { command, output, success: !!run.success && !looksLikeCliError(output) };
  if (error) record.error = error;
  return record;
}

const isBlank = (s: string | undefined): s is undefined => !s || s.trim() === "";
const defaultPause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms * collectorPauseScale()));

/** The custom commands a collection runs: the templates', then the options' (same key: the options' wins). */
function customCommandsFor(device: Device, options: CollectOptions): CustomCommand[] {
  const byKey = new Map<string, CustomCommand>();
  for (const c of resolveDeviceCustomCommands(device)) byKey.set(c.key, c);
  for (const c of options.customCommands ?? []) {
    if (c && c.key && !isBlank(c.command)) byKey.set(c.key, { ...c, command: c.command.trim() });
  }
  const only = options.customCommandKeys ?? [];
  return [...byKey.values()].filter((c) => only.length === 0 || only.includes(c.key));
}

type Connection = DeviceSshConfig | DeviceTelnetConfig;

/** How a pass's commands reach the device: the command and the pause owed before it (ms). */
type Runner = (command: string, pauseMs: number) => Promise<RunResult>;

async function connectionOf(device: Device): Promise<Connection> {
  const channel = commandChannelOf(device);
  try {
    if (channel === "ssh") return await decryptSshConfig(device.sshConfig!);
    return await decryptTelnetConfig(device.telnetConfig!);
  } catch {
    throw new Error(channel === "ssh" ? COLLECT_TEXTS.badSshConfig : COLLECT_TEXTS.badTelnetConfig);
  }
}

// One collection pass: its record, the connection and the error list.
class Pass {
  readonly data: CollectionData = { commandOutputs: {} };
  readonly errors: string[] = [];
  readonly custom: CustomResult[] = [];
  // The pause owed before the next command: a pause only ever stands between
  // two commands actually sent. Pauses with no step between them add (the log
  // step's and the health check's own); of those a skipped step separates,
  // the longest is owed.
  private owed = 0;
  private adding = 0;
  private sentAny = false;

  constructor(
    readonly device: Device,
    private readonly runner: Runner,
    private readonly signal?: AbortSignal,
  ) {}

  get outputs(): Record<string, CommandOutput> {
    return this.data.commandOutputs!;
  }

  /** A pause between steps, waited only when a command follows one already sent. */
  gap(ms: number): void {
    if (this.sentAny) this.adding += ms;
  }

  /** A step that sends nothing: the pauses before it and those after it no longer add. */
  skip(): void {
    this.owed = Math.max(this.owed, this.adding);
    this.adding = 0;
  }

  async run(command: string): Promise<RunResult> {
    const owed = Math.max(this.owed, this.adding);
    this.owed = 0;
    this.adding = 0;
    this.sentAny = true;
    try {
      return await unlessCut(this.runner(command, owed), this.signal);
    } catch (error) {
      if (!(error instanceof CollectionCut) && isPermissionRefusal(error)) throw new CollectionRefused(coreText(error));
      throw error;
    }
  }

  /**
   * Runs one capability's command and records it; the answer, or null when
   * the run threw. `failed`/`threw` build the error texts.
   */
  async step(
    key: string,
    command: string,
    failed: (error: string) => string,
    threw: (message: string) => string,
    missingError: string | null,
  ): Promise<CommandOutput | null> {
    try {
      const record = commandOutputOf(command, await this.run(command));
      this.outputs[key] = record;
      const error = record.success ? null : record.error || missingError;
      if (error) this.errors.push(failed(error));
      return record;
    } catch (error) {
      if (error instanceof CollectionCut || error instanceof CollectionRefused) throw error;
      const message = errorText(error);
      this.outputs[key] = { command, output: "", success: false, error: message };
      this.errors.push(threw(message));
      return null;
    }
  }

  async labelled(key: string, command: string, label: string, missingError: string | null): Promise<CommandOutput | null> {
    return this.step(
      key,
      command,
      (e) => `${label}采集失败 (${command}): ${e}`,
      (m) => `${label}采集异常 (${command}): ${m}`,
      missingError,
    );
  }

  async customCommand(c: CustomCommand): Promise<void> {
    const label = c.label || c.key;
    try {
      const record = commandOutputOf(c.command, await this.run(c.command));
      this.custom.push(customResultOf(c, record));
      if (!record.success) this.errors.push(`自定义项 "${label}" 采集失败: ${record.error || COLLECT_TEXTS.unknownError}`);
    } catch (error) {
      if (error instanceof CollectionCut || error instanceof CollectionRefused) throw error;
      const message = errorText(error);
      this.custom.push({ key: c.key, label, command: c.command, section: c.section, output: "", success: false, error: message });
      this.errors.push(`自定义项 "${label}" 采集异常: ${message}`);
    }
  }

  result(timestamp: string): CollectionResult {
    if (this.custom.length > 0) this.data.customResults = [...(this.data.customResults ?? []), ...this.custom];
    const anyOutput = Object.values(this.outputs).some((o) => o.success && o.output.trim() !== "");
    const anyCustom = (this.data.customResults ?? []).some((c) => c.success && c.output.trim() !== "");
    return {
      deviceId: this.device.id,
      deviceIp: this.device.ip,
      success: anyOutput || anyCustom,
      timestamp,
      data: this.data,
      errors: this.errors,
    };
  }
}

function customResultOf(c: CustomCommand, record: CommandOutput): CustomResult {
  const out: CustomResult = {
    key: c.key,
    label: c.label || c.key,
    command: c.command,
    section: c.section,
    output: record.output,
    success: record.success,
  };
  if (record.error) out.error = record.error;
  return out;
}

const answered = (o: CommandOutput | null): o is CommandOutput => !!o && o.success && o.output.trim() !== "";

function parseInterfaces(device: Device, output: string): InterfaceStatus[] | null {
  const vendor = normalizeVendor(device.vendor);
  if (vendor === "Juniper") return parseInterfaceTerseTable(output);
  if (vendor === "思科" || vendor === "锐捷" || vendor === "Arista") return parseInterfaceStatusTable(output);
  return parseInterfaceBriefTable(output);
}

function parseCpu(device: Device, output: string): CpuUsage | null {
  const vendor = normalizeVendor(device.vendor);
  if (vendor === "Juniper") return parseCpuIdle(output);
  if (vendor === "思科" || vendor === "锐捷" || vendor === "Arista") return parseCpuShow(output);
  return parseCpuDisplay(output);
}

const zeroMemory = (raw: string): MemoryUsage => ({ total: 0, used: 0, free: 0, usage: 0, rawOutput: raw.trim() });

const HARDWARE_STEPS = [
  { key: "get_fans", member: "fans", label: "风扇状态" },
  { key: "get_power", member: "power", label: "电源状态" },
  { key: "get_modules", member: "modules", label: "板卡/模块信息" },
  { key: "get_transceivers", member: "transceivers", label: "光模块信息" },
  { key: "get_optical", member: "optical", label: "光衰/光功率" },
] as const;

/** A login per command, each after its pause. */
function runnerPerCommand(device: Device, connection: Connection, options: CollectOptions): Runner {
  const pause = options.pause ?? defaultPause;
  return async (command, pauseMs) => {
    if (pauseMs > 0) await unlessCut(pause(pauseMs), options.signal);
    options.onCommand?.(command);
    return runDeviceCommand(device, command, connection);
  };
}

/**
 * Runs a collection's steps (`walk`) over the device. In one session, the
 * steps are walked once to learn the commands and the pauses between them
 * (nothing is sent), the device answers those in one login, and the steps
 * are walked again over its answers: what a step records is what the same
 * step records from a login of its own.
 */
async function collectOver(
  device: Device,
  options: CollectOptions,
  walk: (pass: Pass) => Promise<CollectionResult>,
): Promise<CollectionResult> {
  const answers = options.answers;
  if (answers) {
    let next = 0;
    return walk(
      new Pass(device, (command) => {
        options.onCommand?.(command);
        return answers(next++);
      }, options.signal),
    );
  }
  const connection = await connectionOf(device);
  if (!options.oneSession || commandChannelOf(device) !== "ssh") {
    return walk(new Pass(device, runnerPerCommand(device, connection, options), options.signal));
  }
  const planned = await planOf(device, walk);
  if (planned.length === 0) return walk(new Pass(device, runnerPerCommand(device, connection, options), options.signal));
  const series = await startSshSeries(device, planned, connection as DeviceSshConfig);
  try {
    let next = 0;
    return await walk(
      new Pass(device, (command) => {
        options.onCommand?.(command);
        return series.answer(next++);
      }, options.signal),
    );
  } finally {
    series.stop();
  }
}

/** The commands a walk sends and the pause owed before each, learnt without sending any. */
async function planOf(device: Device, walk: (pass: Pass) => Promise<CollectionResult>): Promise<SeriesStep[]> {
  const planned: SeriesStep[] = [];
  await walk(
    new Pass(device, async (command, pauseMs) => {
      planned.push({ command, pauseMs: pauseMs * collectorPauseScale() });
      return { ip: device.ip, success: false, output: "" };
    }),
  );
  return planned;
}

/** The commands `collectDevice` sends for these options, in order, with their pauses; nothing is sent. */
export function collectionPlan(device: Device, options: CollectOptions = {}): Promise<SeriesStep[]> {
  return planOf(device, (pass) => (isLinuxDevice(device) ? linuxSteps(device, options, pass) : networkSteps(device, options, pass)));
}

async function collectNetworkDevice(device: Device, options: CollectOptions): Promise<CollectionResult> {
  return collectOver(device, options, (pass) => networkSteps(device, options, pass));
}

async function networkSteps(device: Device, options: CollectOptions, pass: Pass): Promise<CollectionResult> {
  const timestamp = new Date().toISOString();
  const commands = resolveDeviceCommands(device);
  if (isBlank(commands.get_serial)) {
    const fallback = DeviceCommandCatalog[deviceVendorKey(device)].get_serial;
    if (!isBlank(fallback)) commands.get_serial = fallback;
  }
  const selectedKeys = options.commandKeys ?? [];
  const selected = (key: string) => (selectedKeys.length === 0 || selectedKeys.includes(key)) && !isBlank(commands[key]);
  const data = pass.data;
  const named = async (key: string, label: string, missing: string = COLLECT_TEXTS.unknownError) =>
    selected(key) ? pass.labelled(key, commands[key], label, missing) : (pass.skip(), null);

  try {
    const version = await named("get_version", "版本信息");
    pass.gap(1000);
    const serial = await named("get_serial", "序列号");
    const serialNumber = (answered(serial) ? parseSerialNumber(serial.output) : null) ??
      (answered(version) ? parseSerialNumber(version.output) : null);
    if (serialNumber) data.serialNumber = serialNumber;
    pass.gap(1000);
    const config = await named("get_config", "设备配置");
    if (answered(config)) data.configText = config.output.trim();
    pass.gap(1000);
    const interfaces = await named("get_interfaces", "接口信息");
    if (answered(interfaces)) {
      const rows = parseInterfaces(device, interfaces.output);
      if (rows && rows.length > 0) data.interfaces = rows;
    }
    pass.gap(1000);
    const arp = await named("get_arp", "ARP 表");
    if (answered(arp)) data.arpTable = arp.output.trim();
    pass.gap(1000);
    const routes = await named("get_routes", "路由表");
    if (answered(routes)) data.routeTable = routes.output.trim();
    pass.gap(1000);
    const cpu = await named("get_cpu", "CPU使用率");
    if (answered(cpu)) {
      const usage = parseCpu(device, cpu.output);
      if (usage) data.cpuUsage = usage;
    }
    pass.gap(1000);
    const memory = await named("get_memory", "内存使用率", COLLECT_TEXTS.unsupported);
    if (answered(memory)) data.memoryUsage = parseMemory(memory.output) ?? zeroMemory(memory.output);
    pass.gap(1000);
    const neighbors = await named("get_neighbors", "邻居信息", COLLECT_TEXTS.unsupported);
    if (answered(neighbors)) data.neighbors = neighbors.output.trim();
    pass.gap(1000);
    await named("get_stack_members", "堆叠状态", COLLECT_TEXTS.unsupported);
    pass.gap(500);
    await named("get_stack_ports", "堆叠状态", COLLECT_TEXTS.unsupported);
    pass.gap(500);
    await named("get_stack_logs", "堆叠状态", COLLECT_TEXTS.unsupported);
    const ran = (key: string) => pass.outputs[key];
    if (ran("get_stack_members") || ran("get_stack_ports") || ran("get_stack_logs") || stackBaselineOf(device)) {
      data.stack = analyzeStack(device, {
        members: ran("get_stack_members"),
        ports: ran("get_stack_ports"),
        logs: ran("get_stack_logs"),
      });
    }
    const logs = await named("get_logs", "日志");
    if (answered(logs)) data.logs = parseLogLines(logs.output);
    pass.gap(1000);

    if (selected("check_health")) {
      pass.gap(500);
      const health = await pass.labelled("check_health", commands.check_health, COLLECT_TEXTS.healthCheck, COLLECT_TEXTS.unsupported);
      const record = health ?? pass.outputs.check_health;
      data.customResults = [
        ...(data.customResults ?? []),
        customResultOf(
          { key: "check_health", label: COLLECT_TEXTS.healthCheck, command: commands.check_health, section: "general" },
          record,
        ),
      ];
    }

    // Hardware: one run per distinct command text, its answer reused for the others.
    const answers = new Map<string, CommandOutput>();
    for (const step of HARDWARE_STEPS) {
      if (selected(step.key)) {
        const command = commands[step.key];
        let record = answers.get(command);
        if (!record) {
          const fresh = await pass.step(
            step.key,
            command,
            (e) => `${step.label}采集失败 (${command}): ${e}`,
            (m) => `${step.label}采集异常: ${m}`,
            COLLECT_TEXTS.unknownError,
          );
          record = fresh ?? pass.outputs[step.key];
          answers.set(command, record);
        } else {
          pass.outputs[step.key] = record;
          pass.skip();
        }
        if (answered(record)) {
          data.hardware = { ...data.hardware, [step.member]: record.output.trim() };
          if (step.key === "get_modules" && !data.serialNumber) {
            const fromModules = parseSerialNumber(record.output);
            if (fromModules) data.serialNumber = fromModules;
          }
        }
      } else {
        pass.skip();
      }
      pass.gap(500);
    }

    for (const c of customCommandsFor(device, options)) {
      pass.gap(500);
      await pass.customCommand(c);
    }
  } catch (error) {
    if (error instanceof CollectionRefused) throw error;
    if (!(error instanceof CollectionCut)) pass.errors.push(`采集过程异常: ${errorText(error)}`);
  }
  return pass.result(timestamp);
}

export async function collectLinuxServer(device: Device, options: CollectOptions = {}): Promise<CollectionResult> {
  return collectOver(device, options, (pass) => linuxSteps(device, options, pass));
}

async function linuxSteps(device: Device, options: CollectOptions, pass: Pass): Promise<CollectionResult> {
  const timestamp = new Date().toISOString();
  const commands = resolveDeviceCommands(device);
  const selectedKeys = options.commandKeys ?? [];
  const snapshot: LinuxSnapshot = {};
  const itemResults: CustomResult[] = [];
  try {
    for (const item of LINUX_COLLECTION_ITEMS) {
      const command = commands[item.key];
      if ((selectedKeys.length > 0 && !selectedKeys.includes(item.key)) || isBlank(command)) continue;
      // A failed Linux item is listed only with an error of its own.
      const record = (await pass.labelled(item.key, command, item.label, null)) ?? pass.outputs[item.key];
      if (answered(record)) snapshot[item.member] = record.output.trim();
      itemResults.push(customResultOf({ key: item.key, label: item.label, command, section: item.section }, record));
    }
    for (const c of customCommandsFor(device, options)) await pass.customCommand(c);
  } catch (error) {
    if (error instanceof CollectionRefused) throw error;
    if (!(error instanceof CollectionCut)) pass.errors.push(`采集过程异常: ${errorText(error)}`);
  }
  // What came back is read also when the collection was cut short.
  if (pass.outputs.get_memory && answered(pass.outputs.get_memory)) {
    pass.data.memoryUsage = parseFreeMemory(snapshot.memory ?? "") ?? zeroMemory(pass.outputs.get_memory.output);
  }
  pass.data.linuxSnapshot = snapshot;
  pass.data.customResults = itemResults;
  return pass.result(timestamp);
}

// ---- SNMP ---------------------------------------------------------------------------

export interface NormalizedSnmpConfig {
  version: "v2c" | "v3";
  host: string;
  port: number;
  timeout: number;
  retries: number;
  community?: string;
  username?: string;
  securityLevel: string;
  authProtocol: string;
  authPassword?: string;
  privProtocol: string;
  privPassword?: string;
}

const plainOrUndefined = async (v: string | undefined) => (v === undefined ? undefined : ((await decryptIfEncrypted(v)) as string));

export async function normalizeSnmpConfig(snmpConfig: DeviceSnmpConfig | undefined): Promise<NormalizedSnmpConfig> {
  if (!snmpConfig) throw new Error(COLLECT_TEXTS.noSnmp);
  const host = (snmpConfig.host ?? "").trim();
  if (host === "") throw new Error(COLLECT_TEXTS.snmpNoHost);
  const version = snmpConfig.version === "v3" ? "v3" : "v2c";
  const community = await plainOrUndefined(snmpConfig.community);
  if (version === "v2c" && isBlank(community)) throw new Error(COLLECT_TEXTS.snmpNoCommunity);
  if (version === "v3" && isBlank(snmpConfig.username)) throw new Error(COLLECT_TEXTS.snmpNoUser);
  const config: NormalizedSnmpConfig = {
    version,
    host,
    port: snmpConfig.port || 161,
    timeout: snmpConfig.timeout || 5,
    retries: snmpConfig.retries ?? 1,
    securityLevel: snmpConfig.securityLevel || "authNoPriv",
    authProtocol: snmpConfig.authProtocol || "sha1",
    privProtocol: snmpConfig.privProtocol || "aes128",
  };
  if (community !== undefined) config.community = community;
  if (snmpConfig.username !== undefined) config.username = snmpConfig.username;
  const auth = await plainOrUndefined(snmpConfig.authPassword);
  const priv = await plainOrUndefined(snmpConfig.privPassword);
  if (auth !== undefined) config.authPassword = auth;
  if (priv !== undefined) config.privPassword = priv;
  return config;
}

export interface SnmpInterface {
  index?: number;
  name?: string | null;
  adminStatus?: string | null;
  operStatus?: string | null;
  inOctets?: number | null;
  outOctets?: number | null;
  inErrors?: number | null;
  outErrors?: number | null;
  ipAddresses?: Array<{ address: string; netmask?: string | null; prefixLength?: number | null }>;
}

export interface SnmpDeviceResult {
  host?: string;
  success: boolean;
  timestamp?: string;
  system?: { sysDescr?: string | null; sysName?: string | null; sysUptime?: string | number | null };
  interfaces?: SnmpInterface[];
  cpu?: { current: number; samples?: number[] } | null;
  memory?: { total?: number | null; used?: number | null; free?: number | null; usage?: number | null; description?: string | null } | null;
  errors?: string[];
}

const present = <T>(v: T | null | undefined): v is T => v !== null && v !== undefined && v !== "";
const state = (v: string | null | undefined) => (present(v) ? v : "unknown");
const dash = (v: unknown) => (present(v) ? String(v) : "-");
const percent = (v: number | null | undefined) => (typeof v === "number" && Number.isFinite(v) ? `${v.toFixed(1)}%` : "-");

/** The core's SNMP answer as a collection record. */
export function snmpCollectionResult(device: Device, config: NormalizedSnmpConfig, snmp: SnmpDeviceResult): CollectionResult {
  const data: CollectionData = { commandOutputs: {} };
  const outputs = data.commandOutputs!;
  const interfaces = snmp.interfaces ?? [];
  const nameOf = (i: SnmpInterface) => (present(i.name) ? i.name : String(i.index ?? ""));
  if (interfaces.length > 0) {
    data.interfaces = interfaces.map((i) => {
      const row: InterfaceStatus = { interface: nameOf(i), physical: state(i.operStatus), protocol: state(i.adminStatus) };
      if (present(i.inOctets)) row.inUtilization = `${i.inOctets} octets`;
      if (present(i.outOctets)) row.outUtilization = `${i.outOctets} octets`;
      if (present(i.inErrors)) row.inErrors = i.inErrors;
      if (present(i.outErrors)) row.outErrors = i.outErrors;
      return row;
    });
    const addresses = interfaces.flatMap((i) =>
      (i.ipAddresses ?? []).map((a) => ({ interfaceName: nameOf(i), address: a.address, prefixLength: a.prefixLength ?? null })),
    );
    if (addresses.length > 0) data.ipAddresses = addresses;
  }
  if (snmp.cpu) {
    const c = snmp.cpu.current;
    data.cpuUsage = { current: c, max1Sec: c, max1Min: c, max5Min: c };
  }
  if (snmp.memory) {
    const m = snmp.memory;
    data.memoryUsage = { total: m.total ?? 0, used: m.used ?? 0, free: m.free ?? 0, usage: m.usage ?? 0, rawOutput: m.description ?? "" };
  }

  const system = snmp.system ?? {};
  const versionLines = [
    present(system.sysName) ? `sysName: ${system.sysName}` : null,
    present(system.sysDescr) ? `sysDescr: ${system.sysDescr}` : null,
    present(system.sysUptime) ? `sysUpTime: ${system.sysUptime}` : null,
  ].filter((l): l is string => l !== null);
  outputs.get_version = { command: "SNMP GET sysDescr/sysName/sysUpTime", output: versionLines.join("\n"), success: versionLines.length > 0 };
  outputs.get_interfaces = {
    command: "SNMP WALK IF-MIB",
    output: interfaces
      .map((i) => {
        const ips = (i.ipAddresses ?? []).map((a) => `${a.address}/${dash(a.prefixLength)}`).join(",");
        return `${nameOf(i)} admin=${dash(i.adminStatus)} oper=${dash(i.operStatus)} ip=${ips || "-"} in=${dash(i.inOctets)} out=${dash(i.outOctets)} inErr=${dash(i.inErrors)} outErr=${dash(i.outErrors)}`;
      })
      .join("\n"),
    success: interfaces.length > 0,
  };
  if (snmp.cpu) {
    outputs.get_cpu = {
      command: "SNMP WALK HOST-RESOURCES-MIB::hrProcessorLoad",
      output: `CPU average: ${percent(snmp.cpu.current)}\nSamples: ${(snmp.cpu.samples ?? []).join(", ")}`,
      success: true,
    };
  }
  if (snmp.memory) {
    outputs.get_memory = {
      command: "SNMP WALK HOST-RESOURCES-MIB::hrStorageTable",
      output: `Memory usage: ${percent(snmp.memory.usage)}\nUsed: ${dash(snmp.memory.used)}\nTotal: ${dash(snmp.memory.total)}`,
      success: true,
    };
  }
  const host = snmp.host || config.host;
  const summary: CustomResult = {
    key: "snmp_summary",
    label: COLLECT_TEXTS.snmpSummary,
    command: `${config.version.toUpperCase()} ${config.host}:${config.port}`,
    section: "general",
    output: [
      `主机：${host}`,
      `系统名称：${dash(system.sysName)}`,
      `接口数量：${interfaces.length}`,
      `CPU：${percent(snmp.cpu?.current)}`,
      `内存：${percent(snmp.memory?.usage)}`,
    ].join("\n"),
    success: !!snmp.success,
  };
  data.customResults = [summary];
  return {
    deviceId: device.id,
    deviceIp: device.ip,
    success: !!snmp.success,
    timestamp: snmp.timestamp ?? new Date().toISOString(),
    data,
    errors: snmp.errors ?? [],
  };
}

export async function collectSnmpDevice(device: Device): Promise<CollectionResult> {
  const config = await normalizeSnmpConfig(device.snmpConfig);
  const snmp = await core.collectSnmpDevice<SnmpDeviceResult>({ ...config });
  return snmpCollectionResult(device, config, snmp);
}

export async function collectSnmpTopologyInterfaces<T = unknown>(device: Device): Promise<T> {
  const config = await normalizeSnmpConfig(device.snmpConfig);
  return core.collectSnmpTopologyInterfaces<T>({ ...config });
}

/** The entry point: SNMP when there is no command channel, the Linux set for servers, else the network steps. */
export async function collectDevice(device: Device, options: CollectOptions = {}): Promise<CollectionResult> {
  if (!commandChannelOf(device)) {
    if (device.snmpConfig) return collectSnmpDevice(device);
    throw new Error(COLLECT_TEXTS.noCollectChannel);
  }
  if (isLinuxDevice(device)) return collectLinuxServer(device, options);
  return collectNetworkDevice(device, options);
}
