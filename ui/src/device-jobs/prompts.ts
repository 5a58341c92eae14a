// The AI prompt templates of inspections and collection analyses: one set
// per interface language in browser storage, the built-in defaults, the
// placeholder list and the fill of "{{name}}" placeholders.
import { isEnglish } from "../shared/i18n";
import { isPreviousDefaultPrompt, type PromptKind } from "./prompt-history";

export const PROMPTS_KEY = "deviceInspectionPromptSettings";
export type { PromptKind };

export interface InspectionPromptSettings {
  networkTemplate: string;
  linuxTemplate: string;
  collectionTemplate: string;
  updatedAt: string;
}

export const TEMPLATE_FIELD: Record<PromptKind, keyof Omit<InspectionPromptSettings, "updatedAt">> = {
  network: "networkTemplate",
  linux: "linuxTemplate",
  collection: "collectionTemplate",
};

const NETWORK_ZH = `# 角色
你是一位资深网络专家，负责对网络设备进行健康巡检和基线合规性检查。

# 任务
根据下列设备信息和采集证据，评估设备健康状况，给出 0-100 的健康评分、问题清单和基线合规结果。

# 设备信息
{{assetInfo}}

# 采集证据
{{evidence}}

# 用户自定义巡检项
{{customEvidence}}

# 基线检查项
{{baselineChecks}}

# 设备专项要求
{{deviceSpecificRequirements}}

# 证据规则
- 每个问题必须能追溯到上面的证据，不得臆测。
- 证据缺失时保守评分，并在问题中说明缺口。

# 评分规则
{{scoringGuide}}

# 输出格式
{{outputSchema}}`;

const LINUX_ZH = `# 角色
你是一位资深 Linux 运维和 SRE 专家，负责服务器健康巡检。

# 任务
根据下列服务器信息和采集证据，评估服务器健康状况，给出 0-100 的健康评分和问题清单。

# 服务器信息
{{assetInfo}}

# 采集证据
{{evidence}}

# 用户自定义巡检项
{{customEvidence}}

# 证据规则
- 每个问题必须能追溯到上面的证据，不得臆测。
- 证据缺失时保守评分，并在问题中说明缺口。

# 评分规则
{{scoringGuide}}

# 输出格式
{{outputSchema}}`;

const COLLECTION_ZH = `# 角色
你是一位资深网络运维专家，负责分析一次设备自动化采集的结果。

# 设备信息
{{assetInfo}}

# 采集证据
{{evidence}}

# 自定义采集项
{{customEvidence}}

# 采集错误
{{collectionErrors}}

# 输出要求
{{outputFormat}}`;

const NETWORK_EN = `# Role
You are a senior network expert performing health inspections and baseline compliance checks of network devices.

# Task
From the device facts and collected evidence below, assess the device's health: a health score from 0 to 100, a list of issues and the baseline compliance result.

# Device
{{assetInfo}}

# Evidence
{{evidence}}

# Custom inspection items
{{customEvidence}}

# Baseline checks
{{baselineChecks}}

# Device-specific requirements
{{deviceSpecificRequirements}}

# Evidence rules
- Every issue must be traceable to the evidence above; do not guess.
- Score conservatively where evidence is missing and name the gap.

# Scoring
{{scoringGuide}}

# Output format
{{outputSchema}}`;

const LINUX_EN = `# Role
You are a senior Linux operations and SRE expert performing server health inspections.

# Task
From the server facts and collected evidence below, assess the server's health: a health score from 0 to 100 and a list of issues.

# Server
{{assetInfo}}

# Evidence
{{evidence}}

# Custom inspection items
{{customEvidence}}

# Evidence rules
- Every issue must be traceable to the evidence above; do not guess.
- Score conservatively where evidence is missing and name the gap.

# Scoring
{{scoringGuide}}

# Output format
{{outputSchema}}`;

const COLLECTION_EN = `# Role
You are a senior network operations expert analysing the result of one automated device collection.

# Device
{{assetInfo}}

# Evidence
{{evidence}}

# Custom collection items
{{customEvidence}}

# Collection errors
{{collectionErrors}}

# Output requirements
{{outputFormat}}`;

const DEFAULTS: Record<"zh" | "en", Record<PromptKind, string>> = {
  zh: { network: NETWORK_ZH, linux: LINUX_ZH, collection: COLLECTION_ZH },
  en: { network: NETWORK_EN, linux: LINUX_EN, collection: COLLECTION_EN },
};

const lang = (english = isEnglish()) => (english ? "en" : "zh");

export function defaultPrompt(kind: PromptKind, english = isEnglish()): string {
  return DEFAULTS[lang(english)][kind];
}

export function defaultInspectionPrompts(english = isEnglish()): InspectionPromptSettings {
  return {
    networkTemplate: defaultPrompt("network", english),
    linuxTemplate: defaultPrompt("linux", english),
    collectionTemplate: defaultPrompt("collection", english),
    updatedAt: "",
  };
}

