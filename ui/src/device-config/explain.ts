// AI explanation of a selected piece of configuration. Secrets in the text
// are masked before it leaves the page.
import { maskSecretsInText } from "../device-runs";
import type { Device } from "../inventory";
import { chatWithContinuation, getActiveModelConfig, type ChatMessage } from "../models/chat";
import { errorText } from "../platform";
import { pickText } from "../shared/i18n";

export interface ConfigExplanation {
  purpose: string;
  detailedExplanation: string;
  impact: string;
  relatedCommands: string[];
  securityNotes: string;
}

export interface ExplainResult {
  success: boolean;
  explanation?: ConfigExplanation;
  error?: string;
}

export type Chat = (messages: ChatMessage[]) => Promise<string>;

const defaultChat: Chat = (messages) => chatWithContinuation(messages, { expectJson: true });

/** Whether a usable model is configured (enabled, address, model name, key where needed). */
export async function aiModelAvailable(): Promise<boolean> {
  return (await getActiveModelConfig()) !== null;
}

export function explainMessages(device: Pick<Device, "name" | "vendor" | "model">, text: string): ChatMessage[] {
  return [
    {
      role: "system",
      content:
        "你是资深网络工程师。请解释用户给出的设备配置片段，只输出一个 JSON 对象，不要输出 Markdown 代码块或其他文字。" +
        'JSON 字段：{"purpose": "这段配置的作用", "detailedExplanation": "逐条详细解释", "impact": "影响范围", ' +
        '"relatedCommands": ["相关的查看或排障命令"], "securityNotes": "安全注意事项，没有则为空字符串"}。',
    },
    {
      role: "user",
      content: `设备：${device.name}（厂商：${device.vendor || "未知"}，型号：${device.model || "未知"}）\n配置片段：\n${maskSecretsInText(text)}`,
    },
  ];
}

const asText = (value: unknown): string => (typeof value === "string" ? value : value == null ? "" : JSON.stringify(value));

/** The JSON object of an answer, with or without a code fence or text around it. */
export function parseExplanation(answer: string): ConfigExplanation {
  let body = answer.trim();
  const fence = /```(?:json)?\s*([\s\S]*?)```/i.exec(body);
  if (fence) body = fence[1].trim();
  const start = body.indexOf("{");
  const end = body.lastIndexOf("}");
  if (start < 0 || end <= start) throw new Error("AI 返回的内容不是有效的解释结果");
  const raw = JSON.parse(body.slice(start, end + 1)) as Record<string, unknown>;
  const related = Array.isArray(raw.relatedCommands)
    ? raw.relatedCommands.map(asText).filter((c) => c.trim() !== "")
    : typeof raw.relatedCommands === "string" && raw.relatedCommands.trim() !== ""
      ? [raw.relatedCommands]
      : [];
  return {
    purpose: asText(raw.purpose),
    detailedExplanation: asText(raw.detailedExplanation),
    impact: asText(raw.impact),
    relatedCommands: related,
    securityNotes: asText(raw.securityNotes),
  };
}

export async function explainConfig(
  device: Pick<Device, "name" | "vendor" | "model">,
  text: string,
  onProgress: (message: string) => void = () => {},
  chat: Chat = defaultChat,
): Promise<ExplainResult> {
  try {
    onProgress(pickText("正在分析配置...", "Analysing the configuration..."));
    const answer = await chat(explainMessages(device, text));
    onProgress(pickText("正在整理解释结果...", "Putting the explanation together..."));
    return { success: true, explanation: parseExplanation(answer) };
  } catch (error) {
    return { success: false, error: errorText(error) };
  }
}
