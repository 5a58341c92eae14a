// AI health inspection of one device: collect its state, build the prompt
// from the editable template (configuration masked and cut), ask the
// configured model for a JSON verdict, then repair, read and cap it.
// Never throws: every failure is {success: false, error}.
import { assertPermission } from "../accounts/commands";
import {
  collectDevice,
  maskSecretsInText,
  saveCollectedConfiguration,
  summarizeStack,
  latestConfigVersion,
  type CollectionResult,
  type InterfaceStatus,
  type IpAddressEntry,
} from "../device-runs";
import { deviceVendorKey, inferDeviceType, isLinuxDevice, normalizeVendor, type Device } from "../inventory";
import { chatWithContinuation, clampMaxTokens, getActiveModelConfig } from "../models/chat";
import { errorText } from "../platform";
import { normalizeInterface } from "../inventory/interface-names";
import { coreErrorText } from "../shared/core-errors";
import { formatDateTime } from "../shared/dates";
import { isEnglish, pickText } from "../shared/i18n";
import { readDeviceConfiguration } from "./backup";
import { isNetworkDevice } from "./plan";
import { fillTemplate, loadInspectionPrompts } from "./prompts";

export type Severity = "critical" | "warning" | "info";

export interface InspectionIssue {
  severity: Severity;
  category: string;
  description: string;
  recommendation: string;
  fixScript?: string;
}

export interface BaselineCompliance {
  passed: number;
  failed: number;
  details: Array<{ item: string; status: string; description?: string }>;
}

export interface InspectionReport {
  score: number;
  status: string;
  timestamp: string;
  issues: InspectionIssue[];
  baselineCompliance: BaselineCompliance;
  [field: string]: unknown;
}

export interface InspectionResult {
  success: boolean;
  report: InspectionReport | null;
  error?: string;
  collectionResult?: CollectionResult;
}

export const INSPECTION_TEXTS = {
  noModel: "未配置 AI 模型，请在'模型设置'中配置",
  progressDefault: "正在分析设备配置和基线合规性...",
} as const;

const NO_MODEL_EN = "No AI model is configured. Configure one in Model Settings.";
export const inspectionProgressDefault = () => pickText(INSPECTION_TEXTS.progressDefault, "Analysing the configuration and baseline compliance...");

export async function isAiModelAvailable(): Promise<boolean> {
  return (await getActiveModelConfig()) !== null;
}

// ---- role, weights and baseline -----------------------------------------------------------

type Importance = "critical" | "high" | "medium" | "low";
const CATEGORIES = ["CPU 使用率", "内存使用率", "接口状态", "日志异常", "配置合规性"];
const ROLE_ROWS: Array<[string[], Importance, number[]]> = [
  [["核心交换机", "核心路由器", "负载均衡器"], "critical", [0.3, 0.25, 0.2, 0.1, 0.15]],
  [["出口路由器"], "critical", [0.28, 0.22, 0.25, 0.1, 0.15]],
  [["防火墙", "出口防火墙", "边界防火墙"], "critical", [0.25, 0.2, 0.15, 0.15, 0.25]],
  [["汇聚交换机", "汇聚层交换机", "分布交换机", "分布层交换机"], "high", [0.25, 0.2, 0.25, 0.15, 0.15]],
  [["出口交换机"], "high", [0.22, 0.18, 0.3, 0.15, 0.15]],
  [["无线控制器", "WLAN控制器"], "high", [0.25, 0.2, 0.15, 0.2, 0.2]],
  [["接入交换机", "接入层交换机"], "medium", [0.15, 0.15, 0.35, 0.15, 0.2]],
  [["POE交换机"], "medium", [0.15, 0.15, 0.3, 0.2, 0.2]],
  [["复投交换机", "集控交换机"], "medium", [0.18, 0.17, 0.3, 0.15, 0.2]],
  [["管理交换机"], "low", [0.15, 0.15, 0.3, 0.2, 0.2]],
  [["测试设备"], "low", [0.1, 0.1, 0.3, 0.3, 0.2]],
];
const DEFAULT_ROW: [Importance, number[]] = ["medium", [0.2, 0.2, 0.25, 0.15, 0.2]];

function rowOf(name: string): [Importance, number[]] {
  const row = ROLE_ROWS.find(([names]) => names.includes(name));
  return row ? [row[1], row[2]] : DEFAULT_ROW;
}

