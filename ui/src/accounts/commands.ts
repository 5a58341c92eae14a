// The accounts area's records and one typed wrapper per command. Each
// wrapper is one command call: no caching, no retries; a failure rejects
// with the core's text unchanged (see platform/invoke.ts).
import { pickText } from "../shared/i18n";
import { invoke, isDesktopShell } from "../platform";

export interface AuthSession {
  user_id: string;
  username: string;
  display_name: string;
  role_id: string;
  role_name: string;
  permissions: string[];
  login_at: number;
  expires_at: number;
}

export interface UserRecord {
  id: string;
  username: string;
  display_name: string;
  role_id: string;
  enabled: boolean;
  created_at: number;
  updated_at: number;
}

export interface RoleRecord {
  id: string;
  name: string;
  description: string;
  permissions: string[];
  builtin: boolean;
  created_at: number;
  updated_at: number;
}

export interface RecoveryPasswordResetRequest {
  username: string;
  recoveryCode: string;
  newPassword: string;
}

export interface BackupResult {
  ok: boolean;
  path: string;
  sections: string[];
  message: string;
}

/** An import's result: also the sections the archive held and the import wrote back. */
export interface BackupImportResult extends BackupResult {
  restored: string[];
}

type Json = Record<string, unknown>;

// ---- accounts ----------------------------------------------------------------

export const checkSetupRequired = () => invoke<boolean>("commercial_setup_required");
/** Always the core's cached session (or null); the page never invents one. */
export const getCurrentSession = () => invoke<AuthSession | null>("commercial_current_session");
export const login = (username: string, password: string) =>
  invoke<AuthSession>("commercial_login", { username, password });
/** Restores, after a restart, the session the core itself installed last on a child; the core refuses any other. */
export const setCachedSession = (session: AuthSession) =>
  invoke<AuthSession>("commercial_set_cached_session", { session });
/** A child's offline sign-in against the verifier the core kept from the last online sign-in (7 days). */
export const offlineLogin = (username: string, password: string) =>
  invoke<AuthSession>("commercial_offline_login", { username, password });
export const getRecoveryCodeStatus = <T = Json>(userId: string) =>
  invoke<T>("commercial_get_recovery_code_status", { userId });
export const generateRecoveryCodes = (userId: string, currentPassword: string) =>
  invoke<string[]>("commercial_generate_recovery_codes", { userId, currentPassword });
export const resetPasswordWithRecoveryCode = <T = unknown>(request: RecoveryPasswordResetRequest) =>
  invoke<T>("commercial_reset_password_with_recovery_code", { request });

export async function logout(): Promise<void> {
  if (!isDesktopShell()) return;
  await invoke("commercial_logout");
}

export const initAdmin = (username: string, password: string) =>
  invoke<UserRecord>("commercial_init_admin", { username, password });
export const listRoles = () => invoke<RoleRecord[]>("commercial_list_roles");
export const upsertRole = (request: Json) => invoke<RoleRecord>("commercial_upsert_role", { request });
export async function deleteRole(id: string): Promise<void> {
  await invoke("commercial_delete_role", { id });
}
export const listUsers = () => invoke<UserRecord[]>("commercial_list_users");
export const upsertUser = (request: Json) => invoke<UserRecord>("commercial_upsert_user", { request });
export async function deleteUser(id: string): Promise<void> {
  await invoke("commercial_delete_user", { id });
}
export const listAuditLogs = <T = Json>(actionFilter?: string | null) =>
  invoke<T[]>("commercial_list_audit_logs", { actionFilter: actionFilter ?? null });

/** The front end's own audit entries; outside the shell nothing is recorded. */
export async function recordAuditEvent(action: string, target: string, detail?: Json): Promise<void> {
  if (!isDesktopShell()) return;
  await invoke("commercial_record_audit", { action, target, detail: detail ?? {} });
}

/** Sets how many days the core keeps audit rows (null: every row); needs settings.manage. */
export const setAuditRetention = (days: number | null) =>
  invoke<number | null>("commercial_set_audit_retention", { days });
export const exportAuditCsv = (outputPath: string) =>
  invoke<BackupResult>("commercial_export_audit_csv", { outputPath });
export const exportBackup = (request: Json) => invoke<BackupResult>("commercial_export_backup", { request });
export const importBackup = (request: Json) => invoke<BackupImportResult>("commercial_import_backup", { request });

// ---- permission check ------------------------------------------------------------

/** Resolves when the signed-in user holds the permission; the core's guard stays the authority. */
export async function assertPermission(permission: string): Promise<void> {
  const session = await getCurrentSession();
  if (!session) throw new Error(pickText("请先登录后再操作。", "Sign in before continuing."));
  if (!Array.isArray(session.permissions) || !session.permissions.includes(permission)) {
    throw new Error(pickText(`当前用户缺少权限: ${permission}`, `The current user lacks permission: ${permission}`));
  }
}
