// The account, audit and data tabs' rules that need no page: shown names,
// labels, paging, the last-manager test, section choice and file names.
import type { RoleRecord, UserRecord } from "../../accounts/commands";
import { BrandingConfig } from "../../shared/branding";
import type { Language } from "../../shared/i18n";

export const ADMIN_ROLE_ID = "role-admin";

const ROLE_NAMES_ZH: Record<string, string> = { admin: "管理员", operator: "运维员", viewer: "只读用户" };

export function roleDisplayName(name: string, language: Language): string {
  return language === "zh-CN" ? (ROLE_NAMES_ZH[name] ?? name) : name;
}

/** The role a new user starts with: "viewer", else the first role, else none. */
export function defaultRoleId(roles: RoleRecord[]): string {
  return roles.find((r) => r.name === "viewer")?.id ?? roles[0]?.id ?? "";
}

/** The role's list with `permission` taken out when present, else appended. */
export function togglePermission(permissions: string[], permission: string): string[] {
  return permissions.includes(permission)
    ? permissions.filter((p) => p !== permission)
    : [...permissions, permission];
}

function isManager(user: UserRecord, roles: RoleRecord[]): boolean {
  const role = roles.find((r) => r.id === user.role_id);
  return user.enabled && !!role && role.permissions.includes("user.manage");
}

/** The row whose delete button is hidden: the one enabled user manager left. */
export function isLastManager(user: UserRecord, users: UserRecord[], roles: RoleRecord[]): boolean {
  return isManager(user, roles) && users.filter((u) => isManager(u, roles)).length <= 1;
}

// ---- audit ----------------------------------------------------------------------------

// Every action and target the core and the pages write, in both languages;
// the stored names stay as they are.
const ACTION_LABELS: Record<string, [string, string]> = {
  "auth.permission_denied": ["权限被拒绝", "Permission denied"],
  "auth.login_failed": ["登录失败", "Sign-in failed"],
  "auth.login_succeeded": ["登录成功", "Signed in"],
  "auth.logout": ["退出登录", "Signed out"],
  "user.initial_admin_created": ["初始化管理员", "First administrator created"],
  "user.upserted": ["保存用户", "User saved"],
  "user.deleted": ["删除用户", "User deleted"],
  "user.recovery_codes_generated": ["生成恢复码", "Recovery codes generated"],
  "user.password_recovered": ["恢复码重置密码", "Password reset with a recovery code"],
  "role.upserted": ["保存角色", "Role saved"],
  "role.deleted": ["删除角色", "Role deleted"],
  "audit.exported": ["导出审计日志", "Audit log exported"],
  "audit.retention_changed": ["修改审计保留期", "Audit retention changed"],
  "backup.exported": ["导出配置备份", "Backup exported"],
  "backup.imported": ["导入配置备份", "Backup imported"],
  "device.save_all": ["保存设备清单", "Device list saved"],
  "device.created": ["新增设备", "Device added"],
  "device.updated": ["更新设备", "Device updated"],
  "device.deleted": ["删除设备", "Device deleted"],
  "device.batch_deleted": ["批量删除设备", "Devices deleted in a batch"],
  "device.collection_saved": ["保存采集结果", "Collection saved"],
  "device.alert_created": ["创建设备告警", "Device alert raised"],
  "device.config_version_saved": ["保存配置版本", "Configuration version saved"],
  "device.imported": ["导入设备", "Devices imported"],
  "device.template_applied": ["应用设备模板", "Device template applied"],
  "device.one_click_task_completed": ["一键任务完成", "One-click task finished"],
  "device.health_report_saved": ["保存健康报告", "Health report saved"],
  "ssh.session_connected": ["SSH 会话已连接", "SSH session connected"],
  "ssh.host_key_accepted": ["已接受设备的新 SSH 主机密钥", "New SSH host key of a device accepted"],
  "telnet.session_connected": ["Telnet 会话已连接", "Telnet session connected"],
  "ssh.execute": ["执行 SSH 命令", "SSH commands run"],
  "telnet.execute": ["执行 Telnet 命令", "Telnet commands run"],
  "batch.execute": ["批量执行", "Batch run"],
  "snmp.collect": ["SNMP 采集", "SNMP collection"],
  "ai.inspect": ["AI 巡检", "AI inspection"],
  "ipam.vlan_group_upserted": ["保存 VLAN 组", "VLAN group saved"],
  "ipam.vlan_upserted": ["保存 VLAN", "VLAN saved"],
  "ipam.prefix_upserted": ["保存前缀", "Prefix saved"],
  "ipam.ip_address_upserted": ["保存 IP 地址", "IP address saved"],
  "ipam.ip_range_upserted": ["保存 IP 范围", "IP range saved"],
  "ipam.vlan_group_deleted": ["删除 VLAN 组", "VLAN group deleted"],
  "ipam.vlan_deleted": ["删除 VLAN", "VLAN deleted"],
  "ipam.prefix_deleted": ["删除前缀", "Prefix deleted"],
  "ipam.ip_address_deleted": ["删除 IP 地址", "IP address deleted"],
  "ipam.ip_range_deleted": ["删除 IP 范围", "IP range deleted"],
  "ipam.review_status_updated": ["更新审核状态", "Review status updated"],
  "ipam.terminal_trace_created": ["新增终端溯源", "Terminal trace added"],
  "ipam.terminal_trace_deleted": ["删除终端溯源", "Terminal trace deleted"],
  "ipam.sources_synced": ["同步 IPAM 数据源", "IPAM sources synced"],
  "enterprise.pairing_code_created": ["生成配对码", "Pairing code generated"],
  "enterprise.pairing_code_deleted": ["删除配对码", "Pairing code deleted"],
  "enterprise.node_decided": ["审批子客户端", "Child client decided"],
  "enterprise.batch_approval_decided": ["审批批量部署申请", "Batch deployment request decided"],
  "enterprise.policies_saved": ["保存企业主控策略", "Enterprise Control policies saved"],
};

