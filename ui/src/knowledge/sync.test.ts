import { afterEach, expect, it } from "vitest";
import { applyLanguage } from "../shared/i18n";
import { installFakeCore } from "../test-support/fake-core";
import { loadDirectoriesShared, newSyncTaskId, progressFigures, syncSummaryText, typeCountsText } from "./sync";

afterEach(() => applyLanguage("zh-CN"));

it("makes task ids of the time and up to eight base-36 digits", () => {
  expect(newSyncTaskId(1700000000123, 0.5)).toBe("obsidian-sync-1700000000123-i");
  expect(newSyncTaskId(1, 0.123456789)).toMatch(/^obsidian-sync-1-[0-9a-z]{8}$/);
  expect(newSyncTaskId(1, 0)).toBe("obsidian-sync-1-0");
  expect(newSyncTaskId()).toMatch(/^obsidian-sync-\d+-[0-9a-z]{1,8}$/);
});

it.each([
  [0, 0, 6],
  [0.03, 3, 6],
  [0.5, 50, 50],
  [1.2, 100, 100],
  [-1, 0, 6],
  [Number.NaN, 0, 6],
])("shows progress %s as %s%% with a bar of %s%%", (progress, percent, barWidth) => {
  expect(progressFigures(progress)).toEqual({ percent, barWidth });
});

it("writes the report's summary in both languages and the type counts sorted", async () => {
  const report = { totalNotes: 3, indexedNotes: 2, updatedNotes: 0, deletedNotes: 0, skippedNotes: 1, failedNotes: 0, errors: [] };
  expect(syncSummaryText(report)).toBe("共扫描 3 个文档，新增/重建 2 个，更新 0 个，删除 0 个，跳过 1 个，失败 0 个。");
  await applyLanguage("en-US");
  expect(syncSummaryText(report)).toBe("Scanned 3 documents, added/rebuilt 2, updated 0, deleted 0, skipped 1, failed 0.");
  expect(typeCountsText({ pdf: 2, md: 5 })).toBe("md: 5 · pdf: 2");
  expect(typeCountsText({})).toBe("-");
});

it("shares one directory request between overlapping loads, and a failure gives no folders", async () => {
  let answer: (v: unknown) => void = () => {};
  const core = installFakeCore({ list_obsidian_directories: () => new Promise((r) => (answer = r)) });
  const first = loadDirectoriesShared();
  const second = loadDirectoriesShared();
  await Promise.resolve();
  answer([{ path: "网络", depth: 1, noteCount: 2 }]);
  expect(await first).toEqual(await second);
  expect(core.called("list_obsidian_directories")).toHaveLength(1);
  core.handlers.list_obsidian_directories = () => {
    throw "数据库不可用";
  };
  expect(await loadDirectoriesShared()).toEqual([]);
  core.uninstall();
});
