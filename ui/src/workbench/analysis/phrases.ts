// The diagnosis's texts in both languages. A diagnosis keeps its texts in
// Chinese, as they are stored and compared; each text the analysis writes
// is also entered in the diagnosis's phrase book under its key and values,
// so the page can show it in the interface language and the rules can ask
// what a text is without reading its words.
import { permissionLabels, permissionNamed } from "../../shared/permissions";

/** What a text says: its key and the values it was written with. */
export interface Phrase {
  key: string;
  params?: Record<string, string | number | string[]>;
}

/** Chinese text → phrase, carried by the diagnosis. */
export type PhraseBook = Record<string, Phrase>;

const PHRASES: Record<string, readonly [string, string]> = {
  // Findings
  "finding.interface_physical": ["接口物理状态异常 {interface}", "Interface physically down {interface}"],
  "finding.interface_protocol": ["接口协议状态异常 {interface}", "Interface protocol down {interface}"],
  "finding.interface_state_detail": ["{interface} 当前 PHY={phy} / Protocol={protocol}", "{interface} now PHY={phy} / Protocol={protocol}"],
  "finding.interface_errors": ["接口错包异常 {interface}", "Interface errors on {interface}"],
  "finding.interface_errors_detail": ["{interface} 入错包={in}，出错包={out}", "{interface} input errors={in}, output errors={out}"],
  "finding.interface_util": ["接口利用率异常 {interface}", "High utilisation on {interface}"],
  "finding.interface_util_detail": ["{interface} 入利用率={in}，出利用率={out}", "{interface} input utilisation={in}, output utilisation={out}"],
  "finding.cpu": ["CPU 资源异常", "CPU resources abnormal"],
  "finding.cpu_detail": ["当前 CPU={current}% / 5min={peak}%", "CPU now {current}% / 5 min {peak}%"],
  "finding.memory": ["内存资源异常", "Memory resources abnormal"],
  "finding.memory_detail": ["当前内存使用率 {usage}%", "Memory usage now {usage}%"],
  "finding.logs": ["日志存在异常线索", "The logs show signs of trouble"],
  "finding.health": ["健康检查输出异常", "The health check reports trouble"],
  "finding.connectivity": ["设备实时连接不可用", "Live connection to the device unavailable"],
  "finding.permission": ["当前账号无权读取设备", "The signed-in account may not read the device"],
  "finding.permission_detail": ["设备读取被拒绝：当前账号缺少“{permission}”权限", "The device reads were refused: the signed-in account lacks the permission “{permission}”"],
  "finding.signed_out_detail": ["设备读取被拒绝：当前没有登录的账号", "The device reads were refused: nobody is signed in"],
  "finding.shutdown": ["配置中存在 shutdown 片段", "The configuration holds shutdown"],
  "finding.shutdown_detail": [
    "当前配置包含 shutdown 关键字，需要人工核对是否作用于异常接口或业务对象",
    "The configuration contains the keyword shutdown; check by hand whether it applies to an abnormal interface or service",
  ],
  "value.unknown": ["未知", "unknown"],
  "value.unknown_ip": ["未知IP", "unknown IP"],
  // Checks
  "check.interface_state": ["检查 {interface} 的对端链路、光模块和配置状态", "Check the peer link, optics and configuration of {interface}"],
  "check.interface_errors": ["检查 {interface} 是否存在双工/速率不匹配或物理链路抖动", "Check {interface} for a duplex/speed mismatch or a flapping link"],
  "check.interface_util": ["核查 {interface} 的带宽占用与突发流量来源", "Check the bandwidth use and traffic bursts on {interface}"],
  "check.cpu": ["检查是否有异常广播、路由震荡或控制平面压力", "Check for abnormal broadcasts, route flapping or control-plane pressure"],
  "check.memory": ["检查日志缓冲、进程占用和近期策略/路由变化", "Check the log buffer, process usage and recent policy or routing changes"],
  "check.logs": ["结合异常日志时间点核对接口 flap、链路切换或策略变更", "Match the times of the abnormal logs against interface flaps, link switchovers or policy changes"],
  "check.health": ["复核健康检查命令输出中的异常模块或系统告警", "Review the abnormal modules or system alarms in the health check output"],
  "check.connectivity": [
    "优先确认设备 IP 可达性、SSH/Telnet 服务、ACL/防火墙与账号认证状态",
    "First confirm the device's IP reachability, its SSH/Telnet service, ACL/firewall and account authentication",
  ],
  "check.permission": [
    "由具备设备读取权限的账号发起诊断，或请管理员为当前账号授予所需权限",
    "Have an account that may read devices run the diagnosis, or ask an administrator to grant the needed permission",
  ],
  "check.runtime_partial": [
    "补采失败的运行态命令后重新诊断，优先确认日志与接口异常时间点",
    "Collect the failed runtime commands again and diagnose again, first confirming when the log and interface anomalies happened",
  ],
  "check.runtime_failed": ["确认 SSH 连通性与命令模板可用性后重新采集运行态证据", "Confirm SSH connectivity and the command templates, then collect the runtime evidence again"],
  "check.not_approved": ["批准实时只读诊断后重试，以补齐接口状态、日志和资源数据", "Approve the live read-only diagnosis and retry, to fill in interface states, logs and resource data"],
  "check.templates": ["补齐对应设备/设备组/厂商命令模板后重新诊断", "Complete the device, device group or vendor command templates and diagnose again"],
  "check.config_missing": ["补齐设备配置模板或确认设备可执行配置采集命令", "Complete the configuration template or confirm that the device can run the configuration command"],
  // Gaps
  "gap.not_approved": ["实时只读采集未获批准，本次诊断无法获取运行态主证据", "The live read-only collection was not approved, so this diagnosis has no primary runtime evidence"],
  "gap.templates": ["模板未覆盖命令：{keys}", "The templates have no command for: {keys}"],
  "gap.runtime_partial": ["部分运行态采集未完成：{errors}", "Part of the runtime collection did not complete: {errors}"],
  "gap.runtime_failed": ["实时采集失败：{errors}", "The live collection failed: {errors}"],
  "gap.config_stale": ["配置仅有过期本地版本，未拿到最新实时配置", "Only an outdated local configuration exists; the latest live configuration was not obtained"],
  "gap.config_missing": ["配置证据缺失", "Configuration evidence is missing"],
  "gap.bgp": ["问题涉及 BGP，但配置中未检出明确 BGP 片段", "The question concerns BGP, but the configuration shows no BGP section"],
  "gap.knowledge_failed": ["知识库检索失败：{summary}", "The knowledge search failed: {summary}"],
  "gap.knowledge_empty": ["知识库未命中可复用诊断资料", "The knowledge base holds no reusable diagnosis material for this"],
  // Root-cause candidates
  "cause.link": ["链路物理层异常或对端不可达", "A physical link fault or an unreachable peer"],
  "cause.protocol": ["协议状态与配置存在不一致", "Protocol state and configuration disagree"],
  "cause.resources": ["设备资源压力过高", "The device is under resource pressure"],
  "cause.logs": ["设备日志已暴露异常线索", "The device's logs already show signs of trouble"],
  "cause.connectivity": ["设备实时连接不可用", "Live connection to the device unavailable"],
  "cause.connectivity_rationale": [
    "实时采集阶段出现连接、超时或认证类失败，无法取得接口、日志和资源数据。",
    "The live collection met connection, time-out or authentication failures, so no interface, log or resource data was obtained.",
  ],
  "cause.insufficient": ["当前证据不足以确认单一高置信根因", "The current evidence cannot confirm a single root cause with confidence"],
  "cause.insufficient_rationale": ["运行态、配置或模板存在缺口，建议先补齐关键证据。", "Runtime, configuration or templates have gaps; fill in the key evidence first."],
  "cause.pending": ["证据仍需补齐", "still to be established"],
  // Summaries
  "summary.connectivity": [
    "设备实时连接不可用：SSH/Telnet 采集未成功，当前无法确认设备运行态是否正常。请先排查网络连通性、远程登录服务、ACL/防火墙和账号认证。",
    "Live connection to the device unavailable: the SSH/Telnet collection did not succeed, so the device's runtime state cannot be confirmed. Check network reachability, the remote login service, ACL/firewall and account authentication first.",
  ],
  "summary.permission": [
    "当前账号缺少“{permission}”权限，设备读取被拒绝：本次未取得设备的实时证据，无法判断原因。",
    "The signed-in account lacks the permission “{permission}”, so the device reads were refused: no live evidence of the device was obtained and no cause can be judged.",
  ],
  "summary.signed_out": [
    "当前没有登录的账号，设备读取被拒绝：本次未取得设备的实时证据，无法判断原因。",
    "Nobody is signed in, so the device reads were refused: no live evidence of the device was obtained and no cause can be judged.",
  ],
  "summary.findings": [
    "已基于固定诊断手册完成排查，确认 {count} 项异常事实，最可能根因是{cause}。",
    "The diagnosis playbook confirmed {count} abnormal facts; the most likely root cause: {cause}.",
  ],
  "summary.gaps_only": [
    "已按固定诊断手册完成取证，但关键证据仍有缺口，当前只能给出部分诊断结论。",
    "The diagnosis playbook collected its evidence, but key evidence is still missing, so only a partial conclusion is possible.",
  ],
  "summary.clean": ["未从当前运行态、配置和知识库证据中确认出明确异常。", "No clear anomaly was confirmed in the current runtime, configuration and knowledge evidence."],
  "summary.failed_prefix": ["当前证据存在矛盾或风险，不能给出高置信根因。{summary}", "The evidence holds contradictions or risks, so no confident root cause can be given. {summary}"],
  "summary.warning_prefix": ["当前证据支撑不足，只能给出部分判断。{summary}", "The evidence gives weak support, so only a partial judgement is possible. {summary}"],
  "action.title": ["建议动作 {n}", "Suggested action {n}"],
  "note.confidence_cap": [
    "{failed}/{asked} 条运行态读取未成功：置信度上限 {cap}%（40% + 30% × 成功读取占比），根因只取自成功的读取。",
    "{failed} of {asked} runtime reads did not succeed: confidence is held at {cap}% (40% + 30% × the share of reads that succeeded), and root causes come only from the reads that succeeded.",
  ],
  "note.idle_ports": [
    "{ports} 已断开，但读取显示其未在使用（无流量、无错包，问题、配置描述和邻居均未涉及），不作为本问题的根因。",
    "{ports}: down, but the reads show it is not in use (no traffic, no errors, named by neither the question, a configured description nor a neighbour), so it is not taken as the cause of this problem.",
  ],
  "note.cpu_normal": [
    "CPU：当前 {current}%，5 分钟峰值 {peak}%，未达到异常阈值（当前 85% 或 5 分钟 90%）。",
    "CPU: {current}% now, {peak}% at the 5-minute peak, below the alarm thresholds (85% now or 90% over 5 minutes).",
  ],
  "note.cpu_high": [
    "CPU：当前 {current}%，5 分钟峰值 {peak}%，已达到异常阈值（当前 85% 或 5 分钟 90%）。",
    "CPU: {current}% now, {peak}% at the 5-minute peak, at or above the alarm thresholds (85% now or 90% over 5 minutes).",
  ],
  "note.cpu_unread": ["CPU：本次未取得 CPU 读数。", "CPU: no CPU reading was obtained this time."],
  "note.memory_normal": ["内存：当前使用率 {usage}%，未达到异常阈值（85%）。", "Memory: {usage}% in use, below the alarm threshold (85%)."],
  "note.memory_high": ["内存：当前使用率 {usage}%，已达到异常阈值（85%）。", "Memory: {usage}% in use, at or above the alarm threshold (85%)."],
  "note.memory_unread": ["内存：本次未取得内存读数。", "Memory: no memory reading was obtained this time."],
  // Evidence
  "evidence.device": ["已锁定设备 {name} ({ip})", "Device locked: {name} ({ip})"],
  "source.asset": ["设备资产", "Device inventory"],
  "source.local_config": ["本地配置版本", "Local configuration version"],
  "source.history_config": ["本地历史配置", "Older local configuration"],
  "source.live_config": ["实时配置采集", "Live configuration read"],
};