export const promptStorageKey = (english = isEnglish()) => (english ? `${PROMPTS_KEY}:en-US` : PROMPTS_KEY);

export type VariableScope = "all" | "network" | "linux" | "collection";

export interface InspectionPlaceholder {
  key: string;
  description: string;
  scope: VariableScope;
}

const VARIABLES: Array<[string, VariableScope, string, string]> = [
  ["assetInfo", "all", "设备或服务器基础信息", "Device or server facts"],
  ["evidence", "all", "采集到的运行状态、配置摘要和命令输出", "Collected state, configuration summary and outputs"],
  ["customEvidence", "all", "用户自定义巡检项的输出", "Outputs of the custom inspection items"],
  ["baselineChecks", "network", "按设备角色生成的基线检查项", "Baseline checks of the device's role"],
  ["deviceSpecificRequirements", "network", "按设备角色生成的专项要求", "Role-specific instructions"],
  ["scoringGuide", "all", "评分规则", "Scoring rules"],
  ["outputSchema", "all", "JSON 输出格式", "The JSON reply format"],
  ["collectionErrors", "collection", "采集过程中的错误", "Errors of the collection"],
  ["outputFormat", "collection", "分析报告的结构要求", "The report layout"],
];

export function inspectionPlaceholders(english = isEnglish()): InspectionPlaceholder[] {
  return VARIABLES.map(([key, scope, zh, en]) => ({ key, scope, description: english ? en : zh }));
}

/** The variables the editor offers on a tab: those of every kind and those of the tab's kind. */
export const variablesFor = (kind: PromptKind, english = isEnglish()) =>
  inspectionPlaceholders(english).filter((v) => v.scope === "all" || v.scope === kind);

/** "{{ name }}" (spaces allowed) becomes the value; an absent value the empty text. */
export function fillTemplate(template: string, values: Record<string, string | undefined>): string {
  return template.replace(/\{\{\s*([A-Za-z0-9_]+)\s*\}\}/g, (_, name: string) => values[name] ?? "");
}

function storage(): Storage | null {
  try {
    return typeof window !== "undefined" && window.localStorage ? window.localStorage : null;
  } catch {
    return null;
  }
}

/** A stored template that is not text, blank, the built-in Chinese default or an earlier default gives the current language's default. */
function loadedTemplate(stored: unknown, kind: PromptKind, english: boolean): string {
  if (typeof stored !== "string" || stored.trim() === "") return defaultPrompt(kind, english);
  if (stored.trim() === defaultPrompt(kind, false).trim() || isPreviousDefaultPrompt(kind, stored)) return defaultPrompt(kind, english);
  return stored;
}

export function loadInspectionPrompts(english = isEnglish()): InspectionPromptSettings {
  try {
    const text = storage()?.getItem(promptStorageKey(english));
    if (!text) return defaultInspectionPrompts(english);
    const stored = JSON.parse(text) as Partial<InspectionPromptSettings> | null;
    if (!stored || typeof stored !== "object") return defaultInspectionPrompts(english);
    return {
      networkTemplate: loadedTemplate(stored.networkTemplate, "network", english),
      linuxTemplate: loadedTemplate(stored.linuxTemplate, "linux", english),
      collectionTemplate: loadedTemplate(stored.collectionTemplate, "collection", english),
      updatedAt: typeof stored.updatedAt === "string" ? stored.updatedAt : "",
    };
  } catch (error) {
    console.error("加载 AI 提示词设置失败:", error);
    return defaultInspectionPrompts(english);
  }
}

/** Stores all three (a blank one as its default) under the current language's key; answers what was stored. */
export function saveInspectionPrompts(settings: Omit<InspectionPromptSettings, "updatedAt">, english = isEnglish()): InspectionPromptSettings {
  const pick = (kind: PromptKind) => {
    const text = settings[TEMPLATE_FIELD[kind]];
    return typeof text === "string" && text.trim() !== "" ? text : defaultPrompt(kind, english);
  };
  const stored: InspectionPromptSettings = {
    networkTemplate: pick("network"),
    linuxTemplate: pick("linux"),
    collectionTemplate: pick("collection"),
    updatedAt: new Date().toISOString(),
  };
  try {
    storage()?.setItem(promptStorageKey(english), JSON.stringify(stored));
  } catch (error) {
    console.error("保存 AI 提示词设置失败:", error);
    throw error;
  }
  return stored;
}

/** Appends "{{key}}" on a new line at the end of the text. */
export function appendVariable(text: string, key: string): string {
  const placeholder = `{{${key}}}`;
  if (text === "") return placeholder;
  return text.endsWith("\n") ? text + placeholder : `${text}\n${placeholder}`;
}
