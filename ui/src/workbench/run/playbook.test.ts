import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { collectDevice } from "../../device-runs/collect";
import { runDeviceCommand } from "../../device-runs/runs";
import { installFakeCore, type FakeCore } from "../../test-support/fake-core";
import type { RunState } from "./engine";
import { FIRST_ROUND_MS, LOG_ROUND_MS, readEvidenceDecision, runDiagnosisPlaybook } from "./playbook";
import { loadExperiences, rememberCommand } from "./ops-memory";
import type { CollectionResult, CollectOptions } from "../../device-runs/collect";
import type { AgentApproval } from "./store";

vi.mock("../../device-runs/collect", async (original) => ({
  ...(await original<typeof import("../../device-runs/collect")>()),
  collectDevice: vi.fn(async () => ({ deviceId: "d1", deviceIp: "10.0.0.1", success: true, timestamp: "t", data: {}, errors: [] })),
}));
vi.mock("../../device-runs/runs", async (original) => ({
  ...(await original<typeof import("../../device-runs/runs")>()),
  runDeviceCommand: vi.fn(async () => ({ success: true, output: "sysname core", command_logs: [] })),
}));

// The stages are tested here a round at a time; one login for them all is tested in one-login.test.ts.
vi.mock("./one-login", () => ({ readsOverOneLogin: () => false, startDiagnosisLogin: vi.fn() }));

let core: FakeCore;
let grant: unknown;
const device = { id: "d1", name: "核心交换机", ip: "10.0.0.1", vendor: "华为", sshConfig: { host: "127.0.0.1", port: 22 }, configVersions: [] };
const run = (patch: Partial<RunState> = {}): RunState => ({
  runId: "workbench_run_1_abcdef",
  query: "核心交换机 10.0.0.1 丢包",
  context: { sessionId: "session_a", history: [], knowledge: { knowledgeConfigured: false }, devices: [device] },
  intent: { intent: "diagnosis_request", confidence: 0.74, source: "rule" },
  device,
  model: null,
  signal: new AbortController().signal,
  trace: [],
  ...patch,
});
const stepKeys = () => [...new Set(core.called("agent_upsert_step").map((a) => (a.payload as { stepKey: string }).stepKey))];

const stepOf = (key: string) =>
  core.called("agent_upsert_step").map((a) => a.payload as Record<string, string>).filter((p) => p.stepKey === key).at(-1)!;
const outputOf = (key: string) => JSON.parse(stepOf(key).outputJson ?? "null");
const approvalOf = (commands: Array<Record<string, string>>, decision: "approved" | "rejected" = "approved") =>
  ({ approvalId: "approval_1_read_approval", payloadJson: JSON.stringify({ deviceId: "d1", commands }), status: decision }) as AgentApproval;
const collected = (data: CollectionResult["data"], errors: string[] = []): CollectionResult =>
  ({ deviceId: "d1", deviceIp: "10.0.0.1", success: true, timestamp: "t", data, errors });

beforeEach(() => {
  localStorage.clear();
  grant = null;
  core = installFakeCore({
    agent_upsert_step: () => null,
    agent_update_run: () => null,
    agent_get_session_grant: () => grant,
    agent_authorize_live_read: () => true,
    agent_execute_tool: (a) => {
      const p = a.payload as Record<string, string>;
      return { ok: true, mode: p.mode, approval: { approval_id: "approval_1_read_approval", run_id: p.runId, task_id: p.taskId, title: p.title,
        description: p.description, status: "pending", risk_level: "low", action_type: p.actionType, payload_json: p.payloadJson, created_at: 1, updated_at: 1 } };
    },
  });
});
afterEach(() => {
  core.uninstall();
  vi.clearAllMocks();
});