/** Sources whose evidence is older than the question (the freshness rule). */
export const STALE_SOURCE_KEYS: ReadonlySet<string> = new Set(["source.local_config", "source.history_config"]);

/**
 * Fixed texts that reach a diagnosis from the stages before the analysis
 * (collection errors the playbook names itself), with their English.
 */
export const KNOWN_TEXTS: Record<string, string> = {
  "实时只读采集未获批准": "The live read-only collection was not approved",
  "运行态采集超时，部分命令未完成": "The runtime collection timed out; some commands did not complete",
  "模板未覆盖任何运行态采集命令": "The templates cover no runtime collection command",
  "运行态采集未执行": "The runtime collection did not run",
  "配置采集未执行": "The configuration collection did not run",
  "实时配置采集未执行": "The live configuration read did not run",
  "实时配置采集未返回有效内容": "The live configuration read returned nothing usable",
  "模板未覆盖 get_config，无法实时抓取配置": "The templates have no get_config command, so the configuration cannot be read live",
  "用户未批准实时只读采集，本次按可用本地证据继续": "The live read-only collection was not approved; the diagnosis goes on with the local evidence",
  "检测到当前会话已授权该设备实时只读诊断": "This session already allows live read-only diagnosis of the device",
  "本次诊断无需额外只读确认": "This diagnosis needs no further read-only confirmation",
  "已获取配置证据": "Configuration evidence obtained",
  "命令返回错误": "the command returned an error",
  "未知错误": "unknown error",
  "命令不支持或返回错误": "the command is not supported or returned an error",
};

