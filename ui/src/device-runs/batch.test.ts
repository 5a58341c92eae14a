import { describe, expect, it, vi } from "vitest";
import { BatchRunner, type BatchProgressEntry } from "./batch";

const devices = (n: number) => Array.from({ length: n }, (_, i) => ({ id: `d${i + 1}`, name: `sw${i + 1}`, ip: `10.0.0.${i + 1}` }));

describe("BatchRunner", () => {
  it("starts the next chunk only after the whole chunk has finished", async () => {
    const events: string[] = [];
    const release = new Map<string, () => void>();
    const runner = new BatchRunner(5);
    const done = runner.run(devices(7), (d) => {
      events.push(`start ${d.id}`);
      return new Promise<string>((resolve) => release.set(d.id, () => (events.push(`end ${d.id}`), resolve(d.ip))));
    });
    await Promise.resolve();
    expect(events).toEqual(["start d1", "start d2", "start d3", "start d4", "start d5"]);
    // Finishing four of five starts nothing new.
    for (const id of ["d5", "d1", "d3", "d2"]) release.get(id)!();
    await new Promise((r) => setTimeout(r, 0));
    expect(events.filter((e) => e.startsWith("start"))).toHaveLength(5);
    release.get("d4")!();
    await new Promise((r) => setTimeout(r, 0));
    expect(events.slice(-2)).toEqual(["start d6", "start d7"]);
    release.get("d6")!();
    release.get("d7")!();
    const outcomes = await done;
    expect([...outcomes.keys()]).toHaveLength(7);
    expect(outcomes.get("d7")).toEqual({ success: true, result: "10.0.0.7" });
  });

  it("records a failing device and goes on; reports every change", async () => {
    const reports: BatchProgressEntry[][] = [];
    const runner = new BatchRunner(2, (entries) => reports.push(entries));
    const outcomes = await runner.run(devices(3), async (d, reporter) => {
      reporter.update("");
      reporter.update("登录中", "running");
      if (d.id === "d2") throw new Error("Telnet login refused by 10.0.0.2");
      return d.id;
    });
    expect(outcomes.get("d2")).toEqual({ success: false, error: "Telnet login refused by 10.0.0.2" });
    expect(outcomes.get("d3")).toEqual({ success: true, result: "d3" });
    expect(reports[0].map((e) => e.status)).toEqual(["pending", "pending", "pending"]);
    expect(runner.getProgress()).toEqual([
      { deviceId: "d1", deviceName: "sw1", deviceIp: "10.0.0.1", status: "success", message: "执行成功" },
      { deviceId: "d2", deviceName: "sw2", deviceIp: "10.0.0.2", status: "error", message: "Telnet login refused by 10.0.0.2" },
      { deviceId: "d3", deviceName: "sw3", deviceIp: "10.0.0.3", status: "success", message: "执行成功" },
    ]);
    // An empty message keeps the one before: "正在执行..." stays until "登录中".
    const d1 = reports.map((r) => r[0].message);
    expect(d1).toContain("正在执行...");
    expect(d1.indexOf("登录中")).toBeGreaterThan(d1.indexOf("正在执行..."));
    expect(d1.filter((m) => m === "")).toHaveLength(d1.indexOf("正在执行..."));
    // Reported copies are not the runner's own entries.
    reports[0][0].status = "error";
    expect(runner.getProgress()[0].status).toBe("success");
  });

  it("a running device carries since when it waits and on which command, and loses both when it ends", async () => {
    const reports: BatchProgressEntry[][] = [];
    let release!: () => void;
    const runner = new BatchRunner(1, (entries) => reports.push(entries));
    const done = runner.run(devices(1), async (_d, reporter) => {
      reporter.waitOn("display current-configuration");
      await new Promise<void>((r) => (release = r));
    });
    await vi.waitFor(() => expect(reports.at(-1)![0].command).toBe("display current-configuration"));
    const waiting = reports.at(-1)![0];
    expect(waiting).toMatchObject({ status: "running", message: "正在执行..." });
    expect(Date.parse(waiting.startedAt!)).toBeGreaterThan(Date.now() - 60_000);
    release();
    await done;
    expect(runner.getProgress()[0]).toEqual({ deviceId: "d1", deviceName: "sw1", deviceIp: "10.0.0.1", status: "success", message: "执行成功" });
  });
});