const TARGET_LABELS: Record<string, [string, string]> = {
  auth: ["认证", "Authentication"],
  roles: ["角色", "Roles"],
  users: ["用户", "Users"],
  audit_logs: ["审计日志", "Audit log"],
  backup: ["配置备份", "Backup"],
  data_backup: ["配置备份", "Backup"],
  devices: ["设备", "Devices"],
  device: ["设备", "Device"],
  ssh: ["SSH", "SSH"],
  ai: ["AI", "AI"],
  ipam: ["IP 管理", "IP management"],
  terminal: ["终端", "Terminal"],
  collection: ["采集", "Collection"],
  batch_deployment: ["批量部署", "Batch deployment"],
  deployment: ["批量部署", "Batch deployment"],
  enterprise: ["企业主控", "Enterprise Control"],
};

/** The known actions and targets, for the tests that hold the tables complete. */
export const AUDIT_ACTIONS = Object.keys(ACTION_LABELS);
export const AUDIT_TARGETS = Object.keys(TARGET_LABELS);

const labelOf = (table: Record<string, [string, string]>, name: string, language: Language) => table[name]?.[language === "zh-CN" ? 0 : 1] ?? name;

export function auditActionLabel(action: string, language: Language): string {
  return labelOf(ACTION_LABELS, action, language);
}

export function auditTargetLabel(target: string, language: Language): string {
  return labelOf(TARGET_LABELS, target, language);
}

/** The largest retention the core keeps (days, unsigned 32-bit). */
export const MAX_RETENTION_DAYS = 4294967295;

/**
 * The retention typed in the audit tab: blank keeps every row (null), whole
 * days from 0 to MAX_RETENTION_DAYS; anything else is not a retention.
 */
export function parseRetentionDays(text: string): { ok: true; days: number | null } | { ok: false } {
  const typed = text.trim();
  if (typed === "") return { ok: true, days: null };
  if (!/^[0-9]+$/.test(typed)) return { ok: false };
  const days = Number(typed);
  return days <= MAX_RETENTION_DAYS ? { ok: true, days } : { ok: false };
}

/** "all" and then the distinct actions, by character code. */
export function auditActionFilters(actions: string[]): string[] {
  const distinct = [...new Set(actions)].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  return ["all", ...distinct];
}

export const PAGE_SIZES = [20, 50, 100] as const;

export interface AuditPage<T> {
  rows: T[];
  page: number;
  pages: number;
  count: number;
}

export function auditPage<T>(filtered: T[], requestedPage: number, pageSize: number): AuditPage<T> {
  const count = filtered.length;
  const pages = Math.max(1, Math.ceil(count / pageSize));
  const page = Math.min(Math.max(1, requestedPage), pages);
  return { rows: filtered.slice((page - 1) * pageSize, page * pageSize), page, pages, count };
}

