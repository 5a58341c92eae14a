// A child's sign-in with its master's accounts, and the offline fallback
// from the cached password hashes when the master cannot be reached.
import {
  type AuthSession,
  hashOfflinePassword,
  logout,
  setCachedSession,
  verifyOfflinePassword,
} from "../accounts/commands";
import { translate } from "../shared/i18n";
import { isUnreachableError, pullSyncData, remoteLogin } from "./client";
import { type EnterpriseModeConfig, EnterpriseModeStore, MAX_OFFLINE_USERS, type OfflineUser } from "./store";
import { applySyncData } from "./sync";

export const OFFLINE_SESSION_SECONDS = 43200;
/** An offline cache entry older than this is refused. */
export const OFFLINE_CACHE_MAX_AGE_MS = 7 * 24 * 3600 * 1000;

export interface ChildSignInResult {
  session: AuthSession;
  config: EnterpriseModeConfig;
  offline: boolean;
  /** Devices that existed only on this child and were replaced by the master's list. */
  removedDevices: number;
}

export { applySyncData } from "./sync";

// ---- offline cache ----------------------------------------------------------------

/** The new entry first, then the other names' entries, at most 20. */
export function withOfflineUser(list: OfflineUser[], entry: OfflineUser): OfflineUser[] {
  return [entry, ...list.filter((u) => u.username !== entry.username)].slice(0, MAX_OFFLINE_USERS);
}

export async function rememberOfflineUser(
  config: EnterpriseModeConfig,
  password: string,
  session: AuthSession,
): Promise<EnterpriseModeConfig> {
  const passwordHash = await hashOfflinePassword(password);
  const entry: OfflineUser = {
    username: session.username,
    passwordHash,
    session,
    policyVersion: config.policyVersion ?? null,
    cachedAt: new Date().toISOString(),
  };
  return EnterpriseModeStore.saveConfig({
    ...config,
    cachedSession: session,
    offlineUsers: withOfflineUser(config.offlineUsers, entry),
  });
}

export async function offlineSignIn(
  config: EnterpriseModeConfig,
  username: string,
  password: string,
): Promise<ChildSignInResult> {
  const entry = config.offlineUsers.find((u) => u.username === username);
  if (!entry) throw new Error(translate("auth.notices.masterOfflineNoCache"));
  const cachedAt = Date.parse(entry.cachedAt);
  if (!Number.isFinite(cachedAt) || Date.now() - cachedAt > OFFLINE_CACHE_MAX_AGE_MS) {
    throw new Error(translate("enterprise.notices.offlineExpired"));
  }
  if (!(await verifyOfflinePassword(password, entry.passwordHash))) {
    throw new Error(translate("auth.notices.invalidCredentials"));
  }
  const now = Math.floor(Date.now() / 1000);
  const renewed: AuthSession = { ...entry.session, login_at: now, expires_at: now + OFFLINE_SESSION_SECONDS };
  const installed = await setCachedSession(renewed);
  // The entry keeps its own time: an offline sign-in does not extend the cache.
  const saved = await EnterpriseModeStore.saveConfig({
    ...config,
    cachedSession: renewed,
    offlineUsers: config.offlineUsers.map((u) => (u === entry ? { ...u, session: renewed } : u)),
  });
  return { session: installed ?? renewed, config: saved, offline: true, removedDevices: 0 };
}

// ---- sign-in ----------------------------------------------------------------------

export async function childSignIn(
  config: EnterpriseModeConfig,
  username: string,
  password: string,
): Promise<ChildSignInResult> {
  let sessionInstalled = false;
  try {
    try {
      const answer = await remoteLogin(username, password);
      await setCachedSession(answer.session);
      sessionInstalled = true;
      const { removedDevices, ...synced } = await applySyncData(await pullSyncData());
      const merged: EnterpriseModeConfig = { ...config };
      for (const [key, value] of Object.entries(synced)) if (value !== undefined) merged[key] = value;
      const saved = await rememberOfflineUser(merged, password, answer.session);
      return { session: answer.session, config: saved, offline: false, removedDevices };
    } catch (error) {
      if (!isUnreachableError(error)) throw error;
      return await offlineSignIn(config, username, password);
    }
  } catch (error) {
    // A failed sign-in must not leave the master's session installed here.
    if (sessionInstalled) await logout().catch(() => undefined);
    throw error;
  }
}
