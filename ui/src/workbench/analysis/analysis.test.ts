import { describe, expect, it, vi } from "vitest";
import { applyLanguage } from "../../shared/i18n";
import type { CollectionResult } from "../../device-runs/collect";
import type { ProviderConfig } from "../model";
import {
  analysisStageSummary,
  analyzeDiagnosis,
  CONNECTION_SUMMARY,
  RUNTIME_TIMEOUT,
  diagnosisAnswer,
  evidenceQuality,
  rephraseDiagnosis,
  utilisationPercent,
  verifyDiagnosis,
  type AnalysisInputs,
  type Diagnosis,
} from ".";
import type { EvidenceCommand } from "./types";

const NOW = new Date("2026-01-02T03:04:05.000Z");

function collection(data: CollectionResult["data"]): CollectionResult {
  return { deviceId: "d1", deviceIp: "10.0.0.1", success: true, timestamp: NOW.toISOString(), data, errors: [] };
}

function inputs(patch: Partial<AnalysisInputs> = {}): AnalysisInputs {
  return {
    query: "核心交换机丢包",
    device: { name: "core", ip: "10.0.0.1" },
    decision: { commands: [{ key: "get_interfaces", command: "display interface brief" }], missingCommandKeys: [], knowledgeSource: "disabled" },
    runtime: { collectionResult: null, collectionErrors: [] },
    config: { configText: "", source: "unavailable", collectionErrors: [] },
    knowledge: { status: "disabled", summary: "", references: [] },
    readApproved: true,
    ...patch,
  };
}

