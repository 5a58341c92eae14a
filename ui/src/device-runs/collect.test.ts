import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeCore, type FakeCore } from "../test-support/fake-core";
import { loadCommandTemplates, saveCommandTemplates, type Device } from "../inventory";
import { collectDevice, collectorPauseScale, commandOutputOf, LINUX_COLLECTION_ITEMS, normalizeSnmpConfig, type CollectOptions } from "./collect";

let core: FakeCore;
let answers: Record<string, string>;
// Commands sent and pauses waited, in the order they happened.
let timeline: string[];

const huaweiAnswers = (): Record<string, string> => ({
  "display version": "Huawei Versatile Routing Platform Software\nHUAWEI CE6850 uptime is 12 days",
  "display device elabel brief": "Slot  BoardType  BarCode\n0  CE6850  BarCode=2102350DLS10H8000123",
  "display current-configuration": "  sysname SW1\nreturn  ",
  "display interface brief": "Interface  PHY  Protocol InUti OutUti inErrors outErrors\nGE1/0/1  up  up  1%  2%  0  0",
  "display cpu-usage": "CPU Usage            : 6% Max: 18%",
  "display memory-usage": "Memory Using Percentage Is: 40%",
  "display stack": "Member 1 Master Ready",
  "display stack port": "Error: Unrecognized command found at '^' position.",
  "display device": "Slot  Type  Online  Power  Register  Status\n1  CE6850  Present  PowerOn  Registered  Normal",
  "display logbuffer": "Dec 14 10:00:01 2026 SW1 %%01IFNET/4/LINK_STATE(l)[0]:GE1/0/2 down.",
});

beforeEach(() => {
  localStorage.clear();
  answers = huaweiAnswers();
  timeline = [];
  core = installFakeCore({
    execute_single_ssh: (a) => {
      const { command } = a.config as { command: string };
      timeline.push(command);
      if (command === "display arp") throw "Failed to read from channel: reset";
      const output = answers[command];
      return output === undefined
        ? { success: false, output: "", error: null }
        : { ip: "10.0.0.1", success: true, output, error: null };
    },
  });
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  core.uninstall();
  vi.restoreAllMocks();
});

const huawei: Device = {
  id: "d1",
  name: "sw1",
  ip: "10.0.0.1",
  vendor: "华为",
  sshConfig: { host: "10.0.0.1", username: "admin", password: "pw" },
};

async function collect(device: Device, options: CollectOptions = {}) {
  const pauses: number[] = [];
  const result = await collectDevice(device, {
    ...options,
    pause: async (ms) => {
      pauses.push(ms);
      timeline.push(`${ms} ms`);
    },
  });
  const sent = core.called("execute_single_ssh").map((a) => (a.config as { command: string }).command);
  return { result, pauses, sent };
}

