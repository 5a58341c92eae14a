import { afterEach, describe, expect, it, vi } from "vitest";
import { applyLanguage } from "../../shared/i18n";
import type { CollectionResult } from "../../device-runs/collect";
import type { ConfigVersion, Device } from "../../inventory";
import type { ChatMessage, ProviderConfig } from "../model";
import {
  AgentToolRegistry,
  bulkConfirmationText,
  FALLBACK_DIAGNOSIS,
  invokeTool,
  readStructuredDiagnosis,
  toolInputViolation,
  toolOutputViolation,
  toolRiskGate,
  type ToolRun,
  type WorkbenchServices,
} from ".";

const model: ProviderConfig = { provider: "openai", apiKey: "k", baseUrl: "http://127.0.0.1:9/v1", modelName: "m" };

function device(n: number, extra: Partial<Device> = {}): Device {
  return { id: `d${n}`, name: `sw-${n}`, ip: `10.0.0.${n}`, vendor: "华为", model: "S5735", status: "online", sshConfig: { host: `10.0.0.${n}` }, ...extra };
}

const version = (config: string, at = "2026-01-01T00:00:00.000Z"): ConfigVersion => ({ id: `v-${at}`, version: "V20260101_0000_Manual", timestamp: at, config });

function collection(d: Device, patch: Partial<CollectionResult> = {}): CollectionResult {
  return { deviceId: d.id, deviceIp: d.ip, success: true, timestamp: "t", data: {}, errors: [], ...patch };
}

/** Doubles of everything the tools reach: devices, collectors, versions, model and knowledge. */
function services(devices: Device[], patch: Partial<WorkbenchServices> = {}) {
  const prompts: ChatMessage[][] = [];
  const s: WorkbenchServices = {
    listDevices: vi.fn(async () => devices),
    collectRuntime: vi.fn(async (d: Device) => collection(d)),
    collectConfig: vi.fn(async () => "sysname live"),
    saveConfig: vi.fn(async (_id: string, config: string) => version(config, "2026-02-02T00:00:00.000Z")),
    activeModel: vi.fn(async () => model),
    chat: vi.fn(async (_c: ProviderConfig, messages: ChatMessage[]) => {
      prompts.push(messages);
      return "{}";
    }),
    healthInspection: vi.fn(async () => ({ success: true, report: { score: 86 } })),
    logAnalysis: vi.fn(async () => ({ success: true, analysis: { summary: "无异常" } })),
    knowledge: {
      answer: vi.fn(async () => ({ success: true, message: "知识回答", data: { knowledgeRefs: [] } })),
      evidence: vi.fn(async () => ({ ok: true, output: { knowledgeRefs: [] }, summary: "未检索到知识库佐证", riskLevel: "low" as const })),
    },
    ...patch,
  };
  return { s, prompts };
}

const run = (query: string, patch: Partial<ToolRun> = {}): ToolRun => ({ intent: "asset_query", query, context: {}, model, ...patch });
const granted = (ids: string[] | "all") => ({ liveRead: { kind: "grant" as const, id: "grant-1", deviceIds: ids } });

describe("tool registry and risk gate", () => {
  it("lists the fifteen tools with their modes", () => {
    expect(AgentToolRegistry).toHaveLength(15);
    expect(AgentToolRegistry.filter((t) => t.mode !== "auto_read").map((t) => [t.name, t.mode])).toEqual([
      ["deploy_plan", "approval_write"],
      ["collect_runtime_evidence", "approval_read"],
      ["collect_config", "approval_read"],
    ]);
  });

  it.each([
    ["deploy_plan", "auto_read", "deploy_plan 是写类或变更类工具，必须进入人工审批。"],
    ["deploy_plan", "approval_write", null],
    ["collect_config", "approval_write", "collect_config 是实时只读取证工具，当前模式不允许执行。"],
    ["collect_config", "auto_read", null],
    ["asset_query", "approval_write", null],
    ["run_shell", "auto_read", "未找到工具适配模块: run_shell"],
  ])("%s in mode %s", (tool, mode, refusal) => {
    expect(toolRiskGate(tool, mode)).toBe(refusal);
  });

  it.each([
    ["synthesize_diagnosis", { output: { summary: "s" } }, null],
    ["synthesize_diagnosis", { output: { summary: 3 } }, "output.summary must be a text"],
    ["resolve_device", "text", "data must be an object"],
    ["asset_query", null, null],
    ["asset_query", [1], "data must be an object"],
  ])("the output contract of %s", (tool, data, violation) => {
    expect(toolOutputViolation(tool, data)).toBe(violation);
  });
});

