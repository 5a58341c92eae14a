import { act } from "react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { type EmbeddingConfig, ModelConfigStore } from "../models/config-store";
import { closeDialog, dialogState, pressPrimary } from "../shared/dialog";
import { applyLanguage } from "../shared/i18n";
import { inFrame, mount, type Mounted, typeInto, until } from "../test-support/dom";
import { formatDateTime } from "../shared/dates";
import { type FakeCore, installFakeCore } from "../test-support/fake-core";
import type { ObsidianSyncReport, TaskProgress } from "./commands";
import KnowledgePage from "./KnowledgePage";
import { WORKBENCH_SESSIONS_KEY } from "./search";
import { ACTIVE_SYNC_KEY, discardSnapshot } from "./sync";

let core: FakeCore;
let view: Mounted;
let stats: { totalChunks: number; documentCount: number };
let task: TaskProgress | null;
let vault: { sourceType: string; vaultRoot: string; outputDir: string; lastSyncAt: string | null } | null;

const embedding: EmbeddingConfig = { provider: "ollama", mode: "local", apiKey: "", baseUrl: "http://127.0.0.1:9/api", modelName: "e", enabled: true };
const report: ObsidianSyncReport = {
  totalNotes: 3, indexedNotes: 2, updatedNotes: 0, deletedNotes: 0, skippedNotes: 1, failedNotes: 0, errors: [],
  parseQuality: {
    totalDocuments: 3, parsedDocuments: 2, indexedDocuments: 2, unchangedDocuments: 0, emptyDocuments: 1, failedDocuments: 0,
    suspectedScannedDocuments: 0, tableLikeDocuments: 0, totalPages: 0, totalSlides: 0, totalSheets: 0, byType: {}, warnings: [],
  },
};

const text = (id: string) => view.host.querySelector(`[data-testid="${id}"]`)?.textContent ?? null;
const button = (label: string) => {
  const found = [...view.host.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent?.trim() === label);
  if (!found) throw new Error("no button " + label);
  return found;
};
const click = (el: HTMLElement) => act(() => el.click());
const open = async () => {
  await view.render(inFrame(<KnowledgePage />, "/knowledge-base"));
  await until(() => text("stat-documents") !== null, "the page");
};

beforeEach(async () => {
  discardSnapshot();
  closeDialog();
  localStorage.clear();
  await applyLanguage("zh-CN");
  stats = { totalChunks: 0, documentCount: 0 };
  task = null;
  vault = { sourceType: "obsidian", vaultRoot: "/vault/old", outputDir: "Tessaline Outputs", lastSyncAt: null };
  core = installFakeCore({
    get_obsidian_vault_config: () => vault,
    get_obsidian_output_directory_status: () => (vault ? { outputDir: vault.outputDir, absolutePath: "/x", exists: false } : null),
    get_knowledge_stats: () => ({ ...stats, documents: [] }),
    list_obsidian_directories: () => (stats.documentCount ? [{ path: "网络/OSPF", depth: 2, noteCount: 2 }] : []),
    query_task_status: () => task,
    cancel_task: () => {
      if (task) task = { ...task, status: "Cancelled", current_step: "任务已取消" };
      return true;
    },
  });
  vi.spyOn(ModelConfigStore, "loadEmbeddingConfig").mockResolvedValue(embedding);
  view = mount();
});
afterEach(() => {
  view.unmount();
  core.uninstall();
  vi.restoreAllMocks();
});

it("asks for an embedding model instead of syncing when none is enabled", async () => {
  vi.mocked(ModelConfigStore.loadEmbeddingConfig).mockResolvedValue({ ...embedding, enabled: false });
  await open();
  expect(text("embedding-chip")).toBe("Embedding 未配置");
  click(button("立即同步"));
  await until(() => dialogState().open, "the notice");
  expect(dialogState()).toMatchObject({ title: "需要配置 Embedding 模型", primaryLabel: "去设置", secondaryLabel: "知道了" });
  expect(core.called("sync_obsidian_vault")).toEqual([]);
  expect(core.called("query_task_status")).toEqual([]);
});

