import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CollectionResult } from "../device-runs";
import type { Device } from "../inventory";
import type { ProviderConfig } from "../models/catalog";
import { installFakeCore, type FakeCore } from "../test-support/fake-core";
import { analyzeDeviceLogs, parseLogReply } from "./log-analysis";
import { PREVIOUS_DEFAULT_PROMPTS } from "./prompt-history";
import { defaultPrompt, loadInspectionPrompts, PROMPTS_KEY } from "./prompts";

const device: Device = { id: "d1", name: "core", ip: "10.0.0.1", vendor: "华为" };
const model: ProviderConfig = { provider: "openai", apiKey: "k", baseUrl: "http://127.0.0.1:9/v1", modelName: "m" };
const result = (logs: CollectionResult["data"]["logs"]): CollectionResult => ({
  deviceId: "d1", deviceIp: "10.0.0.1", success: true, timestamp: "t", data: { logs }, errors: [],
});

let core: FakeCore;
let permissions: string[];
beforeEach(() => {
  localStorage.clear();
  permissions = ["ai.inspect"];
  core = installFakeCore({ commercial_current_session: () => ({ username: "olga", permissions }) });
});
afterEach(() => core.uninstall());

describe("log analysis", () => {
  it("ends without parsed log lines before asking the model", async () => {
    const chat = vi.fn();
    const out = await analyzeDeviceLogs(device, undefined, { collect: async () => result([]), model: async () => model, chat });
    expect(out).toMatchObject({ success: false, analysis: null, error: "未采集到日志数据，请先执行自动化采集" });
    expect(chat).not.toHaveBeenCalled();
  });

  it("refuses without a model and reports a failed collection", async () => {
    expect(await analyzeDeviceLogs(device, undefined, { model: async () => null })).toMatchObject({ success: false, error: "未配置 AI 模型，请在'模型设置'中配置" });
    const failed = await analyzeDeviceLogs(device, undefined, { model: async () => model, collect: async () => { throw new Error("连接失败: refused"); } });
    expect(failed.error).toBe("采集设备日志失败: 连接失败: refused");
  });

  it("sends the masked log lines and reads the reply with defaults", async () => {
    const chat = vi.fn(async () => '```json\n{"issues":[{"type":"loop","severity":"critical","affectedIPs":["10.0.0.9"]},{"type":"weird","severity":"meh","title":"t"}],"statistics":{"totalLogs":2}}\n```');
    const out = await analyzeDeviceLogs(device, undefined, {
      model: async () => model,
      collect: async () => result([{ timestamp: "2026-01-01 10:00", level: "warning", message: "user admin password=Pa55word! login" }]),
      chat,
    });
    expect(out.success).toBe(true);
    expect(out.analysis).toMatchObject({
      summary: "未提供分析摘要",
      issues: [
        { type: "loop", severity: "critical", title: "未命名问题", affectedIPs: ["10.0.0.9"], affectedInterfaces: [], relatedLogs: [] },
        { type: "other", severity: "info", title: "t" },
      ],
      statistics: { totalLogs: 2, errorCount: 0, warningCount: 0, infoCount: 0 },
    });
    const [, messages] = chat.mock.calls[0] as unknown as [ProviderConfig, Array<{ role: string; content: string }>];
    expect(messages[0].content).toBe("你是一位拥有 HCIE/CCIE 认证的资深网络专家，擅长网络日志分析和故障诊断。请严格按照 JSON 格式输出分析结果。");
    expect(messages[1].content).toContain("[2026-01-01 10:00] [warning] user admin password");
    expect(messages[1].content).not.toContain("Pa55word!");
  });

  it("turns a reply that is not JSON into the format error", async () => {
    const out = await analyzeDeviceLogs(device, undefined, { model: async () => model, collect: async () => result([{ timestamp: "t", level: "info", message: "m" }]), chat: async () => "I cannot help" });
    expect(out.success).toBe(false);
    expect(out.error).toMatch(/^AI 响应格式错误: .+/);
    expect(() => parseLogReply("{broken")).toThrow(/^AI 响应格式错误: /);
  });

  it("ends with the guard's refusal text", async () => {
    permissions = ["device.read"];
    const out = await analyzeDeviceLogs(device, undefined, { model: async () => model });
    expect(out).toMatchObject({ success: false, error: "当前用户缺少权限: ai.inspect" });
  });
});

describe("prompt settings from earlier releases", () => {
  it.each([["network"], ["linux"], ["collection"]] as const)("a stored %s template equal to the previous default loads as the current default", (kind) => {
    const field = `${kind}Template`;
    localStorage.setItem(PROMPTS_KEY, JSON.stringify({ [field]: `  ${PREVIOUS_DEFAULT_PROMPTS[kind][0]}\n`, updatedAt: "2025-01-01" }));
    const loaded = loadInspectionPrompts(false) as unknown as Record<string, string>;
    expect(loaded[field]).toBe(defaultPrompt(kind, false));
    expect(loaded.updatedAt).toBe("2025-01-01");
    localStorage.setItem(PROMPTS_KEY, JSON.stringify({ [field]: `${PREVIOUS_DEFAULT_PROMPTS[kind][0]}\n额外要求` }));
    expect((loadInspectionPrompts(false) as unknown as Record<string, string>)[field]).toContain("额外要求");
  });
});