describe("asset module", () => {
  const twelve = Array.from({ length: 12 }, (_, i) => device(i + 1));

  it("lists eight of twelve devices and counts them all", async () => {
    const { s } = services(twelve);
    const result = await invokeTool("asset_query", {}, run("有哪些设备"), s);
    const lines = result.message.split("\n");
    expect(lines[0]).toBe("当前设备清单：");
    expect(lines.slice(1, 9)).toHaveLength(8);
    expect(lines[1]).toBe("- sw-1 (10.0.0.1) | 华为 S5735 | 状态: online");
    expect(lines[9]).toBe("...共 12 台设备");
    expect(lines).toHaveLength(10);
    expect(result).toMatchObject({ ok: true, riskLevel: "low", errors: [] });
  });

  it("answers only the device named by its address, and the empty inventory", async () => {
    const { s } = services(twelve);
    expect((await invokeTool("asset_query", {}, run("10.0.0.11 是什么设备"), s)).message).toBe("已找到设备：\n- sw-11 (10.0.0.11) | 华为 S5735 | 状态: online");
    const empty = services([]).s;
    expect((await invokeTool("asset_query", {}, run("x"), empty)).message).toBe("当前没有设备资产数据。请先在设备管理中录入设备。");
  });

  it("tells a device's status, or asks for one", async () => {
    const { s } = services([device(1, { status: "offline" })]);
    expect((await invokeTool("asset_status", {}, run("sw-1 状态"), s)).message).toBe("设备 sw-1 当前状态为：offline。");
    expect((await invokeTool("asset_status", {}, run("哪台"), s)).message).toBe("请指定要查看状态的设备名称或IP。");
  });

  it("cuts a long configuration preview at 800 characters and offers the configuration page", async () => {
    const long = "x".repeat(801);
    const d = device(1, { configVersions: [version("old", "2025-01-01T00:00:00.000Z"), version(long)] });
    const { s } = services([d]);
    const result = await invokeTool("config_view", {}, run("查看 sw-1 配置"), s);
    expect(result.message).toBe(`设备 sw-1 最新配置（版本 V20260101_0000_Manual，时间 2026-01-01T00:00:00.000Z）预览：\n${"x".repeat(800)}\n...（内容过长已截断，可点击打开配置管理查看完整配置）`);
    expect(result.actions).toEqual([
      { type: "open_config_management", deviceId: "d1", deviceName: "sw-1", configVersionId: "v-2026-01-01T00:00:00.000Z", versionLabel: "V20260101_0000_Manual" },
    ]);
    expect(s.collectConfig).not.toHaveBeenCalled();
    const short = await invokeTool("config_view", {}, run("查看 sw-1 配置"), services([device(1, { configVersions: [version("x".repeat(800))] })]).s);
    expect(short.actions).toEqual([]);
    expect(short.message).not.toContain("内容过长已截断");
  });

  it("reads a configuration live only under a live read, then keeps it as a version", async () => {
    const { s } = services([device(1)]);
    const refused = await invokeTool("config_view", {}, run("查看 sw-1 配置"), s);
    expect(refused).toMatchObject({ ok: false, message: "config_view 是实时只读取证工具，当前模式不允许执行。" });
    expect(s.collectConfig).not.toHaveBeenCalled();
    const ok = await invokeTool("config_view", {}, run("查看 sw-1 配置", granted(["d1"])), s);
    expect(s.saveConfig).toHaveBeenCalledWith("d1", "sysname live", "SSH 自动采集");
    expect(ok.message).toContain("预览：\nsysname live");
    const failing = services([device(1)], { collectConfig: vi.fn(async () => { throw new Error("连接失败: refused"); }) }).s;
    expect((await invokeTool("config_view", {}, run("查看 sw-1 配置", granted(["d1"])), failing)).message).toBe("采集配置失败: 连接失败: refused");
  });

  it("masks a configuration's secrets before the model reads it and shows every field of the explanation", async () => {
    const config = "sysname core\nlocal-user admin password cipher X9sEcReT\nsnmp-server community public RO\n";
    const answer = JSON.stringify({ summary: "核心交换机", purpose: "汇聚", impact: "全网", securityReview: "弱团体名", reliabilityRisks: "单电源", highRiskFindings: ["a", "b"], recommendations: ["1", "2", "3", "4", "5", "6"], verificationCommands: ["display version"] });
    const { s, prompts } = services([device(1, { configVersions: [version(config)] })], {
      chat: vi.fn(async (_c: ProviderConfig, m: ChatMessage[]) => {
        prompts.push(m);
        return "```json\n" + answer + "\n```";
      }),
    });
    const result = await invokeTool("config_analysis", {}, run("分析 sw-1 的配置"), s);
    const sent = prompts[0].map((m) => m.content).join("\n");
    expect(sent).toContain("sysname core");
    expect(sent).not.toContain("X9sEcReT");
    expect(sent).not.toContain("public");
    expect(result.message.split("\n")).toEqual([
      "配置分析结果（sw-1）",
      "简要说明：核心交换机",
      "配置目的：汇聚",
      "影响范围：全网",
      "安全与合规检查：弱团体名",
      "可靠性与运维风险：单电源",
      "高风险项：a；b",
      "优化建议：1；2；3；4；5",
      "验证命令：display version",
    ]);
    const partial = services([device(1, { configVersions: [version(config)] })], { chat: vi.fn(async () => '{"summary":"s"}') }).s;
    const defaults = (await invokeTool("config_analysis", {}, run("sw-1"), partial)).message;
    expect(defaults).toContain("配置目的：未说明配置目的");
    expect(defaults).toContain("高风险项：未发现高风险项");
    expect(defaults).toContain("验证命令：未提供");
    const broken = services([device(1, { configVersions: [version(config)] })], { chat: vi.fn(async () => "not json") }).s;
    expect((await invokeTool("config_analysis", {}, run("sw-1"), broken)).message).toMatch(/^AI 响应格式错误: /);
  });
});