it("asks once for the live read and waits, reading nothing", async () => {
  const result = await runDiagnosisPlaybook(run());
  expect(stepKeys()).toEqual(["device_lock", "evidence_source", "read_approval"]);
  const approvalStep = core.called("agent_upsert_step").map((a) => a.payload as Record<string, unknown>).at(-1)!;
  expect(approvalStep).toMatchObject({ stepKey: "read_approval", stepKind: "approval", approvalId: "approval_1_read_approval", status: "success" });
  const [request] = core.called("agent_execute_tool").map((a) => a.payload as Record<string, string>);
  expect(request).toMatchObject({ mode: "approval_read", actionType: "diagnostic_live_read", title: "诊断只读确认 · 核心交换机" });
  const payload = JSON.parse(request!.payloadJson!);
  expect(payload.commands.map((c: { key: string }) => c.key)).toEqual(expect.arrayContaining(["get_interfaces", "get_cpu"]));
  expect(result.status).toBe("approval_pending");
  expect(core.called("agent_update_run")[0]).toMatchObject({ status: "approval_pending" });
  expect(collectDevice).not.toHaveBeenCalled();
  expect(core.called("agent_authorize_live_read")).toEqual([]);
});

it("after approval runs exactly the stored commands, checked by the core, and completes with seven stages", async () => {
  const stored = [{ key: "get_cpu", command: "display cpu-usage", scope: "runtime" }];
  const approval = { approvalId: "approval_1_read_approval", payloadJson: JSON.stringify({ deviceId: "d1", commands: stored }), status: "approved" } as AgentApproval;
  const result = await runDiagnosisPlaybook(run(), { resume: { approval, decision: "approved" } });
  expect(stepKeys()).toEqual(["device_lock", "evidence_source", "read_approval", "runtime_collection", "config_collection", "rule_analysis", "result_synthesis"]);
  expect(core.called("agent_authorize_live_read")[0]!.payload).toEqual({
    sessionId: "session_a", deviceId: "d1", approvalId: "approval_1_read_approval", commands: [{ key: "get_cpu", command: "display cpu-usage" }],
  });
  expect(vi.mocked(collectDevice).mock.calls[0]![1]).toMatchObject({ commandKeys: ["get_cpu"], customCommands: [] });
  expect(result.status).toBe("ok");
  expect(core.called("agent_update_run").at(-1)).toMatchObject({ status: "completed" });
  expect(JSON.parse(String(core.called("agent_update_run").at(-1)!.diagnosisJson))).toMatchObject({ runId: "workbench_run_1_abcdef" });
});

it("runs corrected and capability commands by their approved text, and no template command besides", async () => {
  const stored = [
    { key: "get_cpu", command: "display cpu-usage slot 1", scope: "runtime" },
    { key: "cap_interface_detail", command: "display interface GE0/0/1", scope: "runtime" },
    { key: "get_config", command: "display current-configuration | include sysname", scope: "config" },
  ];
  const approval = { approvalId: "approval_1_read_approval", payloadJson: JSON.stringify({ deviceId: "d1", commands: stored }), status: "approved" } as AgentApproval;
  await runDiagnosisPlaybook(run(), { resume: { approval, decision: "approved" } });
  const options = vi.mocked(collectDevice).mock.calls[0]![1]!;
  // No template key is selected (an empty list would select them all), only the approved texts run.
  expect(options.commandKeys).toEqual(["approved_commands_only"]);
  expect(options.customCommands!.map((c) => `${c.key}=${c.command}`)).toEqual(["get_cpu=display cpu-usage slot 1", "cap_interface_detail=display interface GE0/0/1"]);
  expect(options.customCommandKeys).toEqual(["get_cpu", "cap_interface_detail"]);
  expect(options.oneSession).toBe(true);
  expect(vi.mocked(runDeviceCommand).mock.calls.map((c) => c[1])).toEqual(["display current-configuration | include sysname"]);
  const checked = core.called("agent_authorize_live_read").map((a) => (a.payload as { commands: Array<{ command: string }> }).commands.map((c) => c.command));
  expect(checked).toEqual([["display cpu-usage slot 1", "display interface GE0/0/1"], ["display current-configuration | include sysname"]]);
});