it("syncs with a stored task id, follows the progress and shows the report", async () => {
  let finish: (r: ObsidianSyncReport) => void = () => {};
  core.handlers.sync_obsidian_vault = () => new Promise((r) => (finish = r));
  await open();
  click(button("立即同步"));
  await until(() => core.called("sync_obsidian_vault").length === 1, "the sync call");
  const { taskId, embeddingConfig } = core.called("sync_obsidian_vault")[0]!;
  expect(taskId).toMatch(/^obsidian-sync-\d+-[0-9a-z]{1,8}$/);
  expect(embeddingConfig).toEqual(embedding);
  expect(localStorage.getItem(ACTIVE_SYNC_KEY)).toBe(taskId);
  task = { status: "Processing", progress: 0.42, current_step: "正在同步第 2/3 个文档：a.md", total_chunks: 3, processed_chunks: 1 };
  await until(() => text("sync-step") === "正在同步第 2/3 个文档：a.md", "a polled record");
  expect(text("sync-counts")).toBe("已处理 1 / 3 个文档");
  expect(text("sync-percent")).toBe("42%");
  expect(button("立即同步").disabled).toBe(true);

  stats = { totalChunks: 7, documentCount: 2 };
  task = { status: "Ready", progress: 1, current_step: "同步完成", total_chunks: 3, processed_chunks: 3 };
  finish(report);
  await until(() => dialogState().title === "同步完成", "the end notice");
  expect(dialogState().message).toBe("共扫描 3 个文档，新增/重建 2 个，更新 0 个，删除 0 个，跳过 1 个，失败 0 个。");
  await until(() => text("stat-chunks") === "7", "the new statistics");
  await until(() => text("directory-list")?.includes("网络/OSPF"), "the directory list");
  expect(text("type-counts")).toBe("-");
  expect(localStorage.getItem(ACTIVE_SYNC_KEY)).toBeNull();
});

it("shows a failed sync with its text", async () => {
  core.handlers.sync_obsidian_vault = () => {
    throw "请先选择知识库文件夹";
  };
  await open();
  click(button("立即同步"));
  await until(() => dialogState().title === "同步失败", "the failure notice");
  expect(text("sync-error")).toBe("请先选择知识库文件夹");
  expect(text("sync-step")).toBe("同步失败");
  expect(text("sync-state")).toBe("失败");
  expect(button("立即同步").disabled).toBe(false);
});

it("picks up a running task from storage, shows 0% on the minimum bar, and reloads at Ready", async () => {
  localStorage.setItem(ACTIVE_SYNC_KEY, "obsidian-sync-1-abc");
  task = { status: "Pending", progress: 0, current_step: "正在扫描知识库文件夹..." };
  await open();
  await until(() => text("sync-percent") === "0%", "the resumed progress");
  expect(view.host.querySelector<HTMLElement>('[data-testid="sync-bar"]')!.style.width).toBe("6%");
  expect(text("sync-counts")).toBe("正在准备同步任务，首次同步会逐个解析文档并生成 embedding。");
  expect(core.called("sync_obsidian_vault")).toEqual([]);
  stats = { totalChunks: 4, documentCount: 1 };
  task = { status: "Ready", progress: 1, current_step: "同步完成", total_chunks: 1, processed_chunks: 1 };
  await until(() => text("stat-chunks") === "4", "the reload at Ready");
  expect(localStorage.getItem(ACTIVE_SYNC_KEY)).toBeNull();
  expect(core.called("query_task_status").every((a) => a.taskId === "obsidian-sync-1-abc")).toBe(true);
});