describe("deploy module", () => {
  it("asks for a device without one and offers no action", async () => {
    const { s } = services([device(1)]);
    const result = await invokeTool("deploy_plan", {}, run("写个脚本", { intent: "script_generate" }), s);
    expect(result).toMatchObject({ ok: true, message: "请指定要生成或下发配置的设备名称或IP。", actions: [] });
    expect(s.chat).not.toHaveBeenCalled();
  });

  it("turns the model's script into an action for the batch deployment page; nothing runs on the device", async () => {
    const { s, prompts } = services([device(1)], { chat: vi.fn(async (_c: ProviderConfig, m: ChatMessage[]) => { prompts.push(m); return "vlan 10\n"; }) });
    const result = await invokeTool("deploy_plan", {}, run("给 sw-1 下发 vlan 10", { intent: "config_deploy" }), s);
    expect(result.message).toBe("已生成下发脚本，请前往“批量部署”确认目标设备并执行。\nvlan 10");
    expect(result.actions).toEqual([{ type: "open_batch_deployment", script: "vlan 10", deviceIds: ["d1"] }]);
    expect(result.riskLevel).toBe("high");
    expect(prompts[0][0].content).toContain("- 名称：sw-1\n- IP：10.0.0.1\n- 厂商：华为\n- 型号：S5735");
    expect(s.collectRuntime).not.toHaveBeenCalled();
    expect(s.collectConfig).not.toHaveBeenCalled();
  });
});