it("a rejection collects nothing, says so and leaves the runtime stage in error", async () => {
  const approval = { approvalId: "a", payloadJson: JSON.stringify({ deviceId: "d1", commands: [{ key: "get_cpu", command: "display cpu-usage", scope: "runtime" }] }), status: "rejected" } as AgentApproval;
  await runDiagnosisPlaybook(run(), { resume: { approval, decision: "rejected" } });
  const runtime = core.called("agent_upsert_step").map((a) => a.payload as Record<string, string>).filter((p) => p.stepKey === "runtime_collection").at(-1)!;
  expect(JSON.parse(runtime.outputJson!).collectionErrors).toEqual(["实时只读采集未获批准"]);
  expect(runtime).toMatchObject({ status: "error", errorText: "实时只读采集未获批准" });
  expect(outputOf("read_approval").summary).toBe("用户未批准实时只读采集，本次按可用本地证据继续");
  expect(collectDevice).not.toHaveBeenCalled();
});

it("a grant of the session spares the question", async () => {
  const asked = readEvidenceDecision("diagnosis_request", run().query, device as never, false).commands;
  grant = { id: 1, session_id: "session_a", device_id: "d1", grant_type: "diagnostic_live_read", approval_id: "a0", created_at: 1, updated_at: 1,
    payload_json: JSON.stringify({ deviceId: "d1", commands: asked }) };
  const result = await runDiagnosisPlaybook(run());
  expect(core.called("agent_execute_tool")).toEqual([]);
  const read = core.called("agent_upsert_step").map((a) => a.payload as Record<string, string>).filter((p) => p.stepKey === "read_approval").at(-1)!;
  expect(JSON.parse(read.outputJson!).summary).toBe("检测到当前会话已授权该设备实时只读诊断");
  expect(core.called("agent_authorize_live_read")[0]!.payload).not.toHaveProperty("approvalId");
  expect(result.status).toBe("ok");
});

it("a grant that does not cover every command the diagnosis needs asks again", async () => {
  grant = { id: 1, session_id: "session_a", device_id: "d1", grant_type: "diagnostic_live_read", approval_id: "a0", created_at: 1, updated_at: 1,
    payload_json: JSON.stringify({ deviceId: "d1", commands: [{ key: "get_cpu", command: "display cpu-usage", scope: "runtime" }] }) };
  const result = await runDiagnosisPlaybook(run());
  expect(result.status).toBe("approval_pending");
  expect(core.called("agent_execute_tool")).toHaveLength(1);
  expect(collectDevice).not.toHaveBeenCalled();
});

it("a grant whose approval struck a command asks again for it; one it corrected runs as corrected", async () => {
  const asked = readEvidenceDecision("diagnosis_request", run().query, device as never, false).commands;
  const struck = asked.filter((c) => c.key !== "get_memory");
  expect(struck.length).toBeLessThan(asked.length);
  grant = { id: 1, session_id: "session_a", device_id: "d1", grant_type: "diagnostic_live_read", approval_id: "a0", created_at: 1, updated_at: 1,
    payload_json: JSON.stringify({ deviceId: "d1", commands: struck }) };
  expect((await runDiagnosisPlaybook(run())).status).toBe("approval_pending");
  expect(collectDevice).not.toHaveBeenCalled();

  const changed = asked.map((c) => (c.key === "get_memory" ? { ...c, command: "display memory-usage slot 9" } : c));
  grant = { id: 1, session_id: "session_a", device_id: "d1", grant_type: "diagnostic_live_read", approval_id: "a0", created_at: 1, updated_at: 1,
    payload_json: JSON.stringify({ deviceId: "d1", commands: changed }) };
  expect((await runDiagnosisPlaybook(run())).status).toBe("ok");
  const sent = vi.mocked(collectDevice).mock.calls.flatMap((c) => c[1]!.customCommands!.map((x) => x.command));
  expect(sent).toContain("display memory-usage slot 9");
  expect(sent).not.toContain(asked.find((c) => c.key === "get_memory")!.command);
  vi.mocked(collectDevice).mockClear();

  // Blanks aside, the same commands are covered.
  grant = { id: 1, session_id: "session_a", device_id: "d1", grant_type: "diagnostic_live_read", approval_id: "a0", created_at: 1, updated_at: 1,
    payload_json: JSON.stringify({ deviceId: "d1", commands: asked.map((c) => ({ ...c, command: ` ${c.command.replace(/ /g, "  ")} ` })) }) };
  expect((await runDiagnosisPlaybook(run())).status).toBe("ok");
});

