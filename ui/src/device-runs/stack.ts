// The state of a switch stack (or virtual chassis) judged from the members,
// stack ports and logs outputs against the confirmed baseline kept on the
// device (metadata.stack, never written here).
import type { Device } from "../inventory";

export interface CommandOutput {
  command: string;
  output: string;
  success: boolean;
  error?: string;
}

export interface StackBaselineMember {
  memberId: string;
  role?: string;
}

export interface StackBaseline {
  groupId?: string;
  groupName?: string;
  confirmed: boolean;
  topologyType?: string;
  members: StackBaselineMember[];
}

export type StackRole = "master" | "standby" | "member" | "unknown";
export type MemberState = "online" | "offline" | "unknown";
export type LinkState = "up" | "down" | "unknown";

export interface ObservedMember {
  memberId: string;
  role: StackRole;
  status: MemberState;
  priority?: number;
  serialNumber?: string;
  rawLine: string;
}

export interface ObservedLink {
  id: string;
  memberA: string;
  portA: string;
  memberB: string;
  portB: string;
  status: LinkState;
  rawLine: string;
}

export type StackHealth = "not_configured" | "baseline_only" | "observed_only" | "drifted" | "degraded" | "verified" | "unknown";
export type EvidenceStrength = "strong" | "drift" | "gap" | "weak";

export interface StackOutputs {
  members?: CommandOutput;
  ports?: CommandOutput;
  logs?: CommandOutput;
}

export interface StackEvidence {
  groupId: string;
  groupName: string;
  logicalDeviceName: string;
  managementIp: string;
  topologyType: string;
  hasConfirmedBaseline: boolean;
  baseline: StackBaseline | null;
  observedMembers: ObservedMember[];
  observedLinks: ObservedLink[];
  currentMasterMemberId: string | null;
  healthState: StackHealth;
  evidenceStrength: EvidenceStrength;
  summary: string;
  findings: string[];
  evidenceGaps: string[];
  lastObservedAt: string;
  rawEvidence: StackOutputs;
}

export type StackSummary = Pick<
  StackEvidence,
  "summary" | "evidenceStrength" | "healthState" | "hasConfirmedBaseline" | "currentMasterMemberId" | "findings" | "evidenceGaps"
>;

export const STACK_TEXTS = {
  noBaseline: "未配置人工确认的堆叠可信基线，堆叠关系不能作为强证据",
  noObservation: "未获取到可用的堆叠成员或堆叠端口现场观测",
  singleLinkRing: "环形堆叠存在单链路异常，整体可能仍可达但冗余降低",
  logsFinding: "堆叠日志包含成员、主备、分裂或链路异常相关记录",
  summaries: {
    verified: "堆叠可信基线与现场观测一致，可作为强证据",
    degraded: "堆叠存在成员或内部链路异常，需按成员层继续排查",
    drifted: "堆叠可信基线与现场观测不一致，疑似链路或成员漂移",
    observed_only: "发现堆叠现场观测，但尚未人工确认可信基线",
    baseline_only: "存在堆叠可信基线，但本次未获取到现场校验证据",
    other: "未识别到堆叠基线或现场观测",
  },
} as const;