describe("operations module", () => {
  const three = [device(1), device(2), device(3)];

  it.each([["health_check"], ["log_analysis"]])("%s refuses without a live read and runs with one", async (tool) => {
    const { s } = services(three);
    const refused = await invokeTool(tool, {}, run("sw-2"), s);
    expect(refused).toMatchObject({ ok: false, message: `${tool} 是实时只读取证工具，当前模式不允许执行。` });
    expect(s.healthInspection).not.toHaveBeenCalled();
    expect(s.logAnalysis).not.toHaveBeenCalled();
    const ok = await invokeTool(tool, {}, run("sw-2", granted(["d2"])), s);
    expect(ok.message).toBe(
      tool === "health_check"
        ? "设备 sw-2 健康巡检完成。综合评分：86\n建议：设备整体运行状态评估完成，可查看设备管理中的详细报告"
        : "设备 sw-2 日志分析完成。\n结论：无异常",
    );
  });

  it("a whole-inventory snapshot needs the confirmation, then reports its counts", async () => {
    const { s } = services(three, {
      collectRuntime: vi.fn(async (d: Device) => (d.id === "d2" ? collection(d, { success: false, errors: ["get_cpu 失败", "get_logs 失败"] }) : collection(d))),
    });
    const unconfirmed = await invokeTool("data_collection", {}, run("全网快照", granted("all")), s);
    expect(unconfirmed).toMatchObject({ ok: false, message: bulkConfirmationText() });
    expect(s.collectRuntime).not.toHaveBeenCalled();
    const result = await invokeTool("data_collection", {}, run("全网快照", { ...granted("all"), bulkConfirmed: true }), s);
    expect(result.message).toBe("批量快照完成：成功 2 台，失败 1 台。\n失败列表：\nsw-2: get_cpu 失败; get_logs 失败");
    expect(result.ok).toBe(false);
    expect(s.saveConfig).toHaveBeenCalledTimes(2);
    expect(s.saveConfig).toHaveBeenCalledWith("d1", "sysname live", "批量快照");
  });

  it("collects the devices the task names, and only with a live read covering each", async () => {
    const { s } = services(three);
    const partial = await invokeTool("data_collection", { params: { deviceIds: ["d1", "d3"] } }, run("采集", granted(["d1"])), s);
    expect(partial.message).toBe("data_collection 是实时只读取证工具，当前模式不允许执行。");
    const ok = await invokeTool("data_collection", { params: { deviceIds: ["d1", "d3"] } }, run("采集", granted(["d1", "d3"])), s);
    expect(ok).toMatchObject({ ok: true, message: "批量快照完成：成功 2 台，失败 0 台。" });
    expect((await invokeTool("data_collection", {}, run("采集一下"), s)).message).toBe("请指定要采集的设备（名称/IP）或选择批量采集。");
  });

  it("refuses what it cannot do", async () => {
    const { s } = services(three);
    expect(await invokeTool("no_such_tool", {}, run("sw-1"), s)).toMatchObject({ ok: false, message: "运维模块无法处理该请求。" });
  });
});