it("cancels the followed task and ends in the cancelled state", async () => {
  localStorage.setItem(ACTIVE_SYNC_KEY, "obsidian-sync-2-x");
  task = { status: "Processing", progress: 0.3, current_step: "正在同步第 1/3 个文档：a.md", total_chunks: 3, processed_chunks: 0 };
  await open();
  await until(() => text("sync-step")?.startsWith("正在同步"), "the running task");
  click(button("取消同步"));
  await until(() => text("sync-state") === "已取消", "the cancelled state");
  expect(core.called("cancel_task")).toEqual([{ taskId: "obsidian-sync-2-x" }]);
  expect(text("sync-step")).toBe("任务已取消");
  expect(localStorage.getItem(ACTIVE_SYNC_KEY)).toBeNull();
});

it("keeps the old folder when the reset fails, and clears only the scopes when it succeeds", async () => {
  core.handlers["plugin:dialog|open"] = () => "/vault/new";
  core.handlers.set_obsidian_vault_config = (a) => {
    const request = a.request as { vaultRoot: string; checkOnly?: boolean };
    if (request.checkOnly) return { ...vault!, vaultRoot: request.vaultRoot };
    vault = { ...vault!, vaultRoot: request.vaultRoot };
    return vault;
  };
  core.handlers.reset_legacy_knowledge_base = () => {
    throw "database is locked";
  };
  await open();
  click(button("切换文件夹"));
  await until(() => dialogState().mode === "confirm", "the question");
  expect(dialogState().title).toBe("切换知识库文件夹");
  act(() => pressPrimary());
  await until(() => dialogState().title === "绑定失败", "the failure");
  expect(dialogState().message).toBe("database is locked（原知识库文件夹与索引保持不变）");
  expect(core.called("set_obsidian_vault_config").map((a) => a.request)).toEqual([
    { vaultRoot: "/vault/new", outputDir: "Tessaline Outputs", checkOnly: true },
    { vaultRoot: "/vault/new", outputDir: "Tessaline Outputs" },
    { vaultRoot: "/vault/old", outputDir: "Tessaline Outputs" },
  ]);
  await until(() => text("vault-root") === "/vault/old", "the old folder shown");

  core.handlers.reset_legacy_knowledge_base = () => null;
  localStorage.setItem(WORKBENCH_SESSIONS_KEY, JSON.stringify([{ id: "s", selectedKnowledgeScopes: ["a"], knowledgeSearchEnabled: true }]));
  localStorage.setItem("knowledge_folders", "[]");
  closeDialog();
  click(button("切换文件夹"));
  await until(() => dialogState().mode === "confirm", "the second question");
  act(() => pressPrimary());
  await until(() => dialogState().title === "知识库文件夹已选择", "the success notice");
  expect(JSON.parse(localStorage.getItem(WORKBENCH_SESSIONS_KEY)!)).toEqual([{ id: "s", selectedKnowledgeScopes: [], knowledgeSearchEnabled: true }]);
  expect(localStorage.getItem("knowledge_folders")).toBeNull();
  expect(text("vault-root")).toBe("/vault/new");
});