it("decides the evidence from templates, capabilities and the stored configuration's age", () => {
  const now = Date.parse("2026-01-02T00:00:00Z");
  const fresh = { ...device, configVersions: [{ id: "c", version: "v", timestamp: "2026-01-01T12:00:00Z", config: "x", description: "" }] };
  const decision = readEvidenceDecision("diagnosis_request", "上联 ospf 邻居丢包", fresh as never, true, now);
  expect(decision.configSource).toBe("local_fresh");
  expect(decision.commands.some((c) => c.scope === "config")).toBe(false);
  expect(decision.commands.map((c) => c.key)).toContain("get_interfaces");
  expect(decision.knowledgeSource).toBe("enabled");
  expect(readEvidenceDecision("diagnosis_request", "丢包", device as never, false, now).configSource).toBe("local_missing_needs_live");
});

it("collects in two rounds, the logs last within their own limit, and names the stage summaries as recorded", async () => {
  const limits: number[] = [];
  vi.mocked(collectDevice).mockImplementation(async (_d, options?: CollectOptions) => {
    const keys = [...(options?.commandKeys ?? []), ...(options?.customCommands ?? []).map((c) => c.key)];
    return keys.includes("get_logs")
      ? collected({ logs: [{ timestamp: "", level: "", message: "GE0/0/3 link down" }] })
      : collected({ interfaces: [{ interface: "GE0/0/3", physical: "down", protocol: "down" }] });
  });
  const spy = vi.spyOn(globalThis, "setTimeout");
  const stored = [
    { key: "get_logs", command: "display logbuffer", scope: "runtime" },
    { key: "get_interfaces", command: "display interface brief", scope: "runtime" },
    { key: "cap_device_version", command: "display version", scope: "runtime" },
  ];
  await runDiagnosisPlaybook(run(), { resume: { approval: approvalOf(stored), decision: "approved" } });
  for (const call of spy.mock.calls) if (call[1] === FIRST_ROUND_MS || call[1] === LOG_ROUND_MS) limits.push(call[1]);
  spy.mockRestore();
  const rounds = vi.mocked(collectDevice).mock.calls.map((c) => [...c[1]!.commandKeys!, ...c[1]!.customCommands!.map((x) => x.key)]);
  expect(rounds).toEqual([["get_interfaces", "cap_device_version"], ["get_logs"]]);
  expect(limits).toEqual([FIRST_ROUND_MS, LOG_ROUND_MS]);
  const analysed = outputOf("rule_analysis").diagnosis;
  expect(analysed.findings.map((f: { id: string }) => f.id)).toEqual(["interface_state_1", "log_alerts"]);
  expect(outputOf("rule_analysis").summary).toBe(`2 项异常事实，${analysed.evidenceGaps.length} 项证据缺口`);
  // On a resume no grant is looked up: the approved read needed no further question.
  expect(outputOf("read_approval").summary).toBe("本次诊断无需额外只读确认");
});

