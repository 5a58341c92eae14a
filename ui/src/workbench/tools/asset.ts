// The asset module: the device list, one device's status, and its
// configuration (a preview of the latest version, or the model's
// explanation). A configuration is read live from the device only when no
// version is stored and the run holds a live read for the device.
import { maskSecretsInText } from "../../device-runs/mask";
import type { Device } from "../../inventory";
import { errorMessage } from "../model";
import { deviceLine, devicesOf, findDevice, latestVersionOf, liveReadGate } from "./common";
import { explainConfiguration } from "./config-explain";
import type { ModuleAnswer, ModuleInput, ToolRun, WorkbenchServices } from "./types";

export const PREVIEW_CHARS = 800;
export const TRUNCATED_TEXT = "...（内容过长已截断，可点击打开配置管理查看完整配置）";

const fail = (message: string): ModuleAnswer => ({ success: false, message });

function assetQuery(devices: Device[], query: string): ModuleAnswer {
  if (devices.length === 0) return { success: true, message: "当前没有设备资产数据。请先在设备管理中录入设备。" };
  const found = findDevice(devices, query);
  if (found) return { success: true, message: `已找到设备：\n${deviceLine(found)}`, data: { devices: [found.id] } };
  const lines = devices.slice(0, 8).map(deviceLine);
  if (devices.length > 8) lines.push(`...共 ${devices.length} 台设备`);
  return { success: true, message: `当前设备清单：\n${lines.join("\n")}`, data: { devices: devices.slice(0, 8).map((d) => d.id) } };
}

async function configurationOf(device: Device, tool: string, run: ToolRun, services: WorkbenchServices) {
  const stored = latestVersionOf(device);
  if (stored) return { version: stored };
  const refused = liveReadGate(tool, run, [device]);
  if (refused) return { failure: refused };
  try {
    const text = await services.collectConfig(device);
    return { version: await services.saveConfig(device.id, text, "SSH 自动采集") };
  } catch (error) {
    return { failure: `采集配置失败: ${errorMessage(error)}` };
  }
}

function analysisMessage(name: string, e: Awaited<ReturnType<typeof explainConfiguration>>): string {
  return [
    `配置分析结果（${name}）`,
    `简要说明：${e.summary}`,
    `配置目的：${e.purpose}`,
    `影响范围：${e.impact}`,
    `安全与合规检查：${e.securityReview || "未发现相关配置/风险"}`,
    `可靠性与运维风险：${e.reliabilityRisks || "未发现相关风险"}`,
    `高风险项：${e.highRiskFindings.length ? e.highRiskFindings.join("；") : "未发现高风险项"}`,
    `优化建议：${e.recommendations.length ? e.recommendations.slice(0, 5).join("；") : "无可执行建议"}`,
    `验证命令：${e.verificationCommands.length ? e.verificationCommands.slice(0, 5).join("；") : "未提供"}`,
  ].join("\n");
}

export async function runAssetModule(input: ModuleInput, run: ToolRun, services: WorkbenchServices): Promise<ModuleAnswer> {
  const devices = await devicesOf(run, services);
  if (input.intent === "asset_query") return assetQuery(devices, input.query);
  const device = findDevice(devices, input.query) ?? run.context?.selectedDevice ?? null;
  if (input.intent === "asset_status") {
    if (!device) return { success: true, message: "请指定要查看状态的设备名称或IP。" };
    return { success: true, message: `设备 ${device.name} 当前状态为：${device.status || "未知"}。`, data: { deviceId: device.id, status: device.status ?? null } };
  }
  if (input.intent !== "config_view" && input.intent !== "config_analysis") return fail(`资产模块无法处理该请求：${input.intent}`);
  if (!device) return { success: true, message: "请指定要查看配置的设备名称或IP。" };
  const got = await configurationOf(device, input.intent, run, services);
  if ("failure" in got) return fail(got.failure as string);
  const version = got.version;
  if (!version) return { success: true, message: `设备 ${device.name} 暂无配置版本记录。` };

  if (input.intent === "config_analysis" || (input.query.includes("分析") && input.query.includes("配置"))) {
    try {
      const model = run.model ?? (await services.activeModel());
      const explanation = await explainConfiguration(device, version.config, model, services.chat);
      return { success: true, message: analysisMessage(device.name, explanation), data: { explanation } };
    } catch (error) {
      return fail(errorMessage(error) || "配置分析失败。");
    }
  }

  // The preview becomes part of the run's record: its secrets are masked first.
  const masked = maskSecretsInText(version.config);
  const head = `设备 ${device.name} 最新配置（版本 ${version.version}，时间 ${version.timestamp}）预览：\n${masked.slice(0, PREVIEW_CHARS)}`;
  const answer: ModuleAnswer = { success: true, message: head, data: { deviceId: device.id, configVersionId: version.id } };
  if (masked.length > PREVIEW_CHARS) {
    answer.message = `${head}\n${TRUNCATED_TEXT}`;
    answer.actions = [
      { type: "open_config_management", deviceId: device.id, deviceName: device.name, configVersionId: version.id, versionLabel: version.version },
    ];
  }
  return answer;
}