export function roleWeights(role: string): { importance: Importance; weights: number[]; topCategory: string } {
  const exact = ROLE_ROWS.find(([names]) => names.includes(role));
  let row: [Importance, number[]];
  if (exact) row = [exact[1], exact[2]];
  else {
    const r = role.toLowerCase();
    const has = (...w: string[]) => w.some((x) => r.includes(x));
    if (has("核心", "core") && has("交换", "switch")) row = rowOf("核心交换机");
    else if (has("核心", "core") && has("路由", "router")) row = rowOf("核心路由器");
    else if (has("汇聚", "aggregation", "agg", "分布", "distribution")) row = rowOf("汇聚交换机");
    else if (has("接入", "access")) row = rowOf("接入交换机");
    else if (has("出口", "边界", "边缘") && has("防火墙", "firewall")) row = rowOf("出口防火墙");
    else if (has("出口", "边界", "边缘") && has("路由", "router")) row = rowOf("出口路由器");
    else if (has("出口", "边界", "边缘") && has("交换", "switch")) row = rowOf("出口交换机");
    else if (has("防火墙", "firewall", "fw")) row = rowOf("防火墙");
    else if (has("无线", "wlan", "wireless", "控制器", "ac")) row = rowOf("无线控制器");
    else if (has("负载均衡", "load", "balancer")) row = rowOf("负载均衡器");
    else if (has("poe")) row = rowOf("POE交换机");
    else row = DEFAULT_ROW;
  }
  const [importance, weights] = row;
  const top = weights.indexOf(Math.max(...weights));
  return { importance, weights, topCategory: CATEGORIES[top] };
}

const IMPORTANCE_TEXT: Record<Importance, [string, string]> = {
  critical: ["核心关键设备（影响全网或关键业务）", "Core critical device affecting the whole network or key services"],
  high: ["重要设备（影响多个区域或大量用户）", "Important device affecting multiple areas or many users"],
  medium: ["一般设备（影响局部区域或部分用户）", "Standard device affecting a local area or some users"],
  low: ["低优先级设备（影响范围有限）", "Low-priority device with limited impact scope"],
};

export type BaselineType = "交换机" | "防火墙" | "路由器" | "无线控制器" | "负载均衡器" | "其他";

export function baselineTypeOf(role: string): BaselineType {
  const r = role.toLowerCase();
  const has = (...w: string[]) => w.some((x) => r.includes(x));
  if (has("防火墙", "firewall")) return "防火墙";
  if (has("无线控制器", "无线", "wireless", "wlan")) return "无线控制器";
  if (has("路由", "router")) return "路由器";
  if (has("负载均衡", "load", "balancer")) return "负载均衡器";
  if (has("交换机", "switch", "核心", "汇聚", "接入", "分布", "poe", "复投", "集控", "出口", "core", "aggregation", "access", "distribution")) return "交换机";
  return "其他";
}

const T = "Telnet 服务已关闭";
const S = "SSH 版本为 2.0";
const SNMP = "SNMP 团体名已配置且非默认值";
const AAA = "AAA 认证已配置";
const FTP = "FTP 服务已关闭";
const VTY = "VTY 登录限制已配置";
const MGMT = "管理接口已配置";
const SW10 = [T, S, SNMP, "管理 VLAN 已配置", AAA, FTP, "STP 根桥优先级已设置", "接口风暴控制已启用", "控制平面保护 (CoPP) 已启用", VTY];
const FW_HW = [T, S, SNMP, "管理接口已配置独立安全区域", AAA, FTP, "默认安全策略为拒绝（deny all）", "安全区域间策略已配置", "NAT 规则已合理配置", VTY, "会话老化时间已设置", "攻击防护功能已启用"];
const RT = [T, S, SNMP, MGMT, AAA, FTP, "路由协议认证已配置（OSPF/BGP）", "ACL 访问控制已配置", VTY, "NTP 时间同步已配置", "Syslog 日志外发已配置"];
const RT_RJ = [T, S, SNMP, MGMT, AAA, "路由协议认证已配置", "ACL 访问控制已配置"];
const AC_HW = [T, S, SNMP, "管理 VLAN 已配置", AAA, FTP, "AP 上线 VLAN 已配置", "SSID 安全模板已配置", "无线射频功率已优化", VTY, "Radius 服务器已配置", "访客网络已隔离"];
const LB = [T, S, SNMP, MGMT, AAA, "健康检查机制已配置", "会话保持已配置", VTY];

export const BASELINE_CHECKS: Record<BaselineType, Record<string, string[]>> = {
  交换机: {
    华为: SW10, 思科: SW10, H3C: SW10, 锐捷: SW10, Arista: SW10,
    其他: [T, "SSH 版务为 2.0", SNMP, "管理 VLAN 已配置"],
  },
  防火墙: {
    华为: FW_HW, H3C: FW_HW,
    思科: [...FW_HW.slice(0, -1), "威胁检测功能已启用"],
    锐捷: [T, S, SNMP, MGMT, AAA, "默认安全策略为拒绝", "安全区域间策略已配置", "NAT 规则已合理配置"],
    Arista: [],
    其他: [T, S, "默认安全策略为拒绝"],
  },
  路由器: {
    华为: RT, 思科: RT,
    H3C: [...RT.slice(0, 6), "路由协议认证已配置", ...RT.slice(7, 9)],
    锐捷: RT_RJ,
    Arista: RT_RJ.map((c) => (c === "路由协议认证已配置" ? "BGP 认证已配置" : c)),
    其他: [T, S, MGMT],
  },
  无线控制器: {
    华为: AC_HW,
    思科: AC_HW.map((c) => (c === "管理 VLAN 已配置" ? MGMT : c === "SSID 安全模板已配置" ? "WLAN 安全策略已配置" : c)),
    H3C: AC_HW.filter((c) => c !== FTP && c !== VTY),
    锐捷: [T, S, SNMP, MGMT, AAA, "AP 上线 VLAN 已配置", "SSID 安全模板已配置", "Radius 服务器已配置", "访客网络已隔离"],
    Arista: [],
    其他: [T, S, MGMT, "SSID 安全模板已配置"],
  },
  负载均衡器: {
    华为: LB, 思科: LB, H3C: LB.slice(0, -1),
    锐捷: [T, S, MGMT, "健康检查机制已配置", "会话保持已配置"],
    Arista: [],
    其他: [T, S, MGMT, "健康检查机制已配置"],
  },
  其他: {
    华为: [T, S, SNMP, MGMT, AAA], 思科: [T, S, SNMP, MGMT, AAA], H3C: [T, S, SNMP, MGMT, AAA],
    锐捷: [T, S, MGMT, AAA], Arista: [T, S, MGMT, AAA],
    其他: [T, S, MGMT],
  },
};

