// Which screen the gate shows, as a plain function of its state.
import type { AuthSession } from "../../accounts/commands";
import { type EnterpriseModeConfig, isBoundChild } from "../../enterprise/store";

export type GateScreen =
  | "loading" // the start-up check runs
  | "frame" // signed in: the application
  | "mode" // personal or enterprise
  | "role" // enterprise: master or child
  | "binding" // a child without its master's address
  | "recovery" // reset a password with a recovery code
  | "firstRun" // create the first administrator
  | "signIn";

export interface GateState {
  loading: boolean;
  session: AuthSession | null;
  config: EnterpriseModeConfig | null;
  setupRequired: boolean;
  recoveryMode: boolean;
}

/** True when the sign-in form creates the first administrator (never on a bound child). */
export function isFirstRun(state: Pick<GateState, "setupRequired" | "config">): boolean {
  return state.setupRequired && !isBoundChild(state.config);
}

export function pickScreen(state: GateState): GateScreen {
  if (state.loading) return "loading";
  if (state.session) return "frame";
  const config = state.config;
  if (!config?.customerMode) return "mode";
  if (config.customerMode === "enterprise" && !config.nodeRole) return "role";
  if (config.customerMode === "enterprise" && config.nodeRole === "child" && !config.masterAddress) return "binding";
  if (state.recoveryMode) return "recovery";
  return isFirstRun(state) ? "firstRun" : "signIn";
}
