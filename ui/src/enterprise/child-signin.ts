// A child's sign-in with its master's accounts, and the offline fallback
// when the master cannot be reached. The core decides both: it installs the
// session from the master's answer it verified, keeps the offline verifier
// itself and checks the password against it; the page only shows the result.
import { type AuthSession, logout, offlineLogin } from "../accounts/commands";
import { errorText } from "../platform";
import { translate } from "../shared/i18n";
import { isUnreachableError, pullSyncData, remoteLogin } from "./client";
import { type EnterpriseModeConfig, EnterpriseModeStore } from "./store";
import { applySyncData } from "./sync";

export const OFFLINE_SESSION_SECONDS = 43200;

export interface ChildSignInResult {
  session: AuthSession;
  config: EnterpriseModeConfig;
  offline: boolean;
  /** Devices that existed only on this child and were replaced by the master's list. */
  removedDevices: number;
}

export { applySyncData } from "./sync";

// The core's refusals of a child's sign-in, in the interface language.
const CORE_TEXTS: Record<string, string> = {
  "主控不可达，且本机没有该子账号的离线登录缓存。请先在主控可达时登录一次。": "auth.notices.masterOfflineNoCache",
  "用户名或密码错误。": "auth.notices.invalidCredentials",
  "离线登录缓存已过期，请在主控可达时重新登录。": "enterprise.notices.offlineExpired",
  "本机不是已绑定主控的企业子客户端，无法使用主控账号登录。": "enterprise.notices.notBoundChild",
  "无法核实该登录会话：只能恢复本机核心在已验证的登录中建立的会话，请重新登录。": "enterprise.notices.sessionUnverified",
};

/** A core text of the child's sign-in in the interface language; other texts as they are. */
export function childCoreText(error: unknown): string {
  const text = errorText(error);
  const key = CORE_TEXTS[text];
  return key ? translate(key) : text;
}

/** What the page keeps for display: the session it was shown (the core alone decides which it accepts). */
function shownSession(config: EnterpriseModeConfig, session: AuthSession): EnterpriseModeConfig {
  // The offline verifiers are the core's; the page keeps none.
  return { ...config, cachedSession: session, offlineUsers: [] };
}

/** The core's texts when the master cannot be reached and no offline sign-in is left to this user. */
export const NO_OFFLINE_CACHE_TEXT = "主控不可达，且本机没有该子账号的离线登录缓存。请先在主控可达时登录一次。";
export const OFFLINE_EXPIRED_TEXT = "离线登录缓存已过期，请在主控可达时重新登录。";

/**
 * The master is unreachable and this user has no offline sign-in left: if the
 * master is gone for good, nobody can sign in here again (the sign-in screen
 * says what happened and the way out).
 */
export class MasterGoneError extends Error {}

export async function offlineSignIn(config: EnterpriseModeConfig, username: string, password: string): Promise<ChildSignInResult> {
  let session: AuthSession;
  try {
    session = await offlineLogin(username, password);
  } catch (error) {
    const text = errorText(error);
    if (text === NO_OFFLINE_CACHE_TEXT || text === OFFLINE_EXPIRED_TEXT) throw new MasterGoneError(childCoreText(error));
    throw new Error(childCoreText(error));
  }
  const saved = await EnterpriseModeStore.saveConfig(shownSession(config, session));
  return { session, config: saved, offline: true, removedDevices: 0 };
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
      // The core installs the session once it has verified the answer as the master's.
      const answer = await remoteLogin(username, password);
      sessionInstalled = true;
      const { removedDevices, ...synced } = await applySyncData(await pullSyncData());
      const merged: EnterpriseModeConfig = { ...config };
      for (const [key, value] of Object.entries(synced)) if (value !== undefined) merged[key] = value;
      const saved = await EnterpriseModeStore.saveConfig(shownSession(merged, answer.session));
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