describe("network collection", () => {
  it("runs each step once, in order, with the pauses between", async () => {
    const { result, pauses, sent } = await collect(huawei);
    expect(sent).toEqual([
      "display version",
      "display device elabel brief",
      "display current-configuration",
      "display interface brief",
      "display arp",
      "display ip routing-table",
      "display cpu-usage",
      "display memory-usage",
      "display lldp neighbor brief",
      "display stack",
      "display stack port",
      "display logbuffer | include -i stack|css|member|split|dual",
      "display logbuffer",
      "display cpu-usage", // health check
      "display device", // fans, power and modules: one run
      "display transceiver interface",
      "display transceiver diagnosis interface",
    ]);
    // No pause after the last command; none between the stack log and the log step; the log step's
    // 1000 ms and the health check's own 500 ms add.
    expect(pauses).toEqual([1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 500, 500, 1500, 500, 500]);
    const { data } = result;
    expect(result.success).toBe(true);
    expect(data.serialNumber).toBe("2102350DLS10H8000123");
    expect(data.configText).toBe("sysname SW1\nreturn");
    expect(data.interfaces).toEqual([
      { interface: "GE1/0/1", physical: "up", protocol: "up", inUtilization: "1%", outUtilization: "2%", inErrors: 0, outErrors: 0 },
    ]);
    expect(data.cpuUsage?.current).toBe(6);
    expect(data.memoryUsage?.usage).toBe(40);
    expect(data.hardware).toEqual({ fans: answers["display device"], power: answers["display device"], modules: answers["display device"] });
    expect(data.commandOutputs?.get_power).toEqual(data.commandOutputs?.get_fans);
    expect(data.stack?.observedMembers.map((m) => m.memberId)).toEqual(["1"]);
    expect(data.logs?.[0].level).toBe("%%01IFNET/4");
    expect(data.customResults?.map((c) => [c.key, c.label, c.section])).toEqual([["check_health", "健康检查", "general"]]);
  });

  it("records CLI errors, failed and thrown runs with their texts", async () => {
    const { result } = await collect(huawei);
    expect(result.data.commandOutputs?.get_stack_ports).toEqual({
      command: "display stack port",
      output: "Error: Unrecognized command found at '^' position.",
      success: false,
      error: "命令返回错误",
    });
    expect(result.errors).toEqual([
      "ARP 表采集异常 (display arp): Failed to read from channel: reset",
      "路由表采集失败 (display ip routing-table): 未知错误",
      "邻居信息采集失败 (display lldp neighbor brief): 命令不支持或返回错误",
      "堆叠状态采集失败 (display stack port): 命令返回错误",
      "堆叠状态采集失败 (display logbuffer | include -i stack|css|member|split|dual): 命令不支持或返回错误",
      "光模块信息采集失败 (display transceiver interface): 未知错误",
      "光衰/光功率采集失败 (display transceiver diagnosis interface): 未知错误",
    ]);
  });

  it("pauses only between commands actually sent", async () => {
    saveCommandTemplates(
      loadCommandTemplates().map((t) =>
        t.vendor === "华为" ? { ...t, customCommands: [{ key: "vrrp", label: "VRRP", command: "display vrrp", section: "general" }] } : t,
      ),
    );
    const cases: Array<{ options: CollectOptions; expected: string[] }> = [
      { options: { commandKeys: ["get_config"], customCommandKeys: ["none"] }, expected: ["display current-configuration"] },
      { options: { commandKeys: ["get_config"] }, expected: ["display current-configuration", "1000 ms", "display vrrp"] },
      { options: { commandKeys: ["get_interfaces", "get_cpu"], customCommandKeys: ["none"] }, expected: ["display interface brief", "1000 ms", "display cpu-usage"] },
      { options: { commandKeys: ["get_stack_ports", "get_logs"], customCommandKeys: ["none"] }, expected: ["display stack port", "500 ms", "display logbuffer"] },
      { options: { commandKeys: ["get_stack_logs", "get_logs"], customCommandKeys: ["none"] }, expected: ["display logbuffer | include -i stack|css|member|split|dual", "display logbuffer"] },
      // The optical step's 500 ms and the custom command's own 500 ms add; so do the log step's and the health check's.
      { options: { commandKeys: ["get_transceivers", "get_optical"] }, expected: ["display transceiver interface", "500 ms", "display transceiver diagnosis interface", "1000 ms", "display vrrp"] },
      { options: { commandKeys: ["get_logs", "check_health"], customCommandKeys: ["none"] }, expected: ["display logbuffer", "1500 ms", "display cpu-usage"] },
      { options: { commandKeys: ["none"], customCommandKeys: ["vrrp"] }, expected: ["display vrrp"] },
    ];
    for (const c of cases) {
      timeline = [];
      await collect(huawei, c.options);
      expect(timeline, JSON.stringify(c.options)).toEqual(c.expected);
    }
  });

  it("waits the full pauses unless a test run set a shorter share", async () => {
    const holder = globalThis as { __TESSALINE_TEST__?: unknown };
    const cases: Array<[unknown, number]> = [[undefined, 1], [{}, 1], [{ collectPauseScale: 0 }, 0], [{ collectPauseScale: 0.1 }, 0.1], [{ collectPauseScale: 5 }, 1], [{ collectPauseScale: -1 }, 0], [{ collectPauseScale: "0" }, 1], [{ collectPauseScale: Number.NaN }, 1]];
    try {
      for (const [set, scale] of cases) {
        holder.__TESSALINE_TEST__ = set;
        expect(collectorPauseScale(), JSON.stringify(set)).toBe(scale);
      }
    } finally {
      delete holder.__TESSALINE_TEST__;
    }
  });

  it("limits the capability steps to the chosen keys and still runs the custom commands", async () => {
    saveCommandTemplates(
      loadCommandTemplates().map((t) =>
        t.vendor === "华为" ? { ...t, customCommands: [{ key: "vrrp", label: "VRRP", command: "display vrrp", section: "general" }] } : t,
      ),
    );
    answers["display vrrp"] = "Error: Wrong parameter found";
    const { result, pauses, sent } = await collect(huawei, { commandKeys: ["get_config"] });
    expect(sent).toEqual(["display current-configuration", "display vrrp"]);
    expect(pauses).toEqual([1000]);
    expect(result.data.customResults).toEqual([
      { key: "vrrp", label: "VRRP", command: "display vrrp", section: "general", output: "Error: Wrong parameter found", success: false, error: "命令返回错误" },
    ]);
    expect(result.errors).toEqual(['自定义项 "VRRP" 采集失败: 命令返回错误']);
    const only = await collect(huawei, { commandKeys: ["get_config"], customCommandKeys: ["other"] });
    expect(only.sent.slice(-1)).toEqual(["display current-configuration"]);
  });

  it("collects a Linux server with its own items and no pauses", async () => {
    answers = { "uname -a": "Linux web1 6.1.0", "free -h": "Mem: 7.7Gi 2.1Gi 3.0Gi", "df -h": "" };
    const { result, pauses, sent } = await collect({ ...huawei, vendor: "Linux", osType: "linux" });
    expect(pauses).toEqual([]);
    expect(sent[0]).toBe("uname -a");
    expect(result.data.linuxSnapshot).toEqual({ system: "Linux web1 6.1.0", memory: "Mem: 7.7Gi 2.1Gi 3.0Gi" });
    expect(result.data.memoryUsage).toMatchObject({ total: 7.7, used: 2.1 });
    expect(result.data.customResults?.map((c) => c.key)).toEqual(LINUX_COLLECTION_ITEMS.map((i) => i.key));
    expect(sent).toHaveLength(LINUX_COLLECTION_ITEMS.length);
    expect(result.errors).toEqual([]);
    answers["uptime"] = "bash: uptime: command not found";
    expect((await collect({ ...huawei, vendor: "Linux", osType: "linux" })).result.errors).toEqual([]);
    core.handlers.execute_single_ssh = () => ({ success: false, output: "", error: "Authentication failed for 10.0.0.1" });
    const refused = await collect({ ...huawei, vendor: "Linux", osType: "linux" });
    expect(refused.result.errors[0]).toBe("系统版本采集失败 (uname -a): Authentication failed for 10.0.0.1");
    expect(refused.result.success).toBe(false);
    expect(result.data.customResults?.[0]).toMatchObject({ key: "get_version", label: "系统版本", section: "general", success: true });
    expect(result.success).toBe(true);
  });

  it.each([
    ["a network device", huawei, "display cpu-usage"],
    ["a Linux server", { ...huawei, vendor: "Linux", osType: "linux" } as Device, "top -bn1 | head -20"],
  ])("a cut collection of %s answers at once with what came back and starts nothing more", async (_name, device, hanging) => {
    answers = { ...huaweiAnswers(), "uname -a": "Linux web1 6.1.0", "uptime": " 10:00:00 up 3 days,  load average: 0.15, 0.10, 0.05" };
    const controller = new AbortController();
    const answer = core.handlers.execute_single_ssh!;
    core.handlers.execute_single_ssh = (a) => {
      if ((a.config as { command: string }).command !== hanging) return answer(a);
      // The device never answers this one; the caller's limit cuts the collection here.
      queueMicrotask(() => controller.abort());
      return new Promise(() => {});
    };
    const { result, sent } = await collect(device, { signal: controller.signal });
    expect(sent.at(-1)).toBe(hanging);
    expect(result.success).toBe(true);
    expect(result.errors.filter((e) => e.includes(hanging))).toEqual([]);
    if (device.osType === "linux") {
      expect(result.data.linuxSnapshot?.uptime).toContain("load average");
    } else {
      expect(result.data.interfaces?.[0]?.interface).toBe("GE1/0/1");
      expect(result.data.cpuUsage).toBeUndefined();
    }
  });

  it("ends at the first command the core refuses for permission, as a failure of the call", async () => {
    core.handlers.execute_single_ssh = (a) => {
      timeline.push((a.config as { command: string }).command);
      throw "当前用户缺少权限: ssh.execute";
    };
    await expect(collect(huawei)).rejects.toThrow("当前用户缺少权限: ssh.execute");
    expect(timeline).toEqual(["display version"]);
  });

  it("fails without any channel", async () => {
    await expect(collectDevice({ id: "x", name: "x", ip: "1.1.1.1", vendor: "华为" })).rejects.toThrow(
      "设备未配置可用采集通道，请先配置 SSH、Telnet 或 SNMP 连接信息",
    );
  });
});

