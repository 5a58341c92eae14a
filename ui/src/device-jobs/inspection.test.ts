import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { analyzeStack, type CollectionResult, type CommandOutput } from "../device-runs";
import type { Device } from "../inventory";
import { createDefaultProviderConfig } from "../models/catalog";
import { ModelConfigStore } from "../models/config-store";
import { installFakeCore, type FakeCore } from "../test-support/fake-core";
import { resetInventoryForTest } from "../test-support/inventory";
import { applyLanguage } from "../shared/i18n";
import { analyzeCollection, baselineChecksFor, collectionPromptValues, promptConfiguration, roleWeights, inspectDevice, stackIssues } from "./inspection";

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

const out = (output: string): CommandOutput => ({ command: "display stack", output, success: true });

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
  resetInventoryForTest();
  permissions = ["ai.inspect", "device.read", "device.write"];
  sent = [];
  reply = "";
  core = installFakeCore({
    commercial_current_session: () => ({ username: "olga", permissions }),
    commercial_record_audit: () => null,
  });
  core.saved.set("devices.json", { devices: { devices: [structuredClone(device)] } });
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
    const result = await inspectDevice(device, undefined, { collect });
    expect(result).toMatchObject({ success: false, report: null, error: "当前用户缺少权限: ai.inspect" });
    expect(collect).not.toHaveBeenCalled();
  });

  it("asks the model with the masked configuration and the role's baseline, and caps the score by the findings", async () => {
    reply = '```json\n{"score": 96, "issues": [{"severity": "critical", "category": "security", "description": "Telnet 已开启", "recommendation": "关闭 Telnet"}], "baselineCompliance": {"passed": 8, "failed": 2, "details": []}}\n```';
    const steps: string[] = [];
    const result = await inspectDevice(device, (t) => steps.push(t), {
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

  it("gives the model the interfaces with their addresses and the device's link relations as observed", async () => {
    reply = '{"score": 90, "issues": [], "baselineCompliance": {"passed": 10, "failed": 0, "details": []}}';
    const relations = Array.from({ length: 14 }, (_, i) => ({
      id: `r${i}`, type: "peer", source: "command", localInterface: `GE0/0/${i + 1}`, peerDeviceId: `p${i}`, peerDeviceName: `agg-${i}`, peerInterface: "XGE1/0/1", status: "unknown",
    }));
    relations[0] = { ...relations[0], source: "manual", confirmed: true, localInterface: "GigabitEthernet 0/0/1" } as (typeof relations)[number];
    const linked: Device = { ...device, metadata: { linkRelations: relations } };
    await inspectDevice(linked, undefined, {
      collect: async () =>
        collected({
          data: {
            interfaces: [{ interface: "GigabitEthernet0/0/1", physical: "up", protocol: "up" }, { interface: "GE0/0/2", physical: "down", protocol: "down" }],
            ipAddresses: [{ interfaceName: "gigabitethernet0/0/1", address: "10.0.12.1", prefixLength: 30 }],
            commandOutputs: {},
          },
        }),
    });
    const prompt = sent[0].messages[1].content;
    expect(prompt).toContain("- GigabitEthernet0/0/1 (10.0.12.1/30): 物理 up, 协议 up");
    expect(prompt).toContain("- GE0/0/2: 物理 down, 协议 down");
    const links = prompt.split("\n").filter((l) => l.includes(" ↔ "));
    expect(links).toHaveLength(12);
    expect(links[0]).toBe("- GigabitEthernet 0/0/1 ↔ agg-0 XGE1/0/1（peer，manual，已确认，记录状态 unknown）: 本端接口 物理 up, 协议 up");
    expect(links[1]).toBe("- GE0/0/2 ↔ agg-1 XGE1/0/1（peer，command，记录状态 unknown）: 本端接口 物理 down, 协议 down");
    expect(links[2]).toBe("- GE0/0/3 ↔ agg-2 XGE1/0/1（peer，command，记录状态 unknown）: 本端接口未采集到状态");
  });

  it("puts a drifted stack's critical issue first and caps the score at 69", async () => {
    reply = '{"score": 95, "issues": [{"severity": "info", "category": "configuration", "description": "NTP 未配置", "recommendation": "配置 NTP"}], "baselineCompliance": {"passed": 10, "failed": 0, "details": []}}';
    const stacked: Device = { ...device, metadata: { stack: { confirmed: true, members: [{ memberId: "1" }, { memberId: "3" }] } } };
    const evidence = analyzeStack(stacked, { members: out("Member 1 Master Ready\nMember 2 Standby Down") }, new Date("2026-03-05T10:00:00Z"));
    const result = await inspectDevice(stacked, undefined, { collect: async () => collected({ data: { stack: evidence, commandOutputs: {} } }) });
    expect(result.report!.score).toBe(69);
    expect(result.report!.issues.map((i) => [i.severity, i.category])).toEqual([["critical", "reliability"], ["info", "configuration"]]);
  });

  it.each([
    ["a configuration the collection read is kept as a version and inspected", "sysname FRESH\nntp server 10.0.0.9", "sysname FRESH", 1, false],
    ["without one the latest stored version is inspected and nothing is saved", undefined, "sysname CORE", 0, false],
    ["a stored version newer than the collection is inspected; the collected one is kept", "sysname FRESH", "sysname LATER", 1, true],
  ] as const)("%s", async (_what, configText, inPrompt, versions, newerStored) => {
    if (newerStored) {
      const later = { id: "v9", version: "V9", timestamp: new Date(Date.now() + 3600_000).toISOString(), config: "sysname LATER" };
      core.saved.set("devices.json", { devices: { devices: [{ ...device, configVersions: [later, ...device.configVersions!] }] } });
    }
    reply = '{"score": 90, "issues": [], "baselineCompliance": {"passed": 10, "failed": 0, "details": []}}';
    const result = await inspectDevice(device, undefined, {
      collect: async () => collected({ data: { commandOutputs: {}, ...(configText ? { configText } : {}) } }),
    });
    expect(result.success).toBe(true);
    expect(sent[0].messages[1].content).toContain(inPrompt);
    const file = core.saved.get("devices.json") as { devices?: { devices?: Device[] } } | undefined;
    const stored = file?.devices?.devices?.[0]?.configVersions ?? [];
    const kept = stored.filter((v) => v.description === "健康巡检自动采集");
    expect(kept.map((v) => v.config)).toEqual(configText ? [configText] : []);
    expect(kept).toHaveLength(versions);
  });

  it("speaks English on the English page: the last step and the failed-command warning", async () => {
    await applyLanguage("en-US");
    try {
      reply = '{"score": 90, "issues": [], "baselineCompliance": {"passed": 10, "failed": 0, "details": []}}';
      const steps: string[] = [];
      const result = await inspectDevice(device, (t) => steps.push(t), {
        collect: async () => collected({ errors: ["日志采集失败 (display logbuffer): 命令返回错误", "CPU使用率采集失败 (display cpu): 超时"] }),
      });
      expect(steps.at(-1)).toBe("Parsing analysis result...");
      const warning = result.report!.issues.find((i) => i.category === "reliability")!;
      expect(warning.description).toBe(
        "Some inspection commands failed to collect, so the health score was lowered conservatively for the incomplete evidence. Failed items: 日志采集失败 (display logbuffer): 命令返回错误; CPU使用率采集失败 (display cpu): 超时",
      );
      expect(warning.recommendation).toMatch(/^Check that the device command templates/);
    } finally {
      await applyLanguage("zh-CN");
    }
  });

  it("reports a failed collection without asking the model", async () => {
    const result = await inspectDevice(device, undefined, {
      collect: async () => {
        throw new Error("连接超时");
      },
    });
    expect(result).toMatchObject({ success: false, error: "采集设备信息失败: 连接超时" });
    expect(sent).toHaveLength(0);
  });

  it("hands back the collection when a later step fails", async () => {
    reply = '{"score": 90, "issues": [], "baselineCompliance": {"passed": 10, "failed": 0, "details": []}}';
    const collection = collected();
    const result = await inspectDevice(
      device,
      (step) => {
        if (step === "正在解析分析结果...") throw new Error("进度显示失败");
      },
      { collect: async () => collection },
    );
    expect(result).toMatchObject({ success: false, report: null, error: "进度显示失败" });
    expect(result.collectionResult).toEqual(collection);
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

describe("collection analysis", () => {
  afterEach(() => applyLanguage("zh-CN"));

  it("answers the report's sections beside the whole reply", async () => {
    reply = "一、总体概况\n  1. 正常";
    const outcome = await analyzeCollection(collected(), "core-sw");
    expect(outcome).toEqual({ success: true, summary: reply, interfaceAnalysis: "", cpuAnalysis: "", logAnalysis: "", recommendations: [], risks: [] });
    permissions = [];
    const refused = await analyzeCollection(collected(), "core-sw");
    expect(refused).toMatchObject({ success: false, summary: "", interfaceAnalysis: "", recommendations: [], risks: [] });
    expect(refused.error).toContain("ai.inspect");
  });

  it.each([
    ["zh-CN", ["设备名称: core-sw", "采集时间: 2026/03/05", "采集成功: 是"], ["1. 接口状态", "【风扇】", "【光衰/光功率】", "物理 up"], "无", "一、总体概况"],
    ["en-US", ["Device: core-sw", "Collected at: 3/5/2026", "Collection succeeded: yes"], ["1. Interfaces", "[Fans]", "[Optical Power/Loss]", "physical up"], "none", "1. Overview"],
  ] as const)("fills the template's values in %s", async (language, asset, evidence, noErrors, format) => {
    await applyLanguage(language);
    const values = collectionPromptValues(collected({ data: { interfaces: [{ interface: "GE0/0/1", physical: "up", protocol: "up" }], hardware: { fans: "FAN1 Normal", optical: "-3 dBm" } } }), "core-sw");
    for (const part of asset) expect(values.assetInfo).toContain(part);
    for (const part of evidence) expect(values.evidence).toContain(part);
    expect(values.collectionErrors).toBe(noErrors);
    expect(values.outputFormat.split("\n")[1]).toBe(format);
    if (language === "en-US") expect(values.evidence + values.assetInfo + values.customEvidence).not.toMatch(/[\u4e00-\u9fff]/);
  });
});

describe("stack issues", () => {
  const at = new Date("2026-03-05T10:00:00Z");
  const baseline = (members: string[]) => ({ stack: { confirmed: true, members: members.map((memberId) => ({ memberId })) } });
  const withStack = (metadata?: Device["metadata"]): Device => ({ ...device, metadata });

  it.each([
    ["a drifted stack", baseline(["1", "3"]), "Member 1 Master Ready\nMember 2 Standby Down", [["critical", "现场观测到 member 2 离线；可信基线中的 member 3 未在现场观测中出现", "复核堆叠可信基线"]]],
    ["a degraded stack", baseline(["1", "2"]), "Member 1 Master Ready\nMember 2 Standby Down", [["warning", "现场观测到 member 2 离线", "检查堆叠成员状态"]]],
    ["members without a baseline", undefined, "Member 1 Master Ready\nMember 2 Standby Ready", [["info", "未配置人工确认的堆叠可信基线，堆叠关系不能作为强证据", "补齐人工确认的堆叠基线"]]],
    ["a verified stack", baseline(["1", "2"]), "Member 1 Master Ready\nMember 2 Standby Ready", []],
  ] as const)("%s", (_name, metadata, members, expected) => {
    const d = withStack(metadata);
    const issues = stackIssues(d, collected({ data: { stack: analyzeStack(d, { members: out(members) }, at) } }));
    expect(issues.map((i) => [i.severity, i.description, i.recommendation.slice(0, expected[0]?.[2].length ?? 0)])).toEqual(expected);
    expect(issues.every((i) => i.category === "reliability")).toBe(true);
  });

  it("says nothing without a baseline or stack evidence, and nothing for a Linux server", () => {
    expect(stackIssues(withStack(undefined), collected())).toEqual([]);
    const linux: Device = { ...withStack(baseline(["1", "3"])), vendor: "Linux", osType: "linux", assetKind: "linux" };
    expect(stackIssues(linux, collected({ data: { stack: analyzeStack(linux, { members: out("Member 1 Master Ready") }, at) } }))).toEqual([]);
  });

  it("names the gaps of a baseline the collection could not observe", () => {
    const d = withStack(baseline(["1", "2"]));
    expect(stackIssues(d, collected()).map((i) => [i.severity, i.description])).toEqual([["info", "未获取到可用的堆叠成员或堆叠端口现场观测"]]);
  });
});
