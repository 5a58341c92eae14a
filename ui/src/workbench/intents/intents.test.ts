import { describe, expect, it, vi } from "vitest";
import type { Device } from "../../inventory";
import type { ProviderConfig } from "../model";
import {
  classifyIntent,
  INTENT_KEYWORDS,
  INTENTS,
  readSchedulerAnswer,
  resolveIntent,
  resolvePlan,
  rulePlan,
  taskId,
  runIntentAgent,
  runSchedulerAgent,
  runSynthesisAgent,
  scoreKeywords,
  selectDevice,
  type IntentResolution,
} from ".";

const model: ProviderConfig = { provider: "openai", apiKey: "sk-test", baseUrl: "http://127.0.0.1:9/v1", modelName: "m" };
const device = (id: string, name: string, ip: string, extra: Partial<Device> = {}): Device => ({ id, name, ip, vendor: "华为", ...extra });

describe("keyword scoring", () => {
  it.each(INTENTS.map((intent) => [intent]))("every keyword of %s counts for it", (intent) => {
    const keywords = INTENT_KEYWORDS[intent];
    const scored = scoreKeywords(keywords.join(" "));
    expect(scored?.intent).toBe(intent);
    expect(scored?.keywords.length).toBeGreaterThanOrEqual(keywords.length);
    expect(scored?.score).toBe(Math.min(0.95, 0.5 + 0.15 * scored!.keywords.length));
  });

  it("lets the earlier intent win a tie and finds nothing without keywords", () => {
    expect(scoreKeywords("健康检查")?.intent).toBe("asset_status");
    expect(scoreKeywords("xyz")).toBeNull();
  });
});

describe("rule classifier", () => {
  // question, intent, confidence (null: not pinned), risk (null: not pinned)
  it.each([
    ["核心交换机丢包", "diagnosis_request", 0.74, "low"],
    ["查看 10.1.1.1 的配置", "config_view", 0.74, "low"],
    ["如何排查OSPF邻居故障", "knowledge_query", 0.88, "low"],
    ["10.1.1.1 如何配置", "knowledge_query", 0.74, "low"],
    ["你好", "chat", 0.7, "low"],
    ["你好，谢谢", "chat", 0.8, "low"],
    ["帮我生成一个VLAN配置脚本", "health_check", null, "medium"],
    ["给我写一个批量下发脚本", "config_deploy", null, "high"],
    ["帮我分析一下这台设备的配置", "config_analysis", null, "medium"],
    ["GE0/0/1 接口配置", "config_view", null, null],
    ["看一下系统日志", "log_analysis", null, null],
    ["检查一下交换机是否正常", "health_check", null, null],
    ["生成一个脚本", "script_generate", null, "medium"],
    ["巡检", "health_check", null, "medium"],
    ["批量采集快照", "data_collection", null, "medium"],
    ["在线情况", "asset_status", null, null],
    ["有哪些设备", "asset_query", null, null],
    ["10.2.2.2", "asset_query", null, null],
    ["什么是生成树", "health_check", null, null],
    ["什么是零信任", "knowledge_query", null, null],
    ["重启一下", null, null, null],
    // A named device that is slow is its fault, in either language; a port moved is a change; rules and intervals are documents.
    ["交换机 SW-CORE-01 很慢，为什么？", "diagnosis_request", 0.74, "low"],
    ["The switch SW-CORE-01 at 127.0.0.1 is slow, why?", "diagnosis_request", 0.74, "low"],
    ["交换机为什么很慢", "knowledge_query", null, "low"],
    ["把 Gi0/1 放进 VLAN 20 并 no shutdown", "config_deploy", null, "high"],
    ["把 10.0.0.1 的 Gi0/2 改为 access 口", "config_deploy", null, "high"],
    ["VLAN 20 的状态", "health_check", null, null],
    ["机房巡检制度对空调温度有什么要求？", "knowledge_query", 0.74, "medium"],
    ["UPS 电池多久检查一次？", "knowledge_query", 0.74, "low"],
    ["交换机多久重启一次会更稳定", "knowledge_query", null, "high"],
    ["Put Gi0/1 into VLAN 20 and no shutdown", "config_deploy", null, "high"],
    ["What does the machine room inspection policy require of the AC temperature?", "knowledge_query", 0.74, "low"],
    ["How often should the UPS batteries be checked?", "knowledge_query", 0.74, "low"],
  ])("%s → %s", (query, intent, confidence, risk) => {
    const result = classifyIntent(query);
    if (intent === null) {
      expect(result).toBeNull();
      return;
    }
    expect(result).toMatchObject({ intent, source: "rule", goal: query.trim() });
    if (confidence !== null) expect(result!.confidence).toBe(confidence);
    if (risk !== null) expect(result!.riskLevel).toBe(risk);
  });

  it("each English example question of the empty page leads where its Chinese twin does", async () => {
    const { workbenchZh, workbenchEn } = await import("../run/texts");
    for (const key of ["exampleOne", "exampleTwo", "exampleThree"] as const) {
      const zh = classifyIntent(workbenchZh[key]);
      const en = classifyIntent(workbenchEn[key]);
      expect(en, workbenchEn[key]).toMatchObject({ intent: zh!.intent, riskLevel: zh!.riskLevel, entities: zh!.entities });
      expect(en!.confidence >= 0.74, workbenchEn[key]).toBe(zh!.confidence >= 0.74);
    }
  });

  it("puts the address into the entities and marks the intents that need knowledge", () => {
    expect(classifyIntent("查看 10.1.1.1 的配置")).toMatchObject({ entities: { ip: "10.1.1.1" }, needsKnowledge: false });
    expect(classifyIntent("核心交换机丢包")).toMatchObject({ entities: {}, needsKnowledge: true });
  });
});

