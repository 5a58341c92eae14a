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

const ACTION_LABELS: Record<string, string> = {
  "auth.permission_denied": "权限被拒绝",
  "auth.login_failed": "登录失败",
  "auth.login_succeeded": "登录成功",
  "auth.logout": "退出登录",
  "user.initial_admin_created": "初始化管理员",
  "user.upserted": "保存用户",
  "user.deleted": "删除用户",
  "user.recovery_codes_generated": "生成恢复码",
  "user.password_recovered": "恢复码重置密码",
  "role.upserted": "保存角色",
  "role.deleted": "删除角色",
  "audit.exported": "导出审计日志",
  "backup.exported": "导出配置备份",
  "backup.imported": "导入配置备份",
  "device.save_all": "保存设备清单",
  "device.created": "新增设备",
  "device.updated": "更新设备",
  "device.deleted": "删除设备",
  "device.batch_deleted": "批量删除设备",
  "device.collection_saved": "保存采集结果",
  "device.alert_created": "创建设备告警",
  "device.config_version_saved": "保存配置版本",
  "device.imported": "导入设备",
  "device.template_applied": "应用设备模板",
  "device.one_click_task_completed": "一键任务完成",
  "ipam.vlan_group_upserted": "保存 VLAN 组",
  "ipam.vlan_upserted": "保存 VLAN",
  "ipam.prefix_upserted": "保存前缀",
  "ipam.ip_address_upserted": "保存 IP 地址",
  "ipam.ip_range_upserted": "保存 IP 范围",
  "ipam.vlan_group_deleted": "删除 VLAN 组",
  "ipam.vlan_deleted": "删除 VLAN",
  "ipam.prefix_deleted": "删除前缀",
  "ipam.ip_address_deleted": "删除 IP 地址",
  "ipam.ip_range_deleted": "删除 IP 范围",
  "ipam.sources_synced": "同步 IPAM 数据源",
  "device.health_report_saved": "保存健康报告",
};

const TARGET_LABELS: Record<string, string> = {
  auth: "认证",
  roles: "角色",
  users: "用户",
  audit_logs: "审计日志",
  backup: "配置备份",
  devices: "设备",
  ipam: "IP 管理",
  terminal: "终端",
  collection: "采集",
  batch_deployment: "批量部署",
};

export function auditActionLabel(action: string, language: Language): string {
  return language === "zh-CN" ? (ACTION_LABELS[action] ?? action) : action;
}

export function auditTargetLabel(target: string, language: Language): string {
  return language === "zh-CN" ? (TARGET_LABELS[target] ?? target) : target;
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

/** The detail text as indented JSON, or unchanged when it is no JSON. */
export function prettyDetail(detail: string): string {
  try {
    return JSON.stringify(JSON.parse(detail), null, 2);
  } catch {
    return detail;
  }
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
