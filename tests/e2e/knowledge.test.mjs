// The knowledge page against the bridge and the loopback embedding and chat
// peer: choosing the vault, a sync followed by polling, leaving and coming
// back mid-sync, cancel; then the search and export modules in the page
// (query embedding, the hybrid query, the 12 s fallback, the vault note).
import assert from "node:assert/strict";
import { mkdtemp, readdir, readFile, rm, writeFile, mkdir } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { startAiPeer } from "../peers/ai_peers.mjs";
import { buildBundle } from "./bundles/build.mjs";
import { createAdmin, invokeDirect, invokeOk, repoRoot, screenshot, scriptDialog, seedDataFile, startApp, storeSet, takeNotice } from "./harness.mjs";

let app;
let bridge;
let page;
let problems = [];
let peer;
let vault;
const invoked = [];

const OSPF = "OSPF 邻居卡在 ExStart 状态时，先检查两端接口 MTU 是否一致，再核对区域号和认证配置。";
const embedding = (enabled) => ({
  provider: "ollama", mode: "local", apiKey: "", baseUrl: `http://127.0.0.1:${peer.http}/api/`, modelName: "nomic-embed-text", enabled,
});
const calls = (command) => invoked.filter((r) => r.command === command);
const testId = (id) => page.getByTestId(id);
const syncButton = () => page.getByRole("button", { name: /^(立即同步|Sync Now)$/ });

