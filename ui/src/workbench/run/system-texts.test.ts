import { afterEach, expect, it } from "vitest";
import { applyLanguage } from "../../shared/i18n";
import { CANCELLED_TEXT, DEGRADED_NOTE } from "./engine";
import { displaySystemText } from "./system-texts";
import { stepEntry } from "./trace";
import type { AgentStep } from "./store";

afterEach(() => applyLanguage("zh-CN"));

const CJK = /[\u3400-\u9fff\uff00-\uffef]/;

it.each([
  ["诊断已进入固定取证手册，等待你确认本次只读实时采集后继续执行。"],
  [CANCELLED_TEXT],
  [`处理完成。\n\n已生成 2 个待审批动作，当前未自动执行。\n\n${DEGRADED_NOTE}`],
  ["诊断只读确认 · core-1"],
  ["本次诊断将对 core-1 执行 6 条只读命令，用于运行态与配置取证。"],
  ["批量快照需要你确认本次读取的设备和只读命令后执行。"],
  ["批量快照完成：成功 2 台，失败 1 台。\n失败列表：\nsw-3: Failed to connect"],
  ["批量只读采集未获批准，未读取任何设备。"],
])("the stored sentence %j reads English on the English page and stays as stored in Chinese", (stored) => {
  expect(displaySystemText(stored, false)).toBe(stored);
  const english = displaySystemText(stored, true);
  expect(english).not.toMatch(CJK);
  expect(english.length).toBeGreaterThan(0);
});

const step = (patch: Partial<AgentStep>): AgentStep => ({
  id: 1, runId: "r", stepKey: "runtime_collection", title: "运行态采集", status: "running", toolName: "collect_runtime_evidence", riskLevel: "low",
  agentName: "OpsAgent", stepKind: "playbook_stage", startedAt: 5, ...patch,
});

it.each([
  // step, Chinese head and title, English head and title
  [step({}), "执行中", "运行态采集", "Running", "Runtime collection"],
  [step({ status: "success", outputJson: JSON.stringify({ summary: "已采集 5 条运行态命令", summaryEn: "5 runtime commands collected" }) }), "已采集 5 条运行态命令", "运行态采集", "5 runtime commands collected", "Runtime collection"],
  [step({ status: "error", errorText: "boom", stepKind: "intent", stepKey: "intent", title: "IntentAgent", agentName: "IntentAgent" }), "boom", "意图识别", "boom", "Intent"],
  [step({ status: "success", stepKind: "task", stepKey: "task_1_asset_query", title: "AssetAgent", agentName: "AssetAgent" }), "执行完成", "资产查询", "Done", "Assets"],
])("a step reads as it stands in the interface's words (%#)", async (s, zhHead, zhTitle, enHead, enTitle) => {
  const zh = stepEntry("r", s, 1);
  expect([zh.content.split("\n")[0], zh.title]).toEqual([zhHead, zhTitle]);
  await applyLanguage("en-US");
  const en = stepEntry("r", s, 1);
  expect([en.content.split("\n")[0], en.title]).toEqual([enHead, enTitle]);
  expect(en.content).toMatch(/Risk: Low risk$/);
});
