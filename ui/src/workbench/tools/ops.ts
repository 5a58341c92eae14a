// The deploy module (a script for the batch deployment page, never run
// here) and the operations module (health inspection, log analysis and
// snapshots of one or many devices). Every live read of the operations
// module needs the run's live read for its devices, and a collection of the
// whole inventory also the user's confirmation.
import type { Device } from "../../inventory";
import { pickText } from "../../shared/i18n";
import { errorMessage } from "../model";
import type { EvidenceCommand } from "../analysis/types";
import { approvedCollectOptions, bulkConfirmationText, BULK_WORDS, devicesOf, findDevice, liveReadGate } from "./common";
import type { ModuleAnswer, ModuleInput, ToolRun, WorkbenchServices } from "./types";

const orUnknown = (v: unknown) => (typeof v === "string" && v !== "" ? v : "未知");

export function deployPrompt(device: Device, query: string): string {
  return [
    "你是一名网络运维工程师。请根据用户意图生成可执行的设备配置脚本。",
    "",
    "设备信息：",
    `- 名称：${orUnknown(device.name)}`,
    `- IP：${orUnknown(device.ip)}`,
    `- 厂商：${orUnknown(device.vendor)}`,
    `- 型号：${orUnknown(device.model)}`,
    "",
    "用户请求：",
    query,
    "",
    "要求：",
    "1. 输出纯脚本内容，不要解释。",
    "2. 避免破坏性命令。",
    "3. 如果信息不足，输出最安全的最小变更脚本。",
  ].join("\n");
}

export async function runDeployModule(input: ModuleInput, run: ToolRun, services: WorkbenchServices): Promise<ModuleAnswer> {
  const devices = await devicesOf(run, services);
  const device = findDevice(devices, input.query, true) ?? run.context?.selectedDevice ?? null;
  if (!device) return { success: true, message: pickText("请指定要生成或下发配置的设备名称或IP。", "Name the device (name or IP) to generate or push the configuration for.") };
  const model = run.model ?? (await services.activeModel());
  if (!model) return { success: false, message: pickText("未配置 AI 模型，请在'模型设置'中配置", "No AI model is configured. Configure one in Model Settings.") };
  const script = (await services.chat(model, [{ role: "user", content: deployPrompt(device, input.query) }])).trim();
  const head =
    input.intent === "config_deploy"
      ? pickText("已生成下发脚本，请前往“批量部署”确认目标设备并执行。", "The push script is ready. Open Batch Deployment to confirm the target devices and run it.")
      : pickText("已生成脚本，请前往“批量部署”确认目标设备并执行。", "The script is ready. Open Batch Deployment to confirm the target devices and run it.");
  return {
    success: true,
    message: `${head}\n${script}`,
    data: { script },
    actions: [{ type: "open_batch_deployment", script, deviceIds: [device.id] }],
  };
}

/** A collection restricted to the run's approved commands, or undefined when the run lists none. */
function approvedCollect(run: ToolRun, services: WorkbenchServices) {
  const approved = run.liveRead?.commands?.filter((c) => c.scope !== "config");
  return approved ? (device: Device) => services.collectRuntime(device, approvedCollectOptions(device, approved)) : undefined;
}

/**
 * How one device of a snapshot is read: the approved commands (runtime and
 * get_config; undefined: the device's templates) and the core's check that
 * lets them run, made before anything is sent.
 */
export interface SnapshotRead {
  commands?: EvidenceCommand[];
  authorize?: () => Promise<void>;
}

/** Each target in turn: its runtime collection, then its configuration saved as "批量快照"; the counts and failures. */
export async function snapshotDevices(
  targets: Device[],
  readOf: (device: Device) => SnapshotRead,
  services: WorkbenchServices,
  signal?: AbortSignal,
): Promise<ModuleAnswer> {
  let done = 0;
  const failures: string[] = [];
  for (const device of targets) {
    // A stopped run reads no further device.
    if (signal?.aborted) throw new Error(pickText("运行已取消", "The run was cancelled"));
    const read = readOf(device);
    const runtime = read.commands?.filter((c) => c.scope !== "config");
    try {
      await read.authorize?.();
      const result = await services.collectRuntime(device, ...(runtime ? [approvedCollectOptions(device, runtime)] : []));
      if (!result.success) {
        failures.push(`${device.name}: ${result.errors?.length ? result.errors.join("; ") : pickText("采集失败", "collection failed")}`);
        continue;
      }
    } catch (error) {
      failures.push(`${device.name}: ${errorMessage(error) || pickText("采集失败", "collection failed")}`);
      continue;
    }
    try {
      const command = read.commands ? (read.commands.find((c) => c.key === "get_config")?.command ?? null) : undefined;
      // A struck configuration read leaves the snapshot without a configuration.
      const config = command === null ? "" : await services.collectConfig(device, command);
      if (config) await services.saveConfig(device.id, config, "批量快照");
    } catch {
      // A device without a readable configuration is still snapshotted.
    }
    done += 1;
  }
  let message = pickText(`批量快照完成：成功 ${done} 台，失败 ${failures.length} 台。`, `Batch snapshot done: ${done} succeeded, ${failures.length} failed.`);
  if (failures.length) message += `\n${pickText("失败列表：", "Failures:")}\n${failures.slice(0, 5).join("\n")}`;
  return { success: failures.length === 0, message, data: { done, failed: failures.length, failures } };
}