describe("evidence tools", () => {
  it("resolves the run's device, or reports none", async () => {
    const d = device(1, { metadata: { stack: { groupName: "stack-a", confirmed: true, members: [{ memberId: "1" }, { memberId: "2" }] } } });
    const { s } = services([d]);
    const found = await invokeTool("resolve_device", {}, run("sw-1 丢包"), s);
    expect(found).toMatchObject({ ok: true, message: "已锁定设备 sw-1 (10.0.0.1)", riskLevel: "low" });
    expect(found.evidence[0]).toMatchObject({ kind: "device", title: "已锁定目标设备", summary: "sw-1 (10.0.0.1)" });
    expect(found.trace).toMatchObject({ artifacts: [{ title: "目标设备", content: { stackGroupName: "stack-a", stackConfirmed: true, stackMemberCount: 2 } }] });
    expect(await invokeTool("resolve_device", {}, run("没有这个"), s)).toMatchObject({ ok: false, message: "未锁定目标设备", errors: ["未能解析到目标设备"] });
  });

  it("collects runtime evidence only under a live read and masks what the device printed", async () => {
    const d = device(1);
    const { s } = services([d], {
      collectRuntime: vi.fn(async () =>
        collection(d, {
          data: { customResults: [{ key: "k", label: "l", command: "display current-configuration", section: "general", output: "snmp-agent community read cipher S3cr3tCommunity", success: true }] },
          errors: ["get_cpu 失败"],
        }),
      ),
    });
    const refused = await invokeTool("collect_runtime_evidence", {}, run("sw-1", { context: { selectedDevice: d } }), s);
    expect(refused).toMatchObject({ ok: false, errors: ["collect_runtime_evidence 是实时只读取证工具，当前模式不允许执行。"] });
    expect(s.collectRuntime).not.toHaveBeenCalled();
    const ok = await invokeTool("collect_runtime_evidence", { params: { commandKeys: ["get_cpu"] } }, run("sw-1", { context: { selectedDevice: d }, ...granted(["d1"]) }), s);
    expect(s.collectRuntime).toHaveBeenCalledWith(d, expect.objectContaining({ commandKeys: ["get_cpu"] }));
    expect(ok.message).toBe("运行态采集完成，发现 1 个异常");
    expect(JSON.stringify(ok.data)).not.toContain("S3cr3tCommunity");
    expect(ok.evidence[0]).toMatchObject({ kind: "runtime", summary: "采集完成，但有 1 个异常" });
  });

  it("falls back to the stored configuration when the live read fails, masked", async () => {
    const d = device(1, { configVersions: [version("enable secret 5 $1$abc$XYZ\nsysname core")] });
    const { s } = services([d], { collectConfig: vi.fn(async () => { throw new Error("请求超时 (30000ms)"); }) });
    const result = await invokeTool("collect_config", {}, run("sw-1", { context: { selectedDevice: d }, ...granted(["d1"]) }), s);
    expect(result.message).toBe("已回退到配置快照");
    const output = (result.data as { output: { configText: string; source: string; collectionErrors: string[] } }).output;
    expect(output.source).toBe("snapshot");
    expect(output.configText).not.toContain("$1$abc$XYZ");
    expect(output.collectionErrors).toEqual(["实时配置采集失败：请求超时 (30000ms)"]);
  });

  it("reads the model's structured diagnosis with limits and defaults, or the fallback", () => {
    const answer = `诊断如下 {"summary":"s","probableRootCauses":[{"confidence":3},{},{},{}],"evidence":[{}],"recommendedChecks":["a"],"confidence":-1}`;
    expect(readStructuredDiagnosis(answer)).toEqual({
      summary: "s",
      probableRootCauses: [
        { title: "未命名根因", confidence: 1, rationale: "未提供判断依据" },
        { title: "未命名根因", confidence: 0, rationale: "未提供判断依据" },
        { title: "未命名根因", confidence: 0, rationale: "未提供判断依据" },
      ],
      evidence: [{ type: "other", detail: "未提供证据内容", source: "未知来源" }],
      missingEvidence: [],
      recommendedChecks: ["a"],
      confidence: 0,
    });
    expect(readStructuredDiagnosis("no braces")).toEqual(FALLBACK_DIAGNOSIS);
  });

  it("asks the model for the diagnosis within its token range and masks the evidence", async () => {
    const d = device(1);
    const { s } = services([d], { chat: vi.fn(async () => '{"summary":"接口 down","confidence":0.7}') });
    const result = await invokeTool(
      "synthesize_diagnosis",
      { params: { configText: "password cipher Hidd3nValue\n" + "y".repeat(5000), collectionErrors: ["e1"] } },
      run("sw-1 丢包", { context: { selectedDevice: d }, model: { ...model, maxTokens: 100000, temperature: 0.9 } }),
      s,
    );
    expect(result).toMatchObject({ ok: true, message: "接口 down", riskLevel: "medium" });
    const [config, messages, options] = (s.chat as ReturnType<typeof vi.fn>).mock.calls[0] as [ProviderConfig, ChatMessage[], unknown];
    expect(config).toMatchObject({ maxTokens: 8000, temperature: 0.2 });
    expect(options).toEqual({ continuations: 2, expectJson: true });
    expect(messages[1].content).not.toContain("Hidd3nValue");
    expect(messages[1].content.length).toBeLessThan(5000);
  });

  it("suggests one approval-bound action per check with its risk and kind", async () => {
    const { s } = services([]);
    const result = await invokeTool("suggest_actions", { params: { recommendedChecks: ["重启接口 GE1", "抓包分析", "display interface", "核对对端"] } }, run("x"), s);
    const actions = (result.data as { output: { suggestedActions: Array<{ riskLevel: string; kind: string; approvalRequired: boolean }> } }).output.suggestedActions;
    expect(actions.map((a) => [a.riskLevel, a.kind, a.approvalRequired])).toEqual([
      ["high", "change", true],
      ["medium", "investigate", true],
      ["low", "collect", true],
      ["low", "investigate", true],
    ]);
    expect(result.message).toBe("已生成 4 条审批前建议动作");
  });
});

