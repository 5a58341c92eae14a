import { describe, expect, it } from "vitest";
import type { CollectionResult } from "../../device-runs/collect";
import { parseInterfaceBriefTable, parseLogLines, type InterfaceStatus } from "../../device-runs/parsers";
import { applyLanguage } from "../../shared/i18n";
import { analyzeDiagnosis, diagnosisAnswer, verifyDiagnosis, type AnalysisInputs, type Diagnosis, type EvidenceCommand } from ".";
import { configuredPorts, idlePorts, portNamesIn, questionFocus } from "./relevance";

const NOW = new Date("2026-01-02T03:04:05.000Z");
const CJK = /[\u3400-\u9fff\uff00-\uffef]/;

// The core switch as the scripted CLI answers it: the uplink GE0/0/1 and GE0/0/2 up, GE0/0/3 down and idle.
const BRIEF = [
  "PHY: Physical",
  "Interface                   PHY   Protocol  InUti OutUti   inErrors  outErrors",
  "GE0/0/1                     up    up           0%     0%          0          0",
  "GE0/0/2                     up    up           0%     0%          0          0",
  "GE0/0/3                     down  down         0%     0%          0          0",
].join("\n");
const LOG = "Dec 17 10:00:01 2026 SW1 %%01IFNET/4/LINK_STATE(l)[0]:The line protocol IP on the interface GigabitEthernet0/0/3 has entered the DOWN state.";
const CONFIG = ["sysname SW1", "#", "interface GigabitEthernet0/0/1", " port link-type access", " port default vlan 11", "#",
  "interface GigabitEthernet0/0/3", " port link-type access", " port default vlan 13", "#", "return"].join("\n");
const READS: EvidenceCommand[] = [
  { key: "get_interfaces", command: "display interface brief", scope: "runtime" },
  { key: "get_cpu", command: "display cpu-usage", scope: "runtime" },
  { key: "get_memory", command: "display memory-usage", scope: "runtime" },
  { key: "get_logs", command: "display logbuffer", scope: "runtime" },
];
const ok = (command: string, output: string) => ({ command, output, success: true });
const parseInterfaceStatus = (text: string): InterfaceStatus[] => parseInterfaceBriefTable(text) ?? [];

function coreSwitch(patch: { query?: string; brief?: string; config?: string; neighbors?: string; errors?: string[]; logs?: string; cpu?: number } = {}): AnalysisInputs {
  const interfaces = parseInterfaceStatus(patch.brief ?? BRIEF);
  const result: CollectionResult = {
    deviceId: "d1", deviceIp: "10.0.0.1", success: true, timestamp: NOW.toISOString(), errors: [],
    data: {
      interfaces,
      cpuUsage: { current: patch.cpu ?? 12, max1Sec: 12, max1Min: 11, max5Min: 10 },
      memoryUsage: { total: 2048, used: 819, free: 1229, usage: 40, rawOutput: "" },
      logs: parseLogLines(patch.logs ?? LOG),
      ...(patch.neighbors ? { neighbors: patch.neighbors } : {}),
      commandOutputs: {
        get_interfaces: ok("display interface brief", patch.brief ?? BRIEF),
        get_cpu: ok("display cpu-usage", "CPU Usage            : 12% Max: 35%"),
        get_memory: ok("display memory-usage", "Memory Using Percentage Is: 40%"),
        get_logs: ok("display logbuffer", patch.logs ?? LOG),
      },
    },
  };
  return {
    query: patch.query ?? "核心交换机 10.0.0.1 丢包",
    device: { name: "核心交换机", ip: "10.0.0.1" },
    decision: { commands: READS, missingCommandKeys: [], knowledgeSource: "disabled" },
    runtime: { collectionResult: result, collectionErrors: patch.errors ?? [] },
    config: { configText: patch.config ?? CONFIG, source: "live_ssh", collectionErrors: [] },
    knowledge: { status: "disabled", summary: "", references: [] },
    readApproved: true,
  };
}