describe("rule analysis", () => {
  it("a physically down interface and CPU at 88 give two findings and two ranked candidates", () => {
    const d = analyzeDiagnosis(
      inputs({
        runtime: {
          collectionResult: collection({
            interfaces: [
              { interface: "GE0/0/1", physical: "down", protocol: "down" },
              { interface: "GE0/0/2", physical: "UP", protocol: "up" },
            ],
            cpuUsage: { current: 88, max1Sec: 0, max1Min: 0, max5Min: 70 },
          }),
          collectionErrors: [],
        },
        config: { configText: "sysname core", source: "live_ssh", collectionErrors: [] },
      }),
      NOW,
    );
    expect(d.findings.map((f) => [f.id, f.title, f.severity])).toEqual([
      ["interface_state_1", "接口物理状态异常 GE0/0/1", "high"],
      ["cpu_high", "CPU 资源异常", "medium"],
    ]);
    expect(d.rootCauseCandidates.map((c) => [c.title, c.confidence])).toEqual([
      ["链路物理层异常或对端不可达", 0.82],
      ["设备资源压力过高", 0.78],
    ]);
    expect(d.rootCauseCandidates[0].rationale).toBe("GE0/0/1 当前 PHY=down / Protocol=down");
    expect(d.summary).toBe("已基于固定诊断手册完成排查，确认 2 项异常事实，最可能根因是链路物理层异常或对端不可达。");
    expect(d.dataSources).toEqual({ runtime: "live_ssh", config: "live_ssh", knowledge: "disabled" });
    expect(analysisStageSummary(d)).toEqual({ summary: "2 项异常事实，0 项证据缺口", summaryEn: "2 abnormal facts, 0 evidence gaps", riskLevel: "medium" });
  });

  it("a connection time-out without a result gives the connectivity finding, its fallback candidate and summary", () => {
    const d = analyzeDiagnosis(inputs({ runtime: { collectionResult: null, collectionErrors: ["SSH 连接失败: 请求超时 (25000ms)"] } }), NOW);
    expect(d.findings.map((f) => f.id)).toEqual(["runtime_connectivity_unavailable"]);
    // 0.62, held at the cap the answer states for an approved read that gave nothing (40 %).
    expect(d.rootCauseCandidates).toMatchObject([{ title: "设备实时连接不可用", confidence: 0.4 }]);
    expect(d.confidenceCap?.cap).toBe(0.4);
    expect(analyzeDiagnosis(inputs({ readApproved: false, runtime: { collectionResult: null, collectionErrors: ["SSH 连接失败: 请求超时 (25000ms)"] } }), NOW).rootCauseCandidates)
      .toMatchObject([{ title: "设备实时连接不可用", confidence: 0.62 }]);
    expect(d.summary).toBe(CONNECTION_SUMMARY);
    expect(d.evidenceGaps[0]).toBe("实时采集失败：SSH 连接失败: 请求超时 (25000ms)");
  });

  it.each([
    // errors, a result that came back, whether the connectivity finding stands
    ["a refused connection, nothing back", ["接口信息采集异常 (display interface brief): Connection refused"], false, true],
    ["a cut collection, something back", [RUNTIME_TIMEOUT], true, false],
    ["a cut collection, nothing back", [RUNTIME_TIMEOUT, "CPU使用率采集异常 (display cpu-usage): 请求超时 (25000ms)"], false, false],
  ])("%s: connectivity finding %s", (_case, errors, returned, connectivity) => {
    const back = returned ? collection({ interfaces: [{ interface: "GE0/0/3", physical: "down", protocol: "down" }] }) : null;
    const d = analyzeDiagnosis(inputs({ runtime: { collectionResult: back, collectionErrors: errors } }), NOW);
    expect(d.findings.some((f) => f.id === "runtime_connectivity_unavailable")).toBe(connectivity);
    const acl = [...d.recommendedChecks, d.summary].some((t) => /ACL|防火墙/.test(t));
    expect(acl).toBe(connectivity);
    if (!connectivity) {
      expect(d.evidenceGaps[0]).toBe(`部分运行态采集未完成：${errors.join("；")}`);
      expect(d.rootCauseCandidates.map((c) => c.title)).not.toContain("设备实时连接不可用");
    }
    // What came back is analysed.
    expect(d.findings.some((f) => f.id === "interface_state_1")).toBe(returned);
  });

  it("reads a Linux server's snapshot: interfaces by carrier, logs, and the figures the answer names", () => {
    const d = analyzeDiagnosis(
      inputs({
        runtime: {
          collectionResult: collection({
            linuxSnapshot: {
              network: "1: lo: <LOOPBACK,UP,LOWER_UP> mtu 65536\n2: eth0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500\n3: eth1: <NO-CARRIER,BROADCAST,MULTICAST,UP> mtu 1500\n4: eth2: <BROADCAST,MULTICAST> mtu 1500",
              uptime: " 10:00:01 up 3 days,  2 users,  load average: 0.15, 0.10, 0.05",
              cpu: "top - 10:00:01 up 3 days\n%Cpu(s):  2.0 us,  1.0 sy,  0.0 ni, 96.5 id,  0.5 wa",
              logs: "Dec 14 10:00:01 web1 kernel: eth1: link down\nDec 14 10:00:02 web1 sshd[1]: Accepted publickey",
            },
            memoryUsage: { total: 2, used: 0.5, free: 1, usage: 25, rawOutput: "" },
          }),
          collectionErrors: [],
        },
      }),
      NOW,
    );
    expect(d.findings.map((f) => f.title)).toEqual(["接口物理状态异常 eth1", "日志存在异常线索"]);
    expect(d.runtimeFigures).toEqual({ cpu: 3.5, memory: 25, load: [0.15, 0.1, 0.05] });
    expect(diagnosisAnswer(d)).toContain("- 运行态：实时 SSH/Telnet 采集（CPU 3.5%，内存 25%，负载 0.15 / 0.1 / 0.05）");
  });

  it("in English every text the analysis and the verifier wrote reads English, while the record keeps the Chinese", async () => {
    const rich = analyzeDiagnosis(
      inputs({
        query: "bgp 丢包",
        readApproved: false,
        decision: { commands: [{ key: "get_logs", command: "display logbuffer" }], missingCommandKeys: ["get_cpu"], knowledgeSource: "enabled" },
        runtime: {
          collectionResult: collection({
            interfaces: [
              { interface: "GE0/0/1", physical: "down", protocol: "down", inErrors: 3, outErrors: 0, inUtilization: "90%" },
              { interface: "GE0/0/2", physical: "up", protocol: "down" },
            ],
            cpuUsage: { current: 95, max1Sec: 0, max1Min: 0, max5Min: 91 },
            memoryUsage: { total: 0, used: 0, free: 0, usage: 93, rawOutput: "" },
            logs: [{ timestamp: "t", level: "", message: "GE0/0/1 link down" }],
            customResults: [{ key: "check_health", label: "h", command: "c", section: "s", output: "FAN alarm", success: true }],
          }),
          collectionErrors: [RUNTIME_TIMEOUT, "日志采集失败 (display logbuffer): 命令返回错误"],
        },
        config: { configText: "interface GE0/0/1\n shutdown", source: "local_stale_needs_live", collectionErrors: [] },
        knowledge: { status: "error", summary: "timeout", references: [] },
      }),
      NOW,
    );
    const verified = verifyDiagnosis(rich).diagnosis;
    const gapsOnly = verifyDiagnosis(analyzeDiagnosis(inputs({ readApproved: false }), NOW)).diagnosis;
    const chinese = diagnosisAnswer(verified);
    await applyLanguage("en-US");
    try {
      for (const d of [verified, gapsOnly]) {
        const english = diagnosisAnswer(d);
        expect(english.match(/[\u3400-\u9fff\uff00-\uffef]/g) ?? [], english).toEqual([]);
      }
      expect(diagnosisAnswer(verified)).toContain("Interface physically down GE0/0/1: GE0/0/1 now PHY=down / Protocol=down");
    } finally {
      await applyLanguage("zh-CN");
    }
    expect(verified.findings[0]!.title).toBe("接口物理状态异常 GE0/0/1");
    expect(diagnosisAnswer(verified)).toBe(chinese);
  });

  it("no findings with a collection, a configuration and one gap: confidence 0.48", () => {
    const d = analyzeDiagnosis(
      inputs({
        runtime: { collectionResult: collection({ interfaces: [] }), collectionErrors: [] },
        config: { configText: "sysname core", source: "local_fresh", collectionErrors: [] },
        decision: { commands: [], missingCommandKeys: [], knowledgeSource: "enabled" },
        knowledge: { status: "empty", summary: "知识库未命中", references: [] },
      }),
      NOW,
    );
    expect(d.findings).toEqual([]);
    expect(d.evidenceGaps).toEqual(["知识库未命中可复用诊断资料"]);
    expect(d.confidence).toBe(0.48);
    expect(d.rootCauseCandidates).toMatchObject([{ title: "当前证据不足以确认单一高置信根因", confidence: 0.35 }]);
  });

  it("records gaps for a denied read, missing templates, a stale configuration, BGP and a failed knowledge look-up", () => {
    const d = analyzeDiagnosis(
      inputs({
        query: "BGP 邻居断了",
        readApproved: false,
        decision: { commands: [{ key: "get_logs", command: "display logbuffer" }], missingCommandKeys: ["get_cpu", "get_memory"], knowledgeSource: "enabled" },
        config: { configText: "interface GE0/0/1\n shutdown", source: "local_stale_needs_live", collectionErrors: [] },
        knowledge: { status: "error", summary: "请求超时 (12000ms)", references: [] },
      }),
      NOW,
    );
    expect(d.evidenceGaps).toEqual([
      "实时只读采集未获批准，本次诊断无法获取运行态主证据",
      "模板未覆盖命令：get_cpu、get_memory",
      "配置仅有过期本地版本，未拿到最新实时配置",
      "问题涉及 BGP，但配置中未检出明确 BGP 片段",
      "知识库检索失败：请求超时 (12000ms)",
    ]);
    expect(d.findings).toMatchObject([{ id: "config_shutdown", source: "本地配置" }]);
    expect(d.evidenceEnvelope.find((e) => e.kind === "config")).toMatchObject({ freshness: "stale", confidence: 0.82 });
    // one finding and a configuration, five gaps (four count)
    expect(d.confidence).toBe(0.27);
  });

  it("reads errors, utilisation, memory, logs and the health command, with checks held to six distinct entries", () => {
    const d = analyzeDiagnosis(
      inputs({
        runtime: {
          collectionResult: collection({
            interfaces: [
              { interface: "GE1", physical: "up", protocol: "up", inErrors: 3, outErrors: 0, inUtilization: "91%", outUtilization: "2%" },
              { interface: "GE2", physical: "up", protocol: "up", inUtilization: "95", outUtilization: "n/a" },
            ],
            memoryUsage: { total: 1, used: 1, free: 0, usage: 93, rawOutput: "" },
            logs: [
              { timestamp: "t1", level: "info", message: "ok" },
              { timestamp: "t2", level: "", message: "GE1 link flap" },
              { timestamp: "t3", level: "critical", message: "fan fail" },
            ],
            customResults: [{ key: "check_health", label: "h", command: "c", section: "general", output: "Board 2 alarm", success: true }],
          }),
          collectionErrors: ["get_cpu 采集失败 (display cpu-usage): 命令返回错误"],
        },
      }),
      NOW,
    );
    expect(d.findings.map((f) => f.id)).toEqual(["interface_error_1", "interface_util_1", "memory_high", "log_alerts", "health_check_signal"]);
    expect(d.findings.find((f) => f.id === "log_alerts")).toMatchObject({ detail: "GE1 link flap；fan fail", severity: "medium" });
    expect(d.findings.find((f) => f.id === "memory_high")?.severity).toBe("high");
    expect(d.recommendedChecks).toHaveLength(6);
    expect(new Set(d.recommendedChecks).size).toBe(6);
    expect(d.suggestedActions.map((a) => a.id)).toEqual([1, 2, 3, 4, 5, 6].map((n) => `diagnosis_action_${n}`));
    expect(d.evidenceGaps).toContain("部分运行态采集未完成：get_cpu 采集失败 (display cpu-usage): 命令返回错误");
  });

  describe("root causes rest on reads that succeeded; failed reads cap the confidence", () => {
    const READS = [
      { key: "get_interfaces", command: "display interface brief", scope: "runtime" },
      { key: "get_cpu", command: "display cpu-usage", scope: "runtime" },
      { key: "get_memory", command: "display memory-usage", scope: "runtime" },
      { key: "cap_device_version", command: "display version", scope: "runtime" },
      { key: "get_logs", command: "display logbuffer", scope: "runtime" },
      { key: "get_config", command: "display current-configuration", scope: "config" },
    ] as EvidenceCommand[];
    const ok = (command: string, output: string) => ({ command, output, success: true });
    const bad = (command: string) => ({ command, output: "", success: false, error: "命令返回错误" });
    const IF_FAILED = "接口信息采集失败 (display interface brief): 命令返回错误";
    const CPU_TIMEOUT = "CPU使用率采集异常 (display cpu-usage): 请求超时 (25000ms)";
    const SHUTDOWN_CONFIG = "interface GE0/0/9\n shutdown\nreturn";
    // case, outputs by key (null: nothing came back), interfaces parsed, errors, candidate titles, cap (null: none)
    it.each([
      [
        "interface and CPU reads failed, shutdown in the configuration: no cause from the word, capped at 58 %",
        { get_interfaces: bad("display interface brief"), get_cpu: bad("display cpu-usage"), get_memory: ok("display memory-usage", "Memory Using Percentage Is: 40%"), get_logs: ok("display logbuffer", "Current messages : 0") },
        [], [IF_FAILED, CPU_TIMEOUT], ["当前证据不足以确认单一高置信根因"], { cap: 0.58, succeeded: 3, asked: 5 },
      ],
      [
        "every read failed, nothing came back: capped at 40 %",
        null, [], [IF_FAILED, "内存使用率采集失败 (display memory-usage): 命令返回错误"], ["当前证据不足以确认单一高置信根因"], { cap: 0.4, succeeded: 0, asked: 5 },
      ],
      [
        "every read succeeded, shutdown in the configuration: a lead, no cause, no cap",
        { get_interfaces: ok("display interface brief", "GE0/0/1 up up"), get_cpu: ok("display cpu-usage", "CPU utilization for five seconds: 5%"), get_memory: ok("display memory-usage", "40%"), get_logs: ok("display logbuffer", "none") },
        [{ interface: "GE0/0/1", physical: "up", protocol: "up" }], [], [], null,
      ],
      [
        "the interface read succeeded and shows a port down, the CPU read failed: the cause from the port, capped at 64 %",
        { get_interfaces: ok("display interface brief", "GE0/0/9 down down"), get_cpu: bad("display cpu-usage"), get_memory: ok("display memory-usage", "40%"), get_logs: ok("display logbuffer", "none") },
        [{ interface: "GE0/0/9", physical: "down", protocol: "down" }], [CPU_TIMEOUT], ["链路物理层异常或对端不可达"], { cap: 0.64, succeeded: 4, asked: 5 },
      ],
    ] as const)("%s", async (_case, outputs, interfaces, errors, causes, cap) => {
      const commandOutputs = outputs ? { ...outputs, cap_device_version: ok("display version", "VRP 8.180") } : undefined;
      const result = commandOutputs ? collection({ commandOutputs, interfaces: [...interfaces] }) : null;
      const d = analyzeDiagnosis(
        inputs({
          decision: { commands: READS, missingCommandKeys: [], knowledgeSource: "disabled" },
          runtime: { collectionResult: result, collectionErrors: [...errors] },
          config: { configText: SHUTDOWN_CONFIG, source: "live_ssh", collectionErrors: [] },
        }),
        NOW,
      );
      expect(d.findings.map((f) => f.id)).toContain("config_shutdown");
      expect(d.rootCauseCandidates.map((c) => c.title)).toEqual(causes);
      expect(d.rootCauseCandidates.map((c) => c.title)).not.toContain("协议状态与配置存在不一致");
      if (cap === null) {
        expect(d.confidenceCap).toBeUndefined();
        expect(d.summary).toBe("已基于固定诊断手册完成排查，确认 1 项异常事实，最可能根因是证据仍需补齐。");
        return;
      }
      expect(d.confidenceCap).toMatchObject(cap);
      expect(d.confidence).toBeLessThanOrEqual(cap.cap);
      const failed = cap.asked - cap.succeeded;
      expect(diagnosisAnswer(d).split("\n\n")[0]).toBe(
        `结论\n${d.summary}\n${failed}/${cap.asked} 条运行态读取未成功：置信度上限 ${Math.round(cap.cap * 100)}%（40% + 30% × 成功读取占比），根因只取自成功的读取。`,
      );
      // The verifier may lower it, never raise it past the cap.
      expect(verifyDiagnosis(d).diagnosis.confidence).toBeLessThanOrEqual(cap.cap);
      await applyLanguage("en-US");
      try {
        expect(diagnosisAnswer(d).split("\n\n")[0]!.split("\n")[2]).toBe(
          `${failed} of ${cap.asked} runtime reads did not succeed: confidence is held at ${Math.round(cap.cap * 100)}% (40% + 30% × the share of reads that succeeded), and root causes come only from the reads that succeeded.`,
        );
      } finally {
        await applyLanguage("zh-CN");
      }
    });
  });

  it.each([
    ["85%", 85],
    ["12.5 % in", 12.5],
    ["95", 0],
    ["n/a", 0],
  ])("utilisation %s counts as %d", (text, value) => {
    expect(utilisationPercent(text)).toBe(value);
  });
});

