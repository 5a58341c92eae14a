import { afterEach, expect, it } from "vitest";
import { applyLanguage } from "../../shared/i18n";
import { CANCELLED_TEXT, DEGRADED_NOTE } from "./engine";
import { displaySystemText } from "./system-texts";
import { stepEntry } from "./trace";
import type { AgentStep } from "./store";

afterEach(() => applyLanguage("zh-CN"));

const CJK = /[\u3400-\u9fff\uff00-\uffef]/;

it.each([
  ["诊断已进入固定取证手册，等待你确认本次只读实时采集后继续执行。", "The diagnosis follows the fixed playbook and waits for you to confirm this live read-only collection."],
  [CANCELLED_TEXT, "The run was cancelled."],
  [
    `处理完成。\n\n已生成 2 个待审批动作，当前未自动执行。\n\n${DEGRADED_NOTE}`,
    "Done.\n\n2 actions await approval; nothing was run automatically.\n\nSome steps were degraded or lacked evidence; the result rests on what is available.",
  ],
  ["诊断只读确认 · core-1", "Read-only diagnosis check · core-1"],
  ["本次诊断将对 core-1 执行 6 条只读命令，用于运行态与配置取证。", "This diagnosis will run 6 read-only commands on core-1 to collect runtime and configuration evidence."],
  ["批量快照需要你确认本次读取的设备和只读命令后执行。", "The batch snapshot runs once you confirm the devices and the read-only commands."],
  ["批量快照完成：成功 2 台，失败 1 台。\n失败列表：\nsw-3: Failed to connect", "Batch snapshot done: 2 succeeded, 1 failed.\nFailures:\nsw-3: Failed to connect"],
  ["批量只读采集未获批准，未读取任何设备。", "The batch read was not approved; no device was read."],
])("the stored sentence %j reads %j on the English page and stays as stored in Chinese", (stored, english) => {
  expect(displaySystemText(stored, false)).toBe(stored);
  expect(displaySystemText(stored, true)).toBe(english);
  expect(english).not.toMatch(CJK);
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

it.each([
  [
    "实时只读确认只能包含只读命令：display diagnostic-information flash:/d.txt（命令指向设备存储（flash:），只读采集不读写设备上的文件）",
    "A live read approval may list read-only commands only: display diagnostic-information flash:/d.txt (the command names device storage (flash:); a live read reads or writes no file on the device)",
  ],
  [
    "实时只读采集拒绝执行非只读命令：show run > x（命令含重定向（>））",
    "The live read refuses a command that does more than read: show run > x (the command holds a redirection (>))",
  ],
  [
    "实时只读确认只能包含只读命令：reboot（只读命令须以 show、display、dis 或 get 开头（Linux 服务器只允许设备命令目录中的只读命令））",
    "A live read approval may list read-only commands only: reboot (a read-only command starts with show, display, dis or get (a Linux server allows only the device catalogue's read commands))",
  ],
  [
    "实时只读确认只能包含只读命令：show tech-support tftp://10.0.0.9/t（命令含传输目标（tftp:），只读采集不向设备外发送内容）",
    "A live read approval may list read-only commands only: show tech-support tftp://10.0.0.9/t (the command names a transfer target (tftp:); a live read sends nothing off the device)",
  ],
  [
    "实时只读确认只能包含只读命令：dis diag /d.txt（命令会把输出存为文件（/d.txt），只读采集只显示输出）",
    "A live read approval may list read-only commands only: dis diag /d.txt (the command would save its output to a file (/d.txt); a live read only shows output)",
  ],
  [
    "实时只读确认只能包含只读命令：show run | tee x（管道只能接输出过滤（include、exclude、begin、section、count、match、except、no-more、grep）：tee）",
    "A live read approval may list read-only commands only: show run | tee x (a pipe may lead only to an output filter (include, exclude, begin, section, count, match, except, no-more, grep): tee)",
  ],
  ["批量快照完成：成功 1 台，失败 1 台。\n失败列表：\nsw-2: 实时只读确认与目标设备不一致", "Batch snapshot done: 1 succeeded, 1 failed.\nFailures:\nsw-2: The live read approval is for another device"],
  ["命令不在已批准的只读清单中：display cpu-usage slot 1", "The command is not in the approved read-only list: display cpu-usage slot 1"],
  ["该审批已处理（approved），不能再修改。", "This approval was already decided (approved) and can no longer be changed."],
])("the core's live-read refusal %j reads English on the English page", (stored, english) => {
  expect(displaySystemText(stored, false)).toBe(stored);
  expect(displaySystemText(stored, true)).toBe(english);
});

it.each([
  ["已生成 1 个待审批动作，当前未自动执行。", "1 action awaits approval; nothing was run automatically."],
  ["已生成 3 个待审批动作，当前未自动执行。", "3 actions await approval; nothing was run automatically."],
  ["- sw-1 (10.0.0.1) | Huawei S5735 | 状态: online", "- sw-1 (10.0.0.1) | Huawei S5735 | Status: Online"],
  ["- sw-2 (10.0.0.2) | Cisco | 状态: 未知", "- sw-2 (10.0.0.2) | Cisco | Status: Unknown"],
])("the English page shows %j as %j", (stored, shown) => {
  expect(displaySystemText(stored, true)).toBe(shown);
});
