// Which ticked devices a one-click task runs and which it leaves out (with
// the reason shown in the confirmation), the texts of the plan and of the
// closing summaries, and the names of the files a task produces.
import { isLinuxDevice, type Device } from "../inventory";

export type JobKind = "backup" | "collection" | "inspection";
export type CollectChannel = "SSH" | "Telnet" | "SNMP";

export interface PlannedDevice {
  device: Device;
  /** "SSH/Telnet" for backups, else the first configured channel. */
  channel: string;
}

export interface SkippedDevice {
  device: Device;
  reason: string;
}

export interface JobPlan {
  kind: JobKind;
  run: PlannedDevice[];
  skip: SkippedDevice[];
}

export const SKIP_NO_COMMAND_CHANNEL = "缺少 SSH/Telnet 配置";
export const SKIP_NOT_NETWORK = "非网络设备不支持配置备份";
export const SKIP_NO_COLLECT_CHANNEL = "缺少 SSH/Telnet/SNMP 配置";

/** The page's asset kind: a record without one is "linux" when its OS says so, else "network". */
export function pageAssetKind(device: Device): string {
  const kind = (device as { assetKind?: string }).assetKind;
  if (kind === "network" || kind === "linux" || kind === "web" || kind === "other") return kind;
  return device.osType === "linux" ? "linux" : "network";
}

export function isNetworkDevice(device: Device): boolean {
  return pageAssetKind(device) === "network" && !isLinuxDevice(device);
}

export const hasCommandChannel = (d: Device) => !!(d.sshConfig || d.telnetConfig);

export function collectChannelOf(device: Device): CollectChannel | null {
  if (device.sshConfig) return "SSH";
  if (device.telnetConfig) return "Telnet";
  if (device.snmpConfig) return "SNMP";
  return null;
}

export function planJob(kind: JobKind, devices: readonly Device[]): JobPlan {
  const plan: JobPlan = { kind, run: [], skip: [] };
  for (const device of devices) {
    if (kind === "backup") {
      if (!isNetworkDevice(device)) plan.skip.push({ device, reason: SKIP_NOT_NETWORK });
      else if (!hasCommandChannel(device)) plan.skip.push({ device, reason: SKIP_NO_COMMAND_CHANNEL });
      else plan.run.push({ device, channel: "SSH/Telnet" });
    } else {
      const channel = collectChannelOf(device);
      if (channel) plan.run.push({ device, channel });
      else plan.skip.push({ device, reason: SKIP_NO_COLLECT_CHANNEL });
    }
  }
  return plan;
}

export const JOB_TITLES: Record<JobKind, string> = { backup: "一键备份", collection: "一键采集", inspection: "一键巡检" };

/** The scope line of the confirmation dialog. */
export function planText(plan: JobPlan): string {
  const total = plan.run.length + plan.skip.length;
  return `本次任务范围：已勾选设备。共 ${total} 台，将执行 ${plan.run.length} 台，不执行 ${plan.skip.length} 台。`;
}

export const queuedText = (title: string, position: number) =>
  `${title}已加入后台队列，前方还有 ${Math.max(0, position - 1)} 个任务。`;

/** "成功 1 台，失败 1 台，跳过 2 台" without the parts that are zero (success always shown). */
export function backupSummary(counts: { success: number; failed: number; skipped: number }): string {
  const parts = [`成功 ${counts.success} 台`];
  if (counts.failed > 0) parts.push(`失败 ${counts.failed} 台`);
  if (counts.skipped > 0) parts.push(`跳过 ${counts.skipped} 台`);
  return parts.join("，");
}

/** The closing message of a collection or inspection; `arp` only when ARP sync was chosen. */
export function collectionSummary(success: number, failed: number, arp?: number): string {
  if (failed > 0) return `成功 ${success} 台，失败 ${failed} 台${arp === undefined ? "" : `，ARP 同步 IP ${arp} 条`}`;
  return `成功 ${success} 台设备${arp === undefined ? "" : `，ARP 同步 IP ${arp} 条`}`;
}

export function autoCollectionSummary(success: number, counts: { vlans: number; prefixes: number; ipAddresses: number }): string {
  return `成功 ${success} 台，写入 VLAN ${counts.vlans}、子网 ${counts.prefixes}、IP ${counts.ipAddresses}`;
}

/** A device name (or its IP) usable in a file name. */
export function fileSafeName(device: Pick<Device, "name" | "ip">): string {
  return (device.name || device.ip || "").replace(/[\\/:*?"<>|]/g, "-");
}

export const utcDay = (at: Date = new Date()) => at.toISOString().slice(0, 10);

export const backupArtifactName = (device: Pick<Device, "name" | "ip">, at?: Date) =>
  `${fileSafeName(device)}_config_${utcDay(at)}.txt`;

/** The date part (YYYY-MM-DD) of an ISO time stamp. */
export const datePart = (timestamp: string) => timestamp.slice(0, 10);

export const collectionArtifactName = (device: Pick<Device, "name" | "ip">, timestamp: string) =>
  `采集分析报告-${fileSafeName(device)}-${datePart(timestamp)}.md`;

export const inspectionArtifactName = (device: Pick<Device, "name" | "ip">, timestamp: string) =>
  `AI巡检报告-${fileSafeName(device)}-${datePart(timestamp)}.md`;
