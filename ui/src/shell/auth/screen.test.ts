import { expect, it } from "vitest";
import type { AuthSession } from "../../accounts/commands";
import { defaultEnterpriseConfig, type EnterpriseModeConfig } from "../../enterprise/store";
import { type GateScreen, type GateState, pickScreen } from "./screen";

const session = { user_id: "1", username: "admin" } as AuthSession;
const config = (patch: Partial<EnterpriseModeConfig>): EnterpriseModeConfig => ({ ...defaultEnterpriseConfig(), ...patch });
const personal = config({ customerMode: "personal" });
const master = config({ customerMode: "enterprise", nodeRole: "master" });
const unboundChild = config({ customerMode: "enterprise", nodeRole: "child" });
const boundChild = config({ customerMode: "enterprise", nodeRole: "child", masterAddress: "http://127.0.0.1:18765" });
const blankAddressChild = config({ customerMode: "enterprise", nodeRole: "child", masterAddress: "  " });

const state = (patch: Partial<GateState>): GateState => ({
  loading: false,
  session: null,
  config: personal,
  setupRequired: false,
  recoveryMode: false,
  ...patch,
});

it.each<[string, GateScreen, Partial<GateState>]>([
  ["still loading, even with a session", "loading", { loading: true, session }],
  ["a session wins over every choice", "frame", { session, config: null, setupRequired: true }],
  ["no configuration yet", "mode", { config: null }],
  ["a configuration without a mode", "mode", { config: config({}) }],
  ["a mode of null", "mode", { config: config({ customerMode: null }) }],
  ["enterprise without a role", "role", { config: config({ customerMode: "enterprise" }) }],
  ["enterprise without a role, in recovery", "role", { config: config({ customerMode: "enterprise" }), recoveryMode: true }],
  ["a child without an address", "binding", { config: unboundChild }],
  ["a child without an address, setup required", "binding", { config: unboundChild, setupRequired: true }],
  ["personal, users exist", "signIn", {}],
  ["personal, no user yet", "firstRun", { setupRequired: true }],
  ["personal, in recovery", "recovery", { recoveryMode: true }],
  ["personal, no user yet, in recovery", "recovery", { setupRequired: true, recoveryMode: true }],
  ["a master, no user yet", "firstRun", { config: master, setupRequired: true }],
  ["a master with users", "signIn", { config: master }],
  ["a bound child never creates an administrator", "signIn", { config: boundChild, setupRequired: true }],
  ["a bound child in recovery", "recovery", { config: boundChild, recoveryMode: true }],
  // A blank address counts as given for the form but not as bound.
  ["a child with a blank address, setup required", "firstRun", { config: blankAddressChild, setupRequired: true }],
  ["a personal mode keeping a stale role", "signIn", { config: config({ customerMode: "personal", nodeRole: "child" }) }],
])("%s → %s", (_what, expected, patch) => {
  expect(pickScreen(state(patch))).toBe(expected);
});
