import { act } from "react";
import { afterEach, beforeEach, expect, it } from "vitest";
import type { Device } from "../inventory";
import { closeDialog } from "../shared/dialog";
import { applyLanguage } from "../shared/i18n";
import { inFrame, mount, type Mounted, testPreferences, typeInto, until } from "../test-support/dom";
import { type FakeCore, installFakeCore } from "../test-support/fake-core";
import type { IpAddressView, TerminalTraceJob } from "./commands";
import TerminalTracePanel from "./TerminalTracePanel";

let core: FakeCore;
let view: Mounted;
let jobs: Map<string, TerminalTraceJob>;

// A job store as the core keeps it: created queued, each update merged.
function installJobStore(initial: TerminalTraceJob[] = []) {
  jobs = new Map(initial.map((j) => [j.id, j]));
  let n = 0;
  core.handlers.ipam_list_terminal_trace_jobs = () => [...jobs.values()].reverse();
  core.handlers.ipam_create_terminal_trace_job = (a) => {
    const id = `job-${++n}-0000-0000`;
    const job: TerminalTraceJob = {
      id, query_ip: String((a.request as { query_ip: string }).query_ip).trim(), status: "queued", progress_current: 0, progress_total: 0,
      progress_message: "已创建终端溯源任务", result_json: null, error_message: null, created_at: "2026-12-16T03:00:00Z", updated_at: "2026-12-16T03:00:00Z", finished_at: null,
    };
    jobs.set(id, job);
    return job;
  };
  core.handlers.ipam_update_terminal_trace_job = (a) => {
    const { id, finished, ...patch } = a.request as Record<string, unknown> & { id: string };
    const old = jobs.get(id);
    if (!old) throw "terminal trace job not found";
    const next = { ...old, ...patch, finished_at: finished ? "2026-12-16T03:01:00Z" : old.finished_at } as TerminalTraceJob;
    jobs.set(id, next);
    return next;
  };
}

const updates = () => core.called("ipam_update_terminal_trace_job").map((a) => a.request as Record<string, unknown>);
const button = (label: string) => [...view.host.querySelectorAll("button")].find((b) => b.textContent === label);

const sw: Device = { id: "sw-1", name: "ACC-SW-1", ip: "192.0.2.2", vendor: "华为", sshConfig: { host: "192.0.2.2", username: "u", password: "p" } };
const record: IpAddressView = {
  id: "a", address_cidr: "10.0.0.9/24", host_ip: "10.0.0.9", is_static_binding: false, mac_address: "aabb.ccdd.eeff", learned_interface: null,
  collector_device_id: null, description: null, user_note: null, status: null, device_id: null, source_status: "local", review_status: "approved",
  discovered_by: null, last_seen_at: null, created_at: "t", updated_at: "t", prefix_cidr: null,
};

beforeEach(async () => {
  localStorage.clear();
  closeDialog();
  await applyLanguage("zh-CN");
  core = installFakeCore();
  view = mount();
});

afterEach(() => {
  view.unmount();
  core.uninstall();
});

it("traces to the access port and closes the job as found with its result", async () => {
  installJobStore();
  const outputs: Record<string, string> = {
    "display mac-address": "aabb.ccdd.eeff 10 GE1/0/5",
    "display interface description": "GE1/0/5 up up Printer-3F",
  };
  const executeCommand = async (_d: Device, _k: string, command: string) => ({ success: true, output: outputs[command] ?? "" });
  await view.render(inFrame(<TerminalTracePanel devices={[sw]} ipAddresses={[record]} executeCommand={executeCommand} />));
  typeInto(view.host, "traceIp", " 10.0.0.9 ");
  await act(async () => button("开始定位")!.click());
  await until(() => view.host.querySelector('[data-testid="trace-final"]')?.textContent?.includes("GE1/0/5"), "the final location");
  expect(core.called("ipam_create_terminal_trace_job")).toEqual([{ request: { query_ip: "10.0.0.9" } }]);
  expect(updates()[0]).toEqual({ id: "job-1-0000-0000", status: "running", progress_current: 0, progress_total: 8, progress_message: "终端溯源任务已启动" });
  const last = updates().at(-1)!;
  expect(last).toMatchObject({ status: "found", progress_current: 8, progress_total: 8, progress_message: "已找到最终接入位置", finished: true });
  expect((last.result_json as { finalLocation: { port: string } }).finalLocation.port).toBe("GE1/0/5");
  expect(view.host.querySelector('[data-testid="trace-final"]')!.textContent).toContain("Printer-3F");
  expect(view.host.querySelector('[data-testid="trace-phase"]')!.textContent).toBe("已完成");
  expect(view.host.querySelector('[data-testid="trace-history"]')!.textContent).toContain("已找到");
});

it("ends the created job failed for an invalid address, and shows the text in English", async () => {
  installJobStore();
  await view.render(inFrame(<TerminalTracePanel devices={[sw]} ipAddresses={[record]} />, "/", testPreferences({ language: "en-US" })));
  await applyLanguage("en-US");
  typeInto(view.host, "traceIp", "10.0.0.256");
  await act(async () => button("Trace")!.click());
  const error = await until(() => view.host.querySelector('[data-testid="trace-error"]')?.textContent, "the error");
  expect(error).toBe("Enter a valid IPv4 address");
  // Said once on the panel: the progress box keeps its state, not the same text again.
  const progress = view.host.querySelector('[data-testid="trace-progress"]')!.textContent!;
  expect(progress).not.toContain("Enter a valid IPv4 address");
  expect(view.host.querySelector('[data-testid="trace-phase"]')!.textContent).toBe("Failed");
  expect(updates().at(-1)).toEqual({ id: "job-1-0000-0000", status: "failed", progress_message: "请输入有效的 IPv4 地址", error_message: "请输入有效的 IPv4 地址", finished: true });
});

it("reopens a job left running and cancels it", async () => {
  installJobStore([
    { id: "old-job-1234", query_ip: "10.0.0.7", status: "running", progress_current: 3, progress_total: 8, progress_message: "正在查询 SW MAC 表", result_json: null, error_message: null, created_at: "2026-12-16T02:00:00Z", updated_at: "2026-12-16T02:01:00Z", finished_at: null },
  ]);
  await view.render(inFrame(<TerminalTracePanel devices={[]} ipAddresses={[]} />));
  await until(() => view.host.querySelector('[data-testid="trace-progress"]'), "the reopened job");
  expect(core.called("ipam_list_terminal_trace_jobs")).toEqual([{ limit: 10 }]);
  expect(view.host.querySelector<HTMLInputElement>('input[name="traceIp"]')!.value).toBe("10.0.0.7");
  expect(view.host.querySelector('[data-testid="trace-progress"]')!.textContent).toContain("Job old-job- · 运行中");
  await act(async () => button("取消任务")!.click());
  await until(() => updates().length === 1, "the cancel update");
  expect(updates()[0]).toEqual({ id: "old-job-1234", status: "cancelled", progress_message: "用户已取消终端溯源任务", finished: true });
  await until(() => !button("取消任务"), "the cancel button to go");
  expect(view.host.querySelector('[data-testid="trace-progress"]')!.textContent).toContain("用户已取消终端溯源任务");
});