function diagnosis(patch: Partial<Diagnosis>): Diagnosis {
  return {
    analysisMode: "deterministic",
    dataSources: { runtime: "live_ssh", config: "live_ssh", knowledge: "disabled" },
    summary: "已确认设备接口故障。",
    findings: [],
    rootCauseCandidates: [],
    probableRootCauses: [],
    evidence: [],
    missingEvidence: [],
    evidenceGaps: [],
    recommendedChecks: [],
    confidence: 0.5,
    suggestedActions: [],
    evidenceEnvelope: [],
    ...patch,
  };
}

describe("verifier", () => {
  it("fails a confident diagnosis with three gaps: 0.42 and the failed prefix", () => {
    const { report, diagnosis: adjusted } = verifyDiagnosis(diagnosis({ confidence: 0.8, evidenceGaps: ["a", "b", "c"], missingEvidence: ["a", "b", "c"] }));
    expect(report.status).toBe("failed");
    expect(report.contradictions).toEqual(["诊断置信度较高，但仍存在多个关键证据缺口。"]);
    expect(adjusted.confidence).toBe(0.42);
    expect(adjusted.summary.startsWith("当前证据存在矛盾或风险")).toBe(true);
    expect(adjusted.verificationReport).toBe(report);
  });

  it("warns on weak evidence or an unnamed claim and passes well supported ones", () => {
    const envelope = [
      { id: "e1", kind: "runtime", title: "interface", summary: "GE0/0/1 状态异常：链路物理层异常或对端不可达", source: "实时接口采集", timestamp: "", freshness: "fresh", confidence: 0.78 },
      { id: "e2", kind: "device", title: "device", summary: "已锁定设备 core", source: "设备资产", timestamp: "", freshness: "fresh", confidence: 0.8 },
    ];
    const cause = { title: "链路物理层异常或对端不可达", confidence: 0.82, rationale: "r", evidenceRefs: [] };
    const passed = verifyDiagnosis(diagnosis({ probableRootCauses: [cause], rootCauseCandidates: [cause], evidenceEnvelope: envelope }));
    expect(passed.report).toMatchObject({ status: "passed", supportedClaims: [cause.title], unsupportedClaims: [] });
    expect(passed.diagnosis.confidence).toBe(0.5);
    const other = { ...cause, title: "设备资源压力过高", confidence: 0.78 };
    const warned = verifyDiagnosis(diagnosis({ summary: "结论。", probableRootCauses: [other], evidenceEnvelope: envelope, confidence: 0.9 }));
    expect(warned.report).toMatchObject({ status: "warning", unsupportedClaims: ["设备资源压力过高"] });
    expect(warned.diagnosis).toMatchObject({ confidence: 0.58, summary: "当前证据支撑不足，只能给出部分判断。结论。" });
    // a summary already speaking of evidence keeps its words
    expect(verifyDiagnosis(diagnosis({ summary: "证据不足。" })).diagnosis.summary).toBe("证据不足。");
  });

  describe("a playbook's summary from the phrase book gets the prefix unless its own words name the evidence", () => {
    // A down interface and a busy CPU: the summary is the phrase book's findings sentence.
    const found = () =>
      analyzeDiagnosis(
        inputs({
          runtime: {
            collectionResult: collection({ interfaces: [{ interface: "GE0/0/1", physical: "down", protocol: "down" }], cpuUsage: { current: 88, max1Sec: 0, max1Min: 0, max5Min: 70 } }),
            collectionErrors: [],
          },
          config: { configText: "sysname core", source: "live_ssh", collectionErrors: [] },
        }),
        NOW,
      );
    const gapsOnly = () => analyzeDiagnosis(inputs({ readApproved: false }), NOW);
    const cases: Array<{ name: string; make: () => Diagnosis; status: string; zh: string; en: string }> = [
      {
        name: "findings, contradicted: failed",
        make: () => ({ ...found(), confidence: 0.8, evidenceGaps: ["a", "b", "c"] }),
        status: "failed",
        zh: "当前证据存在矛盾或风险，不能给出高置信根因。已基于固定诊断手册完成排查，确认 2 项异常事实，最可能根因是链路物理层异常或对端不可达。",
        en: "The evidence holds contradictions or risks, so no confident root cause can be given. The diagnosis playbook confirmed 2 abnormal facts; the most likely root cause: A physical link fault or an unreachable peer.",
      },
      {
        name: "findings, weakly supported: warning",
        make: () => ({ ...found(), evidenceEnvelope: [] }),
        status: "warning",
        zh: "当前证据支撑不足，只能给出部分判断。已基于固定诊断手册完成排查，确认 2 项异常事实，最可能根因是链路物理层异常或对端不可达。",
        en: "The evidence gives weak support, so only a partial judgement is possible. The diagnosis playbook confirmed 2 abnormal facts; the most likely root cause: A physical link fault or an unreachable peer.",
      },
      {
        name: "gaps only, which names the evidence: kept",
        make: () => ({ ...gapsOnly(), evidenceEnvelope: [] }),
        status: "warning",
        zh: "已按固定诊断手册完成取证，但关键证据仍有缺口，当前只能给出部分诊断结论。",
        en: "The diagnosis playbook collected its evidence, but key evidence is still missing, so only a partial conclusion is possible.",
      },
    ];
    for (const c of cases) {
      it(c.name, async () => {
        const { report, diagnosis: verified } = verifyDiagnosis(c.make());
        expect(report.status).toBe(c.status);
        expect(verified.summary).toBe(c.zh);
        expect(diagnosisAnswer(verified).split("\n")[1]).toBe(c.zh);
        await applyLanguage("en-US");
        try {
          expect(diagnosisAnswer(verified).split("\n")[1]).toBe(c.en);
        } finally {
          await applyLanguage("zh-CN");
        }
      });
    }
  });

  it("grades evidence by kind and freshness", () => {
    expect(evidenceQuality([])).toBe(0);
    const one = { id: "x", title: "", summary: "", source: "", timestamp: "" };
    expect(evidenceQuality([{ ...one, kind: "runtime", freshness: "fresh", confidence: 1 }])).toBe(0.94);
    expect(evidenceQuality([{ ...one, kind: "other", freshness: "stale", confidence: 2 }])).toBe(0.43);
  });
});

