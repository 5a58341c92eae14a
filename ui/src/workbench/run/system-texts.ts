// The workbench's own stored sentences (run summaries, answers built from
// fixed texts, approval titles) as the page shows them: they stay Chinese
// in the records, and the English page shows their English twins.
import { isEnglish } from "../../shared/i18n";
import { gateTextsInEnglish } from "./gate-texts";

const SENTENCES: ReadonlyArray<readonly [string, string]> = [
  ["诊断已进入固定取证手册，等待你确认本次只读实时采集后继续执行。", "The diagnosis follows the fixed playbook and waits for you to confirm this live read-only collection."],
  ["当前运行已取消。", "The run was cancelled."],
  ["我可以帮你做设备查询、状态查看、故障定位、知识库检索和部署方案生成。", "I can look up devices, check their status, locate faults, search the knowledge base and draft deployment plans."],
  ["处理完成。", "Done."],
  ["部分步骤已降级或缺少证据，结果已按当前可用信息返回。", "Some steps were degraded or lacked evidence; the result rests on what is available."],
  ["请先完成知识库同步，并在工作台启用知识检索后，再进行检索。", "Sync the knowledge base and turn on knowledge search in the workbench first, then search again."],
  ["故障定位需要先锁定目标设备。请告诉我设备名称或 IP，我再结合实时证据帮你定位问题。", "Locating a fault needs a target device first. Tell me the device's name or IP and I will locate the problem from live evidence."],
  ["需要指定目标设备才能继续执行，请告诉我设备名称或 IP。", "A target device is needed to go on. Tell me the device's name or IP."],
  ["知识库检索已完成。", "The knowledge search is done."],
  ["配置下发审批", "Configuration deployment approval"],
  ["脚本执行审批", "Script run approval"],
  ["批量快照需要你确认本次读取的设备和只读命令后执行。", "The batch snapshot runs once you confirm the devices and the read-only commands."],
  ["批量只读采集未获批准，未读取任何设备。", "The batch read was not approved; no device was read."],
  ["失败列表：", "Failures:"],
];

// A device line's status as the inventory keeps it.
const STATUS_WORDS: Readonly<Record<string, string>> = { online: "Online", offline: "Offline", warning: "Warning", error: "Error", 未知: "Unknown" };

const PATTERNS: ReadonlyArray<readonly [RegExp, (...m: string[]) => string]> = [
  [/已生成 (\d+) 个待审批动作，当前未自动执行。/g, (_, n) => `${n} ${n === "1" ? "action awaits" : "actions await"} approval; nothing was run automatically.`],
  [/\| 状态: (\S+)/g, (_, status) => `| Status: ${STATUS_WORDS[status] ?? status}`],
  [/^诊断只读确认 · (.*)$/, (_, device) => `Read-only diagnosis check · ${device}`],
  [/^本次诊断将对 (.*) 执行 (\d+) 条只读命令，用于运行态与配置取证。$/, (_, device, n) => `This diagnosis will run ${n} read-only commands on ${device} to collect runtime and configuration evidence.`],
  [/批量快照完成：成功 (\d+) 台，失败 (\d+) 台。/g, (_, done, failed) => `Batch snapshot done: ${done} succeeded, ${failed} failed.`],
  [/^抱歉，处理你的请求时出现错误：/, () => "Sorry, an error occurred while handling your request: "],
];

/** The text as the page shows it: in English, each of the workbench's own sentences in it is given in English. */
export function displaySystemText(text: string, english = isEnglish()): string {
  if (!english || !text) return text;
  let out = text;
  for (const [zh, en] of SENTENCES) out = out.split(zh).join(en);
  for (const [pattern, to] of PATTERNS) out = out.replace(pattern, (...m: unknown[]) => to(...(m as string[])));
  return gateTextsInEnglish(out);
}
