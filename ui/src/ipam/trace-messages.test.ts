import { expect, it } from "vitest";
import type { TerminalTraceJob } from "./commands";
import { barPercent, progressFromJob, pushHistory, translateTraceMessage } from "./trace-messages";

it.each([
  ["已创建终端溯源任务", "Endpoint trace job created"],
  ["已选择 3 个候选起点设备", "3 candidate start devices selected"],
  ["已选择 三 个候选起点设备", "已选择 三 个候选起点设备"],
  ["正在确认 core sw GE1/0/5 接口状态", "Checking interface status on core sw GE1/0/5"],
  ["gw ARP 表命中 10.0.0.9 -> aa:bb:cc:dd:ee:ff", "gw ARP table matched 10.0.0.9 -> aa:bb:cc:dd:ee:ff"],
  ["gw ARP 表命中 10.0.0.9", "gw ARP table matched 10.0.0.9"],
  ["gw MAC 表命中 aa:bb，端口 GE1/0/5", "gw MAC table matched aa:bb on port GE1/0/5"],
  ["IPAM 已保存 10.0.0.9/24，MAC aabb", "IPAM has saved 10.0.0.9/24, MAC aabb"],
  ["gw 执行 get_arp 异常：boom", "gw 执行 get_arp 异常：boom"],
  [
    "SW-CORE-01 GE0/0/1 的对端 SW-ACC-9 不在设备清单中，可能是上联端口，未确认最终接入口",
    "SW-CORE-01 GE0/0/1 faces SW-ACC-9, which is not in the inventory; it may be an uplink port, final access port not confirmed",
  ],
  ["未知的文本", "未知的文本"],
])("shows %s in English as %s", (zh, en) => {
  expect(translateTraceMessage(zh, true)).toBe(en);
  expect(translateTraceMessage(zh, false)).toBe(zh);
});

const job = (id: string, patch: Partial<TerminalTraceJob> = {}): TerminalTraceJob => ({
  id,
  query_ip: "10.0.0.9",
  status: "running",
  progress_current: 0,
  progress_total: 0,
  progress_message: null,
  result_json: null,
  error_message: null,
  created_at: "t",
  updated_at: "t",
  finished_at: null,
  ...patch,
});

it.each([
  ["queued", "starting", "终端溯源任务已记录，等待结果更新"],
  ["running", "querying_mac", "终端溯源任务已记录，等待结果更新"],
  ["found", "completed", "终端溯源任务已结束"],
  ["cancelled", "failed", "终端溯源任务已结束"],
])("derives the progress of a %s job", (status, phase, message) => {
  expect(progressFromJob(job("j", { status }))).toEqual({ phase, message, current: 0, total: 8 });
});

it("keeps ten jobs, newest first, an update replacing its entry", () => {
  let history: TerminalTraceJob[] = [];
  for (let i = 0; i < 12; i++) history = pushHistory(history, job(`j${i}`));
  history = pushHistory(history, job("j5", { status: "found" }));
  expect(history.map((j) => j.id)).toEqual(["j5", "j11", "j10", "j9", "j8", "j7", "j6", "j4", "j3", "j2"]);
});

it("sizes the bar from the progress, else the job, else the busy state", () => {
  expect(barPercent({ phase: "querying_mac", message: "", current: 3, total: 8 }, null, true)).toBe(38);
  expect(barPercent(null, job("j", { progress_current: 9, progress_total: 8 }), false)).toBe(100);
  expect(barPercent(null, null, true)).toBe(8);
  expect(barPercent(null, null, false)).toBe(100);
});