describe("knowledge routing", () => {
  it("hands knowledge questions and knowledge evidence to the knowledge search with the run's context", async () => {
    const { s } = services([]);
    const context = { knowledgeConfigured: true, selectedKnowledgeScopes: ["net/"] };
    const result = await invokeTool("knowledge_query", {}, run("如何排查OSPF", { context }), s);
    expect(result).toMatchObject({ ok: true, message: "知识回答" });
    expect(s.knowledge.answer).toHaveBeenCalledWith("如何排查OSPF", expect.objectContaining({ selectedKnowledgeScopes: ["net/"], model }));
    const evidence = await invokeTool("fetch_knowledge_evidence", {}, run("OSPF", { context }), s);
    expect(evidence).toMatchObject({ ok: true, message: "未检索到知识库佐证", data: { output: { knowledgeRefs: [] } } });
  });
});

describe("interface language", () => {
  afterEach(() => applyLanguage("zh-CN"));

  it("answers in English in the English interface", async () => {
    await applyLanguage("en-US");
    const { s } = services([device(1), device(2)]);
    expect((await invokeTool("asset_query", {}, run("which devices"), s)).message.split("\n")[0]).toBe("Current device list:");
    expect((await invokeTool("health_check", {}, run("sw-1"), s)).message).toBe("health_check reads devices live and may not run in the current mode.");
    expect(toolRiskGate("deploy_plan", "auto_read")).toBe("deploy_plan writes or changes devices and must go through manual approval.");
    expect((await invokeTool("resolve_device", {}, run("10.0.0.2"), s)).message).toBe("Device sw-2 (10.0.0.2) locked");
  });
});