describe("collection in one session", () => {
  interface Step {
    command: string;
    pause_ms: number;
  }
  const seriesOf = (n = 0) => core.called("execute_ssh_series")[n].config as { steps: Step[]; series_id: string; command?: string; pre_commands?: string[] };
  // The one-shot answers of the fake core, step by step, as the core's series gives them.
  const answerSeries = (a: Record<string, unknown>) => {
    const steps = (a.config as { steps: Step[] }).steps;
    return {
      ip: "10.0.0.1",
      steps: steps.map((step, index) => {
        try {
          return { index, command: step.command, result: core.handlers.execute_single_ssh!({ config: { command: step.command } }), error: null };
        } catch (error) {
          return { index, command: step.command, result: null, error: String(error) };
        }
      }),
    };
  };

  it.each([
    ["a network device", huawei],
    ["a Linux server", { ...huawei, vendor: "Linux", osType: "linux" } as Device],
  ])("records for %s what a login per command records, from one call with the pauses between the commands sent", async (_name, device) => {
    answers = { ...huaweiAnswers(), "uname -a": "Linux web1 6.1.0", "free -h": "Mem: 7.7Gi 2.1Gi 3.0Gi" };
    const apart = await collect(device);
    const pausesBefore: number[] = [];
    let owed = 0;
    for (const entry of timeline) {
      const ms = /^(\d+) ms$/.exec(entry);
      if (ms) owed = Number(ms[1]);
      else {
        pausesBefore.push(owed);
        owed = 0;
      }
    }
    core.handlers.execute_ssh_series = answerSeries;
    const single = core.called("execute_single_ssh").length;
    const together = await collect(device, { oneSession: true });
    expect(core.called("execute_single_ssh")).toHaveLength(single);
    expect(core.called("execute_ssh_series")).toHaveLength(1);
    const series = seriesOf();
    expect(series.steps.map((s) => s.command)).toEqual(apart.sent);
    expect(series.steps.map((s) => s.pause_ms)).toEqual(pausesBefore);
    expect(series.command).toBeUndefined();
    expect(together.pauses).toEqual([]);
    // The stack evidence is stamped when it is built.
    const unstamped = (data: typeof apart.result.data) => (data.stack ? { ...data, stack: { ...data.stack, lastObservedAt: "" } } : data);
    expect(unstamped(together.result.data)).toEqual(unstamped(apart.result.data));
    expect(together.result.errors).toEqual(apart.result.errors);
    expect(together.result.success).toBe(apart.result.success);
  });

  it("gives every command the login's error when the login fails", async () => {
    core.handlers.execute_ssh_series = () => {
      throw "Failed to connect to 10.0.0.1:22";
    };
    const { result } = await collect(huawei, { oneSession: true, commandKeys: ["get_version", "get_interfaces"], customCommandKeys: ["none"] });
    expect(result.success).toBe(false);
    expect(result.errors).toEqual([
      "版本信息采集异常 (display version): Failed to connect to 10.0.0.1:22",
      "接口信息采集异常 (display interface brief): Failed to connect to 10.0.0.1:22",
    ]);
  });

  it("keeps the steps the core reported when the collection is cut before the series ends", async () => {
    core.handlers.execute_ssh_series = () => new Promise(() => {});
    const controller = new AbortController();
    const pending = collect(huawei, { oneSession: true, signal: controller.signal, customCommandKeys: ["none"] });
    await vi.waitFor(() => expect(core.called("execute_ssh_series")).toHaveLength(1));
    const { series_id, steps } = seriesOf();
    const step = (index: number) => ({ series_id, index, command: steps[index].command, result: { ip: "10.0.0.1", success: true, output: answers[steps[index].command] }, error: null });
    core.emit("ssh-series-step", { ...step(0), series_id: "another-series" });
    core.emit("ssh-series-step", step(0));
    core.emit("ssh-series-step", step(1));
    // The page takes in what arrived before the limit cuts the collection.
    await new Promise((resolve) => setTimeout(resolve, 0));
    controller.abort();
    const { result } = await pending;
    expect(Object.keys(result.data.commandOutputs ?? {})).toEqual(["get_version", "get_serial"]);
    expect(result.data.serialNumber).toBe("2102350DLS10H8000123");
    expect(result.errors).toEqual([]);
  });
});

