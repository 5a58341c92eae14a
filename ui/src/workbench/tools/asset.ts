// The asset module: the device list, one device's status, and its
// configuration (a preview of the latest version, or the model's
// explanation). A configuration is read live from the device only when no
// version is stored and the run holds a live read for the device.
import { maskSecretsInText } from "../../device-runs/mask";
import type { Device } from "../../inventory";
import { pickText } from "../../shared/i18n";
import { errorMessage } from "../model";
import { approvedCommandOf, configReadStruckText, deviceLine, devicesOf, findDevice, latestVersionOf, liveReadGate } from "./common";
import { explainConfiguration } from "./config-explain";
import type { ModuleAnswer, ModuleInput, ToolRun, WorkbenchServices } from "./types";

export const PREVIEW_CHARS = 800;
export const truncatedText = () =>
  pickText("...（内容过长已截断，可点击打开配置管理查看完整配置）", "...(cut because it is long; open Configuration Management to see all of it)");

const fail = (message: string): ModuleAnswer => ({ success: false, message });

function assetQuery(devices: Device[], query: string): ModuleAnswer {
  if (devices.length === 0) return { success: true, message: pickText("当前没有设备资产数据。请先在设备管理中录入设备。", "There are no device assets yet. Add devices in Device Management first.") };
  const found = findDevice(devices, query);
  if (found) return { success: true, message: `${pickText("已找到设备：", "Device found:")}\n${deviceLine(found)}`, data: { devices: [found.id] } };
  const lines = devices.slice(0, 8).map(deviceLine);
  if (devices.length > 8) lines.push(pickText(`...共 ${devices.length} 台设备`, `...${devices.length} devices in total`));
  return { success: true, message: `${pickText("当前设备清单：", "Current device list:")}\n${lines.join("\n")}`, data: { devices: devices.slice(0, 8).map((d) => d.id) } };
}

async function configurationOf(device: Device, tool: string, run: ToolRun, services: WorkbenchServices) {
  const stored = latestVersionOf(device);
  if (stored) return { version: stored };
  const refused = liveReadGate(tool, run, [device]);
  if (refused) return { failure: refused };
  const command = approvedCommandOf(run, "get_config");
  if (command === null) return { failure: configReadStruckText() };
  try {
    const text = await services.collectConfig(device, command);
    return { version: await services.saveConfig(device.id, text, "SSH 自动采集") };
  } catch (error) {
    return { failure: pickText(`采集配置失败: ${errorMessage(error)}`, `Failed to collect the configuration: ${errorMessage(error)}`) };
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

/** The device an asset tool works on: the look-up on the query, else the run's selected device. */
export async function assetDeviceOf(input: Pick<ModuleInput, "query">, run: ToolRun, services: WorkbenchServices): Promise<Device | null> {
  return findDevice(await devicesOf(run, services), input.query) ?? run.context?.selectedDevice ?? null;
}

export async function runAssetModule(input: ModuleInput, run: ToolRun, services: WorkbenchServices): Promise<ModuleAnswer> {
  const devices = await devicesOf(run, services);
  if (input.intent === "asset_query") return assetQuery(devices, input.query);
  const device = findDevice(devices, input.query) ?? run.context?.selectedDevice ?? null;
  if (input.intent === "asset_status") {
    if (!device) return { success: true, message: pickText("请指定要查看状态的设备名称或IP。", "Name the device (name or IP) whose status you want to see.") };
    return { success: true, message: pickText(`设备 ${device.name} 当前状态为：${device.status || "未知"}。`, `Device ${device.name} is currently ${device.status || "unknown"}.`), data: { deviceId: device.id, status: device.status ?? null } };
  }
  if (input.intent !== "config_view" && input.intent !== "config_analysis") return fail(pickText(`资产模块无法处理该请求：${input.intent}`, `The asset module cannot handle this request: ${input.intent}`));
  if (!device) return { success: true, message: pickText("请指定要查看配置的设备名称或IP。", "Name the device (name or IP) whose configuration you want to see.") };
  const got = await configurationOf(device, input.intent, run, services);
  if ("failure" in got) return fail(got.failure as string);
  const version = got.version;
  if (!version) return { success: true, message: pickText(`设备 ${device.name} 暂无配置版本记录。`, `Device ${device.name} has no configuration versions yet.`) };

  if (input.intent === "config_analysis" || (input.query.includes("分析") && input.query.includes("配置"))) {
    try {
      const model = run.model ?? (await services.activeModel());
      const explanation = await explainConfiguration(device, version.config, model, services.chat);
      return { success: true, message: analysisMessage(device.name, explanation), data: { explanation } };
    } catch (error) {
      return fail(errorMessage(error) || pickText("配置分析失败。", "Configuration analysis failed."));
    }
  }

  // The preview becomes part of the run's record: its secrets are masked first.
  const masked = maskSecretsInText(version.config);
  const title = pickText(
    `设备 ${device.name} 最新配置（版本 ${version.version}，时间 ${version.timestamp}）预览：`,
    `Latest configuration of ${device.name} (version ${version.version}, ${version.timestamp}):`,
  );
  const head = `${title}\n${masked.slice(0, PREVIEW_CHARS)}`;
  const answer: ModuleAnswer = { success: true, message: head, data: { deviceId: device.id, configVersionId: version.id } };
  if (masked.length > PREVIEW_CHARS) {
    answer.message = `${head}\n${truncatedText()}`;
    answer.actions = [
      { type: "open_config_management", deviceId: device.id, deviceName: device.name, configVersionId: version.id, versionLabel: version.version },
    ];
  }
  return answer;
}