it("a first round past its 25 s is cut there, keeps what came back, still reads the logs, and blames no connection", async () => {
  vi.useFakeTimers();
  try {
    vi.mocked(collectDevice).mockImplementation(async (_d, options?: CollectOptions) => {
      if ((options?.commandKeys ?? []).includes("get_logs")) return collected({ logs: [{ timestamp: "", level: "", message: "fan fail" }] });
      // The device answers the interfaces, then hangs until the caller's limit cuts the collection.
      await new Promise<void>((resolve) => options!.signal!.addEventListener("abort", () => resolve()));
      return collected({ interfaces: [{ interface: "GE0/0/1", physical: "up", protocol: "up" }] });
    });
    const stored = [
      { key: "get_interfaces", command: "display interface brief", scope: "runtime" },
      { key: "get_logs", command: "display logbuffer", scope: "runtime" },
    ];
    const done = runDiagnosisPlaybook(run(), { resume: { approval: approvalOf(stored), decision: "approved" } });
    await vi.advanceTimersByTimeAsync(FIRST_ROUND_MS);
    await done;
  } finally {
    vi.useRealTimers();
  }
  expect(vi.mocked(collectDevice)).toHaveBeenCalledTimes(2);
  const runtime = outputOf("runtime_collection");
  expect(runtime.collectionErrors).toEqual(["运行态采集超时，部分命令未完成"]);
  expect(stepOf("runtime_collection").status).toBe("success");
  const diagnosis = outputOf("rule_analysis").diagnosis;
  expect(diagnosis.findings.map((f: { id: string }) => f.id)).toEqual(["log_alerts"]);
  expect(diagnosis.evidenceGaps).toContain("部分运行态采集未完成：运行态采集超时，部分命令未完成");
  expect(JSON.stringify(diagnosis)).not.toMatch(/ACL|防火墙|设备实时连接不可用/);
});

it("remembers a capability command that returned output, and the next approval lists it first as remembered", async () => {
  vi.mocked(collectDevice).mockResolvedValue(
    collected({ customResults: [
      { key: "cap_device_version", label: "版本信息", command: "display version", section: "diagnosis", output: "VRP 8.180", success: true },
      { key: "cap_fan_status", label: "风扇状态", command: "display device", section: "diagnosis", output: "", success: true },
    ] }),
  );
  const stored = [
    { key: "cap_device_version", label: "版本信息", command: "display version", scope: "runtime" },
    { key: "cap_fan_status", label: "风扇状态", command: "display device", scope: "runtime" },
  ];
  await runDiagnosisPlaybook(run({ query: "核心交换机 版本 风扇" }), { resume: { approval: approvalOf(stored), decision: "approved" } });
  expect(loadExperiences().map((e) => [e.capability, e.vendor, e.deviceId, e.command, e.label, e.source])).toEqual([
    ["device_version", "华为", "d1", "display version", "版本信息", "successful_execution"],
  ]);
  const next = readEvidenceDecision("diagnosis_request", "核心交换机 版本 风扇", device as never, false).commands;
  expect(next[0]).toEqual({ key: "cap_device_version", label: "版本信息（记忆）", command: "display version", source: "device", scope: "runtime" });
  expect(next.find((c) => c.key === "cap_fan_status")).toMatchObject({ source: "default" });
});

it.each([
  // query, a remembered command or none, the commands that must appear exactly once
  ["CPU 使用率高不高", null, ["display cpu-usage"]],
  ["CPU 使用率高不高", "display  cpu-usage", ["display cpu-usage"]],
])("asks each command once (%s, remembered %s)", (query, remembered, once) => {
  if (remembered) rememberCommand({ capability: "cpu_usage", vendor: "华为", deviceId: "d1", command: remembered, source: "successful_execution" });
  const commands = readEvidenceDecision("diagnosis_request", query, device as never, false).commands.map((c) => c.command);
  for (const c of once) expect(commands.filter((x) => x === c)).toHaveLength(1);
  expect(new Set(commands).size).toBe(commands.length);
});

it("asks a Linux server for the catalogue's Linux read commands, no network capability and no configuration", () => {
  const server = { id: "s1", name: "web-1", ip: "127.0.0.1", vendor: "Linux", osType: "linux", sshConfig: { host: "127.0.0.1", port: 22 } };
  const decision = readEvidenceDecision("diagnosis_request", "web-1 CPU 内存 使用率高 丢包", server as never, false);
  expect(decision.commands.map((c) => c.command)).toEqual([
    "uname -a", "uptime", "ip addr", "ip route", "journalctl -p warning -n 80 --no-pager 2>/dev/null || dmesg | tail -80",
    "systemctl --failed --no-pager 2>/dev/null || true", "top -bn1 | head -20", "df -h", "free -h", "ps aux --sort=-%cpu | head",
  ]);
  expect(decision.commands.every((c) => c.scope === "runtime" && !c.key.startsWith("cap_"))).toBe(true);
  expect(decision.missingCommandKeys).toEqual([]);
});