export function baselineChecksFor(role: string, vendor: string): string[] {
  const lists = BASELINE_CHECKS[baselineTypeOf(role)];
  const label = normalizeVendor(vendor);
  return lists[label] ?? lists["其他"];
}

export function roleOf(device: Device): string {
  return device.deviceType || inferDeviceType(device.vendor, device.model, device.name, device.metadata?.netboxRole);
}

// ---- reply handling ---------------------------------------------------------------------

/** Valid JSON stays; else trailing comma, odd quote and unclosed brackets are mended when that parses. */
export function repairJson(text: string): string {
  try {
    JSON.parse(text);
    return text;
  } catch {
    // mended below
  }
  let fixed = text.trim().replace(/,\s*$/, "");
  if ((fixed.match(/"/g) ?? []).length % 2 === 1) fixed += '"';
  const opens = (c: string) => (fixed.match(new RegExp(`\\${c}`, "g")) ?? []).length;
  fixed += "]".repeat(Math.max(0, opens("[") - opens("]")));
  fixed += "}".repeat(Math.max(0, opens("{") - opens("}")));
  try {
    JSON.parse(fixed);
    return fixed;
  } catch {
    return text;
  }
}

interface Reply {
  score: number;
  issues: InspectionIssue[];
  baselineCompliance: BaselineCompliance;
}

function fallback(description: string, recommendation: string): Reply {
  return {
    score: 50,
    issues: [{ severity: "warning", category: "configuration", description, recommendation }],
    baselineCompliance: { passed: 0, failed: 0, details: [] },
  };
}

const str = (v: unknown) => (typeof v === "string" ? v : "");

export function parseInspectionReply(text: string): Reply {
  if (!text || text.trim() === "") return fallback("AI 模型返回了空响应，可能是模型配置问题或网络问题。", "请检查 AI 模型配置、API 密钥是否正确，或稍后重试。");
  let body = text.trim();
  if (body.startsWith("```")) {
    const lines = body.split(/\r?\n/).slice(1);
    const close = lines.findIndex((l) => l.trim().startsWith("```"));
    body = (close >= 0 ? lines.slice(0, close) : lines).join("\n").trim();
    if (body === "") return fallback("AI 模型响应格式异常，无法提取有效的 JSON 数据。", "请检查 AI 模型配置或切换其他模型，然后重试。");
  }
  const start = body.indexOf("{");
  const end = body.lastIndexOf("}");
  if (start < 0) return fallback("AI 模型返回的内容中未找到有效的 JSON 格式数据。", "请检查 AI 模型是否正确配置为返回 JSON 格式，或尝试更换模型。");
  const json = end > start ? body.slice(start, end + 1) : body.slice(start);
  try {
    // The whole rest first: a reply cut short keeps its last members when
    // repair can close it; text after the last brace falls back to the braces.
    let parsed: Record<string, unknown>;
    try {
      parsed = JSON.parse(repairJson(body.slice(start)));
    } catch {
      parsed = JSON.parse(repairJson(json));
    }
    const score = Math.max(0, Math.min(100, Math.round(Number(parsed.score) || 0)));
    const issues = (Array.isArray(parsed.issues) ? parsed.issues : []).filter((i) => i && typeof i === "object").map((i: Record<string, unknown>) => {
      const issue: InspectionIssue = {
        severity: i.severity === "critical" || i.severity === "warning" || i.severity === "info" ? i.severity : "info",
        category: str(i.category) || "configuration",
        description: str(i.description),
        recommendation: str(i.recommendation),
      };
      if (typeof i.fixScript === "string" && i.fixScript !== "") issue.fixScript = i.fixScript;
      return issue;
    });
    const b = (parsed.baselineCompliance ?? {}) as Record<string, unknown>;
    const details = Array.isArray(b.details)
      ? b.details.filter((d) => d && typeof d === "object").map((d: Record<string, unknown>) => ({ item: str(d.item), status: str(d.status), description: str(d.description) }))
      : [];
    return { score, issues, baselineCompliance: { passed: Number(b.passed) || 0, failed: Number(b.failed) || 0, details } };
  } catch (error) {
    return fallback(`AI 分析响应格式异常: ${errorText(error)}`, "建议检查 AI 模型配置、提示词设置，或手动检查设备配置。可以尝试切换其他 AI 模型或稍后重试。");
  }
}

export function capScore(reply: Reply, collection?: CollectionResult): number {
  let score = reply.score;
  const count = (s: string) => reply.issues.filter((i) => i.severity === s).length;
  if (count("critical") >= 2) score = Math.min(score, 69);
  else if (count("critical") === 1) score = Math.min(score, 79);
  if (count("warning") >= 3) score = Math.min(score, 84);
  const failedChecks = reply.baselineCompliance.failed || reply.baselineCompliance.details.filter((d) => d.status === "fail").length;
  if (failedChecks >= 3) score = Math.min(score, 79);
  if (collection) {
    if (!collection.success) score = Math.min(score, 59);
    const failedOutputs = Object.values(collection.data?.commandOutputs ?? {}).filter((o) => !o.success).length +
      (collection.data?.customResults ?? []).filter((c) => !c.success).length;
    if (failedOutputs >= 3) score = Math.min(score, 88);
  }
  return score;
}

export function stackIssues(device: Device, collection?: CollectionResult): InspectionIssue[] {
  if (isLinuxDevice(device)) return [];
  const evidence = collection?.data?.stack;
  const summary = summarizeStack(device, evidence);
  const out: InspectionIssue[] = [];
  const findings = summary.findings?.length ? summary.findings.join("；") : summary.summary;
  if (summary.healthState === "drifted") {
    out.push({ severity: "critical", category: "reliability", description: findings, recommendation: "复核堆叠可信基线与现场成员/端口状态，确认是否存在成员漂移、主备切换或堆叠分裂。" });
  } else if (summary.healthState === "degraded") {
    out.push({ severity: "warning", category: "reliability", description: findings, recommendation: "检查堆叠成员状态、内部堆叠端口和相关日志，优先恢复堆叠冗余。" });
  }
  const hasBaseline = !!(device.metadata as { stack?: unknown } | undefined)?.stack;
  if ((hasBaseline || evidence) && summary.evidenceGaps?.length) {
    out.push({ severity: "info", category: "reliability", description: summary.evidenceGaps.join("；"), recommendation: "补齐人工确认的堆叠基线或现场采集命令，避免 AI 巡检把弱证据当作强结论。" });
  }
  return out;
}

// ---- prompt ------------------------------------------------------------------------------

const cut = (text: string, limit: number) =>
  text.length > limit ? `${text.slice(0, limit)}\n${isEnglish() ? "... (output too long, truncated)" : "... (输出过长，已截断)"}` : text;

/** The configuration as the prompt carries it: secrets masked, the middle left out beyond 16000 characters. */
export function promptConfiguration(config: string): string {
  const masked = maskSecretsInText(config);
  if (masked.length <= 16000) return masked;
  return `${masked.slice(0, 12000)}\n... (中间已省略 ${masked.length - 16000} 字符的配置内容) ...\n${masked.slice(-4000)}`;
}

const SCORING_GUIDE = (importance: Importance) => [
  "- 初始分 100，按证据扣分。",
  "- 严重问题通常每项扣 10-20 分；存在严重问题时一般不超过 79 分，除非影响范围非常有限。",
  "- 警告每项扣 3-8 分，可累计；信息类 0-2 分。",
  "- 采集命令失败或关键证据缺失时保守评分。",
  "- 用户自定义巡检项与内置证据同等重要。",
  `- 设备重要性：${importance.toUpperCase()}。`,
].join("\n");

const OUTPUT_SCHEMA = `只输出一个 JSON 对象（可放在代码块中），格式：
{"score": 0-100 的整数, "issues": [{"severity": "critical|warning|info", "category": "security|performance|configuration|reliability", "description": "", "recommendation": "", "fixScript": ""}], "baselineCompliance": {"passed": 0, "failed": 0, "details": [{"item": "", "status": "pass|fail", "description": ""}]}}
约束：severity 只能是 critical、warning、info；category 只能是 security、performance、configuration、reliability；按证据和影响最多 10 个问题；每个问题可追溯到证据；所有字段为纯文本，不使用 Markdown。`;

function requirementsOf(type: BaselineType): string {
  switch (type) {
    case "防火墙": return "重点关注：安全策略默认动作、区域间策略、NAT、会话表、攻击防护、管理面访问控制。";
    case "无线控制器": return "重点关注：AP 上线状态、SSID 安全、Radius、射频、访客隔离、控制器冗余。";
    case "路由器": return "重点关注：路由协议邻居与认证、路由表、ACL、NTP、日志外发、接口错误。";
    case "负载均衡器": return "重点关注：健康检查、会话保持、服务池状态、证书、管理面访问控制、冗余。";
    case "交换机": return "重点关注：生成树、风暴控制、管理 VLAN、接口错误与状态、堆叠、控制平面保护。";
    default: return "结合设备角色评估安全配置、运行状态和可靠性。";
  }
}

function networkEvidence(device: Device, collection: CollectionResult, config: string | null): string {
  const data = collection.data ?? {};
  const out: string[] = [];
  out.push("## 配置", config ? "```\n" + promptConfiguration(config) + "\n```" : "未获取到配置。");
  const interfaces = data.interfaces ?? [];
  const addresses = interfaceAddresses(data.ipAddresses ?? []);
  if (interfaces.length) {
    out.push("## 接口");
    for (const i of interfaces.slice(0, 10)) {
      const address = addresses.get(normalizeInterface(i.interface));
      out.push(`- ${i.interface}${address ? ` (${address})` : ""}: 物理 ${i.physical}, 协议 ${i.protocol}`);
    }
    if (interfaces.length > 10) out.push(`- 共 ${interfaces.length} 个接口`);
  }
  if (data.cpuUsage) {
    const c = data.cpuUsage;
    out.push("## CPU", `当前 ${c.current.toFixed(1)}%，5 秒 ${c.max1Sec.toFixed(1)}%，1 分钟 ${c.max1Min.toFixed(1)}%，5 分钟 ${c.max5Min.toFixed(1)}%`);
  }
  if (data.logs?.length) out.push("## 日志", ...data.logs.slice(-5).map((l) => `[${l.level}] ${l.message}`));
  const stack = summarizeStack(device, data.stack);
  if (stack.summary) out.push("## 堆叠", stack.summary);
  const links = linkEvidence(device, interfaces);
  if (links.length) out.push("## 链路关系", ...links);
  return out.join("\n");
}

/** Interface name (as the topology compares them) → its addresses with prefix lengths. */
function interfaceAddresses(entries: IpAddressEntry[]): Map<string, string> {
  const out = new Map<string, string>();
  for (const e of entries) {
    const key = normalizeInterface(e.interfaceName);
    if (!key || !e.address) continue;
    const text = e.prefixLength === null || e.prefixLength === undefined ? e.address : `${e.address}/${e.prefixLength}`;
    out.set(key, out.has(key) ? `${out.get(key)}, ${text}` : text);
  }
  return out;
}

const MAX_LINK_EVIDENCE = 12;
const linkText = (v: unknown) => (typeof v === "string" || typeof v === "number" ? String(v).trim() : "");

/** Up to 12 link relations of the device, each with what this collection saw of its local interface. */
function linkEvidence(device: Device, interfaces: InterfaceStatus[]): string[] {
  const relations = Array.isArray(device.metadata?.linkRelations) ? device.metadata!.linkRelations! : [];
  const seen = new Map(interfaces.map((i) => [normalizeInterface(i.interface), i]));
  return relations.slice(0, MAX_LINK_EVIDENCE).map((r) => {
    const local = linkText(r.localInterface) || "-";
    const peer = [linkText(r.peerDeviceName) || linkText(r.peerDeviceId) || "-", linkText(r.peerInterface)].filter(Boolean).join(" ");
    const facts = [linkText(r.type), linkText(r.source), r.confirmed === true ? "已确认" : "", linkText(r.status) && `记录状态 ${linkText(r.status)}`].filter(Boolean);
    const observed = seen.get(normalizeInterface(local));
    const state = observed ? `本端接口 物理 ${observed.physical}, 协议 ${observed.protocol}` : "本端接口未采集到状态";
    return `- ${local} ↔ ${peer}${facts.length ? `（${facts.join("，")}）` : ""}: ${state}`;
  });
}

function linuxEvidence(collection: CollectionResult): string {
  const s = collection.data?.linuxSnapshot ?? {};
  const parts: Array<[string, string | undefined]> = [
    ["系统版本", s.system], ["运行时间", s.uptime], ["CPU", s.cpu], ["磁盘", s.disk], ["内存", s.memory],
    ["网络地址", s.network], ["路由", s.routes], ["日志", s.logs], ["失败服务", s.failedServices], ["高 CPU 进程", s.topProcesses],
  ];
  return parts.map(([title, text]) => `## ${title}\n${text ? "```\n" + cut(text, 2500) + "\n```" : "未采集到"}`).join("\n");
}

function customEvidence(collection: CollectionResult): string {
  const ok = (collection.data?.customResults ?? []).filter((c) => c.success && c.output.trim() !== "");
  if (!ok.length) return "未采集到成功的用户自定义巡检项。";
  return ok.map((c) => `### ${c.label}（${c.command}，${c.section}）\n\`\`\`\n${cut(c.output, 1500)}\n\`\`\``).join("\n");
}

export function buildInspectionPrompt(device: Device, collection: CollectionResult, config: string | null): string {
  const settings = loadInspectionPrompts();
  const role = roleOf(device);
  const weights = roleWeights(role);
  const [impZh, impEn] = IMPORTANCE_TEXT[weights.importance];
  const assetInfo = [
    `名称: ${device.name}`, `地址: ${device.ip}`, `厂商: ${device.vendor}`, `型号: ${device.model ?? "-"}`, `角色: ${role}`,
    `重要性: ${weights.importance.toUpperCase()}（${isEnglish() ? impEn : impZh}）`, `最高权重风险类别: ${weights.topCategory}`,
  ].join("\n");
  if (isLinuxDevice(device)) {
    return fillTemplate(settings.linuxTemplate, {
      assetInfo, evidence: linuxEvidence(collection), customEvidence: customEvidence(collection),
      scoringGuide: SCORING_GUIDE("medium"), outputSchema: OUTPUT_SCHEMA,
    });
  }
  const type = baselineTypeOf(role);
  const checks = baselineChecksFor(role, deviceVendorKey(device));
  return fillTemplate(settings.networkTemplate, {
    assetInfo,
    evidence: networkEvidence(device, collection, config),
    customEvidence: customEvidence(collection),
    baselineChecks: checks.map((c, i) => `${i + 1}. ${c}`).join("\n"),
    deviceSpecificRequirements: requirementsOf(type),
    scoringGuide: SCORING_GUIDE(weights.importance),
    outputSchema: OUTPUT_SCHEMA,
  });
}

// ---- the inspection ------------------------------------------------------------------------

export interface InspectionOptions {
  collect?: (device: Device) => Promise<CollectionResult>;
}

const INSPECTION_VERSION_NOTE = "健康巡检自动采集";

// Every configuration an inspection reads is kept as a version, whether the
// collection read it or the inspection had to read it itself.
async function keepVersion(device: Device, config: string): Promise<void> {
  try {
    const saved = await saveCollectedConfiguration(device.id, config, INSPECTION_VERSION_NOTE);
    if (!saved.version) console.warn("巡检配置版本未保存:", device.id);
  } catch (error) {
    console.warn("巡检配置版本保存失败:", errorText(error));
  }
}

async function configurationFor(device: Device, collection: CollectionResult): Promise<string | null> {
  if (!isNetworkDevice(device)) return null;
  try {
    const collected = collection.data?.configText;
    if (collected) await keepVersion(device, collected);
    // The newest stored version is inspected: normally the one just kept.
    const latest = await latestConfigVersion(device.id);
    if (latest?.config) return latest.config;
    if (collected) return collected;
    // A device reached only over SNMP has no configuration to read.
    if (!device.sshConfig && !device.telnetConfig) return null;
    const live = await readDeviceConfiguration(device);
    await keepVersion(device, live);
    return live;
  } catch (error) {
    console.warn("巡检采集配置失败:", errorText(error));
    return null;
  }
}

export async function inspectDevice(device: Device, onProgress?: (text: string) => void, options: InspectionOptions = {}): Promise<InspectionResult> {
  const say = (zh: string, en: string) => onProgress?.(pickText(zh, en));
  // Kept outside the try: a failure after the collection still hands it back.
  let collection: CollectionResult | undefined;
  try {
    say("正在检查 AI 配置...", "Checking the AI settings...");
    await assertPermission("ai.inspect");
    const model = await getActiveModelConfig();
    if (!model) return { success: false, report: null, error: pickText(INSPECTION_TEXTS.noModel, NO_MODEL_EN) };
    say("正在采集设备运行状态...", "Collecting the device's running state...");
    let collected: CollectionResult;
    try {
      collected = await (options.collect ?? collectDevice)(device);
    } catch (error) {
      return { success: false, report: null, error: `${pickText("采集设备信息失败", "Collecting the device information failed")}: ${errorText(error)}` };
    }
    collection = collected;
    const linux = isLinuxDevice(device);
    say(linux ? "正在整理 Linux 运行状态..." : "正在采集设备配置...", linux ? "Arranging the Linux running state..." : "Collecting the device configuration...");
    const config = linux ? null : await configurationFor(device, collection);
    say("正在构建分析请求...", "Building the analysis request...");
    const prompt = buildInspectionPrompt(device, collection, config);
    if (prompt.length > 100000) console.warn(`巡检提示词较长: ${prompt.length} 字符`);
    say("AI 专家正在分析设备配置和基线合规性...", "The AI expert is analysing the configuration and baseline compliance...");
    const system = linux
      ? isEnglish() ? "You are a senior Linux operations and SRE expert skilled at server health inspections. Output the analysis strictly as JSON." : "你是一位资深 Linux 运维和 SRE 专家，擅长服务器健康巡检。请严格按照 JSON 格式输出分析结果。"
      : isEnglish() ? "You are a senior HCIE/CCIE-certified network expert skilled at device health inspections and baseline compliance checks. Output the analysis strictly as JSON." : "你是一位拥有 HCIE/CCIE 认证的资深网络专家，擅长网络设备健康巡检和基线合规性检查。请严格按照 JSON 格式输出分析结果。";
    const tuned = { ...clampMaxTokens(model, { defaultTokens: 6000, minTokens: 4096, maxTokens: 12000 }), temperature: Math.min(model.temperature ?? 0.3, 0.3) };
    let reply: string;
    try {
      reply = await chatWithContinuation(tuned, [{ role: "system", content: system }, { role: "user", content: prompt }], { expectJson: true, maxContinuations: 2 });
    } catch (error) {
      return { success: false, report: null, error: pickText(`AI 分析失败: ${errorText(error)}。请检查网络连接和 AI 服务配置`, `The AI analysis failed: ${errorText(error)}. Check the network and the AI service settings.`), collectionResult: collection };
    }
    if (!reply || reply.trim() === "") {
      return {
        success: false, report: null, collectionResult: collection,
        error: pickText(
          `AI 模型返回了空内容。请检查：1. API 密钥是否有效；2. 模型名称是否正确；3. 服务地址是否可达；4. 提示词是否过长（当前 ${prompt.length} 字符）。`,
          `The AI model returned nothing. Check: 1. the API key is valid; 2. the model name is right; 3. the service address is reachable; 4. the prompt is not too long (now ${prompt.length} characters).`,
        ),
      };
    }
    say("正在解析分析结果...", "Parsing analysis result...");
    const parsed = parseInspectionReply(reply);
    let score = capScore(parsed, collection);
    const stack = stackIssues(device, collection);
    const issues = [...stack, ...parsed.issues];
    if ((collection.errors ?? []).length > 0) {
      const failed = collection.errors.slice(0, 3);
      issues.push({
        severity: "warning",
        category: "reliability",
        description: pickText(
          `部分巡检命令采集失败，健康分已按证据完整性保守修正。失败项：${failed.join("；")}`,
          `Some inspection commands failed to collect, so the health score was lowered conservatively for the incomplete evidence. Failed items: ${failed.map((e) => coreErrorText(e, true)).join("; ")}`,
        ),
        recommendation: pickText(
          "请检查设备命令模板是否适配当前系统或厂商，并在采集/巡检命令中调整不可用命令。",
          "Check that the device command templates suit this system or vendor, and adjust the unavailable commands in the collection or inspection commands.",
        ),
      });
    }
    if (stack.some((i) => i.severity === "critical")) score = Math.min(score, 69);
    else if (stack.some((i) => i.severity === "warning")) score = Math.min(score, 84);
    const en = isEnglish();
    const report: InspectionReport = {
      score,
      status: score >= 80 ? (en ? "Healthy" : "健康") : score >= 60 ? (en ? "Warning" : "警告") : en ? "Critical" : "严重",
      timestamp: new Date().toISOString(),
      issues: issues.slice(0, 10),
      baselineCompliance: parsed.baselineCompliance,
    };
    return { success: true, report, collectionResult: collection };
  } catch (error) {
    return { success: false, report: null, error: errorText(error), ...(collection ? { collectionResult: collection } : {}) };
  }
}

// ---- collection analysis ------------------------------------------------------------------

export interface CollectionAnalysis {
  success: boolean;
  /** The whole reply. */
  summary: string;
  interfaceAnalysis: string;
  cpuAnalysis: string;
  logAnalysis: string;
  recommendations: string[];
  risks: string[];
  error?: string;
}

// The free-text report has no parts of its own: the sections stay empty.
const analysisOf = (summary: string, error?: string): CollectionAnalysis => ({
  success: error === undefined,
  summary,
  interfaceAnalysis: "",
  cpuAnalysis: "",
  logAnalysis: "",
  recommendations: [],
  risks: [],
  ...(error === undefined ? {} : { error }),
});

const OUTPUT_FORMAT = {
  zh: ["请按以下结构输出分析报告，使用两个空格缩进和编号条目：", "一、总体概况", "二、接口状态分析", "三、CPU 与内存分析", "四、日志分析", "五、硬件状态分析", "六、自定义采集项分析", "七、风险与建议"],
  en: ["Write the report in this layout, with two-space indentation and numbered items:", "1. Overview", "2. Interfaces", "3. CPU and memory", "4. Logs", "5. Hardware", "6. Custom items", "7. Risks and recommendations"],
};

// The evidence's headings in the interface language.
const EVIDENCE_LABELS = {
  zh: {
    interfaces: "1. 接口状态", physical: "物理", protocol: "协议", inUse: "入", outUse: "出", inErrors: "入错", outErrors: "出错",
    cpu: "2. CPU", current: "当前", oneMinute: "1 分钟", fiveMinutes: "5 分钟", logs: "3. 日志", moreLogs: (n: number) => `另有 ${n} 条日志`,
    memory: "4. 内存", total: "总量", used: "已用", free: "空闲", usage: "使用率", neighbors: "5. 邻居", stack: "6. 堆叠", hardware: "7. 硬件",
    fans: "【风扇】", power: "【电源】", modules: "【板卡/模块】", transceivers: "【光模块】", optical: "【光衰/光功率】", custom: "8. 自定义采集项",
    customItem: (label: string, command: string, section: string) => `${label}（${command}，${section}）`,
  },
  en: {
    interfaces: "1. Interfaces", physical: "physical", protocol: "protocol", inUse: "in", outUse: "out", inErrors: "in errors", outErrors: "out errors",
    cpu: "2. CPU", current: "current", oneMinute: "1 min", fiveMinutes: "5 min", logs: "3. Logs", moreLogs: (n: number) => `${n} more log lines`,
    memory: "4. Memory", total: "total", used: "used", free: "free", usage: "usage", neighbors: "5. Neighbours", stack: "6. Stack", hardware: "7. Hardware",
    fans: "[Fans]", power: "[Power]", modules: "[Modules]", transceivers: "[Transceivers]", optical: "[Optical Power/Loss]", custom: "8. Custom items",
    customItem: (label: string, command: string, section: string) => `${label} (${command}, ${section})`,
  },
};

export function collectionEvidence(result: CollectionResult): string {
  const L = EVIDENCE_LABELS[isEnglish() ? "en" : "zh"];
  const data = result.data ?? {};
  const na = (v: unknown) => (v === undefined || v === null || v === "" ? "N/A" : String(v));
  const out: string[] = [];
  const interfaces = data.interfaces ?? [];
  out.push(L.interfaces, ...interfaces.map((i) => `  ${i.interface} ${L.physical} ${na(i.physical)} ${L.protocol} ${na(i.protocol)} ${L.inUse} ${na(i.inUtilization)} ${L.outUse} ${na(i.outUtilization)} ${L.inErrors} ${na(i.inErrors)} ${L.outErrors} ${na(i.outErrors)}`));
  if (data.cpuUsage) out.push(L.cpu, `  ${L.current} ${data.cpuUsage.current.toFixed(2)}% ${L.oneMinute} ${data.cpuUsage.max1Min.toFixed(2)}% ${L.fiveMinutes} ${data.cpuUsage.max5Min.toFixed(2)}%`);
  const logs = data.logs ?? [];
  if (logs.length) {
    out.push(L.logs, ...logs.slice(0, 20).map((l) => `  ${l.timestamp} [${l.level}] ${l.message}`));
    if (logs.length > 20) out.push(`  ${L.moreLogs(logs.length - 20)}`);
  }
  if (data.memoryUsage) out.push(L.memory, `  ${L.total} ${data.memoryUsage.total} ${L.used} ${data.memoryUsage.used} ${L.free} ${data.memoryUsage.free} ${L.usage} ${data.memoryUsage.usage}%`);
  if (data.neighbors) out.push(L.neighbors, data.neighbors.slice(0, 5000));
  if (data.stack?.summary) out.push(L.stack, `  ${data.stack.summary}`);
  const labels: Record<string, string> = { fans: L.fans, power: L.power, modules: L.modules, transceivers: L.transceivers, optical: L.optical };
  const hardware = Object.entries(data.hardware ?? {}).filter(([, v]) => v);
  if (hardware.length) out.push(L.hardware, ...hardware.map(([k, v]) => `${labels[k] ?? k}\n${v}`));
  const custom = data.customResults ?? [];
  if (custom.length) out.push(L.custom, ...custom.map((c) => `  ${L.customItem(c.label, c.command, c.section)}\n${c.output || c.error || ""}`));
  return out.join("\n");
}

/** The collection template's placeholder values, in the interface language. */
export function collectionPromptValues(result: CollectionResult, deviceName: string): Record<string, string> {
  const custom = (result.data?.customResults ?? []).length;
  const errors = (result.errors ?? []).map((e) => `- ${coreErrorText(e)}`).join("\n");
  return {
    assetInfo: [
      `${pickText("设备名称", "Device")}: ${deviceName}`,
      `${pickText("地址", "Address")}: ${result.deviceIp}`,
      `${pickText("采集时间", "Collected at")}: ${formatDateTime(result.timestamp)}`,
      `${pickText("采集成功", "Collection succeeded")}: ${result.success ? pickText("是", "yes") : pickText("否", "no")}`,
    ].join("\n"),
    evidence: collectionEvidence(result),
    customEvidence:
      custom > 0
        ? pickText(`本次采集包含 ${custom} 个用户自定义采集项，请一并分析。`, `This collection includes ${custom} custom items; analyse them as well.`)
        : pickText("本次采集不包含用户自定义采集项。", "This collection includes no custom items."),
    collectionErrors: errors || pickText("无", "none"),
    outputFormat: OUTPUT_FORMAT[isEnglish() ? "en" : "zh"].join("\n"),
  };
}

/** A free-text AI report on one collection result; never throws. */
export async function analyzeCollection(result: CollectionResult, deviceName: string, onProgress?: (text: string) => void): Promise<CollectionAnalysis> {
  try {
    await assertPermission("ai.inspect");
    const model = await getActiveModelConfig();
    if (!model) return analysisOf("", pickText("AI 服务未配置或未启用，请在设置中配置 AI 服务", "No AI service is configured or enabled; configure one in Settings."));
    onProgress?.(pickText("正在构建分析请求...", "Building the analysis request..."));
    const prompt = fillTemplate(loadInspectionPrompts().collectionTemplate, collectionPromptValues(result, deviceName));
    onProgress?.(pickText("AI 正在分析采集结果...", "The AI is analysing the collection..."));
    const tuned = { ...clampMaxTokens(model, { defaultTokens: 6000, minTokens: 4096, maxTokens: 12000 }), temperature: Math.min(model.temperature ?? 0.3, 0.3) };
    const summary = await chatWithContinuation(tuned, [{ role: "user", content: prompt }], { expectJson: false, maxContinuations: 2 });
    return analysisOf(summary);
  } catch (error) {
    return analysisOf("", errorText(error));
  }
}
