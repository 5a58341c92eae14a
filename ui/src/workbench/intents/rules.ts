// The rule classifier of the workbench: the twelve intents, the keyword
// table and its scoring, the pattern sets (knowledge, fault, equipment,
// greeting, address, how-to, configuration view) and `classifyIntent`,
// which decides most questions without a model.
import { matchCapabilities } from "../capabilities";

export const INTENTS = [
  "chat",
  "asset_query",
  "asset_status",
  "config_view",
  "config_analysis",
  "health_check",
  "diagnosis_request",
  "log_analysis",
  "data_collection",
  "config_deploy",
  "script_generate",
  "knowledge_query",
] as const;
export type Intent = (typeof INTENTS)[number];
export type RiskLevel = "low" | "medium" | "high";
export type IntentSource = "rule" | "mastra" | "fallback";

export interface IntentEntities {
  deviceHint?: string;
  ip?: string;
  configTarget?: string;
  knowledgeScope?: string[];
}

export interface IntentResolution {
  intent: Intent;
  goal: string;
  entities: IntentEntities;
  riskLevel: RiskLevel;
  needsKnowledge: boolean;
  confidence: number;
  source: IntentSource;
  fallbackReason?: string;
}

export const isIntent = (value: unknown): value is Intent =>
  typeof value === "string" && (INTENTS as readonly string[]).includes(value);

export const INTENT_KEYWORDS: Readonly<Record<Intent, readonly string[]>> = {
  chat: ["闲聊", "随便聊", "你是谁", "谢谢", "再见", "你好", "hi", "hello"],
  asset_query: ["查询设备", "有哪些设备", "资产", "设备清单", "设备列表", "设备信息"],
  asset_status: ["状态", "在线", "离线", "健康", "可用性", "运行情况"],
  config_view: ["查看配置", "读取配置", "获取配置", "导出配置", "配置历史", "历史配置", "配置记录", "配置版本", "最新配置", "当前配置", "配置快照", "备份配置"],
  config_analysis: ["分析配置", "配置分析", "审计配置", "解析配置"],
  health_check: ["巡检", "健康检查", "健康巡检", "体检"],
  diagnosis_request: ["故障", "异常", "定位", "排查", "不通", "中断", "丢包", "抖动", "告警", "不可用", "失败", "报错", "为什么不可用", "为什么不通", "根因"],
  log_analysis: ["日志", "日志分析", "告警分析", "报错分析"],
  data_collection: ["采集", "收集数据", "自动采集", "采集信息", "快照", "批量快照", "批量采集", "设备快照", "全网快照"],
  config_deploy: ["部署", "下发", "配置下发", "变更", "执行配置"],
  script_generate: ["生成脚本", "写脚本", "脚本", "生成配置"],
  knowledge_query: ["知识库", "文档", "资料", "标准", "规范", "最佳实践", "如何", "怎么", "什么是", "区别", "原理", "引用", "检索", "查资料"],
};

export interface KeywordScore {
  intent: Intent;
  score: number;
  keywords: string[];
}

/** The intent of the table with most keywords in the question (earlier wins a tie), or null. */
export function scoreKeywords(query: string): KeywordScore | null {
  const lower = query.toLowerCase();
  let best: KeywordScore | null = null;
  for (const intent of INTENTS) {
    const keywords = INTENT_KEYWORDS[intent].filter((k) => lower.includes(k.toLowerCase()));
    if (keywords.length === 0) continue;
    const score = round(Math.min(0.95, 0.5 + 0.15 * keywords.length));
    if (!best || score > best.score) best = { intent, score, keywords };
  }
  return best;
}

const round = (n: number) => Math.round(n * 1000) / 1000;

// Rules, policies and how often something is due are questions for the documents, not for a device.
export const KNOWLEDGE_WORDS = /知识库|Obsidian|vault|文档|资料|引用|来源|检索|搜索资料|查资料|手册|规范|标准|最佳实践|什么是|如何|怎么|区别|原理|制度|规定|规程|多久.{0,8}一次|多长时间.{0,8}一次|how often|\bpolicy\b|\bregulations?\b/i;
export const EXPLICIT_KNOWLEDGE_WORDS = /知识库|Obsidian|vault|文档|资料|引用|来源|检索|搜索资料|查资料/i;
// The English words let an English question reach the intent its Chinese twin does.
export const FAULT_WORDS = /故障|异常|定位|排查|不通|中断|丢包|抖动|告警|不可用|失败|报错|慢|延迟|flap|loop|根因|packet loss|fault|unreachable|outage|troubleshoot|\bslow\b|latency|\bdelay/i;
export const EQUIPMENT_WORDS = /设备|交换机|路由器|防火墙|控制器|接口|链路|vlan|bgp|ospf|ap|ac|core|汇聚|接入|switch|router|firewall|device/i;
const GREETING = /^(你好|您好|hi|hello|早上好|晚上好|谢谢|再见|bye)[!！,.，。 ]*$/i;
const IPV4 = /\b\d{1,3}(?:\.\d{1,3}){3}\b/;
// A host name such as SW-CORE-01: letters and digits in parts joined by "-" or "_", a digit among them.
const DEVICE_NAME = /(?<![\w.-])(?=[\w-]*\d)[a-z][a-z0-9]*(?:[-_][a-z0-9]+)+(?![\w.-])/i;
// A change to a device: moving a port, setting a value, a configuration line to apply.
const CHANGE_WORDS = /放进|放入|放到|加入|划入|划到|加到|改成|改为|修改为|设为|设置为|配置为|\bno shutdown\b|\bundo shutdown\b|\bswitchport\b|\bport (?:default|link-type|trunk)\b/i;
const INTERFACE_NAME = /\b(?:GE|XGE|Eth|Ethernet|GigabitEthernet|Ten-GigabitEthernet|Gi|Te)\d[\w/.:-]*/i;
const READ_VERBS = /查看|看下|查询|检查|巡检|采集|读取|获取|导出|执行|下发|部署/;
const HOW_TO = /如何|怎么|怎么排查|如何排查|排查思路|方法|步骤|原因|为什么|原理|最佳实践|报错了如何|报错如何|how to|how do|\bwhy\b|best practice/i;
const CONFIG_VIEW: readonly RegExp[] = [
  /查看配置|读取配置|获取配置|导出配置|最新配置|当前配置|配置历史|历史配置|配置记录|配置版本|配置快照|备份配置/,
  /配置.{0,8}(历史|记录|版本|快照|备份)|历史.{0,8}配置|记录.{0,8}配置|版本.{0,8}配置|快照.{0,8}配置|备份.{0,8}配置/,
  /(查看|读取|获取|导出).{0,12}配置/,
  /(最新|当前).{0,4}配置|配置.{0,4}(最新|当前)/,
];
const READ_WITH_CONFIG = /(查看|读取|获取|导出|看下|看一下|查一下|查询)/;