// Whole words: a boundary is a change between [A-Za-z0-9_] and anything else.
const words = (list: string[]) => new RegExp(`\\b(?:${list.join("|")})\\b`, "i");
const MASTER = words(["master", "active", "commander", "主", "主控"]);
const STANDBY = words(["standby", "backup", "备", "备控"]);
const MEMBER = words(["member", "slave", "成员"]);
const OFFLINE = words(["down", "offline", "removed", "absent", "lost", "fault", "failed", "离线", "故障", "缺失"]);
const ONLINE = words(["up", "ready", "online", "ok", "normal", "present", "active", "standby", "master", "在线", "正常"]);
const LINK_DOWN = words(["down", "offline", "failed", "fault", "inactive", "离线", "故障"]);
const LINK_UP = words(["up", "online", "active", "ok", "normal", "connected", "在线", "正常"]);
const LOG_WORDS = words([
  "split", "dual", "down", "removed", "lost", "fail", "fault", "topology", "member", "stack", "irf", "css", "vsl",
  "主备", "分裂", "故障", "离线",
]);
const HEADER = /\bmember\b.*\brole\b.*\bstatus\b/i;
const MEMBER_ID = /\b(?:member-id|member|switch|slot|chassis|unit|id)\b\s*[:#-]?\s*(\d+)/i;
const LEADING_ID = /^\s*\*?\s*(\d+)\b/;
const PRIORITY = /\bpriority\b\s*[:：]?\s*(\d+)/i;
const SERIAL = /\b(?:sn|serial|serial-number)\b\s*[:：]?\s*([A-Za-z0-9-]{5,})/i;
const LINK_LINE = /stack|irf|css|vsl|port|link|xg|ge|ten|forty|hundred/i;
const LINK_MEMBERS = /\b(?:member|switch|slot|unit)\b\s*[:#-]?\s*(\d+)/gi;
const LINK_PORTS = /\b(?:stack-port|stackport|port|interface)\s*[:#-]?\s*(\d+\/\d+(?:\/\d+)?|[A-Za-z][\w./-]*\d[\w./-]*|\d+)/gi;

const nonBlankLines = (text: string | undefined) =>
  (text ?? "").split(/\r?\n/).map((l) => l.trim()).filter((l) => l !== "");
const answered = (o: CommandOutput | undefined) => !!o && o.success && o.output.trim() !== "";

function memberIdOf(line: string): string | null {
  const m = MEMBER_ID.exec(line) ?? LEADING_ID.exec(line);
  return m ? String(Number(m[1])) : null;
}

function roleOf(line: string): StackRole {
  if (MASTER.test(line)) return "master";
  if (STANDBY.test(line)) return "standby";
  if (MEMBER.test(line)) return "member";
  return "unknown";
}

function memberStateOf(line: string): MemberState {
  if (OFFLINE.test(line)) return "offline";
  if (ONLINE.test(line)) return "online";
  return "unknown";
}

export function observeMembers(output: string | undefined): ObservedMember[] {
  const byId = new Map<string, ObservedMember>();
  for (const line of nonBlankLines(output)) {
    if (HEADER.test(line)) continue;
    const id = memberIdOf(line);
    if (id === null) continue;
    const role = roleOf(line);
    const status = memberStateOf(line);
    const priority = PRIORITY.exec(line);
    const serial = SERIAL.exec(line);
    const known = byId.get(id);
    if (!known) {
      byId.set(id, {
        memberId: id,
        role,
        status,
        ...(priority ? { priority: Number(priority[1]) } : {}),
        ...(serial ? { serialNumber: serial[1] } : {}),
        rawLine: line,
      });
      continue;
    }
    if (known.role === "unknown") known.role = role;
    if (known.status === "unknown") known.status = status;
    if (known.priority === undefined && priority) known.priority = Number(priority[1]);
    if (known.serialNumber === undefined && serial) known.serialNumber = serial[1];
    known.rawLine += "\n" + line;
  }
  return [...byId.values()].sort((a, b) => Number(a.memberId) - Number(b.memberId));
}

export function observeLinks(output: string | undefined): ObservedLink[] {
  const links: ObservedLink[] = [];
  for (const line of nonBlankLines(output)) {
    if (!LINK_LINE.test(line)) continue;
    const members = [...line.matchAll(LINK_MEMBERS)].map((m) => String(Number(m[1])));
    const ports = [...line.matchAll(LINK_PORTS)].map((m) => m[1]);
    const memberA = members[0] ?? memberIdOf(line) ?? "unknown";
    const portA = ports[0] ?? "stack-port";
    const memberB = members[1] ?? "unknown";
    const portB = ports[1] ?? "unknown";
    const status: LinkState = LINK_DOWN.test(line) ? "down" : LINK_UP.test(line) ? "up" : "unknown";
    links.push({ id: `${memberA}:${portA}->${memberB}:${portB}`, memberA, portA, memberB, portB, status, rawLine: line });
  }
  return links;
}

/** The device's stored baseline, when it has the baseline's shape. */
export function stackBaselineOf(device: Pick<Device, "metadata">): StackBaseline | null {
  const raw = device.metadata?.stack;
  if (!raw || typeof raw !== "object") return null;
  const b = raw as Record<string, unknown>;
  const members = Array.isArray(b.members)
    ? b.members
        .filter((m): m is Record<string, unknown> => !!m && typeof m === "object" && m.memberId !== undefined && m.memberId !== null)
        .map((m) => ({ memberId: String(m.memberId), ...(typeof m.role === "string" ? { role: m.role } : {}) }))
    : [];
  return {
    ...(typeof b.groupId === "string" ? { groupId: b.groupId } : {}),
    ...(typeof b.groupName === "string" ? { groupName: b.groupName } : {}),
    confirmed: b.confirmed === true,
    ...(typeof b.topologyType === "string" ? { topologyType: b.topologyType } : {}),
    members,
  };
}

const memberList = (ids: string[]) => ids.map((id) => `member ${id}`).join("、");

export function analyzeStack(
  device: Pick<Device, "id" | "name" | "ip" | "metadata">,
  outputs: StackOutputs,
  time: Date = new Date(),
): StackEvidence {
  const baseline = stackBaselineOf(device);
  const confirmed = !!baseline?.confirmed;
  const observedMembers = observeMembers(outputs.members?.output);
  const observedLinks = observeLinks(outputs.ports?.output);
  const observed = observedMembers.length > 0 || observedLinks.length > 0;

  const baselineTopology = baseline?.topologyType;
  const topologyType =
    baselineTopology && baselineTopology !== "unknown"
      ? baselineTopology
      : observedLinks.length >= 2
        ? "ring"
        : observedLinks.length === 1
          ? "single"
          : "unknown";
  const currentMasterMemberId =
    observedMembers.find((m) => m.role === "master")?.memberId ??
    baseline?.members.find((m) => m.role === "master")?.memberId ??
    null;

  const evidenceGaps: string[] = [];
  if (!confirmed) evidenceGaps.push(STACK_TEXTS.noBaseline);
  if (!answered(outputs.members) && !answered(outputs.ports)) evidenceGaps.push(STACK_TEXTS.noObservation);

  const findings: string[] = [];
  const offline = observedMembers.filter((m) => m.status === "offline").map((m) => m.memberId);
  const down = observedLinks.filter((l) => l.status === "down").length;
  if (offline.length > 0) findings.push(`现场观测到 ${memberList(offline)} 离线`);
  if (down > 0) findings.push(`现场观测到 ${down} 条堆叠内部链路 down`);
  if (topologyType === "ring" && down === 1) findings.push(STACK_TEXTS.singleLinkRing);
  const logsDrift = LOG_WORDS.test(outputs.logs?.output ?? "");
  if (logsDrift) findings.push(STACK_TEXTS.logsFinding);
  let missing: string[] = [];
  if (answered(outputs.members) && baseline) {
    const seen = new Set(observedMembers.map((m) => m.memberId));
    missing = baseline.members.map((m) => m.memberId).filter((id) => !seen.has(String(Number(id))) && !seen.has(id));
    if (missing.length > 0) findings.push(`可信基线中的 ${memberList(missing)} 未在现场观测中出现`);
  }

  let healthState: StackHealth;
  if (!baseline && !observed) healthState = "not_configured";
  else if (confirmed && !observed) healthState = "baseline_only";
  else if (!confirmed && observed) healthState = "observed_only";
  else if (missing.length > 0 || logsDrift) healthState = "drifted";
  else if (offline.length > 0 || down > 0) healthState = "degraded";
  else if (confirmed && observed) healthState = "verified";
  else healthState = "unknown";

  const evidenceStrength: EvidenceStrength =
    confirmed && healthState === "verified"
      ? "strong"
      : confirmed && (healthState === "drifted" || healthState === "degraded")
        ? "drift"
        : evidenceGaps.length > 0
          ? "gap"
          : "weak";
  const summaries = STACK_TEXTS.summaries as Record<string, string>;

  return {
    groupId: baseline?.groupId ?? device.id,
    groupName: baseline?.groupName ?? device.name,
    logicalDeviceName: device.name,
    managementIp: device.ip,
    topologyType,
    hasConfirmedBaseline: confirmed,
    baseline,
    observedMembers,
    observedLinks,
    currentMasterMemberId,
    healthState,
    evidenceStrength,
    summary: summaries[healthState] ?? STACK_TEXTS.summaries.other,
    findings,
    evidenceGaps,
    lastObservedAt: time.toISOString(),
    rawEvidence: { members: outputs.members, ports: outputs.ports, logs: outputs.logs },
  };
}

export function summarizeStack(device: Pick<Device, "id" | "name" | "ip" | "metadata">, evidence?: StackEvidence): StackSummary {
  const e = evidence ?? analyzeStack(device, {}, new Date());
  return {
    summary: e.summary,
    evidenceStrength: e.evidenceStrength,
    healthState: e.healthState,
    hasConfirmedBaseline: e.hasConfirmedBaseline,
    currentMasterMemberId: e.currentMasterMemberId,
    findings: e.findings,
    evidenceGaps: e.evidenceGaps,
  };
}
