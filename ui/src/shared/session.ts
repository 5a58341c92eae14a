// The signed-in user's permissions as the frame holds them, so an action the
// user lacks is shown disabled with the permission's name instead of failing
// after the form is filled (the core still checks every command).
import { createContext, useContext } from "react";
import { needsPermissionText } from "./permissions";

export type SessionPermissions = { permissions?: readonly string[] } | null;

export const SessionContext = createContext<SessionPermissions>(null);

/** What a button needs for an action: nothing when allowed, else disabled with the permission named. */
export type Gate = { disabled?: true; title?: string; "data-needs"?: string };

export function gateOf(session: SessionPermissions, permission: string): Gate {
  // Outside a frame (no session known) the core's answer is the only check.
  if (!session) return {};
  const held = Array.isArray(session.permissions) && session.permissions.includes(permission);
  return held ? {} : { disabled: true, title: needsPermissionText(permission), "data-needs": permission };
}

/** `gate(permission)` for the frame's session: spread it on the action's button. */
export function useGate(): (permission: string) => Gate {
  const session = useContext(SessionContext);
  return (permission) => gateOf(session, permission);
}
