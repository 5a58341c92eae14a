import { describe, expect, it } from "vitest";
import {
  parseCpuDisplay,
  parseCpuIdle,
  parseCpuShow,
  parseFreeMemory,
  parseInterfaceBriefTable,
  parseInterfaceStatusTable,
  parseInterfaceTerseTable,
  parseLogLines,
  parseMemory,
  parseSerialNumber,
} from "./parsers";

describe("serial numbers", () => {
  it("takes the first value that is not a placeholder", () => {
    const cases: Array<[string, string | null]> = [
      ["Serial Number: N/A\nSystem serial number: FOC1234X0AB", "FOC1234X0AB"],
      ["Processor board ID FTX1840ALBT", "FTX1840ALBT"],
      ["Chassis Serial Number : Unknown\nBarCode=21023578019MB6000123", "21023578019MB6000123"],
      ["ESN: 2102351931P0K8000078", "2102351931P0K8000078"],
      ["Chassis                                MX204        ", "MX204"],
      ["no number here", null],
    ];
    for (const [text, want] of cases) expect(parseSerialNumber(text), text).toBe(want);
  });
});

describe("interface tables", () => {
  it("reads Huawei's brief table, long and short form", () => {
    const long = [
      "PHY: Physical",
      "*down: administratively down",
      "Interface                   PHY   Protocol  InUti OutUti   inErrors  outErrors",
      "GigabitEthernet0/0/1        up    up        0.01%  0.02%          0          3",
      "GigabitEthernet0/0/2        *down down         0%     0%          0          0",
      "<SW1>",
    ].join("\n");
    expect(parseInterfaceBriefTable(long)).toEqual([
      { interface: "GigabitEthernet0/0/1", physical: "up", protocol: "up", inUtilization: "0.01%", outUtilization: "0.02%", inErrors: 0, outErrors: 3 },
      { interface: "GigabitEthernet0/0/2", physical: "*down", protocol: "down", inUtilization: "0%", outUtilization: "0%", inErrors: 0, outErrors: 0 },
    ]);
    expect(parseInterfaceBriefTable("Interface  Link  Protocol  Type\nGE1/0/1  UP  UP  GE")).toEqual([
      { interface: "GE1/0/1", physical: "UP", protocol: "UP" },
    ]);
    expect(parseInterfaceBriefTable("nothing")).toBeNull();
  });

  it("reads Cisco's status table, with or without a description", () => {
    const text = [
      "Port      Name               Status       Vlan       Duplex  Speed Type",
      "Gi1/0/1   uplink-to-core     connected    1          a-full a-1000 10/100/1000BaseTX",
      "Gi1/0/2                      notconnect   1            auto   auto 10/100/1000BaseTX",
      "Gi1/0/3   spare              err-disabled 1            auto   auto",
    ].join("\n");
    expect(parseInterfaceStatusTable(text)).toEqual([
      { interface: "Gi1/0/1", physical: "connected", protocol: "up" },
      { interface: "Gi1/0/2", physical: "notconnect", protocol: "down" },
      { interface: "Gi1/0/3", physical: "err-disabled", protocol: "err-disabled" },
    ]);
  });

  it("reads Juniper's terse table", () => {
    const text = "Interface               Admin Link Proto    Local\nge-0/0/0                up    down\nge-0/0/0.0              up    down inet     10.0.0.1/24\nPhysical x y";
    expect(parseInterfaceTerseTable(text)).toEqual([
      { interface: "ge-0/0/0", physical: "up", protocol: "down" },
      { interface: "ge-0/0/0.0", physical: "up", protocol: "down" },
    ]);
  });
});

describe("CPU", () => {
  it("reads the vendors' forms", () => {
    expect(parseCpuIdle("Idle 93 percent")).toEqual({ current: 7, max1Sec: 7, max1Min: 7, max5Min: 7 });
    expect(parseCpuIdle("nothing")).toBeNull();
    expect(parseCpuShow("CPU utilization for five seconds: 12%/3%; one minute: 9%; five minutes: 8%")).toEqual({
      current: 12,
      max1Sec: 3,
      max1Min: 9,
      max5Min: 8,
    });
    expect(parseCpuShow("CPU utilization for five seconds: 5%; one minute: 4%; five minutes: 3%")?.max1Sec).toBe(5);
    const huawei = [
      "CPU Usage Stat. Cycle: 60 (Second)",
      "CPU Usage            : 6% Max: 18%",
      "Max CPU Usage Stat. Time : 2026-12-14 10:00:00",
      "CPU utilization for five seconds: 6%: one minute: 5%: five minutes: 4%",
    ].join("\n");
    expect(parseCpuDisplay(huawei)).toEqual({ current: 6, max1Sec: 6, max1Min: 5, max5Min: 4 });
    expect(parseCpuDisplay("5 秒: 11%\n1 分钟: 9%\n5 分钟: 7%")).toEqual({ current: 11, max1Sec: 11, max1Min: 9, max5Min: 7 });
    expect(parseCpuDisplay("System cpu using percentage : 23%")).toMatchObject({ current: 23 });
    expect(parseCpuDisplay("Max CPU Usage : 99%")).toBeNull();
  });
});

describe("memory", () => {
  it("derives what the output leaves out", () => {
    expect(parseMemory("Total: 1,024 Used: 256")).toEqual({ total: 1024, used: 256, free: 768, usage: 25, rawOutput: "Total: 1,024 Used: 256" });
    expect(parseMemory("Memory Using Percentage Is: 45%")).toMatchObject({ usage: 45, total: 0 });
    expect(parseMemory(" Total 8000 Free 2000 ")).toEqual({ total: 8000, used: 6000, free: 2000, usage: 75, rawOutput: "Total 8000 Free 2000" });
    expect(parseMemory("no figures")).toBeNull();
  });

  it("reads the Mem: line of free", () => {
    const text = "               total        used        free\nMem:           7.7Gi       2.1Gi       3.0Gi\nSwap:  0 0 0";
    expect(parseFreeMemory(text)).toMatchObject({ total: 7.7, used: 2.1, free: 3, usage: 27.27 });
    expect(parseFreeMemory("Mem: 0 0 0")?.usage).toBe(0);
    // Each column of `free -h` has its own unit.
    expect(parseFreeMemory("Mem:  2.0Gi  512Mi  1.0Gi")).toMatchObject({ total: 2, used: 0.5, free: 1, usage: 25 });
    expect(parseFreeMemory("Swap: 1 2 3")).toBeNull();
  });
});

describe("logs", () => {
  it("splits time, level and message, at most 100 entries", () => {
    const now = () => "2026-12-16T00:00:00.000Z";
    const [a, b, c] = parseLogLines(
      "Dec 14 10:00:01 2026 SW1 %%01IFNET/4/LINK_STATE(l)[0]:The line protocol on GE0/0/1 went down.\n\n" +
        "ERROR something broke\nplain line",
      now,
    );
    expect(a).toEqual({ timestamp: "Dec 14 10:00:01 2026", level: "%%01IFNET/4", message: "The line protocol on GE0/0/1 went down." });
    expect(b).toEqual({ timestamp: now(), level: "ERROR", message: "ERROR something broke" });
    expect(c).toEqual({ timestamp: now(), level: "INFO", message: "plain line" });
    expect(parseLogLines(Array.from({ length: 130 }, (_, i) => `line ${i}`).join("\n"), now)).toHaveLength(100);
  });
});
