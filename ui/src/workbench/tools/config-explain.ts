// The model's explanation of one device's configuration: ten fields read
// from a JSON answer, each with its default. The configuration is masked
// before it is put into the prompt.
import { maskSecretsInText } from "../../device-runs/mask";
import type { Device } from "../../inventory";
import { isEnglish, pickText } from "../../shared/i18n";
import { jsonObjectOfReply } from "../../device-jobs/log-analysis";
import { errorMessage, type ProviderConfig, type WorkbenchChat } from "../model";

export interface ConfigExplanation {
  timestamp: string;
  config: string;
  summary: string;
  detailedExplanation: string;
  purpose: string;
  impact: string;
  securityReview: string;
  reliabilityRisks: string;
  highRiskFindings: string[];
  recommendations: string[];
  verificationCommands: string[];
  relatedCommands: string[];
}

export const EXPLAIN_TEXTS = {
  noModel: () => pickText("未配置 AI 模型，请在'模型设置'中配置", "No AI model is configured. Configure one in Model Settings."),
  empty: () => pickText("配置代码不能为空", "Configuration cannot be empty"),
  badReply: (message: string) => pickText(`AI 响应格式错误: ${message}`, `Invalid AI response format: ${message}`),
};

const SYSTEM_ZH = "你是一位拥有 HCIE/CCIE 认证的资深网络专家，擅长解释网络设备配置代码。请使用通俗易懂的语言，严格按照 JSON 格式输出解释结果。";
const SYSTEM_EN = "You are a senior HCIE/CCIE-level network expert who explains network device configurations. Use clear English and return strict JSON.";

function userMessage(device: Pick<Device, "name" | "ip" | "vendor" | "model">, config: string): string {
  const fence = "```";
  if (isEnglish()) {
    return [
      `Device: ${device.name}`,
      `IP address: ${device.ip}`,
      `Vendor: ${device.vendor}`,
      `Model: ${device.model ?? ""}`,
      "",
      "Configuration:",
      fence,
      config,
      fence,
      "",
      "Explain this configuration strictly from the text above; invent nothing. Answer with one JSON object of these ten fields:",
      '- "summary": one or two sentences',
      '- "detailedExplanation": by module (system, interfaces, VLANs, routing, security, management, logging)',
      '- "purpose", "impact", "securityReview", "reliabilityRisks": texts',
      '- "highRiskFindings", "recommendations", "verificationCommands", "relatedCommands": lists of texts',
    ].join("\n");
  }
  return [
    `设备名称：${device.name}`,
    `IP 地址：${device.ip}`,
    `厂商：${device.vendor}`,
    `型号：${device.model ?? ""}`,
    "",
    "配置代码：",
    fence,
    config,
    fence,
    "",
    "请严格基于上面的配置文本进行解释，不要编造不存在的内容，只输出一个包含以下十个字段的 JSON 对象：",
    '- "summary"：一到两句话的简要说明',
    '- "detailedExplanation"：按模块（系统、接口、VLAN、路由、安全、管理、日志）的详细解释',
    '- "purpose"、"impact"、"securityReview"、"reliabilityRisks"：文本',
    '- "highRiskFindings"、"recommendations"、"verificationCommands"、"relatedCommands"：文本列表',
  ].join("\n");
}

const textOr = (v: unknown, fallback: string) => (typeof v === "string" && v.trim() !== "" ? v : fallback);
const texts = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

export function parseExplanation(reply: string, config: string, now: Date = new Date()): ConfigExplanation {
  let v: Record<string, unknown>;
  try {
    v = jsonObjectOfReply(reply);
  } catch (error) {
    throw new Error(EXPLAIN_TEXTS.badReply(errorMessage(error)));
  }
  return {
    timestamp: now.toISOString(),
    config,
    summary: textOr(v.summary, pickText("未提供简要说明", "No summary provided")),
    detailedExplanation: textOr(v.detailedExplanation, pickText("未提供详细解释", "No detailed explanation provided")),
    purpose: textOr(v.purpose, pickText("未说明配置目的", "Purpose not specified")),
    impact: textOr(v.impact, pickText("未说明影响范围", "Impact not specified")),
    securityReview: textOr(v.securityReview, pickText("未发现相关配置/风险", "No relevant configuration/risk found")),
    reliabilityRisks: textOr(v.reliabilityRisks, pickText("未发现相关风险", "No relevant risk found")),
    highRiskFindings: texts(v.highRiskFindings),
    recommendations: texts(v.recommendations),
    verificationCommands: texts(v.verificationCommands),
    relatedCommands: texts(v.relatedCommands),
  };
}

/** Throws the explanation's failure text (no model, empty configuration, unreadable answer, the model's error). */
export async function explainConfiguration(
  device: Pick<Device, "name" | "ip" | "vendor" | "model">,
  configText: string,
  model: ProviderConfig | null | undefined,
  chat: WorkbenchChat,
): Promise<ConfigExplanation> {
  if (!model) throw new Error(EXPLAIN_TEXTS.noModel());
  const config = maskSecretsInText((configText ?? "").trim());
  if (config === "") throw new Error(EXPLAIN_TEXTS.empty());
  const reply = await chat(model, [
    { role: "system", content: isEnglish() ? SYSTEM_EN : SYSTEM_ZH },
    { role: "user", content: userMessage(device, config) },
  ]);
  return parseExplanation(reply, config);
}