describe("device selection", () => {
  const eight = Array.from({ length: 8 }, (_, i) => device(`d${i}`, `sw-${i}`, i === 7 ? "" : `10.0.0.${i + 1}`));

  it("takes the page's device, the address, then the name look-up", () => {
    expect(selectDevice("核心丢包", { devices: eight, selectedDevice: eight[3] }, "diagnosis_request").device?.id).toBe("d3");
    expect(selectDevice("10.0.0.5 丢包", { devices: eight }, "diagnosis_request").device?.id).toBe("d4");
    expect(selectDevice("SW-2", { devices: eight }, "asset_status").device?.id).toBe("d2");
    expect(selectDevice("anything", { devices: [], selectedDevice: null }, "diagnosis_request")).toEqual({ device: null, options: [] });
  });

  it("finds a device the question names inside a longer text, the longest name first", () => {
    const list = [device("a", "sw-1", "10.1.0.1"), device("b", "sw-10", "10.1.0.10")];
    expect(selectDevice("sw-10 的 CPU 高吗", { devices: list }, "health_check").device?.id).toBe("b");
    expect(selectDevice("看下 SW-1 的日志", { devices: list }, "log_analysis").device?.id).toBe("a");
  });

  it("finds the device an earlier answer named when the question refers back", () => {
    const history = [
      { role: "assistant", content: "已找到设备：\n- sw-6 (10.0.0.7) | 华为" },
      { role: "user", content: "好的" },
    ];
    expect(selectDevice("这个设备的CPU高吗", { devices: eight, history }, "health_check").device?.id).toBe("d6");
  });

  it("offers the first five devices when a device is needed and none is named", () => {
    const none = selectDevice("为什么丢包", { devices: eight }, "diagnosis_request");
    expect(none.device).toBeNull();
    expect(none.options).toEqual(["sw-0 (10.0.0.1)", "sw-1 (10.0.0.2)", "sw-2 (10.0.0.3)", "sw-3 (10.0.0.4)", "sw-4 (10.0.0.5)"]);
    expect(selectDevice("你好", { devices: eight }, "chat").options).toEqual([]);
  });
});

