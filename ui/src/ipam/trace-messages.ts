// English forms of the stored trace texts (progress, warnings, evidence,
// errors): the first pattern that matches the whole text wins; a text that
// matches none stays as it is.
import type { TerminalTraceJob } from "./commands";
import type { TraceProgress } from "./trace";

type Rule = [RegExp, (...groups: string[]) => string];

const fixed = (zh: string, en: string): Rule => [new RegExp(`^${zh.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`), () => en];

// "{}" captures one or more characters; earlier ones as many as the rest leaves.
const RULES: Rule[] = [
  fixed("已创建终端溯源任务", "Endpoint trace job created"),
  fixed("终端溯源任务已启动", "Endpoint trace job started"),
  fixed("用户已取消终端溯源任务", "Endpoint trace job was cancelled by the user"),
  fixed("终端溯源任务已取消", "Endpoint trace job was cancelled"),
  fixed("终端溯源任务已结束", "Endpoint trace job finished"),
  fixed("终端溯源任务已记录，等待结果更新", "Endpoint trace job was recorded and is waiting for updates"),
  fixed("等待开始", "Waiting"),
  fixed("任务创建中", "Creating job"),
  [/^开始溯源 (.+)$/s, (a) => `Starting trace for ${a}`],
  [/^准备创建 (.+) 的终端溯源任务$/s, (a) => `Preparing endpoint trace job for ${a}`],
  [/^已选择 (\d+) 个候选起点设备$/, (a) => `${a} candidate start devices selected`],
  [/^正在查询 (.+) ARP 表$/s, (a) => `Querying ${a} ARP table`],
  [/^正在查询 (.+) MAC 表$/s, (a) => `Querying ${a} MAC table`],
  [/^正在确认 (.+) (.+) 接口状态$/s, (a, b) => `Checking interface status on ${a} ${b}`],
  fixed("已找到最终接入位置", "Final access location found"),
  fixed("未找到最终接入位置", "Final access location not found"),
  fixed("已完成溯源，未找到最终接入位置", "Trace completed without a final access location"),
  fixed("已确认最终接入位置", "Final access location confirmed"),
  fixed("已结束溯源，未确认最终接入口", "Trace finished without a confirmed final access port"),
  fixed("请输入有效的 IPv4 地址", "Enter a valid IPv4 address"),
  fixed("终端定位失败，请稍后重试", "Endpoint trace failed. Try again later."),
  fixed("没有找到可远程登录的网络设备作为定位起点", "No remotely accessible network device was found as a start point"),
  fixed("没有可用起点设备", "No available start devices"),
  fixed("未能从现有记录或 ARP 表解析到 MAC 地址", "Could not resolve a MAC address from existing records or ARP tables"),
  [/^(.+) 未配置 (.+) 命令$/s, (a, b) => `${a} has no ${b} command configured`],
  [/^(.+) 执行 (.+) 失败：(.+)$/s, (a, b, c) => `${a} failed to run ${b}: ${c}`],
  [/^(.+) MAC 表未找到 (.+)$/s, (a, b) => `${a} MAC table did not contain ${b}`],
  [/^(.+) ARP 表命中 (.+) -> (.+)$/s, (a, b, c) => `${a} ARP table matched ${b} -> ${c}`],
  [/^(.+) ARP 表命中 (.+)$/s, (a, b) => `${a} ARP table matched ${b}`],
  [/^(.+) MAC 表命中 (.+)，端口 (.+)$/s, (a, b, c) => `${a} MAC table matched ${b} on port ${c}`],
  [/^(.+) (.+) 指向 (.+)$/s, (a, b, c) => `${a} ${b} points to ${c}`],
  [/^(.+) (.+) 邻居为 (.+)$/s, (a, b, c) => `${a} ${b} neighbor is ${c}`],
  [/^(.+) (.+) 的对端 (.+) 不在设备清单中，可能是上联端口，未确认最终接入口$/s, (a, b, c) => `${a} ${b} faces ${c}, which is not in the inventory; it may be an uplink port, final access port not confirmed`],
  [/^(.+) (.+) 像聚合或上联端口，未确认最终接入口$/s, (a, b) => `${a} ${b} looks like an aggregate or uplink port; final access port not confirmed`],
  [/^检测到链路循环，停止在 (.+)$/s, (a) => `Link loop detected. Stopped at ${a}`],
  [/^IPAM 已保存 (.+)，MAC (.+)$/s, (a, b) => `IPAM has saved ${a}, MAC ${b}`],
  [/^IPAM 已保存 (.+)$/s, (a) => `IPAM has saved ${a}`],
];

export function translateTraceMessage(text: string, english: boolean): string {
  if (!english) return text;
  for (const [pattern, render] of RULES) {
    const m = pattern.exec(text);
    if (m) return render(...m.slice(1));
  }
  return text;
}

const FINISHED = new Set(["found", "not_found", "failed", "cancelled"]);

/** The progress a stored job stands for (a job reopened without its run). */
export function progressFromJob(job: TerminalTraceJob): TraceProgress {
  const phase =
    job.status === "failed" || job.status === "cancelled"
      ? "failed"
      : job.status === "found" || job.status === "not_found"
        ? "completed"
        : job.status === "queued"
          ? "starting"
          : "querying_mac";
  const message = job.progress_message || (FINISHED.has(job.status) ? "终端溯源任务已结束" : "终端溯源任务已记录，等待结果更新");
  return { phase, message, current: job.progress_current || 0, total: job.progress_total || 8 };
}

export function isOpenJob(job: TerminalTraceJob | null): boolean {
  return job !== null && (job.status === "queued" || job.status === "running");
}

/** Newest first, at most 10, an updated job replacing its older entry. */
export function pushHistory(history: TerminalTraceJob[], job: TerminalTraceJob): TerminalTraceJob[] {
  return [job, ...history.filter((j) => j.id !== job.id)].slice(0, 10);
}

/** Bar width in percent: the progress, else the job, else 8 while busy and 100 otherwise. */
export function barPercent(progress: TraceProgress | null, job: TerminalTraceJob | null, busy: boolean): number {
  const pct = (current: number, total: number) => Math.min(100, Math.round((current / total) * 100));
  if (progress && progress.total > 0) return pct(progress.current, progress.total);
  if (job && job.progress_total > 0) return pct(job.progress_current, job.progress_total);
  return busy ? 8 : 100;
}