describe("what a task must give its tool", () => {
  const device1 = { id: "d1", name: "sw-1" };
  it.each([
    ["asset_query", { query: "" }, "query 必须是非空文本"],
    ["asset_query", { query: "q", params: [] }, "params 必须是对象"],
    ["collect_runtime_evidence", { query: "q", params: {} }, "缺少目标设备 device（需要 resolve_device 的输出或已选设备）"],
    ["collect_config", { query: "q", params: { device: { name: "x" } } }, "device 必须是带 id 的设备"],
    ["collect_config", { query: "q", params: { device: device1 } }, null],
    ["synthesize_diagnosis", { query: "q", params: { device: device1, collectionErrors: [] } }, "缺少诊断证据（collect_runtime_evidence、collect_config 或 fetch_knowledge_evidence 的输出）"],
    ["synthesize_diagnosis", { query: "q", params: { collectionErrors: ["实时只读采集未获批准"] } }, null],
    ["synthesize_diagnosis", { query: "q", params: { configText: "sysname a" } }, null],
    ["suggest_actions", { query: "q", params: {} }, "缺少诊断的建议检查（需要 synthesize_diagnosis 的输出）"],
    ["suggest_actions", { query: "q", params: { recommendedChecks: [1] } }, "recommendedChecks 必须是文本列表"],
    ["suggest_actions", { query: "q", params: { diagnosis: { recommendedChecks: ["看日志"] } } }, null],
    ["data_collection", { query: "q", params: { deviceIds: "d1" } }, "deviceIds 必须是文本列表"],
  ])("%s %j", (tool, input, reason) => {
    expect(toolInputViolation(tool, input)).toBe(reason);
  });

  it("a tool given approved commands runs exactly those, a corrected one as corrected", async () => {
    const d = device(1);
    const { s } = services([d]);
    const commands = [
      { key: "get_interfaces", command: "display interface brief", scope: "runtime" as const },
      { key: "cap_cpu_usage", label: "CPU 使用率", command: "display cpu-usage", scope: "runtime" as const },
      { key: "get_config", command: "display current-configuration | include sysname", scope: "config" as const },
    ];
    const liveRead = { kind: "approval" as const, id: "approval_1", deviceIds: ["d1"], commands };
    await invokeTool("collect_runtime_evidence", { params: { device: d } }, run("q", { liveRead }), s);
    expect(s.collectRuntime).toHaveBeenCalledWith(d, {
      commandKeys: ["get_interfaces"],
      customCommands: [{ key: "cap_cpu_usage", label: "CPU 使用率", command: "display cpu-usage", section: "diagnosis" }],
      customCommandKeys: ["cap_cpu_usage"],
      oneSession: true,
    });
    await invokeTool("collect_config", { params: { device: d } }, run("q", { liveRead }), s);
    expect(s.collectConfig).toHaveBeenCalledWith(d, "display current-configuration | include sysname");
  });

  describe("a configuration read struck from the approval is read by no tool", () => {
    // The engineer kept the runtime read and struck get_config.
    const struck = { kind: "approval" as const, id: "approval_1", deviceIds: ["d1"], commands: [{ key: "get_interfaces", command: "display interface brief", scope: "runtime" as const }] };
    const cases: Array<{ tool: string; query: string; stored?: boolean; ok: boolean; message: RegExp }> = [
      { tool: "collect_config", query: "q", ok: true, message: /^未获取到配置证据$/ },
      { tool: "collect_config", query: "q", stored: true, ok: true, message: /^已回退到配置快照$/ },
      { tool: "config_view", query: "sw-1 的配置", ok: false, message: /^本次批准的只读命令不含配置读取（get_config），未读取配置。$/ },
      { tool: "data_collection", query: "采集 sw-1", ok: true, message: /^批量快照完成：成功 1 台，失败 0 台。$/ },
    ];
    for (const c of cases) {
      it(`${c.tool}${c.stored ? " with a stored version" : ""}`, async () => {
        const d = device(1, c.stored ? { configVersions: [version("sysname stored")] } : {});
        const { s } = services([d]);
        const result = await invokeTool(c.tool, { query: c.query, params: { device: d } }, run(c.query, { liveRead: struck }), s);
        expect(s.collectConfig).not.toHaveBeenCalled();
        expect(s.saveConfig).not.toHaveBeenCalled();
        expect(result.ok).toBe(c.ok);
        expect(result.message).toMatch(c.message);
      });
    }
  });
});