/** The question's first IPv4 address (ranges are not checked), or "". */
export function ipv4Of(query: string): string {
  return IPV4.exec(query)?.[0] ?? "";
}

export const isGreeting = (query: string) => GREETING.test(query.trim());

export function isKnowledgeHowTo(query: string): boolean {
  if (IPV4.test(query) || READ_VERBS.test(query)) return false;
  // Why a named device is slow is that device's fault, not a question for the documents.
  if (DEVICE_NAME.test(query) && FAULT_WORDS.test(query)) return false;
  return EQUIPMENT_WORDS.test(query) && HOW_TO.test(query);
}

export function isConfigurationView(query: string): boolean {
  const lower = query.toLowerCase();
  if (FAULT_WORDS.test(lower)) return false;
  if (CONFIG_VIEW.some((p) => p.test(lower))) return true;
  return lower.includes("配置") && READ_WITH_CONFIG.test(lower);
}

const HIGH_RISK = /部署|下发|变更|执行|删除|重启|回滚|deploy/i;

/** A change asked of a device (a port moved, a value set, a configuration line), not a question about it. */
export const isChangeRequest = (query: string) =>
  CHANGE_WORDS.test(query) && (EQUIPMENT_WORDS.test(query) || INTERFACE_NAME.test(query) || IPV4.test(query));
const MEDIUM_RISK = /分析|采集|巡检|脚本/;

export function riskOfQuery(query: string): RiskLevel {
  if (HIGH_RISK.test(query) || isChangeRequest(query)) return "high";
  if (MEDIUM_RISK.test(query)) return "medium";
  return "low";
}

const NEEDS_KNOWLEDGE: readonly Intent[] = ["knowledge_query", "diagnosis_request", "config_analysis"];

function ruleIntent(query: string, candidate: Intent | null): Intent | null {
  const lower = query.toLowerCase();
  const hasIp = IPV4.test(query);
  const equipment = EQUIPMENT_WORDS.test(query);
  if (isKnowledgeHowTo(query)) return "knowledge_query";
  if (/分析|审计|解析/.test(lower) && lower.includes("配置")) return "config_analysis";
  if (isConfigurationView(query)) return "config_view";
  if (FAULT_WORDS.test(query) && (equipment || hasIp)) return "diagnosis_request";
  if (isChangeRequest(query)) return "config_deploy";
  const [best] = matchCapabilities(query);
  if (best) {
    if (best.capability.key === "interface_config") return "config_view";
    if (best.capability.key === "log_status") return "log_analysis";
    return "health_check";
  }
  if (/检查|是否正常|正常吗|健康|巡检/.test(query) && (equipment || hasIp)) return "health_check";
  if (KNOWLEDGE_WORDS.test(query)) return "knowledge_query";
  if (/部署|下发|变更|deploy/i.test(query)) return "config_deploy";
  if (/脚本|生成配置/.test(query)) return "script_generate";
  if (/巡检|健康检查|健康巡检/.test(query)) return "health_check";
  if (/日志/.test(query)) return "log_analysis";
  if (/采集|快照/.test(query)) return "data_collection";
  if (/查看状态|状态|在线|运行情况/.test(query)) return "asset_status";
  if (/设备|资产|清单|列表/.test(query) || hasIp) return "asset_query";
  if (isGreeting(query)) return "chat";
  return candidate;
}

/** The rule resolution of a question, or null when no rule and no keyword decides it. */
export function classifyIntent(query: string): IntentResolution | null {
  const text = typeof query === "string" ? query : "";
  const keywords = scoreKeywords(text);
  let candidate = keywords?.intent ?? null;
  if (candidate === "knowledge_query" && !KNOWLEDGE_WORDS.test(text)) candidate = null;
  const intent = ruleIntent(text, candidate);
  if (!intent) return null;
  const ip = ipv4Of(text);
  const capability = matchCapabilities(text)[0]?.confidence ?? 0;
  const confidence = Math.max(keywords?.score ?? 0.55, capability, intent === "chat" ? 0.7 : 0.74);
  return {
    intent,
    goal: text.trim(),
    entities: ip ? { ip } : {},
    riskLevel: riskOfQuery(text),
    needsKnowledge: NEEDS_KNOWLEDGE.includes(intent),
    confidence: round(confidence),
    source: "rule",
  };
}

/** The intents whose work needs one device: all but chat, asset_query and knowledge_query. */
export const DEVICE_INTENTS: readonly Intent[] = INTENTS.filter((i) => i !== "chat" && i !== "asset_query" && i !== "knowledge_query");

export const needsDevice = (intent: Intent) => DEVICE_INTENTS.includes(intent);
