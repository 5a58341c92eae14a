// The permission strings in the core's order, with their labels.
import { i18n, pickText } from "./i18n";

export const ALL_PERMISSIONS = [
  "device.read",
  "device.write",
  "device.delete",
  "ssh.execute",
  "telnet.execute",
  "snmp.collect",
  "ai.inspect",
  "batch.execute",
  "ipam.read",
  "ipam.write",
  "ipam.sync",
  "ipam.terminal_trace",
  "device.link.read",
  "device.link.write",
  "topology.read",
  "topology.write",
  "linux.read",
  "linux.write",
  "linux.inspect",
  "linux.terminal",
  "knowledge.read",
  "knowledge.write",
  "settings.manage",
  "user.manage",
  "audit.read",
  "data.migrate",
] as const;

export type Permission = (typeof ALL_PERMISSIONS)[number];

const LABELS: Record<Permission, [string, string]> = {
  "device.read": ["设备查看", "View Devices"],
  "device.write": ["设备新增/编辑", "Create/Edit Devices"],
  "device.delete": ["设备删除", "Delete Devices"],
  "ssh.execute": ["SSH 执行", "SSH Execute"],
  "telnet.execute": ["Telnet 执行", "Telnet Execute"],
  "snmp.collect": ["SNMP 采集", "SNMP Collection"],
  "ai.inspect": ["AI 巡检", "AI Inspection"],
  "batch.execute": ["批量部署", "Batch Deployment"],
  "ipam.read": ["IP 管理查看", "View IP Management"],
  "ipam.write": ["IP 管理写入", "Write IP Management"],
  "ipam.sync": ["IP 管理同步", "Sync IP Management"],
  "ipam.terminal_trace": ["终端溯源", "Terminal Trace"],
  "device.link.read": ["链路关系查看", "View Link Relations"],
  "device.link.write": ["链路关系写入", "Write Link Relations"],
  "topology.read": ["拓扑查看", "View Topology"],
  "topology.write": ["拓扑编辑", "Edit Topology"],
  "linux.read": ["Linux 查看", "View Linux Assets"],
  "linux.write": ["Linux 管理", "Manage Linux Assets"],
  "linux.inspect": ["Linux 巡检", "Linux Inspection"],
  "linux.terminal": ["Linux 终端", "Linux Terminal"],
  "knowledge.read": ["知识库查看", "View Knowledge Base"],
  "knowledge.write": ["知识库写入", "Write Knowledge Base"],
  "settings.manage": ["设置管理", "Manage Settings"],
  "user.manage": ["用户与角色管理", "Manage Users and Roles"],
  "audit.read": ["审计查看", "View Audit Logs"],
  "data.migrate": ["数据迁移", "Data Migration"],
};

/** The label of a permission in the interface language; unknown strings show as they are. */
export function permissionLabel(permission: string): string {
  const pair = LABELS[permission as Permission];
  return pair ? pickText(pair[0], pair[1]) : permission;
}

/** A permission's label in Chinese and in English. */
export function permissionLabels(permission: Permission): [string, string] {
  return LABELS[permission];
}

/** The permission whose label (in either language) or id this is, or null when none. */
export function permissionNamed(name: string): Permission | null {
  const wanted = name.trim().toLowerCase();
  for (const id of ALL_PERMISSIONS) {
    const [zh, en] = LABELS[id];
    if (id === wanted || zh.toLowerCase() === wanted || en.toLowerCase() === wanted) return id;
  }
  return null;
}

/** The core's refusal "当前用户缺少权限: <id>", with whatever id it names. */
const MISSING = /(?:当前用户)?缺少权限[:：]\s*([a-z]+(?:\.[a-z_]+)+)/g;

/** A text naming a missing permission by id, with the permission's name in words instead. */
export function permissionsInWords(text: string): string {
  return text.replace(MISSING, (_whole, id: string) => missingPermissionText(id));
}

/** "The current user lacks the permission …", the permission by its name. */
export function missingPermissionText(permission: string): string {
  return i18n.t("permissions.missing", { label: permissionLabel(permission) });
}

/** The hint on an action the user may not take: the permission it needs, by name. */
export function needsPermissionText(permission: string): string {
  return i18n.t("permissions.needs", { label: permissionLabel(permission) });
}
