// Markdown reports of a collection and of an AI inspection, and the CSV of
// a device's collection history. Device output goes into fenced blocks and
// escaped table cells, so a report never turns it into markup of its own.
import type { CollectionResult, InterfaceStatus } from "../device-runs";
import type { CollectionSnapshot, Device } from "../inventory";
import { isEnglish } from "../shared/i18n";
import { fileSafeName, utcDay } from "./plan";
import type { InspectionIssue, InspectionReport } from "./inspection";

/** A Markdown table cell: "|" escaped, line breaks as <br>, empty as "-". */
export function mdCell(value: unknown): string {
  const text = value === null || value === undefined ? "" : String(value);
  if (text.trim() === "") return "-";
  return text.replace(/\|/g, "\\|").replace(/\r\n|\r|\n/g, "<br>");
}

function table(header: string[], rows: unknown[][]): string {
  const line = (cells: unknown[]) => `| ${cells.map(mdCell).join(" | ")} |`;
  return [line(header), `| ${header.map(() => "---").join(" | ")} |`, ...rows.map(line)].join("\n");
}

/** A fenced block long enough that the text cannot close it. */
function fenced(text: string): string {
  const longest = Math.max(2, ...[...text.matchAll(/`+/g)].map((m) => m[0].length));
  const fence = "`".repeat(longest + 1);
  return `${fence}text\n${text}\n${fence}`;
}

export function localTimeText(iso: string | undefined | Date): string {
  if (!iso) return "-";
  const d = iso instanceof Date ? iso : new Date(iso);
  if (Number.isNaN(d.getTime())) return String(iso);
  const p = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}`;
}

// ---- collection report ------------------------------------------------------------------

export const CAPABILITY_LABELS: Record<string, string> = {
  get_version: "设备信息",
  get_serial: "序列号",
  get_config: "设备配置",
  get_arp: "ARP 表",
  get_routes: "路由表",
  get_interfaces: "接口信息",
  get_cpu: "CPU 使用率",
  get_memory: "内存使用率",
  get_neighbors: "邻居信息",
  get_logs: "日志信息",
  check_health: "健康检查",
  get_fans: "风扇状态",
  get_power: "电源状态",
  get_modules: "板卡/模块",
  get_transceivers: "光模块",
  get_optical: "光衰/光功率",
};

export const CONCLUSION_CLEAN = "本次采集已完成，关键运行证据已归档，可作为运维分析、工单附件和后续巡检对比依据。";
export const CONCLUSION_PARTIAL = "本次采集已完成，但存在采集失败项或证据缺口，报告结论需结合附录中的失败命令复核。";
export const CONCLUSION_FAILED = "本次采集未完全成功，建议优先处理连接、权限或命令模板问题后重新采集。";

export function isAbnormalInterface(row: Pick<InterfaceStatus, "physical" | "protocol">): boolean {
  return /down|error|admin/i.test(`${row.physical ?? ""} ${row.protocol ?? ""}`);
}

interface CollectionFacts {
  failedCommands: string[];
  complete: boolean;
  abnormal: InterfaceStatus[];
  cpuAttention: boolean;
  memoryAttention: boolean;
}

export function collectionFacts(result: CollectionResult): CollectionFacts {
  const data = result.data ?? {};
  const failedCommands = [
    ...Object.entries(data.commandOutputs ?? {}).filter(([, o]) => !o.success).map(([k]) => k),
    ...(data.customResults ?? []).filter((c) => !c.success).map((c) => c.key),
  ];
  const errors = result.errors ?? [];
  return {
    failedCommands,
    complete: failedCommands.length === 0 && errors.length === 0,
    abnormal: (data.interfaces ?? []).filter(isAbnormalInterface),
    cpuAttention: (data.cpuUsage?.current ?? 0) >= 70,
    memoryAttention: (data.memoryUsage?.usage ?? 0) >= 70,
  };
}

export function collectionConclusion(result: CollectionResult): string {
  const facts = collectionFacts(result);
  if (!result.success) return CONCLUSION_FAILED;
  return facts.complete ? CONCLUSION_CLEAN : CONCLUSION_PARTIAL;
}

function actionsOf(result: CollectionResult, facts: CollectionFacts): string[] {
  const actions: string[] = [];
  if (!result.success) actions.push("优先排查设备连接、账号权限和命令模板，确认后重新执行自动化采集。");
  if (facts.failedCommands.length > 0)
    actions.push(`复核失败命令（${facts.failedCommands.join("、")}），在“采集/巡检命令”中调整不适配当前厂商或系统的命令。`);
  if (facts.abnormal.length > 0)
    actions.push(`核查 ${facts.abnormal.length} 个异常接口（${facts.abnormal.slice(0, 5).map((i) => i.interface).join("、")}）的链路、对端和配置状态。`);
  if (facts.cpuAttention || facts.memoryAttention) actions.push("关注 CPU/内存使用率，结合业务高峰和进程占用判断是否需要扩容或优化。");
  const fallback = [
    "将本次采集结果归档，作为后续巡检和变更对比的基线。",
    "执行 AI 分析，结合设备角色核对配置合规性与运行风险。",
    "按计划周期重复采集，跟踪接口、日志和资源使用的变化趋势。",
  ];
  for (const f of fallback) if (actions.length < 3) actions.push(f);
  return actions.slice(0, 3);
}

/** The collection report (artifact and export of a collection result). */
export function collectionReport(device: Device, result: CollectionResult, snapshot?: CollectionSnapshot, now: Date = new Date()): string {
  const data = result.data ?? {};
  const outputs = data.commandOutputs ?? {};
  const facts = collectionFacts(result);
  const errors = result.errors ?? [];
  const out: string[] = ["# 自动化采集 AI 分析报告", ""];
  out.push("## 一、报告摘要", "", table(["项目", "内容"], [
    ["报告类型", "自动化采集分析报告"],
    ["设备名称", device.name],
    ["管理 IP", device.ip],
    ["采集时间", localTimeText(result.timestamp)],
    ["导出时间", localTimeText(now)],
    ["采集状态", result.success ? "成功" : "失败"],
    ["数据质量", facts.complete ? "完整" : "部分成功"],
  ]), "");
  out.push("## 二、管理结论", "", collectionConclusion(result), "");
  out.push("## 三、设备档案", "", table(["项目", "内容"], [
    ["设备名称", device.name],
    ["管理 IP", device.ip],
    ["厂商", device.vendor],
    ["型号", device.model],
    ["序列号", data.serialNumber ?? device.serialNumber],
    ["设备类型", device.deviceType],
    ["设备组", device.metadata?.deviceGroup],
  ]), "");
  const commandCount = Object.keys(outputs).length + (data.customResults ?? []).length;
  out.push("## 四、采集执行概览", "", table(["项目", "数量"], [
    ["执行命令", commandCount],
    ["失败命令", facts.failedCommands.length],
    ["采集错误", errors.length],
  ]), "");
  const interfaces = data.interfaces ?? [];
  out.push("## 五、关键证据摘要", "", table(["证据", "结果"], [
    ["接口", `共 ${interfaces.length} 个，异常 ${facts.abnormal.length} 个`],
    ["CPU", data.cpuUsage ? `${data.cpuUsage.current}%${facts.cpuAttention ? "（需关注）" : ""}` : ""],
    ["内存", data.memoryUsage ? `${data.memoryUsage.usage}%${facts.memoryAttention ? "（需关注）" : ""}` : ""],
    ["日志", data.logs ? `${data.logs.length} 条` : ""],
  ]), "");
  if (errors.length > 0) out.push("## 六、采集缺口与影响", "", ...errors.map((e) => `- ${e.replace(/\r?\n/g, " ")}`), "");
  const analysis = (snapshot as { aiAnalysis?: { summary?: string } } | undefined)?.aiAnalysis?.summary;
  out.push("## 七、AI 分析结论", "", analysis && analysis.trim() ? analysis : "尚未执行 AI 分析。如需 AI 结论，请在采集结果中先执行“AI 分析”，再导出报告。", "");
  out.push("## 八、建议处置计划", "", ...actionsOf(result, facts).map((a, i) => `${i + 1}. ${a}`), "");

  const appendix = (title: string, body: string | undefined | null) => {
    if (body && body.trim() !== "") out.push(`## ${title}`, "", body, "");
  };
  const raw = (key: string) => (outputs[key]?.output?.trim() ? fenced(outputs[key].output.trim()) : "");
  appendix("附录 A：设备版本与启动信息", raw("get_version"));
  appendix("附录 B：序列号", data.serialNumber ? mdCell(data.serialNumber) : "");
  appendix("附录 C：配置", data.configText ? fenced(data.configText) : "");
  appendix("附录 D：ARP 表", data.arpTable ? fenced(data.arpTable) : "");
  appendix("附录 E：路由表", data.routeTable ? fenced(data.routeTable) : "");
  appendix(
    "附录 F：接口明细",
    interfaces.length ? table(["接口", "物理状态", "协议状态", "入方向", "出方向"], interfaces.map((i) => [i.interface, i.physical, i.protocol, i.inUtilization, i.outUtilization])) : "",
  );
  appendix(
    "附录 G：CPU 使用率",
    data.cpuUsage ? table(["当前", "5 秒", "1 分钟", "5 分钟"], [[data.cpuUsage.current, data.cpuUsage.max1Sec, data.cpuUsage.max1Min, data.cpuUsage.max5Min]]) : "",
  );
  appendix(
    "附录 H：内存使用率",
    data.memoryUsage ? table(["总量", "已用", "空闲", "使用率"], [[data.memoryUsage.total, data.memoryUsage.used, data.memoryUsage.free, `${data.memoryUsage.usage}%`]]) : "",
  );
  appendix("附录 I：邻居信息", data.neighbors ? fenced(data.neighbors) : "");
  appendix("附录 J：日志明细", data.logs?.length ? table(["时间", "级别", "内容"], data.logs.map((l) => [l.timestamp, l.level, l.message])) : "");
  const hardware = Object.entries(data.hardware ?? {}).filter(([, v]) => typeof v === "string" && v.trim() !== "");
  appendix("附录 K：硬件状态", hardware.map(([k, v]) => `### ${k}\n\n${fenced(String(v))}`).join("\n\n"));
  const custom = data.customResults ?? [];
  appendix(
    "附录 L：自定义采集项",
    custom.length ? table(["名称", "命令", "状态", "输出"], custom.map((c) => [c.label, c.command, c.success ? "成功" : "失败", c.output || c.error])) : "",
  );
  const commandRows = [
    ...Object.entries(outputs).map(([key, o]) => [CAPABILITY_LABELS[key] ?? key, o.command, o.success ? "成功" : "失败"]),
    ...custom.map((c) => [c.label || c.key, c.command, c.success ? "成功" : "失败"]),
  ];
  appendix("附录 M：命令执行清单", commandRows.length ? table(["采集项", "命令", "状态"], commandRows) : "");
  appendix(
    "附录 N：原始命令输出",
    Object.entries(outputs)
      .filter(([, o]) => o.output && o.output.trim() !== "")
      .map(([key, o]) => `### ${CAPABILITY_LABELS[key] ?? key}（${o.command.replace(/\r?\n/g, " ")}）\n\n${fenced(o.output.trim())}`)
      .join("\n\n"),
  );
  return out.join("\n").replace(/\n{3,}/g, "\n\n").trimEnd() + "\n";
}

// ---- inspection report -------------------------------------------------------------------

export function healthLevel(score: number): string {
  if (score >= 90) return isEnglish() ? "Excellent" : "优秀";
  if (score >= 80) return isEnglish() ? "Healthy" : "健康";
  if (score >= 60) return isEnglish() ? "Needs attention" : "需关注";
  return isEnglish() ? "High risk" : "高风险";
}

export const INSPECTION_HIGH_RISK = "当前设备存在较高运行或合规风险，建议优先处理严重问题，并在整改后重新执行 AI 巡检复核。";
export const INSPECTION_FOLLOW_UP = "当前设备整体可用，但存在需要跟进的风险项，建议按整改计划完成检查和优化。";
export const INSPECTION_STABLE = "当前设备未发现明显高风险问题，建议保持现有运维策略并持续观察关键指标。";

export function inspectionConclusion(report: Pick<InspectionReport, "score" | "issues">): string {
  const has = (s: string) => report.issues.some((i) => i.severity === s);
  if (has("critical") || report.score < 60) return INSPECTION_HIGH_RISK;
  if (has("warning") || report.score < 80) return INSPECTION_FOLLOW_UP;
  return INSPECTION_STABLE;
}

const HEADINGS_ZH = [
  "# 设备 AI 健康巡检报告",
  "## 一、报告摘要",
  "## 二、管理结论",
  "## 三、设备档案",
  "## 四、风险概览",
  "## 五、综合评估",
  "## 六、关键发现与影响",
  "## 七、整改计划",
  "## 八、基线合规检查",
  "## 九、基线失败项复核",
  "## 十、修复命令参考",
  "## 十一、复核清单",
  "## 十二、报告边界",
];
const HEADINGS_EN = [
  "# Device AI Health Inspection Report",
  "## 1. Report Summary",
  "## 2. Management Conclusion",
  "## 3. Device Profile",
  "## 4. Risk Overview",
  "## 5. Overall Assessment",
  "## 6. Key Findings and Impact",
  "## 7. Remediation Plan",
  "## 8. Baseline Compliance Check",
  "## 9. Baseline Failure Review",
  "## 10. Fix Command Reference",
  "## 11. Review Checklist",
  "## 12. Report Boundary",
];

export const SEVERITY_LABELS: Record<string, [string, string]> = {
  critical: ["严重", "Critical"],
  warning: ["警告", "Warning"],
  info: ["信息", "Info"],
};
const severityText = (s: string) => (SEVERITY_LABELS[s] ?? SEVERITY_LABELS.info)[isEnglish() ? 1 : 0];

export function inspectionReport(device: Device, report: InspectionReport, now: Date = new Date()): string {
  const en = isEnglish();
  const h = en ? HEADINGS_EN : HEADINGS_ZH;
  const t = (zh: string, english: string) => (en ? english : zh);
  const issues: InspectionIssue[] = report.issues ?? [];
  const count = (s: string) => issues.filter((i) => i.severity === s).length;
  const baseline = report.baselineCompliance ?? { passed: 0, failed: 0, details: [] };
  const failedChecks = (baseline.details ?? []).filter((d) => d.status === "fail");
  const out: string[] = [h[0], ""];
  out.push(h[1], "", table([t("项目", "Item"), t("内容", "Value")], [
    [t("设备名称", "Device"), device.name],
    [t("管理 IP", "Management IP"), device.ip],
    [t("巡检时间", "Inspected at"), localTimeText(report.timestamp)],
    [t("导出时间", "Exported at"), localTimeText(now)],
    [t("健康评分", "Health score"), `${report.score} / 100`],
    [t("健康等级", "Health level"), healthLevel(report.score)],
  ]), "");
  out.push(h[2], "", inspectionConclusion(report), "");
  out.push(h[3], "", table([t("项目", "Item"), t("内容", "Value")], [
    [t("厂商", "Vendor"), device.vendor],
    [t("型号", "Model"), device.model],
    [t("序列号", "Serial"), device.serialNumber],
    [t("设备类型", "Type"), device.deviceType],
    [t("设备组", "Group"), device.metadata?.deviceGroup],
  ]), "");
  out.push(h[4], "", table([t("严重", "Critical"), t("警告", "Warning"), t("信息", "Info")], [[count("critical"), count("warning"), count("info")]]), "");
  out.push(h[5], "", t(`健康评分 ${report.score} 分，等级“${healthLevel(report.score)}”；基线检查通过 ${baseline.passed} 项，未通过 ${baseline.failed} 项。`,
    `Health score ${report.score} (${healthLevel(report.score)}); baseline checks passed ${baseline.passed}, failed ${baseline.failed}.`), "");
  out.push(h[6], "", issues.length
    ? table([t("级别", "Severity"), t("类别", "Category"), t("问题", "Finding"), t("建议", "Recommendation")], issues.map((i) => [severityText(i.severity), i.category, i.description, i.recommendation]))
    : t("未发现问题。", "No findings."), "");
  const ordered = [...issues].sort((a, b) => rank(a.severity) - rank(b.severity));
  out.push(h[7], "", ...(ordered.length ? ordered.map((i, n) => `${n + 1}. [${severityText(i.severity)}] ${oneLine(i.recommendation || i.description)}`) : [t("保持现有运维策略。", "Keep the current operating practice.")]), "");
  out.push(h[8], "", (baseline.details ?? []).length
    ? table([t("检查项", "Check"), t("结果", "Result"), t("说明", "Note")], baseline.details.map((d) => [d.item, d.status === "pass" ? t("通过", "Pass") : t("未通过", "Fail"), d.description]))
    : t("模型未返回基线检查明细。", "The model returned no baseline details."), "");
  out.push(h[9], "", ...(failedChecks.length ? failedChecks.map((d) => `- ${oneLine(d.item)}：${oneLine(d.description ?? "")}`) : [t("无未通过项。", "No failed checks.")]), "");
  const scripts = issues.filter((i) => i.fixScript && i.fixScript.trim() !== "");
  out.push(h[10], "", ...(scripts.length ? scripts.map((i) => `### ${oneLine(i.description)}\n\n${fenced(i.fixScript!.trim())}`) : [t("无修复命令。", "No fix commands.")]), "");
  out.push(h[11], "", t("- [ ] 严重问题已整改并复核\n- [ ] 警告项已评估并排期\n- [ ] 修复命令已在变更窗口内执行并验证\n- [ ] 整改后已重新执行 AI 巡检",
    "- [ ] Critical findings fixed and reviewed\n- [ ] Warnings assessed and scheduled\n- [ ] Fix commands run and verified in a change window\n- [ ] AI inspection run again after the fixes"), "");
  out.push(h[12], "", t("本报告由 AI 基于采集到的配置和运行证据生成，结论需由工程师复核；修复命令执行前请在测试环境或变更窗口中验证。",
    "This report is generated by AI from the collected configuration and runtime evidence; an engineer must review it, and fix commands must be verified before use."), "");
  return out.join("\n").trimEnd() + "\n";
}

const rank = (s: string) => (s === "critical" ? 0 : s === "warning" ? 1 : 2);
const oneLine = (s: string) => s.replace(/\r?\n/g, " ");

// ---- collection history CSV ------------------------------------------------------------------

function csvField(value: string): string {
  let text = value;
  if (/^[=+\-@\t\r]/.test(text)) text = "'" + text;
  return /[",\n\r]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

export function collectionHistoryCsv(history: CollectionSnapshot[]): string {
  const header = ["snapshot_id", "采集时间", "状态", "版本信息", "接口数量", "CPU", "内存", "日志数量", "硬件状态", "自定义项数量", "错误"];
  const flag = (v: boolean | undefined) => (v ? "是" : "否");
  const rows = history.map((s) => {
    const m = s.summary;
    return [
      s.id,
      localTimeText(s.timestamp),
      s.success ? "成功" : "失败",
      flag(m?.hasVersion),
      String(m?.interfaces ?? 0),
      flag(m?.hasCpu),
      flag(m?.hasMemory),
      String(m?.logs ?? 0),
      flag(m?.hasHardware),
      String(m?.customItems ?? 0),
      (s.errors ?? []).join("\n"),
    ];
  });
  return "\uFEFF" + [header, ...rows].map((r) => r.map(csvField).join(",")).join("\n");
}

export const collectionHistoryFileName = (device: Pick<Device, "name" | "ip">, at?: Date) =>
  `collection-history-${fileSafeName(device)}-${utcDay(at)}.csv`;
