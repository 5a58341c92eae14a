import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  closeInterruptedRuns,
  cutText,
  DeploymentHistoryStore,
  HISTORY_KEY,
  MAX_HISTORY,
  MAX_LOG_CHARS,
  MAX_OUTPUT_CHARS,
} from "./history";
import { type BatchDeploymentTask, newTask, newTaskId } from "./records";

const stored = () => JSON.parse(localStorage.getItem(HISTORY_KEY) ?? "null") as BatchDeploymentTask[];
const targets = [
  { id: "a", name: "sw1", ip: "10.0.0.1", metadata: { deviceGroup: "dc" } },
  { id: "b", name: "sw2", ip: "10.0.0.2" },
  { id: "c", name: "sw3", ip: "10.0.0.3" },
];

let errors: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  localStorage.clear();
  errors = vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  vi.restoreAllMocks();
});

it("names runs batch_deploy_{ms}_{7 base-36 characters}", async () => {
  const ids = new Set(Array.from({ length: 200 }, () => newTaskId(1700000000123)));
  for (const id of ids) expect(id).toMatch(/^batch_deploy_1700000000123_[0-9a-z]{7}$/);
  expect(ids.size).toBeGreaterThan(190);
  expect(newTask("script", "x", targets).id).toMatch(/^batch_deploy_\d+_[0-9a-z]{7}$/);
});

describe("the kept history", () => {
  it("keeps the newest 50 runs, newest first, and replaces a run by its id", async () => {
    const runs = Array.from({ length: MAX_HISTORY + 1 }, (_, i) => ({ ...newTask("script", `cmd ${i}`, targets), id: `run-${i}` }));
    for (const run of runs) await DeploymentHistoryStore.upsert(run);
    expect(stored()).toHaveLength(MAX_HISTORY);
    expect(stored()[0].id).toBe("run-50");
    expect(stored().at(-1)!.id).toBe("run-1");
    await DeploymentHistoryStore.upsert({ ...runs[25], status: "completed" });
    expect(stored().map((t) => t.id).indexOf("run-25")).toBe(25);
    expect(stored()[25].status).toBe("completed");
  });

  it("cuts long outputs to a bounded length, keeping head and tail", async () => {
    const long = "A".repeat(6000) + "B".repeat(6000) + "END";
    const task = newTask("script", "show tech", targets);
    task.deviceResults[0] = {
      ...task.deviceResults[0],
      status: "success",
      output: long,
      rawOutput: long,
      commandLogs: [{ command: "show tech", success: true, output: long, raw_output: long, error: null }],
    };
    await DeploymentHistoryStore.upsert(task);
    const [kept] = await DeploymentHistoryStore.load();
    const result = kept.deviceResults[0];
    expect(result.output!.length).toBe(MAX_OUTPUT_CHARS);
    expect(result.output!.startsWith("AAAA")).toBe(true);
    expect(result.output!.endsWith("BEND")).toBe(true);
    const omitted = Number(/（已省略 (\d+) 个字符）/.exec(result.output!)![1]);
    const marker = `\n…（已省略 ${omitted} 个字符）…\n`;
    expect(result.output!.length - marker.length + omitted).toBe(long.length);
    expect(result.commandLogs[0].output.length).toBe(MAX_LOG_CHARS);
    // Cutting again (every save reads and writes the list) changes nothing.
    expect(cutText(result.output!, MAX_OUTPUT_CHARS)).toBe(result.output);
    expect(cutText("short", 10)).toBe("short");
  });

  it("gives way with its oldest runs when the storage is full", async () => {
    const real = Storage.prototype.setItem;
    await DeploymentHistoryStore.upsert({ ...newTask("script", "old", targets), id: "old" });
    await DeploymentHistoryStore.upsert({ ...newTask("script", "mid", targets), id: "mid" });
    // The storage takes at most two runs.
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(function (this: Storage, key: string, value: string) {
      if ((JSON.parse(value) as unknown[]).length > 2) throw new DOMException("quota", "QuotaExceededError");
      real.call(this, key, value);
    });
    await DeploymentHistoryStore.upsert({ ...newTask("script", "new", targets), id: "new" });
    expect(stored().map((t) => t.id)).toEqual(["new", "mid"]);
  });

  it("normalises what it reads: kinds, logs and counts", async () => {
    localStorage.setItem(
      HISTORY_KEY,
      JSON.stringify([
        {
          id: "x",
          taskKind: "weird",
          command: "c",
          status: "completed",
          targetCount: 2,
          successCount: 9,
          failedCount: 9,
          deviceResults: [
            { id: "a", status: "success", commandLogs: null },
            { id: "b", status: "failed" },
          ],
        },
        { id: "u", taskKind: "file_upload", deviceResults: [] },
        "not a run",
        { noId: true },
      ]),
    );
    const list = await DeploymentHistoryStore.load();
    expect(list.map((t) => [t.id, t.taskKind])).toEqual([
      ["x", "script"],
      ["u", "file_upload"],
    ]);
    expect([list[0].successCount, list[0].failedCount, list[0].targetCount]).toEqual([1, 1, 2]);
    expect(list[0].deviceResults.map((r) => r.commandLogs)).toEqual([[], []]);
  });

  it("reads unreadable storage as empty and says so", async () => {
    localStorage.setItem(HISTORY_KEY, "{not json");
    expect(await DeploymentHistoryStore.load()).toEqual([]);
    expect(errors).toHaveBeenCalledWith("加载批量部署历史失败:", expect.any(SyntaxError));
  });

  it("deletes one run and clears them all", async () => {
    await DeploymentHistoryStore.upsert({ ...newTask("script", "a", targets), id: "a" });
    await DeploymentHistoryStore.upsert({ ...newTask("script", "b", targets), id: "b" });
    expect((await DeploymentHistoryStore.delete("a")).map((t) => t.id)).toEqual(["b"]);
    await DeploymentHistoryStore.clear();
    expect(await DeploymentHistoryStore.load()).toEqual([]);
  });
});