it.each([
  ["华为", "display cpu-usage"],
  ["思科", "show processes cpu"],
])("a health check of a %s device asks its CPU command once, though two keys want it", (vendor, cpu) => {
  const commands = readEvidenceDecision("health_check", "巡检 CPU 使用率", { ...device, vendor } as never, false).commands.map((c) => c.command);
  expect(commands.filter((c) => c === cpu)).toHaveLength(1);
  expect(new Set(commands).size).toBe(commands.length);
});

it("the pending read approval's step says what waits, not that it is done", async () => {
  await runDiagnosisPlaybook(run());
  const asked = JSON.parse(String((core.called("agent_execute_tool")[0]!.payload as Record<string, string>).payloadJson)).commands.length;
  expect(stepOf("read_approval").status).toBe("success");
  expect(outputOf("read_approval")).toMatchObject({
    summary: `等待确认：${asked} 条只读命令尚未执行`, summaryEn: `Awaiting approval: ${asked} read-only commands not run yet`,
  });
  const { stepEntry } = await import("./trace");
  const entry = stepEntry("workbench_run_1_abcdef", { ...stepOf("read_approval"), riskLevel: "low" } as never, 0);
  expect(entry.content.split("\n")[0]).toBe(`等待确认：${asked} 条只读命令尚未执行`);
});

it("counts only the reads that gave output, names the ones that failed, and shows each command while it is read", async () => {
  const fail = (command: string) => ({ command, output: "", success: false, error: "命令返回错误" });
  vi.mocked(collectDevice).mockImplementation(async (_d, options?: CollectOptions) => {
    for (const c of ["display interface brief", "display cpu-usage", "display memory-usage"]) options?.onCommand?.(c);
    return collected(
      { commandOutputs: { get_interfaces: fail("display interface brief"), get_cpu: fail("display cpu-usage"), get_memory: { command: "display memory-usage", output: "Memory Using Percentage Is: 40%", success: true } } },
      ["接口信息采集失败 (display interface brief): 命令返回错误", "CPU使用率采集失败 (display cpu-usage): 命令返回错误"],
    );
  });
  const stored = [
    { key: "get_interfaces", command: "display interface brief", scope: "runtime" },
    { key: "get_cpu", command: "display cpu-usage", scope: "runtime" },
    { key: "get_memory", command: "display memory-usage", scope: "runtime" },
  ];
  await runDiagnosisPlaybook(run(), { resume: { approval: approvalOf(stored), decision: "approved" } });
  const writes = core.called("agent_upsert_step").map((a) => a.payload as Record<string, string>).filter((p) => p.stepKey === "runtime_collection");
  const notes = writes.filter((w) => w.status === "running" && w.outputJson).map((w) => JSON.parse(w.outputJson!).summary);
  expect(notes).toEqual(["正在读取 display interface brief（1/3）", "正在读取 display cpu-usage（2/3）", "正在读取 display memory-usage（3/3）"]);
  expect(writes.at(-1)!.status).toBe("success");
  expect(outputOf("runtime_collection")).toMatchObject({
    summary: "已采集 1 条运行态命令，2 条失败：display interface brief、display cpu-usage",
    summaryEn: "1 runtime commands collected; 2 failed: display interface brief, display cpu-usage",
    executedCommandKeys: ["get_memory"],
    failedCommandKeys: ["get_interfaces", "get_cpu"],
  });
  // The analysis holds the confidence at the cap of one read in three.
  expect(outputOf("rule_analysis").diagnosis.confidenceCap).toMatchObject({ cap: 0.5, succeeded: 1, asked: 3 });
});