describe("rewording and answer", () => {
  const config: ProviderConfig = { provider: "openai", apiKey: "k", baseUrl: "http://127.0.0.1:9/v1", modelName: "m", temperature: 0.7 };

  it("keeps the verified record and changes only the summary and mode on success", async () => {
    const verified = verifyDiagnosis(diagnosis({ confidence: 0.8, evidenceGaps: ["a", "b", "c"] })).diagnosis;
    const chat = vi.fn(async () => "  当前只能部分判断：接口异常。 ");
    const { diagnosis: out, stageSummary } = await rephraseDiagnosis(verified, config, { chat });
    expect(out).toEqual({ ...verified, summary: "当前只能部分判断：接口异常。", analysisMode: "hybrid_llm" });
    expect(stageSummary).toBe("已完成规则分析后的文案整理");
    const [sent, messages] = chat.mock.calls[0] as unknown as [ProviderConfig, Array<{ content: string }>];
    expect(sent).toMatchObject({ temperature: 0.1, maxTokens: 300 });
    expect(messages[1].content).toContain('"confidence": 0.42');
  });

  it("keeps the deterministic result on a failure", async () => {
    const d = diagnosis({});
    const failed = await rephraseDiagnosis(d, config, { chat: async () => { throw new Error("API 请求失败: 500"); } });
    expect(failed).toEqual({ diagnosis: d, stageSummary: "已使用确定性诊断结果：API 请求失败: 500" });
    expect((await rephraseDiagnosis(d, config, { chat: async () => "  " })).stageSummary).toBe("已使用确定性诊断结果");
  });

  it("an empty analysis still shows all seven headings with their empty texts", () => {
    const text = diagnosisAnswer(analyzeDiagnosis(inputs({ decision: { commands: [], missingCommandKeys: [], knowledgeSource: "disabled" }, config: { configText: "x", source: "live_ssh", collectionErrors: [] } }), NOW));
    const headings = text.split("\n\n").map((s) => s.split("\n")[0]);
    expect(headings).toEqual(["结论", "已确认异常事实", "根因候选", "数据来源", "证据缺口", "建议检查", "审批前动作"]);
    expect(text).toContain("已确认异常事实\n当前未确认到确定性异常事实。");
    expect(text).toContain("根因候选\n当前没有足够证据形成稳定根因候选。");
    expect(text).toContain("证据缺口\n当前没有额外证据缺口。");
    expect(text).toContain("审批前动作\n当前没有新增审批前动作。");
    expect(diagnosisAnswer({})).toContain("数据来源\n- 运行态：未知\n- 配置：未知\n- 知识库：未知");
  });

  it("gives the headings and empty texts in English in the English interface", async () => {
    await applyLanguage("en-US");
    try {
      const text = diagnosisAnswer({ summary: "s", suggestedActions: [{ id: "a", title: "A1", description: "d", command: "d", riskLevel: "low", kind: "collect", approvalRequired: true }] });
      expect(text.split("\n\n").map((part) => part.split("\n")[0])).toEqual([
        "Conclusion", "Confirmed abnormal facts", "Root-cause candidates", "Data sources", "Evidence gaps", "Recommended checks", "Actions awaiting approval",
      ]);
      expect(text).toContain("Actions awaiting approval\n1. A1: d (low risk / needs approval)");
    } finally {
      await applyLanguage("zh-CN");
    }
  });

  it("numbers the findings, candidates and actions", () => {
    const text = diagnosisAnswer(
      diagnosis({
        findings: [{ id: "f", title: "CPU 资源异常", detail: "当前 CPU=95% / 5min=91%", severity: "high", source: "s" }],
        rootCauseCandidates: [{ title: "设备资源压力过高", confidence: 0.777, rationale: "r", evidenceRefs: [] }],
        suggestedActions: [{ id: "a", title: "建议动作 1", description: "查看 CPU", command: "查看 CPU", riskLevel: "low", kind: "collect", approvalRequired: true }],
      }),
    );
    expect(text).toContain("已确认异常事实\n1. CPU 资源异常：当前 CPU=95% / 5min=91%");
    expect(text).toContain("根因候选\n1. 设备资源压力过高(78%)：r");
    expect(text).toContain("审批前动作\n1. 建议动作 1：查看 CPU（低风险 / 需审批）");
  });
});