function collectionTargets(input: ModuleInput, devices: Device[], one: Device | null): { targets: Device[]; bulk: boolean } {
  if (BULK_WORDS.test(input.query)) return { targets: devices, bulk: true };
  const ids = input.params?.deviceIds;
  if (Array.isArray(ids) && ids.length > 0) return { targets: devices.filter((d) => ids.includes(d.id)), bulk: false };
  return { targets: one ? [one] : [], bulk: false };
}

/** The device an operations or deploy tool works on: the look-up by address or name, else the run's selected device. */
export async function opsDeviceOf(input: Pick<ModuleInput, "query">, run: ToolRun, services: WorkbenchServices): Promise<Device | null> {
  return findDevice(await devicesOf(run, services), input.query, true) ?? run.context?.selectedDevice ?? null;
}

/** The devices a data_collection task reads. */
export async function collectionTargetsOf(input: ModuleInput, run: ToolRun, services: WorkbenchServices): Promise<Device[]> {
  return collectionTargets(input, await devicesOf(run, services), await opsDeviceOf(input, run, services)).targets;
}

export async function runOpsModule(input: ModuleInput, run: ToolRun, services: WorkbenchServices): Promise<ModuleAnswer> {
  const devices = await devicesOf(run, services);
  const device = findDevice(devices, input.query, true) ?? run.context?.selectedDevice ?? null;

  if (input.intent === "data_collection") {
    const { targets, bulk } = collectionTargets(input, devices, device);
    if (targets.length === 0) return { success: true, message: pickText("请指定要采集的设备（名称/IP）或选择批量采集。", "Name the device to collect (name or IP), or choose a batch collection.") };
    if (bulk && !run.bulkConfirmed) return { success: false, message: bulkConfirmationText() };
    const refused = liveReadGate("data_collection", run, targets);
    if (refused) return { success: false, message: refused };
    return snapshotDevices(targets, () => ({ commands: run.liveRead?.commands }), services);
  }

  if (!device) return { success: true, message: pickText("请指定要操作的设备名称或IP。", "Name the device (name or IP) to work on.") };
  if (input.intent === "health_check") {
    const refused = liveReadGate("health_check", run, [device]);
    if (refused) return { success: false, message: refused };
    const result = await services.healthInspection(device, approvedCollect(run, services));
    if (!result.success || !result.report) return { success: false, message: result.error || pickText("健康巡检失败。", "The health inspection failed.") };
    const advice =
      result.report.summary ||
      pickText("设备整体运行状态评估完成，可查看设备管理中的详细报告", "The device's overall state was assessed; see the detailed report in Device Management");
    return {
      success: true,
      message: pickText(
        `设备 ${device.name} 健康巡检完成。综合评分：${result.report.score ?? ""}\n建议：${advice}`,
        `Health inspection of ${device.name} done. Score: ${result.report.score ?? ""}\nAdvice: ${advice}`,
      ),
      data: { report: result.report },
    };
  }
  if (input.intent === "log_analysis") {
    const refused = liveReadGate("log_analysis", run, [device]);
    if (refused) return { success: false, message: refused };
    const result = await services.logAnalysis(device, approvedCollect(run, services));
    if (!result.success || !result.analysis) return { success: false, message: result.error || pickText("日志分析失败。", "The log analysis failed.") };
    return { success: true, message: pickText(
        `设备 ${device.name} 日志分析完成。\n结论：${result.analysis.summary ?? ""}`,
        `Log analysis of ${device.name} done.\nConclusion: ${result.analysis.summary ?? ""}`,
      ), data: { analysis: result.analysis } };
  }
  return { success: false, message: pickText("运维模块无法处理该请求。", "The operations module cannot handle this request.") };
}