describe("model agents", () => {
  const resolution: IntentResolution = {
    intent: "script_generate", goal: "g", entities: {}, riskLevel: "high", needsKnowledge: false, confidence: 0.8, source: "rule",
  };

  it("refuses at once without a key or an address", async () => {
    const chat = vi.fn();
    await expect(runIntentAgent("q", [], { config: { ...model, apiKey: "" }, chat })).rejects.toThrow("mastra_provider_unsupported");
    await expect(runSchedulerAgent("q", resolution, { config: { ...model, baseUrl: " " }, chat })).rejects.toThrow("mastra_provider_unsupported");
    expect(chat).not.toHaveBeenCalled();
  });

  it("reads the intent answer between the first and last braces, dropping unnamed members", async () => {
    const chat = vi.fn(async () => 'Sure: {"intent":"config_view","goal":"看配置","entities":{"ip":"10.0.0.1","extra":1},"riskLevel":"low","needsKnowledge":false,"confidence":0.9,"tool":"x"} done');
    const devices = [device("a", "core", "10.0.0.1"), device("b", "edge", "")];
    const result = await runIntentAgent("看配置", devices, { config: model, chat });
    expect(result).toEqual({ intent: "config_view", goal: "看配置", entities: { ip: "10.0.0.1" }, riskLevel: "low", needsKnowledge: false, confidence: 0.9, source: "mastra" });
    const [, messages] = chat.mock.calls[0] as unknown as [unknown, Array<{ role: string; content: string }>];
    expect(messages[0].content.startsWith("你是运维工作台的 Intent Agent。")).toBe(true);
    expect(messages[1].content).toBe("候选设备：\ncore (10.0.0.1)\nedge (未知IP)\n\n用户输入：\n看配置");
  });

  // answer text, the reader's failure
  it.each([
    ["no braces", "structured_output_missing"],
    ['{"completionMode":"single_result","tasks":[]}', "tasks"],
    ['{"completionMode":"single_result","tasks":[{"agentName":"OpsAgent","toolName":"run_shell","mode":"auto_read","timeoutMs":5000}]}', "toolName"],
    ['{"completionMode":"single_result","tasks":[{"agentName":"OpsAgent","toolName":"collect_config","mode":"approval_read","timeoutMs":5000}]}', "mode"],
    ['{"completionMode":"single_result","tasks":[{"agentName":"OpsAgent","toolName":"collect_config","mode":"auto_read","timeoutMs":999}]}', "timeoutMs"],
    ['{"completionMode":"now","tasks":[]}', "completionMode"],
  ])("refuses the plan %s", (answer, failure) => {
    expect(() => readSchedulerAnswer(answer)).toThrow(failure);
  });

  it("accepts a plan of registry tools and gives missing evidence lists", async () => {
    const chat = vi.fn(async () => '{"completionMode":"approval_pending","tasks":[{"agentName":"DeployAgent","toolName":"deploy_plan","mode":"approval_write","timeoutMs":20000}]}');
    const plan = await runSchedulerAgent("写脚本", resolution, { config: model, chat });
    expect(plan).toEqual({ completionMode: "approval_pending", tasks: [{ agentName: "DeployAgent", toolName: "deploy_plan", mode: "approval_write", timeoutMs: 20000, requiredEvidence: [] }] });
    const [, messages] = chat.mock.calls[0] as unknown as [unknown, Array<{ content: string }>];
    expect(messages[0].content).toContain("- suggest_actions\n\n要求：");
    expect(messages[1].content).toContain('已识别意图：\n{\n  "intent": "script_generate"');
  });

  it("reads the synthesis answer with partial false when absent", async () => {
    const chat = vi.fn(async () => '{"answer":"好的"}');
    await expect(runSynthesisAgent(resolution, [], [], { config: model, chat })).resolves.toEqual({ answer: "好的", partial: false });
  });

  it("ends the wait at once when the run is aborted", async () => {
    const controller = new AbortController();
    const pending = runIntentAgent("q", [], { config: model, chat: () => new Promise(() => {}), signal: controller.signal });
    controller.abort();
    await expect(pending).rejects.toThrow("aborted");
  });
});

