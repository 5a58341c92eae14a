import { beforeEach, expect, it } from "vitest";
import { loadExperiences, lookupCommand, OPS_MEMORY_KEY, rememberCommand, type CommandToRemember } from "./ops-memory";

const worked = (patch: Partial<CommandToRemember> = {}): CommandToRemember => ({
  capability: "cpu_usage", vendor: "华为", model: "S6730", deviceId: "d1", command: "display cpu-usage", label: "CPU 使用率",
  query: "CPU 高不高", source: "successful_execution", ...patch,
});

beforeEach(() => localStorage.clear());

it("keeps a new command first with its id, folded text and one success; an empty command is not kept", () => {
  rememberCommand(worked({ capability: "log_status", command: "display logbuffer" }), localStorage, new Date(1000));
  const entry = rememberCommand(worked({ command: "  display   cpu-usage\tslot 1 " }), localStorage, new Date(2000))!;
  expect(entry).toMatchObject({ command: "display cpu-usage slot 1", successCount: 1, lastSuccessAt: new Date(2000).toISOString() });
  expect(entry.id).toMatch(/^cmd_exp_2000_[0-9a-z]{6}$/);
  expect(rememberCommand(worked({ command: " \t " }))).toBeNull();
  expect(loadExperiences().map((e) => e.capability)).toEqual(["cpu_usage", "log_status"]);
});

it("a repeat raises the count and renews time, query, label and source, in place", () => {
  rememberCommand(worked(), localStorage, new Date(1000));
  rememberCommand(worked({ capability: "log_status", command: "display logbuffer" }), localStorage, new Date(1500));
  const again = rememberCommand(worked({ command: "display  cpu-usage", query: "CPU 利用率", label: "CPU", source: "device" }), localStorage, new Date(3000))!;
  expect(again).toMatchObject({ successCount: 2, query: "CPU 利用率", label: "CPU", source: "device", lastSuccessAt: new Date(3000).toISOString() });
  expect(loadExperiences()).toHaveLength(2);
  // Another device is another entry.
  rememberCommand(worked({ deviceId: "d2" }));
  expect(loadExperiences()).toHaveLength(3);
});

it("keeps at most 500 entries, the newest", () => {
  const old = Array.from({ length: 500 }, (_, i) => ({ id: `cmd_exp_${i}_aaaaaa`, capability: "cpu_usage", vendor: "华为", command: `display cpu-usage slot ${499 - i}`,
    successCount: 1, lastSuccessAt: new Date(499 - i).toISOString(), source: "successful_execution" }));
  localStorage.setItem(OPS_MEMORY_KEY, JSON.stringify(old));
  for (let i = 500; i < 502; i++) rememberCommand(worked({ command: `display cpu-usage slot ${i}` }), localStorage, new Date(i));
  const list = loadExperiences();
  expect(list).toHaveLength(500);
  expect(list[0]!.command).toBe("display cpu-usage slot 501");
  expect(list.at(-1)!.command).toBe("display cpu-usage slot 2");
});

it.each([
  ["not JSON", "{"],
  ["not a list", '{"a":1}'],
])("a list that cannot be read (%s) counts as empty", (_case, stored) => {
  localStorage.setItem(OPS_MEMORY_KEY, stored);
  expect(loadExperiences()).toEqual([]);
  expect(lookupCommand("cpu_usage", "华为", { id: "d1" })).toBeNull();
  rememberCommand(worked());
  expect(loadExperiences()).toHaveLength(1);
});

it("looks up the same device first, then the same model, then more successes, then the later one; contradictions never", () => {
  const at = (ms: number) => new Date(ms);
  rememberCommand(worked({ deviceId: undefined, model: undefined, command: "display cpu-usage any" }), localStorage, at(9000));
  rememberCommand(worked({ deviceId: undefined, model: "S6730", command: "display cpu-usage same-model" }), localStorage, at(1000));
  rememberCommand(worked({ deviceId: "d1", model: "S6730", command: "display cpu-usage same-device" }), localStorage, at(500));
  rememberCommand(worked({ deviceId: "d1", model: "CE6850", command: "display cpu-usage other-model" }), localStorage, at(8000));
  rememberCommand(worked({ vendor: "H3C", deviceId: "d1", command: "display cpu-usage other-vendor" }), localStorage, at(8000));
  rememberCommand(worked({ deviceId: "d9", model: undefined, command: "display cpu-usage other-device" }), localStorage, at(9500));
  const pick = (device: { id?: string; model?: string }) => lookupCommand("cpu_usage", "华为", device)?.command;
  expect(pick({ id: "d1", model: "S6730" })).toBe("display cpu-usage same-device");
  expect(pick({ id: "d5", model: "S6730" })).toBe("display cpu-usage same-model");
  // A device without a model: every model fits; among equals the later success wins.
  expect(pick({ id: "d5" })).toBe("display cpu-usage any");
  expect(pick({ id: "d9", model: "S6730" })).toBe("display cpu-usage other-device");
  rememberCommand(worked({ deviceId: undefined, model: "S6730", command: "display cpu-usage same-model" }), localStorage, at(1100));
  expect(pick({ id: "d5" })).toBe("display cpu-usage same-model");
  expect(lookupCommand("memory_usage", "华为", { id: "d1" })).toBeNull();
});