describe("runs a reload interrupted", () => {
  it("end failed, with the unfinished devices saying why", async () => {
    const task = newTask("script", "display version", targets, undefined, new Date("2026-01-01T00:00:00Z"));
    task.deviceResults[0] = { ...task.deviceResults[0], status: "success", success: true, endedAt: "2026-01-01T00:00:05.000Z" };
    task.deviceResults[1] = { ...task.deviceResults[1], status: "running", error: "kept" };
    const done = { ...newTask("script", "x", targets), id: "done", status: "completed" as const };
    await DeploymentHistoryStore.upsert(done);
    await DeploymentHistoryStore.upsert(task);
    const now = new Date("2026-01-01T00:10:00Z");

    expect(await closeInterruptedRuns(now)).toBe(1);
    const [closed, untouched] = stored();
    expect(closed.status).toBe("failed");
    expect(closed.endedAt).toBe(now.toISOString());
    expect([closed.successCount, closed.failedCount]).toEqual([1, 2]);
    expect(closed.deviceResults.map((r) => [r.status, r.error ?? null])).toEqual([
      ["success", null],
      ["failed", "kept"],
      ["failed", "应用关闭或刷新，未完成的批量部署不会自动恢复。"],
    ]);
    expect(closed.deviceResults[2]).toMatchObject({ success: false, endedAt: now.toISOString() });
    expect(untouched.status).toBe("completed");
  });

  it("leave the storage alone when nothing was running", async () => {
    await DeploymentHistoryStore.upsert({ ...newTask("script", "x", targets), status: "completed" });
    const spy = vi.spyOn(Storage.prototype, "setItem");
    expect(await closeInterruptedRuns()).toBe(0);
    expect(spy).not.toHaveBeenCalled();
  });
});