/**
 * The detail text as JSON indented by two spaces, or unchanged when it is no
 * JSON. The stored text is re-indented as it is, never read into values: a
 * number beyond a double's precision and the stored member order stay.
 */
export function prettyDetail(detail: string): string {
  try {
    JSON.parse(detail);
  } catch {
    return detail;
  }
  let out = "";
  let depth = 0;
  const newline = () => "\n" + "  ".repeat(depth);
  for (let i = 0; i < detail.length; i++) {
    const c = detail[i];
    if (c === '"') {
      let j = i + 1;
      while (detail[j] !== '"') j += detail[j] === "\\" ? 2 : 1;
      out += detail.slice(i, j + 1);
      i = j;
    } else if (c === "{" || c === "[") {
      const close = c === "{" ? "}" : "]";
      let j = i + 1;
      while (/\s/.test(detail[j])) j++;
      if (detail[j] === close) {
        out += c + close;
        i = j;
      } else {
        depth++;
        out += c + newline();
      }
    } else if (c === "}" || c === "]") {
      depth--;
      out += newline() + c;
    } else if (c === ",") {
      out += "," + newline();
    } else if (c === ":") {
      out += ": ";
    } else if (!/\s/.test(c)) {
      out += c;
    }
  }
  return out;
}

export function auditCsvName(): string {
  return `${BrandingConfig.filePrefix}-audit.csv`;
}

// ---- data ------------------------------------------------------------------------------

export const BACKUP_SECTIONS = [
  "app_settings",
  "model_config",
  "devices",
  "scheduled_backups",
  "ipam_config",
  "users_roles",
] as const;

export type BackupStrategy = "merge" | "overwrite";

/** Unticking takes a section out; ticking puts it at the end. */
export function toggleSection(chosen: string[], section: string, on: boolean): string[] {
  const rest = chosen.filter((s) => s !== section);
  return on ? [...rest, section] : rest;
}

const SECTION_FILES: Record<string, string> = {
  app_settings: "app-settings.json",
  model_config: "model-config.json",
  devices: "devices.json",
  scheduled_backups: "scheduled-backups.json",
  ipam_config: "ipam_sources.json",
};

/** The store files an import of these sections may replace. */
export function sectionStoreFiles(sections: string[]): string[] {
  return [...new Set(sections.flatMap((s) => (SECTION_FILES[s] ? [SECTION_FILES[s]] : [])))];
}

// The core's refusals of an import or export, each with its English opening.
const REFUSED: [string, string][] = [
  ["备份导入被拒绝，未写入任何内容：", "The backup import was refused and nothing was written: "],
  ["备份导出被拒绝，未写出任何内容：", "The backup export was refused and nothing was written: "],
];
const LAST_MANAGER = "必须至少保留一个具备用户管理权限的启用账号。";

/**
 * A refused import in the interface language: the core names each missing
 * permission (already in words) with the sections that need it by their ids,
 * shown here by their names.
 */
export function backupErrorText(text: string, english: boolean, sectionName: (section: string) => string): string {
  if (text === LAST_MANAGER)
    return english ? "At least one enabled account that can manage users must remain; nothing was imported." : text;
  const refused = REFUSED.find(([zh]) => text.startsWith(zh));
  if (!refused) return text;
  const [zh, en] = refused;
  const items = text
    .slice(zh.length)
    .split("；")
    .map((item) =>
      item.replace(/（([a-z_、]+)）$/, (_whole, ids: string) => {
        const names = ids.split("、").map(sectionName);
        return english ? ` (${names.join(", ")})` : `（${names.join("、")}）`;
      }),
    );
  return english ? en + items.join("; ") : zh + items.join("；");
}

export function backupButtonsEnabled(password: string, chosen: string[]): boolean {
  return password.length >= 8 && chosen.length > 0;
}

/** "tessaline-backup-20260305.zip" for 5 March 2026 (UTC). */
export function backupFileName(now: Date = new Date()): string {
  const y = String(now.getUTCFullYear()).padStart(4, "0");
  const m = String(now.getUTCMonth() + 1).padStart(2, "0");
  const d = String(now.getUTCDate()).padStart(2, "0");
  return `${BrandingConfig.filePrefix}-backup-${y}${m}${d}.zip`;
}

export function backupFilter() {
  return [{ name: `${BrandingConfig.productName} Backup`, extensions: ["zip"] }];
}

/** Local date-time of unix seconds. */
export function localDateTime(unixSeconds: number): string {
  const d = new Date(unixSeconds * 1000);
  const p = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}`;
}
