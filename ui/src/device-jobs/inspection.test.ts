import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CollectionResult } from "../device-runs";
import type { Device } from "../inventory";
import { createDefaultProviderConfig } from "../models/catalog";
import { ModelConfigStore } from "../models/config-store";
import { installFakeCore, type FakeCore } from "../test-support/fake-core";
import { baselineChecksFor, promptConfiguration, roleWeights, runAiInspection } from "./inspection";

let core: FakeCore;
let permissions: string[];
let sent: Array<{ messages: Array<{ role: string; content: string }> }>;
let reply: string;

const device: Device = {
  id: "d1",
  name: "core-sw",
  ip: "10.0.0.1",
  vendor: "华为",
  assetKind: "network",
  deviceType: "核心交换机",
  configVersions: [{ id: "v1", version: "V1", timestamp: "2026-03-05T10:00:00Z", config: "sysname CORE\nlocal-user admin password irreversible-cipher Abc$123secret" }],
};

const collected = (patch: Partial<CollectionResult> = {}): CollectionResult => ({
  deviceId: "d1",
  deviceIp: "10.0.0.1",
  success: true,
  timestamp: "2026-03-05T10:00:00.000Z",
  data: { interfaces: [{ interface: "GE0/0/1", physical: "up", protocol: "up" }], commandOutputs: {} },
  errors: [],
  ...patch,
});

beforeEach(() => {
  localStorage.clear();
  permissions = ["ai.inspect", "device.read", "device.write"];
  sent = [];
  reply = "";
  core = installFakeCore({
    commercial_current_session: () => ({ username: "olga", permissions }),
    commercial_record_audit: () => null,
    "plugin:store|get": (a) => (a.key === "devices" ? { devices: [device] } : null),
  });
  vi.spyOn(ModelConfigStore, "loadProviderConfigs").mockResolvedValue({
    openai: { ...createDefaultProviderConfig("openai"), apiKey: "sk-test", baseUrl: "https://llm.example/v1", modelName: "gpt-x", enabled: true },
  });
  vi.stubGlobal("fetch", async (_url: string, init: RequestInit) => {
    sent.push(JSON.parse(String(init.body)));
    return new Response(JSON.stringify({ choices: [{ message: { role: "assistant", content: reply }, finish_reason: "stop" }] }), {
      status: 200,
      headers: { "Content-Type": "application/json" },
    });
  });
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
});

afterEach(() => {
  core.uninstall();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("AI inspection", () => {
  it("refuses without the inspection permission before anything is collected", async () => {
    permissions = ["device.read"];
    const collect = vi.fn();
    const result = await runAiInspection(device, undefined, { collect });
    expect(result).toMatchObject({ success: false, report: null, error: "当前用户缺少权限: ai.inspect" });
    expect(collect).not.toHaveBeenCalled();
  });

  it("asks the model with the masked configuration and the role's baseline, and caps the score by the findings", async () => {
    reply = '```json\n{"score": 96, "issues": [{"severity": "critical", "category": "security", "description": "Telnet 已开启", "recommendation": "关闭 Telnet"}], "baselineCompliance": {"passed": 8, "failed": 2, "details": []}}\n```';
    const steps: string[] = [];
    const result = await runAiInspection(device, (t) => steps.push(t), {
      collect: async () => collected({ errors: ["日志采集失败 (display logbuffer): 命令返回错误"] }),
    });
    expect(result.success).toBe(true);
    // One critical finding caps at 79; the failed command adds a reliability warning.
    expect(result.report).toMatchObject({ score: 79, status: "警告" });
    expect(result.report!.issues.map((i) => [i.severity, i.category])).toEqual([["critical", "security"], ["warning", "reliability"]]);
    expect(steps[0]).toBe("正在检查 AI 配置...");
    expect(steps).toContain("AI 专家正在分析设备配置和基线合规性...");
    const prompt = sent[0].messages[1].content;
    expect(prompt).toContain("1. Telnet 服务已关闭");
    expect(prompt).toContain("10. VTY 登录限制已配置");
    expect(prompt).toContain("重要性: CRITICAL");
    expect(prompt).toContain("sysname CORE");
    expect(prompt).not.toContain("Abc$123secret");
    expect(sent[0].messages[0].content).toContain("HCIE/CCIE");
  });

  it("reports a failed collection without asking the model", async () => {
    const result = await runAiInspection(device, undefined, {
      collect: async () => {
        throw new Error("连接超时");
      },
    });
    expect(result).toMatchObject({ success: false, error: "采集设备信息失败: 连接超时" });
    expect(sent).toHaveLength(0);
  });
});

describe("inspection inputs", () => {
  it("cuts a long configuration to its head, an omission line and its tail", () => {
    const text = "a".repeat(12000) + "b".repeat(4000) + "c".repeat(4000);
    const cut = promptConfiguration(text);
    expect(cut).toBe(`${"a".repeat(12000)}\n... (中间已省略 4000 字符的配置内容) ...\n${"c".repeat(4000)}`);
    expect(promptConfiguration("short")).toBe("short");
  });

  it.each([
    ["防火墙", "Arista", 0],
    ["核心路由器", "Juniper", 3],
    ["接入交换机", "华为", 10],
    ["", "其他", 3],
  ])("gives a %s of %s %i baseline checks", (role, vendor, count) => {
    expect(baselineChecksFor(role, vendor)).toHaveLength(count);
  });

  it.each([
    ["核心交换机", "critical", "CPU 使用率"],
    ["Access Switch", "medium", "接口状态"],
    ["出口防火墙", "critical", "CPU 使用率"],
    ["打印机", "medium", "接口状态"],
  ])("weighs the role %s", (role, importance, top) => {
    expect(roleWeights(role)).toMatchObject({ importance, topCategory: top });
  });
});