// The collector's error lines: "<label>采集失败 (<command>): <reason>" and "<label>采集异常 ...".
const COLLECTOR_ERROR = /^(.+?)采集(失败|异常)( \(.*?\))?: (.*)$/s;
const CUSTOM_ERROR = /^自定义项 "(.*)" 采集(失败|异常): (.*)$/s;
const COLLECTOR_LABELS: Record<string, string> = {
  版本信息: "Version", 序列号: "Serial number", 设备配置: "Configuration", 接口信息: "Interfaces", "ARP 表": "ARP table",
  路由表: "Routing table", CPU使用率: "CPU usage", 内存使用率: "Memory usage", 邻居信息: "Neighbours", 堆叠状态: "Stack state",
  日志: "Logs", 健康检查: "Health check", 风扇状态: "Fans", 电源状态: "Power", "板卡/模块信息": "Boards/modules",
  光模块信息: "Transceivers", "光衰/光功率": "Optical power", 系统版本: "System version", 运行时间: "Uptime", 网络地址: "Network addresses",
  日志信息: "Logs", 失败服务: "Failed services", "CPU 使用率": "CPU usage", 磁盘空间: "Disk space", 内存使用: "Memory", "高 CPU 进程": "Top CPU processes",
};

/** A text the analysis did not write, in English where its form is known; else unchanged. */
function knownEnglish(text: string): string {
  if (KNOWN_TEXTS[text]) return KNOWN_TEXTS[text]!;
  const permission = permissionNamed(text);
  if (permission) return permissionLabels(permission)[1];
  const custom = CUSTOM_ERROR.exec(text);
  if (custom) return `Custom item "${custom[1]}" ${custom[2] === "失败" ? "failed" : "raised an error"}: ${knownEnglish(custom[3]!)}`;
  const line = COLLECTOR_ERROR.exec(text);
  if (line && !line[1]!.includes("：")) {
    const label = COLLECTOR_LABELS[line[1]!] ?? line[1]!;
    return `${label} collection ${line[2] === "失败" ? "failed" : "raised an error"}${line[3] ?? ""}: ${knownEnglish(line[4]!)}`;
  }
  return text;
}

