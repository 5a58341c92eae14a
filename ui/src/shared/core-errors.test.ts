import { expect, it } from "vitest";
import { coreErrorText } from "./core-errors";

const hint = "（请通过文件对话框选择，或使用用户主目录中的文件）";
it.each([
  [`不允许读取该路径：/etc/passwd${hint}`, false, `不允许读取该路径：/etc/passwd${hint}`],
  [`不允许读取该路径：/etc/passwd${hint}`, true, "Reading this path is not allowed: /etc/passwd (choose it in the file dialog, or use a file in your home folder)"],
  [`不允许写入该路径：/tmp/审计.csv${hint}`, true, "Writing to this path is not allowed: /tmp/审计.csv (choose it in the file dialog, or use a file in your home folder)"],
  ["向企业主控的请求过多，请稍后再试。", true, "Too many requests to the enterprise master are still waiting for its answer; try again shortly."],
  ["向企业主控的请求过多，请稍后再试。", false, "向企业主控的请求过多，请稍后再试。"],
  ["此文件只能由程序核心读写: commercial.db", true, "Only the application core may read or write this file: commercial.db"],
  ["此文件只能由程序核心写入: audit-settings.json", true, "Only the application core may write this file: audit-settings.json"],
  ["此文件只能由程序核心写入: audit-settings.json", false, "此文件只能由程序核心写入: audit-settings.json"],
  // Other texts pass unchanged in either language.
  ["备份密码错误或文件已损坏", true, "备份密码错误或文件已损坏"],
  [`不允许读取该路径：/x`, true, "不允许读取该路径：/x"],
])("%s (English %s)", (text, english, want) => {
  expect(coreErrorText(new Error(text), english)).toBe(want);
  expect(coreErrorText(text, english)).toBe(want);
});