describe("intent resolution", () => {
  it("without an API key an unknown question is chat with the provider fallback reason", async () => {
    const chat = vi.fn();
    const result = await resolveIntent("xyz", [], { config: { ...model, apiKey: "" }, chat });
    expect(result).toMatchObject({ intent: "chat", confidence: 0.45, source: "fallback", fallbackReason: "mastra_provider_unsupported" });
    expect(chat).not.toHaveBeenCalled();
  });

  it("takes a rule result at the threshold without asking the model", async () => {
    const chat = vi.fn();
    expect((await resolveIntent("核心交换机丢包", [], { config: model, chat })).source).toBe("rule");
    expect(chat).not.toHaveBeenCalled();
  });

  it("asks the model below the threshold and keeps the rule result when the model fails", async () => {
    const asked = await resolveIntent("你好", [], { config: model, chat: async () => '{"intent":"chat","goal":"问候","entities":{},"riskLevel":"low","needsKnowledge":false,"confidence":0.99}' });
    expect(asked).toMatchObject({ source: "mastra", confidence: 0.99 });
    const failed = await resolveIntent("你好", [], { config: model, chat: async () => "no json" });
    expect(failed).toMatchObject({ source: "rule", intent: "chat" });
    const unknown = await resolveIntent("xyz", [], { config: model, chat: async () => { throw new Error("API 请求失败: 500"); } });
    expect(unknown).toMatchObject({ source: "fallback", fallbackReason: "API 请求失败: 500" });
  });
});

describe("plans", () => {
  const resolution = (intent: IntentResolution["intent"]): IntentResolution => ({
    intent, goal: "g", entities: {}, riskLevel: "low", needsKnowledge: false, confidence: 0.8, source: "rule",
  });

  it.each([
    ["asset_query", "AssetAgent", "asset_query", "auto_read", 15000, "single_result"],
    ["knowledge_query", "KnowledgeAgent", "knowledge_query", "auto_read", 30000, "single_result"],
    ["script_generate", "DeployAgent", "deploy_plan", "approval_write", 20000, "approval_pending"],
    ["config_deploy", "DeployAgent", "deploy_plan", "approval_write", 20000, "approval_pending"],
    ["chat", "SynthesisAgent", "asset_query", "auto_read", 8000, "single_result"],
  ] as const)("the rule plan of %s", async (intent, agentName, toolName, mode, timeoutMs, completionMode) => {
    const chat = vi.fn();
    const resolved = await resolvePlan("q", resolution(intent), { config: { ...model, apiKey: "" }, chat });
    expect(resolved).toEqual({ plan: { completionMode, tasks: [{ agentName, toolName, mode, timeoutMs, requiredEvidence: [] }] }, source: "rule", partial: false });
    expect(chat).not.toHaveBeenCalled();
  });

  it("takes the model's plan with its limits raised to the rule plan's, or keeps the rule plan as partial", async () => {
    const answer = '{"completionMode":"approval_pending","tasks":[{"agentName":"AssetAgent","toolName":"asset_query","mode":"auto_read","timeoutMs":3000},{"agentName":"DeployAgent","toolName":"deploy_plan","mode":"approval_write","timeoutMs":9000}]}';
    const asked = await resolvePlan("q", resolution("config_deploy"), { config: model, chat: async () => answer });
    expect(asked.source).toBe("mastra");
    expect(asked.plan.tasks.map((t) => [t.toolName, t.timeoutMs])).toEqual([["asset_query", 3000], ["deploy_plan", 20000]]);
    const failed = await resolvePlan("q", resolution("config_deploy"), { config: model, chat: async () => '{"completionMode":"single_result","tasks":[{"agentName":"OpsAgent","toolName":"rm_rf","mode":"auto_read","timeoutMs":5000}]}' });
    expect(failed).toMatchObject({ source: "rule", partial: true, plan: rulePlan("config_deploy") });
    expect(failed.error).toContain("toolName");
    expect(taskId(1, "deploy_plan")).toBe("task_1_deploy_plan");
  });
});