async function note(relative, text) {
  const file = path.join(vault, relative);
  await mkdir(path.dirname(file), { recursive: true });
  await writeFile(file, text);
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

before(async () => {
  peer = await startAiPeer();
  vault = await mkdtemp(path.join(tmpdir(), "tess-vault-"));
  await note("网络/ospf.md", OSPF);
  await note("运维/巡检.md", "# 巡检\n\n每周检查核心交换机 CPU、内存和光模块收发光功率。");
  await note("空白.md", "");
  app = await startApp();
  ({ bridge, page, problems } = app);
  await seedDataFile(bridge, "model-config.json", { embedding: embedding(false) });
  page.on("request", (r) => {
    const m = /\/invoke\/([^/?]+)$/.exec(r.url());
    if (m) invoked.push({ command: decodeURIComponent(m[1]), at: Date.now(), body: r.postDataJSON() });
  });
  // The peer has no cross-origin headers; the web view's own fetch needs them.
  await page.route(`http://127.0.0.1:${peer.http}/**`, async (route) => {
    const cors = { "access-control-allow-origin": "*", "access-control-allow-headers": "*", "access-control-allow-methods": "*" };
    if (route.request().method() === "OPTIONS") return route.fulfill({ status: 204, headers: cors });
    const response = await route.fetch({ timeout: 60000 });
    return route.fulfill({ response, headers: { ...response.headers(), ...cors } });
  });
  await createAdmin(page, bridge);
  await page.evaluate(() => (location.hash = "#/knowledge-base"));
  await page.getByRole("heading", { name: "知识库", exact: true }).waitFor();
});

after(async () => {
  await app?.stop();
  await peer?.stop();
  if (vault) await rm(vault, { recursive: true, force: true });
});

test("choosing the vault folder asks first and then asks for a sync", async () => {
  await scriptDialog(bridge, vault);
  await page.getByRole("button", { name: "选择文件夹" }).click();
  await page.getByRole("button", { name: "继续" }).click();
  assert.deepEqual(await takeNotice(page), { title: "知识库文件夹已选择", message: "已切换到新的知识库文件夹，请执行一次手动同步建立索引。" });
  await page.getByRole("button", { name: "切换文件夹" }).waitFor();
  assert.equal(calls("reset_legacy_knowledge_base").length, 1);
});

test("in a browser a typed folder outside the user's own places is refused before any question, saying it must be under the home folder, and the vault stays", async () => {
  // No dialog answer waits: the page offers the path field of a browser.
  await page.getByRole("button", { name: "切换文件夹" }).click();
  await page.getByTestId("folder-path").waitFor();
  await page.getByText("该文件夹必须位于用户主目录之下").waitFor();
  // The label sits above its field, never over it.
  const label = await page.locator(".knowledge-path-field label > span").boundingBox();
  const field = await page.locator('input[name="folderPath"]').boundingBox();
  assert.ok(label.y + label.height <= field.y, JSON.stringify({ label, field }));
  await page.locator('input[name="folderPath"]').fill("/etc");
  await screenshot(page, "knowledge-folder-path-zh");
  await page.getByRole("button", { name: "使用此文件夹" }).click();
  // The core's answer first: no question about clearing the index for a folder that cannot be used.
  const panel = page.locator('[aria-labelledby="global-dialog-title"]');
  await panel.waitFor();
  assert.equal(await panel.getByRole("button", { name: "继续" }).count(), 0);
  await screenshot(page, "knowledge-folder-refused-zh");
  assert.deepEqual(await takeNotice(page), {
    title: "绑定失败",
    message: "无法使用该文件夹：/etc。浏览器中没有文件夹选择框，只能使用用户主目录之下的文件夹（如主目录中的桌面、文档或下载文件夹），且不能位于应用数据目录中。请把笔记放到主目录下，再输入其路径。",
  });
  assert.equal(await testId("vault-root").innerText(), vault);
  assert.equal(calls("reset_legacy_knowledge_base").length, 1);
  // A document outside is no more readable than a folder.
  const parsed = await invokeDirect(bridge, "parse_document", { filePath: "/etc/passwd" });
  assert.equal(parsed.body.error, "不允许读取该路径：/etc/passwd（请通过文件对话框选择，或使用用户主目录中的文件）");
});

test("the same refusal in English, and the field's hint", async () => {
  await storeSet(bridge, "app-settings.json", "appSettings", { language: "en-US", theme: "light" });
  await page.reload();
  try {
    await page.getByRole("heading", { name: "Knowledge Base", exact: true }).waitFor();
    await page.getByRole("button", { name: "Switch Folder" }).click();
    await page.getByText("The folder must be under your home folder").waitFor();
    await page.locator('input[name="folderPath"]').fill("/tmp/notes");
    await screenshot(page, "knowledge-folder-path-en");
    await page.getByRole("button", { name: "Use This Folder" }).click();
    await page.locator('[aria-labelledby="global-dialog-title"]').waitFor();
    await screenshot(page, "knowledge-folder-refused-en");
    const notice = await takeNotice(page);
    assert.match(notice.message, /^This folder cannot be used: \/tmp\/notes\. A browser has no folder picker, so only folders under your home folder can be used/);
    assert.equal(await testId("vault-root").innerText(), vault);
  } finally {
    await storeSet(bridge, "app-settings.json", "appSettings", { language: "zh-CN", theme: "light" });
    await page.reload();
    await page.getByRole("heading", { name: "知识库", exact: true }).waitFor();
  }
});

test("without an enabled embedding model the sync is not started", async () => {
  await syncButton().click();
  const panel = page.locator('[aria-labelledby="global-dialog-title"]');
  assert.equal(await panel.locator("#global-dialog-title").innerText(), "需要配置 Embedding 模型");
  assert.ok(await panel.getByRole("button", { name: "去设置" }).isVisible());
  await panel.getByRole("button", { name: "知道了" }).click();
  await panel.waitFor({ state: "hidden" });
  assert.deepEqual(calls("sync_obsidian_vault"), []);
  assert.deepEqual(calls("query_task_status"), []);
});

test("a sync polls its task about every 700 ms and ends with the report, statistics and folders", async () => {
  await storeSet(bridge, "model-config.json", "embedding", embedding(true));
  await peer.config({ embed_delay_ms: 1500 });
  await syncButton().click();
  await testId("sync-step").filter({ hasText: "正在同步第" }).waitFor();
  await screenshot(page, "knowledge-syncing-zh", { fullPage: true });
  const notice = await takeNotice(page);
  assert.deepEqual(notice, { title: "同步完成", message: "共扫描 3 个文档，新增/重建 2 个，更新 0 个，删除 0 个，跳过 1 个，失败 0 个。" });

  const [sync] = calls("sync_obsidian_vault");
  assert.match(sync.body.taskId, /^obsidian-sync-\d+-[0-9a-z]{1,8}$/);
  assert.equal(sync.body.embeddingConfig.enabled, true);
  const polls = calls("query_task_status");
  assert.ok(polls.length >= 3, `only ${polls.length} polls`);
  assert.ok(polls.every((p) => p.body.taskId === sync.body.taskId));
  const gaps = polls.slice(1).map((p, i) => p.at - polls[i].at);
  const typical = median(gaps.slice(0, -1));
  assert.ok(typical >= 600 && typical <= 1400, `median gap ${typical} ms of ${gaps.join(", ")}`);

  await testId("stat-documents").filter({ hasText: /^2$/ }).waitFor();
  await testId("directory-list").filter({ hasText: "网络" }).waitFor();
  assert.match(await testId("directory-list").innerText(), /运维/);
  assert.match(await testId("sync-summary").innerText(), /跳过 1 个/);
  assert.equal(await page.evaluate(() => localStorage.getItem("knowledge_active_sync_task_id")), null);
  await screenshot(page, "knowledge-synced-zh", { fullPage: true });
});

test("leaving mid-sync and coming back follows the task again and reloads at Ready", async () => {
  await note("运维/新增.md", "新增的变更窗口说明：核心设备变更需提前一周报备。");
  await peer.config({ embed_delay_ms: 5000 });
  const before = calls("query_task_status").length;
  await syncButton().click();
  await testId("sync-step").filter({ hasText: "正在同步第" }).waitFor();
  const stored = await page.evaluate(() => localStorage.getItem("knowledge_active_sync_task_id"));
  assert.match(stored, /^obsidian-sync-/);
  await page.evaluate(() => (location.hash = "#/settings"));
  await page.getByRole("heading", { name: "设置中心" }).waitFor();
  await page.evaluate(() => (location.hash = "#/knowledge-base"));
  // Only the stored id can bring the panel back: the new page started nothing.
  await testId("sync-progress").waitFor();
  await testId("stat-documents").filter({ hasText: /^3$/ }).waitFor({ timeout: 30000 });
  assert.equal(calls("sync_obsidian_vault").length, 2);
  assert.ok(calls("query_task_status").slice(before).every((p) => p.body.taskId === stored));
  assert.equal(await page.evaluate(() => localStorage.getItem("knowledge_active_sync_task_id")), null);
});

test("cancel ends the sync in the cancelled state", async () => {
  for (let i = 0; i < 4; i++) await note(`批量/说明${i}.md`, `第 ${i} 份说明：接入交换机上联口配置 LACP。`);
  await peer.config({ embed_delay_ms: 3000 });
  await syncButton().click();
  await testId("sync-step").filter({ hasText: "正在同步第" }).waitFor();
  await page.getByRole("button", { name: "取消同步" }).click();
  await testId("sync-state").filter({ hasText: "已取消" }).waitFor();
  const notice = await takeNotice(page);
  assert.equal(notice.title, "同步已取消");
  assert.equal(await testId("sync-progress").getAttribute("data-status"), "Cancelled");
  assert.equal(calls("cancel_task").length, 1);
  assert.equal(await syncButton().isEnabled(), true);
});

test("the search module embeds through the web view, queries the core and falls back after 12 s", async () => {
  await peer.config({ embed_delay_ms: 0 });
  await page.addScriptTag({ content: await buildBundle(repoRoot, "knowledge", "tessKnowledge") });
  await peer.reset();
  const vectors = await page.evaluate(() => window.tessKnowledge.embedQueryTexts(["OSPF"]));
  assert.equal(vectors.length, 1);
  const sent = await peer.requests();
  assert.deepEqual(sent.map((r) => `${r.method} ${r.path}`), ["POST /api/embed"]);

  const off = await page.evaluate(() => window.tessKnowledge.answerFromKnowledge("OSPF", { knowledgeConfigured: false }));
  assert.equal(off.message, "请先完成知识库同步，并在工作台启用知识检索后，再进行知识库查询。");
  assert.equal((await peer.requests()).length, 1);

  await storeSet(bridge, "model-config.json", "reranker", {
    provider: "custom", mode: "local", schema: "custom", apiKey: "", baseUrl: peer.url(), endpointPath: "/rerank", modelName: "r", enabled: false,
  });
  // The chunk's own text embeds to the same vector, so it is a sure hit.
  const [chunk] = await invokeOk(bridge, "get_document_chunks", { documentId: "obsidian:网络/ospf.md" });
  await peer.script("/v1/chat/completions", [{ chat: { content: "太晚的回答" }, head_delay_ms: 13000 }]);
  const model = { provider: "custom", apiKey: "sk-test", baseUrl: peer.url("/v1"), modelName: "m", enabled: true, temperature: 0.7, maxTokens: 512 };
  const answer = await page.evaluate(
    ([q, m]) => window.tessKnowledge.answerFromKnowledge(q, { knowledgeConfigured: true, selectedKnowledgeScopes: [] }, m),
    [chunk.content, model],
  );
  assert.ok(
    answer.message.startsWith("已完成知识库检索，以下内容直接基于已命中的文档片段整理。\n问答生成已降级：请求超时 (12000ms)"),
    answer.message,
  );
  assert.equal(answer.data.knowledgeRefs[0].documentName, "ospf.md");
  const [query] = calls("query_knowledge_base").slice(-1);
  assert.equal(query.body.rerankerConfig, null);
  assert.equal(query.body.topK, 8);
  assert.equal(query.body.minSimilarity, 0.4);
  assert.deepEqual(query.body.scopePaths, []);
});

test("an answer is exported as a vault note after the output folder is agreed", async () => {
  const line = "核".repeat(60);
  const answer = { content: `${line}\n第二行`, knowledgeRefs: [{ index: 1, documentName: "ospf.md", similarity: 0.91, content: OSPF }] };
  const run = (agree) =>
    page.evaluate(async ([a, yes]) => {
      const k = window.tessKnowledge;
      const pending = k.exportAnswerToVault(a);
      // The dialog opens after the page's own checks of the folder: waited for, on a bound a loaded machine keeps.
      const deadline = Date.now() + 30000;
      while (k.dialogState().mode !== "confirm" && Date.now() < deadline) await new Promise((r) => setTimeout(r, 10));
      const asked = { title: k.dialogState().title, primary: k.dialogState().primaryLabel };
      if (yes) k.pressPrimary();
      else k.pressSecondary();
      return { asked, outcome: await pending, notice: { title: k.dialogState().title, message: k.dialogState().message } };
    }, [answer, agree]);

  const declined = await run(false);
  assert.deepEqual(declined.asked, { title: "创建导出目录", primary: "创建并导出" });
  assert.deepEqual(declined.outcome, { kind: "declined" });
  assert.deepEqual(calls("export_markdown_to_obsidian"), []);

  const agreed = await run(true);
  assert.equal(agreed.outcome.kind, "exported");
  const [request] = calls("export_markdown_to_obsidian").map((c) => c.body.request);
  assert.equal(request.title, "核".repeat(48));
  assert.equal(request.exportType, "qa-note");
  assert.equal(request.createOutputDirIfMissing, true);
  assert.equal(agreed.notice.title, "已保存到知识库");
  assert.match(agreed.notice.message, /^导出成功：Tessaline Outputs\/.+\.md$/);
  const files = await readdir(path.join(vault, "Tessaline Outputs"));
  assert.equal(files.length, 1);
  assert.match(await readFile(path.join(vault, "Tessaline Outputs", files[0]), "utf8"), /ExStart/);
});

test("the page in English during a sync and after it", async () => {
  await page.evaluate(() => (location.hash = "#/settings?tab=appearance"));
  await page.getByRole("button", { name: /English/ }).first().click();
  await page.evaluate(() => (location.hash = "#/knowledge-base"));
  await page.getByRole("heading", { name: "Knowledge Base", exact: true }).waitFor();
  await note("网络/ospf.md", `${OSPF}\n补充：检查 hello 间隔。`);
  await peer.config({ embed_delay_ms: 2500 });
  await syncButton().click();
  await testId("sync-step").filter({ hasText: "正在同步第" }).waitFor();
  assert.equal(await page.getByRole("heading", { name: "Sync in progress" }).count(), 1);
  await screenshot(page, "knowledge-syncing-en", { fullPage: true });
  const notice = await takeNotice(page);
  assert.equal(notice.title, "Sync Completed");
  assert.match(notice.message, /^Scanned 8 documents, added\/rebuilt \d+, updated 1,/);
  await screenshot(page, "knowledge-synced-en", { fullPage: true });
  assert.deepEqual(problems, []);
});