const titles = (d: Diagnosis) => d.rootCauseCandidates.map((c) => c.title);

describe("port names and their use", () => {
  it("finds port names however they are written, and only ports", () => {
    expect(portNamesIn("interface GigabitEthernet0/0/3 has entered the DOWN state; GE0/0/3 again, CPU 12, SW1, Eth-Trunk 1, 10GE1/0/2")).toEqual([
      "ge0/0/3", "po1", "10ge1/0/2",
    ]);
    expect(portNamesIn("why is the core switch slow")).toEqual([]);
  });

  it("a description, a trunk, a bundle or an address puts a port to use; access settings do not", () => {
    const config = [
      "interface GigabitEthernet0/0/1", " description to SW-ACCESS", "#",
      "interface GigabitEthernet0/0/2", " port link-type trunk", "#",
      "interface GigabitEthernet0/0/3", " port link-type access", " port default vlan 13", "#",
      "interface GigabitEthernet0/0/4", " eth-trunk 1", "#",
      "interface Vlanif10", " ip address 10.0.0.1 255.255.255.0", "#",
      " description stray line outside a block",
    ].join("\n");
    expect([...configuredPorts(config)].sort()).toEqual(["ge0/0/1", "ge0/0/2", "ge0/0/4", "vlan10"]);
  });

  it.each([
    // case, brief, query, config, neighbours, idle ports
    ["down with no traffic, no errors, nothing naming it", BRIEF, "丢包", CONFIG, "", ["ge0/0/3"]],
    ["named by the question", BRIEF, "GE0/0/3 丢包", CONFIG, "", []],
    ["named by the question in its long form", BRIEF, "GigabitEthernet0/0/3 为什么丢包", CONFIG, "", []],
    ["described in the configuration", BRIEF, "丢包", `${CONFIG}\ninterface GigabitEthernet0/0/3\n description uplink\n#`, "", []],
    ["a neighbour listed on it", BRIEF, "丢包", CONFIG, "Local Intf  Neighbor Dev  Neighbor Intf\nGE0/0/3  SW-ACCESS  GE0/0/1", []],
    ["errors counted on it", BRIEF.replace(/0%     0%          0          0$/, "0%     0%         15          0"), "丢包", CONFIG, "", []],
  ])("%s", (_case, brief, query, config, neighbours, idle) => {
    expect([...idlePorts(parseInterfaceStatus(brief), { query, configText: config, neighbours })]).toEqual(idle);
  });

  it("a port whose counters are not listed is never judged idle", () => {
    expect([...idlePorts([{ interface: "Gi0/3", physical: "down", protocol: "down" }], { query: "丢包", configText: "", neighbours: "" })]).toEqual([]);
  });

  it("names what a question asks about", () => {
    expect(questionFocus("这个设备的CPU呢？")).toEqual(["cpu"]);
    expect(questionFocus("内存和 CPU 怎么样")).toEqual(["cpu", "memory"]);
    expect(questionFocus("why is the core switch slow")).toEqual([]);
  });
});