describe("SNMP collection", () => {
  const snmpDevice: Device = { id: "s1", name: "ap-1", ip: "10.0.0.5", vendor: "其他", snmpConfig: { version: "v2c", host: "10.0.0.5", community: "public" } };

  it("checks and completes the configuration", async () => {
    await expect(normalizeSnmpConfig(undefined)).rejects.toThrow("设备未配置 SNMP 连接信息");
    await expect(normalizeSnmpConfig({ version: "v2c", host: " " })).rejects.toThrow("SNMP 配置缺少主机地址");
    await expect(normalizeSnmpConfig({ version: "v2c", host: "h" })).rejects.toThrow("SNMPv2c 配置缺少团体名");
    await expect(normalizeSnmpConfig({ version: "v3", host: "h" })).rejects.toThrow("SNMPv3 配置缺少用户名");
    expect(await normalizeSnmpConfig({ version: "v3", host: "h", username: "u" })).toEqual({
      version: "v3",
      host: "h",
      username: "u",
      port: 161,
      timeout: 5,
      retries: 1,
      securityLevel: "authNoPriv",
      authProtocol: "sha1",
      privProtocol: "aes128",
    });
  });

  it("maps the core's answer and adds the summary", async () => {
    core.handlers.collect_snmp_device = () => ({
      host: "10.0.0.5",
      success: true,
      timestamp: "2026-12-16T01:00:00Z",
      system: { sysDescr: "Linux ap", sysName: "ap-1", sysUptime: "1:00:00" },
      interfaces: [
        { index: 1, name: "eth0", adminStatus: "up", operStatus: "down", inOctets: 10, outOctets: 20, inErrors: 0, outErrors: 1, ipAddresses: [{ address: "10.0.0.5", prefixLength: 24 }] },
        { index: 2, name: null, adminStatus: null, operStatus: "dormant" },
      ],
      cpu: { current: 12.5, samples: [10, 15] },
      memory: { total: 100, used: 40, free: 60, usage: 40, description: "Physical memory" },
      errors: [],
    });
    const result = await collectDevice(snmpDevice);
    expect(core.called("collect_snmp_device")[0].config).toMatchObject({ version: "v2c", host: "10.0.0.5", community: "public", port: 161 });
    expect(result.timestamp).toBe("2026-12-16T01:00:00Z");
    expect(result.data.interfaces).toEqual([
      { interface: "eth0", physical: "down", protocol: "up", inUtilization: "10 octets", outUtilization: "20 octets", inErrors: 0, outErrors: 1 },
      { interface: "2", physical: "dormant", protocol: "unknown" },
    ]);
    expect(result.data.ipAddresses).toEqual([{ interfaceName: "eth0", address: "10.0.0.5", prefixLength: 24 }]);
    expect(result.data.cpuUsage).toEqual({ current: 12.5, max1Sec: 12.5, max1Min: 12.5, max5Min: 12.5 });
    expect(result.data.commandOutputs?.get_cpu.output).toBe("CPU average: 12.5%\nSamples: 10, 15");
    expect(result.data.commandOutputs?.get_interfaces.output.split("\n")[1]).toBe("2 admin=- oper=dormant ip=- in=- out=- inErr=- outErr=-");
    expect(result.data.customResults).toEqual([
      {
        key: "snmp_summary",
        label: "SNMP 采集摘要",
        command: "V2C 10.0.0.5:161",
        section: "general",
        output: "主机：10.0.0.5\n系统名称：ap-1\n接口数量：2\nCPU：12.5%\n内存：40.0%",
        success: true,
      },
    ]);
  });
});

describe("command outputs", () => {
  it("reads CLI errors out of successful runs", () => {
    for (const text of ["% Unknown command", "syntax error, expecting", "Error: Incomplete command found", "missing argument"]) {
      expect(commandOutputOf("x", { ip: "", success: true, output: text }).error, text).toBe("命令返回错误");
    }
    // The core's own judgement of the same answer gives way to it.
    const judged = { ip: "", success: false, output: "Error: Unrecognized command found at '^' position.", error: "Error: Unrecognized command found at '^' position." };
    expect(commandOutputOf("display stack port", judged)).toMatchObject({ success: false, error: "命令返回错误" });
    expect(commandOutputOf("x", { ip: "", success: false, output: "", error: "Enable authentication failed" }).error).toBe(
      "Enable authentication failed",
    );
    expect(commandOutputOf("x", { ip: "", success: true, output: "ok" })).toEqual({ command: "x", output: "ok", success: true });
  });
});
