// Rollback files: a chosen configuration version as a reviewable file with
// the vendor's import instructions, and the baseline the preview compares
// it with. Nothing here talks to a device except the optional live read.
import { diffConfigurations, type ConfigDiff } from "../device-runs";
import { type ConfigVersion, normalizeVendor } from "../inventory";
import { errorText } from "../platform";

export interface RollbackPackage {
  filename: string;
  content: string;
  modeLabel: string;
  instructions: string[];
}

const MODES: Array<{ vendors: string[]; mode: string; instructions: string[] }> = [
  {
    vendors: ["华为", "H3C"],
    mode: "华为/H3C 配置文件导入",
    instructions: [
      "先在设备上备份当前配置，并确认管理链路或 Console/OOB 可用。",
      "将生成的 .cfg 文件上传到设备存储介质，例如 flash:/ 或 cfcard:/。",
      "优先使用设备支持的配置替换/配置恢复命令加载该文件；如平台只支持下次启动配置，请设置为下次启动配置后在维护窗口重启。",
      "导入后执行 display current-configuration 与目标版本比对，再按设备规范保存配置。",
    ],
  },
  {
    vendors: ["思科", "锐捷", "Arista"],
    mode: "Cisco/锐捷/Arista 配置文件替换",
    instructions: [
      "先执行 copy running-config startup-config 或等效命令备份当前配置。",
      "将生成的 .cfg 文件上传到 flash:/、bootflash:/ 或设备支持的存储位置。",
      "在支持配置替换的平台上，使用 configure replace / copy file running-config 等原生命令加载该文件。",
      "替换后执行 show running-config 与目标版本比对，确认管理地址、AAA、路由和上联接口未异常后再保存。",
    ],
  },
];

const GENERIC = {
  mode: "通用配置文件导入",
  instructions: [
    "先备份当前配置，并确认有 Console/OOB 或其他可恢复通道。",
    "将生成的 .cfg 文件上传到设备支持的配置导入位置。",
    "使用设备原生的配置加载、配置替换或启动配置恢复功能导入该文件。",
    "导入后采集当前配置并与目标版本比对，确认无异常后再保存。",
  ],
};

// Path characters, white space and control characters never reach a file name.
const UNSAFE_NAME = /[\\/:*?"<>|\s\u0000-\u001f\u007f]+/g;

/** A proposed file name with every run of path characters, blanks and control characters as "_". */
export function safeFileName(name: string): string {
  return name.replace(UNSAFE_NAME, "_");
}

export function rollbackFileName(device: { name?: string; ip?: string }, versionLabel: string): string {
  return `${safeFileName(`${device.name || device.ip || ""}_${versionLabel}_rollback`)}.cfg`;
}

/** LF line ends, no trailing white space, one final LF. */
export function rollbackContent(text: string): string {
  return `${text.replace(/\r\n/g, "\n").trimEnd()}\n`;
}

export function rollbackPackage(device: { name?: string; ip?: string; vendor?: string }, version: Pick<ConfigVersion, "version" | "config">): RollbackPackage {
  const vendor = normalizeVendor(device.vendor ?? "");
  const mode = MODES.find((m) => m.vendors.includes(vendor)) ?? GENERIC;
  return {
    filename: rollbackFileName(device, version.version),
    content: rollbackContent(version.config ?? ""),
    modeLabel: mode.mode,
    instructions: [...mode.instructions],
  };
}

export interface RollbackBaseline {
  label: string;
  detail: string;
  text: string;
}

/** The text shown in "当前配置" if one was fetched, else the newest version, else an empty text. */
export function staticBaseline(currentText: string | null, versions: ConfigVersion[], formatTime: (iso: string) => string): RollbackBaseline {
  if (currentText !== null && currentText !== "") {
    return { label: "页面当前配置", detail: "来自“当前配置”页当前显示内容", text: currentText };
  }
  const newest = versions[0];
  if (newest) {
    return { label: "最近本地版本", detail: `${formatTime(newest.timestamp)} · ${newest.description || "无描述"}`, text: newest.config ?? "" };
  }
  return { label: "空配置基线", detail: "未找到可用当前配置，仅用于生成差异预览", text: "" };
}

export interface RollbackPreview {
  pkg: RollbackPackage;
  baseline: RollbackBaseline;
  diff: ConfigDiff;
}

export interface PreviewInput {
  device: { name?: string; ip?: string; vendor?: string; sshConfig?: unknown; telnetConfig?: unknown };
  version: ConfigVersion;
  currentText: string | null;
  versions: ConfigVersion[];
  /** Reads the device's running configuration (never sends anything else). */
  fetchLive: () => Promise<string>;
  formatTime: (iso: string) => string;
  now?: () => Date;
}

export async function prepareRollbackPreview(input: PreviewInput): Promise<RollbackPreview> {
  let baseline = staticBaseline(input.currentText, input.versions, input.formatTime);
  if (input.device.sshConfig || input.device.telnetConfig) {
    try {
      const live = await input.fetchLive();
      if (live.trim() === "") throw new Error("配置采集返回空结果");
      baseline = { label: "实时采集当前配置", detail: input.formatTime((input.now?.() ?? new Date()).toISOString()), text: live };
    } catch (error) {
      console.warn("生成回滚文件时采集当前配置失败，使用最近版本做差异基线:", errorText(error));
      baseline = { ...baseline, label: `${baseline.label}（实时采集失败）` };
    }
  }
  return {
    pkg: rollbackPackage(input.device, input.version),
    baseline,
    diff: diffConfigurations(baseline.text, input.version.config ?? ""),
  };
}