describe("a candidate names only what the reads support for the question", () => {
  it.each([
    ["核心交换机 10.0.0.1 丢包"],
    ["Why is the core switch 10.0.0.1 slow?"],
  ])("%s: the idle down port is a fact, not a cause, and the answer says why", async (query) => {
    const d = verifyDiagnosis(analyzeDiagnosis(coreSwitch({ query }), NOW)).diagnosis;
    expect(d.findings.map((f) => f.id)).toContain("interface_state_1");
    expect(titles(d)).not.toContain("链路物理层异常或对端不可达");
    expect(d.rootCauseCandidates.every((c) => c.confidence < 0.5)).toBe(true);
    const text = diagnosisAnswer(d);
    expect(text).not.toMatch(/链路物理层异常或对端不可达\(/);
    expect(text.split("\n\n")[0]).toContain("GE0/0/3 已断开，但读取显示其未在使用");
    await applyLanguage("en-US");
    try {
      const english = diagnosisAnswer(d);
      expect(english.split("\n\n")[0]).toContain("GE0/0/3: down, but the reads show it is not in use");
      expect(english).not.toMatch(/A physical link fault/);
      expect(CJK.test(english.replaceAll("核心交换机", "")), english).toBe(false);
    } finally {
      await applyLanguage("zh-CN");
    }
  });

  it.each([
    ["the question names the port", { query: "核心交换机 GE0/0/3 丢包" }],
    ["the port is described as the uplink", { config: `${CONFIG}\ninterface GigabitEthernet0/0/3\n description uplink-to-core\n#` }],
    ["a neighbour sits on the port", { neighbors: "GE0/0/3          SW-ACCESS                GE0/0/1                   120" }],
  ])("%s: the down port is the candidate", (_case, patch) => {
    const d = analyzeDiagnosis(coreSwitch(patch), NOW);
    expect(titles(d)[0]).toBe("链路物理层异常或对端不可达");
    expect(d.notes ?? []).toEqual([]);
  });

  it("an alert in the logs about the idle port alone gives no cause; one about a port in use does", () => {
    const idleAlert = "Dec 17 10:00:01 2026 SW1 ERROR: interface GigabitEthernet0/0/3 link down";
    const usedAlert = "Dec 17 10:00:01 2026 SW1 ERROR: interface GigabitEthernet0/0/1 link flap";
    const quiet = analyzeDiagnosis(coreSwitch({ logs: idleAlert }), NOW);
    expect(quiet.findings.map((f) => f.id)).toContain("log_alerts");
    expect(titles(quiet)).not.toContain("设备日志已暴露异常线索");
    expect(titles(analyzeDiagnosis(coreSwitch({ logs: usedAlert }), NOW))).toContain("设备日志已暴露异常线索");
  });

  it("a follow-up about the CPU is answered about the CPU, read or not", async () => {
    const read = analyzeDiagnosis(coreSwitch({ query: "这个设备的CPU呢？" }), NOW);
    expect(diagnosisAnswer(read).split("\n\n")[0]).toContain("CPU：当前 12%，5 分钟峰值 10%，未达到异常阈值（当前 85% 或 5 分钟 90%）。");
    const busy = analyzeDiagnosis(coreSwitch({ query: "这个设备的CPU呢？", cpu: 93 }), NOW);
    expect(diagnosisAnswer(busy)).toContain("CPU：当前 93%，5 分钟峰值 10%，已达到异常阈值");
    const unread = analyzeDiagnosis({ ...coreSwitch({ query: "这个设备的CPU呢？" }), runtime: { collectionResult: null, collectionErrors: [] } }, NOW);
    expect(diagnosisAnswer(unread)).toContain("CPU：本次未取得 CPU 读数。");
    await applyLanguage("en-US");
    try {
      expect(diagnosisAnswer(read)).toContain("CPU: 12% now, 10% at the 5-minute peak, below the alarm thresholds (85% now or 90% over 5 minutes).");
    } finally {
      await applyLanguage("zh-CN");
    }
  });
});

describe("no candidate above the stated cap", () => {
  it("a tied down port with the CPU read failed: the candidate is held at the cap the answer states", () => {
    const inputs = coreSwitch({ query: "核心交换机 GE0/0/3 丢包", errors: ["CPU使用率采集异常 (display cpu-usage): 请求超时 (25000ms)"] });
    const outputs = inputs.runtime.collectionResult!.data.commandOutputs!;
    outputs.get_cpu = { command: "display cpu-usage", output: "", success: false };
    delete inputs.runtime.collectionResult!.data.cpuUsage;
    const d = analyzeDiagnosis(inputs, NOW);
    expect(d.confidenceCap).toMatchObject({ cap: 0.63, succeeded: 3, asked: 4 });
    expect(titles(d)[0]).toBe("链路物理层异常或对端不可达");
    for (const c of d.rootCauseCandidates) expect(c.confidence).toBeLessThanOrEqual(0.63);
    const first = diagnosisAnswer(d).split("\n\n");
    expect(first[0]).toContain("置信度上限 63%");
    expect(first[2]).toContain("链路物理层异常或对端不可达(63%)");
  });

  it("the verifier's lowered confidence holds every candidate too", () => {
    const d = analyzeDiagnosis(coreSwitch({ query: "核心交换机 GE0/0/3 丢包", cpu: 95 }), NOW);
    expect(d.rootCauseCandidates.map((c) => c.confidence)).toEqual([0.82, 0.78]);
    const { report, diagnosis: held } = verifyDiagnosis({ ...d, evidenceEnvelope: [] });
    expect(report.status).toBe("warning");
    expect(held.confidence).toBeLessThanOrEqual(0.58);
    expect(held.rootCauseCandidates.map((c) => c.confidence)).toEqual([0.58, 0.58]);
    expect(held.probableRootCauses).toEqual(held.rootCauseCandidates);
  });
});

describe("a read refused for permission", () => {
  const REFUSED = "当前用户缺少权限: ssh.execute";
  const refused = (): AnalysisInputs => ({
    ...coreSwitch(),
    runtime: { collectionResult: null, collectionErrors: [REFUSED] },
    config: { configText: "", source: "local_missing_needs_live", collectionErrors: [REFUSED] },
  });

  it("is named as such, gives no cause and no network advice, in both languages", async () => {
    const d = verifyDiagnosis(analyzeDiagnosis(refused(), NOW)).diagnosis;
    expect(d.findings.map((f) => f.id)).toEqual(["runtime_permission_denied"]);
    expect(d.rootCauseCandidates).toEqual([]);
    expect(d.summary).toBe("当前账号缺少“SSH 执行”权限，设备读取被拒绝：本次未取得设备的实时证据，无法判断原因。");
    expect(d.recommendedChecks).toEqual(["由具备设备读取权限的账号发起诊断，或请管理员为当前账号授予所需权限"]);
    const text = diagnosisAnswer(d);
    expect(text).not.toMatch(/设备实时连接不可用|ACL|防火墙|SSH 连通性/);
    expect(text).toContain("根因候选\n当前没有足够证据形成稳定根因候选。");
    await applyLanguage("en-US");
    try {
      const english = diagnosisAnswer(d);
      expect(english).toContain("The signed-in account lacks the permission “SSH Execute”, so the device reads were refused");
      expect(english).not.toMatch(/ACL|firewall|Live connection to the device unavailable/);
    } finally {
      await applyLanguage("zh-CN");
    }
  });

  it("wrapped in a collector's line, it is still a refusal and not a connection failure", () => {
    const d = analyzeDiagnosis({ ...refused(), runtime: { collectionResult: null, collectionErrors: [`接口信息采集失败 (display interface brief): ${REFUSED}`] } }, NOW);
    expect(d.findings.map((f) => f.id)).toEqual(["runtime_permission_denied"]);
    expect(d.summary).toMatch(/^当前账号缺少“SSH 执行”权限/);
  });

  it("worded by the page (the permission by its label), in either language, it is still a refusal", () => {
    for (const worded of ["接口信息采集异常 (display interface brief): 当前用户缺少“SSH 执行”权限", "You lack the permission “SSH Execute”"]) {
      const d = analyzeDiagnosis({ ...refused(), runtime: { collectionResult: null, collectionErrors: [worded] }, config: { configText: "", source: "local_missing_needs_live", collectionErrors: [worded] } }, NOW);
      expect(d.findings.map((f) => f.id)).toEqual(["runtime_permission_denied"]);
      expect(d.rootCauseCandidates).toEqual([]);
      expect(d.summary).toMatch(/^当前账号缺少“SSH 执行”权限/);
    }
  });
});