// Lists of command keys and of ports are joined as names; every other list is a list of sentences.
const separator = (name: string, english: boolean) => (name === "keys" || name === "ports" ? (english ? ", " : "、") : english ? "; " : "；");
// Values nest (a summary names a cause); a book cannot loop, but a bad one read from storage might.
const MAX_DEPTH = 4;

function fill(template: string, params: Phrase["params"], english: boolean, book: PhraseBook, depth: number): string {
  return template.replace(/\{(\w+)\}/g, (_, name: string) => {
    const value = params?.[name];
    if (value === undefined) return "";
    if (Array.isArray(value)) return value.map((v) => localizeAt(v, english, book, depth + 1)).join(separator(name, english));
    return typeof value === "number" ? String(value) : localizeAt(value, english, book, depth + 1);
  });
}

function localizeAt(text: string, english: boolean, book: PhraseBook, depth: number): string {
  if (!english) return text;
  const phrase = book[text];
  const pair = phrase && depth < MAX_DEPTH ? PHRASES[phrase.key] : undefined;
  return pair ? fill(pair[1], phrase!.params, true, book, depth) : knownEnglish(text);
}

/** The phrase's text in the chosen language; values that are texts of the book are shown in it too. */
export function phraseText(phrase: Phrase, english: boolean, book: PhraseBook = {}): string {
  const pair = PHRASES[phrase.key];
  return pair ? fill(english ? pair[1] : pair[0], phrase.params, english, book, 0) : "";
}

/** A diagnosis text in the chosen language: through its phrase, a known form, or as it stands. */
export function localize(text: string, english: boolean, book: PhraseBook = {}): string {
  return localizeAt(text, english, book, 0);
}

/** Writes texts into a book: each answer is the Chinese text, entered with its phrase. */
export function phraseWriter(book: PhraseBook) {
  return (key: string, params?: Phrase["params"]): string => {
    const text = phraseText({ key, ...(params ? { params } : {}) }, false, book);
    book[text] = { key, ...(params ? { params } : {}) };
    return text;
  };
}

/** Keys a book knows (for tests and the rules that ask what a text is). */
export const phraseKeyOf = (book: PhraseBook | undefined, text: string): string | undefined => book?.[text]?.key;
