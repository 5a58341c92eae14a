import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { DRAFT_KEY, takeDeploymentDraft, writeDeploymentDraft } from "./deployment-draft";

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

it("is read once and removed", () => {
  writeDeploymentDraft({ script: "display version", deviceIds: ["a", "b"], source: "AI 助手 (gpt-x)" });
  expect(takeDeploymentDraft()).toEqual({ script: "display version", deviceIds: ["a", "b"], source: "AI 助手 (gpt-x)" });
  expect(localStorage.getItem(DRAFT_KEY)).toBeNull();
  expect(takeDeploymentDraft()).toBeNull();
});

it.each([
  ['{"deviceIds":["a",7,null]}', { script: "", deviceIds: ["a"] }],
  ['{"script":"show clock"}', { script: "show clock", deviceIds: [] }],
  ['{"script":"x","source":"   "}', { script: "x", deviceIds: [] }],
])("reads %s with what it lacks left empty", (text, draft) => {
  localStorage.setItem(DRAFT_KEY, text);
  expect(takeDeploymentDraft()).toEqual(draft);
});

it("treats unreadable JSON as no draft and says so", () => {
  const errors = vi.spyOn(console, "error").mockImplementation(() => {});
  localStorage.setItem(DRAFT_KEY, "{script:");
  expect(takeDeploymentDraft()).toBeNull();
  expect(errors).toHaveBeenCalledWith("解析批量部署草稿失败:", expect.any(SyntaxError));
  expect(localStorage.getItem(DRAFT_KEY)).toBeNull();
});