describe("prompts in the interface language", () => {
  it("the rewording, synthesis and direct-answer prompts ask an English user for English, a Chinese one for Chinese", async () => {
    const { SYNTHESIS_SYSTEM, DIRECT_ANSWER_SYSTEM } = await import("../intents/agents");
    const { inInterfaceLanguage } = await import("../model");
    const sent: string[] = [];
    const chat = async (_c: unknown, messages: Array<{ content: string }>) => {
      sent.push(messages.map((m) => m.content).join("\n"));
      return "ok";
    };
    const d = analyzeDiagnosis(inputs(), NOW);
    const config = { provider: "openai", apiKey: "k", baseUrl: "http://127.0.0.1:9/v1", modelName: "m" } as ProviderConfig;
    await rephraseDiagnosis(d, config, { chat: chat as never });
    await applyLanguage("en-US");
    try {
      await rephraseDiagnosis(d, config, { chat: chat as never });
      const english = [sent[1]!, inInterfaceLanguage(SYNTHESIS_SYSTEM), inInterfaceLanguage(DIRECT_ANSWER_SYSTEM)];
      for (const prompt of english) {
        expect(prompt).toMatch(/in English/);
        expect(prompt).not.toMatch(/用中文|使用中文|一句中文/);
      }
    } finally {
      await applyLanguage("zh-CN");
    }
    expect(sent[0]).toContain("只输出一句中文");
    expect(inInterfaceLanguage(DIRECT_ANSWER_SYSTEM)).toContain("回答使用中文");
  });
});
