import { afterEach, beforeEach, expect, it } from "vitest";
import { dialogState, pressPrimary, pressSecondary } from "../shared/dialog";
import { applyLanguage } from "../shared/i18n";
import { installFakeCore, type FakeCore } from "../test-support/fake-core";
import { buildVaultExportRequest, canExportAnswer, exportAnswerToVault } from "./export";
import type { KnowledgeReference } from "./search";

let core: FakeCore;
let status: { outputDir: string; absolutePath: string; exists: boolean } | null;

const ref = (patch: Partial<KnowledgeReference> = {}): KnowledgeReference => ({
  index: 1,
  documentName: "ospf.md",
  similarity: 0.8123,
  content: "ExStart 卡住时检查 MTU",
  ...patch,
});

/** Lets the export's awaited commands settle until its question is open. */
async function untilConfirm(): Promise<void> {
  for (let i = 0; i < 100 && dialogState().mode !== "confirm"; i++) await new Promise((r) => setTimeout(r, 0));
  expect(dialogState().mode).toBe("confirm");
}

beforeEach(() => {
  status = { outputDir: "Tessaline Outputs", absolutePath: "/v/Tessaline Outputs", exists: true };
  core = installFakeCore({
    get_obsidian_vault_config: () => ({ sourceType: "obsidian", vaultRoot: "/v", outputDir: "Tessaline Outputs" }),
    get_obsidian_output_directory_status: () => status,
    export_markdown_to_obsidian: (a) => ({
      absolutePath: "/v/x.md",
      relativePath: `Tessaline Outputs/${(a.request as { title: string }).title}.md`,
    }),
  });
});
afterEach(async () => {
  core.uninstall();
  pressSecondary();
  await applyLanguage("zh-CN");
});

it("builds a question-and-answer note titled by its first line's 48 characters", () => {
  const first = "甲".repeat(60);
  const request = buildVaultExportRequest({ content: `\n  ${first}  \n第二行`, knowledgeRefs: [ref({ sourceLabel: "第2页" }), ref({ documentName: "b.md", similarity: 0.5 })] });
  expect(request.exportType).toBe("qa-note");
  expect(request.title).toBe("甲".repeat(48));
  expect(request.body).toBe(
    `## 助手回复\n\n\n  ${first}  \n第二行\n\n## 参考资料\n\n- ospf.md / 第2页 (81.2%)\n\n  ExStart 卡住时检查 MTU\n\n- b.md (50.0%)\n\n  ExStart 卡住时检查 MTU`,
  );
});

it("builds a diagnosis report with causes and checks, in English too", async () => {
  const diagnosis = {
    summary: "上联口 CRC 错误导致丢包",
    probableRootCauses: [{ title: "光模块劣化", confidence: 0.826, rationale: "CRC 持续增长" }, { title: "双工不匹配", confidence: 0.4, rationale: "日志告警" }],
    recommendedChecks: ["更换光模块", "核对双工"],
  };
  const request = buildVaultExportRequest({ content: "诊断完成", diagnosis: JSON.stringify(diagnosis) });
  expect(request).toEqual({
    title: "上联口 CRC 错误导致丢包",
    exportType: "diagnosis-report",
    body:
      "## 助手回复\n\n诊断完成\n\n## 诊断摘要\n\n上联口 CRC 错误导致丢包\n\n## 可能根因\n\n1. 光模块劣化 (83%)\n   CRC 持续增长\n\n2. 双工不匹配 (40%)\n   日志告警\n\n## 建议检查\n\n1. 更换光模块\n2. 核对双工",
  });
  await applyLanguage("en-US");
  const english = buildVaultExportRequest({ content: " ", diagnosis: { summary: "", recommendedChecks: [] } });
  expect(english.title).toBe("Tessaline Export");
  expect(english.body).toBe("## Assistant Response\n\n \n\n## Diagnosis Summary\n\n");
});

it.each([
  [{ content: "a", knowledgeRefs: [ref()] }, true],
  [{ content: "a", diagnosis: { summary: "s" } }, true],
  [{ content: "a" }, false],
  [{ content: "a", knowledgeRefs: [ref()], approvals: [{ id: "x", status: "pending" }] }, false],
  // A diagnosis whose read approval was decided is finished.
  [{ content: "a", diagnosis: { summary: "s" }, approvals: [{ id: "x", status: "approved" }] }, true],
  [{ content: "a", diagnosis: { summary: "s" }, clarification: true }, false],
])("offers an export only for finished answers with material (%#)", (answer, offered) => {
  expect(canExportAnswer(answer)).toBe(offered);
});

it("exports into an existing folder without asking", async () => {
  const outcome = await exportAnswerToVault({ content: "OSPF 排查", knowledgeRefs: [ref()] });
  expect(outcome.kind).toBe("exported");
  expect(core.called("export_markdown_to_obsidian")[0]!.request).toMatchObject({ title: "OSPF 排查", exportType: "qa-note", createOutputDirIfMissing: false });
  expect(dialogState()).toMatchObject({ open: true, title: "已保存到知识库", message: "导出成功：Tessaline Outputs/OSPF 排查.md" });
});

it("asks before creating a missing folder: cancel exports nothing, agreeing creates it", async () => {
  status = { ...status!, exists: false };
  const declined = exportAnswerToVault({ content: "a", knowledgeRefs: [ref()] });
  await untilConfirm();
  expect(dialogState()).toMatchObject({ mode: "confirm", title: "创建导出目录", primaryLabel: "创建并导出", secondaryLabel: "取消" });
  expect(dialogState().message).toBe("当前导出目录“Tessaline Outputs”尚未存在。是否先在知识库文件夹中创建该目录，再继续导出？");
  pressSecondary();
  expect(await declined).toEqual({ kind: "declined" });
  expect(dialogState().open).toBe(false);
  expect(core.called("export_markdown_to_obsidian")).toEqual([]);

  const agreed = exportAnswerToVault({ content: "a", knowledgeRefs: [ref()] });
  await untilConfirm();
  pressPrimary();
  expect((await agreed).kind).toBe("exported");
  expect(core.called("export_markdown_to_obsidian")[0]!.request).toMatchObject({ createOutputDirIfMissing: true });
});

it("shows the missing vault and every failure in a notice", async () => {
  const gone: string[] = [];
  expect(await exportAnswerToVault({ content: "a" }, { vaultConfigured: false, navigate: (p) => gone.push(p) })).toEqual({ kind: "no-vault" });
  expect(dialogState()).toMatchObject({ title: "未选择知识库文件夹", message: "请先在知识库页面选择知识库文件夹。", primaryLabel: "前往知识库" });
  pressPrimary();
  expect(gone).toEqual(["/knowledge-base"]);

  core.handlers.export_markdown_to_obsidian = () => {
    throw "导出目录不存在：Tessaline Outputs。请先确认创建后再导出。";
  };
  const outcome = await exportAnswerToVault({ content: "a" });
  expect(outcome).toEqual({ kind: "failed", error: "导出目录不存在：Tessaline Outputs。请先确认创建后再导出。" });
  expect(dialogState()).toMatchObject({ title: "导出失败", message: "导出目录不存在：Tessaline Outputs。请先确认创建后再导出。" });
});