it("in a browser checks a typed folder with the core before asking to clear the index, and says a refused folder must be under the home folder", async () => {
  core.handlers.get_dialog_kind = () => "browser";
  core.handlers.set_obsidian_vault_config = (a) => {
    const request = a.request as { vaultRoot: string; checkOnly?: boolean };
    if (request.vaultRoot.startsWith("/tmp/")) throw `不允许读取该路径：${request.vaultRoot}（请通过文件对话框选择，或使用用户主目录中的文件）`;
    if (request.vaultRoot !== "/srv/notes") throw "所选路径不是有效的知识库文件夹";
    if (request.checkOnly) return { ...vault!, vaultRoot: request.vaultRoot };
    vault = { ...vault!, vaultRoot: request.vaultRoot };
    return vault;
  };
  core.handlers.reset_legacy_knowledge_base = () => null;
  await open();
  click(button("切换文件夹"));
  await until(() => view.host.querySelector('[data-testid="folder-path"]'), "the path field");
  expect(core.called("plugin:dialog|open")).toEqual([]);
  expect(view.host.textContent).toContain("该文件夹必须位于用户主目录之下");
  // Refused folders: the refusal at once, no question, nothing bound or cleared.
  for (const [typed, message] of [
    ["/nowhere", "所选路径不是有效的知识库文件夹"],
    ["/tmp/notes", "无法使用该文件夹：/tmp/notes。浏览器中没有文件夹选择框，只能使用用户主目录之下的文件夹（如主目录中的桌面、文档或下载文件夹），且不能位于应用数据目录中。请把笔记放到主目录下，再输入其路径。"],
  ] as const) {
    closeDialog();
    typeInto(view.host, "folderPath", typed);
    click(button("使用此文件夹"));
    await until(() => dialogState().title === "绑定失败", `the refusal of ${typed}`);
    expect(dialogState()).toMatchObject({ mode: "notice", message });
  }
  expect(core.called("set_obsidian_vault_config").every((a) => (a.request as { checkOnly?: boolean }).checkOnly)).toBe(true);
  expect(core.called("reset_legacy_knowledge_base")).toEqual([]);
  closeDialog();
  typeInto(view.host, "folderPath", "/srv/notes");
  click(button("使用此文件夹"));
  await until(() => dialogState().mode === "confirm", "the question");
  act(() => pressPrimary());
  await until(() => dialogState().title === "知识库文件夹已选择", "the success");
  expect(dialogState().message).toBe("已切换到新的知识库文件夹，请执行一次手动同步建立索引。");
  await until(() => text("vault-root") === "/srv/notes", "the new folder");
  expect(view.host.querySelector('[data-testid="folder-path"]')).toBeNull();
});

it("names a failed dialog and sessions it could not update instead of hiding them", async () => {
  core.handlers["plugin:dialog|open"] = () => {
    throw "dialog unavailable";
  };
  await open();
  click(button("切换文件夹"));
  await until(() => dialogState().title === "绑定失败", "the dialog failure");
  expect(dialogState().message).toBe("dialog unavailable");

  closeDialog();
  core.handlers["plugin:dialog|open"] = () => "/vault/new";
  core.handlers.set_obsidian_vault_config = (a) => ({ ...vault!, vaultRoot: (a.request as { vaultRoot: string }).vaultRoot });
  core.handlers.reset_legacy_knowledge_base = () => null;
  localStorage.setItem(WORKBENCH_SESSIONS_KEY, "{broken");
  click(button("切换文件夹"));
  await until(() => dialogState().mode === "confirm", "the question");
  act(() => pressPrimary());
  await until(() => dialogState().title === "绑定失败", "the sessions' failure");
  expect(dialogState().message).toBe("知识库文件夹已切换，但工作台会话的知识范围未能更新：会话记录无法读取");
  // Nothing covers it afterwards: the failure stays the notice shown.
  // The fake core answers at once: its answers' turns are all the page waits on.
  await act(async () => {
    for (let turn = 0; turn < 20; turn++) await Promise.resolve();
  });
  expect(dialogState()).toMatchObject({ open: true, title: "绑定失败" });
  // The folder the core bound is shown all the same.
  expect(text("vault-root")).toBe("/vault/new");
});

it.each([
  ["zh-CN", "尚未同步"],
  ["en-US", "Never synced"],
] as const)("shows the last sync time in %s", async (language, never) => {
  await applyLanguage(language);
  await open();
  expect(text("last-sync")).toBe(never);
  view.unmount();
  view = mount();
  vault = { ...vault!, lastSyncAt: "2026-12-17T00:22:33.127414128+00:00" };
  await open();
  expect(text("last-sync")).toBe(formatDateTime("2026-12-17T00:22:33.127Z", "-", language));
  expect(text("last-sync")).not.toContain("127414128");
});
