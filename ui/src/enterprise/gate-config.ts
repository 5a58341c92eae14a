// The edits the sign-in gate makes to the enterprise configuration: plain
// functions from the current record (or none yet) to the one to save. The
// usage mode and node role are the core's to keep (enterprise_set_mode); the
// page's copy follows what the core answered.
import { invoke } from "../platform";
import { defaultEnterpriseConfig, type EnterpriseModeConfig } from "./store";

export type CustomerMode = "personal" | "enterprise";
export type NodeRole = "master" | "child";

export interface ModeAnswer {
  customerMode: CustomerMode | null;
  nodeRole: NodeRole | null;
}

/**
 * Sets the usage mode and node role in the core (null clears). A fresh
 * installation may; afterwards it takes settings.manage. Leaving the child
 * role unbinds this installation from its master.
 */
export const setEnterpriseMode = (customerMode: CustomerMode | null, nodeRole: NodeRole | null) =>
  invoke<ModeAnswer>("enterprise_set_mode", { customerMode, nodeRole });

const base = (config: EnterpriseModeConfig | null): EnterpriseModeConfig => config ?? defaultEnterpriseConfig();

/** The usage mode chosen; a personal user has no node role. */
export function withMode(config: EnterpriseModeConfig | null, mode: CustomerMode): EnterpriseModeConfig {
  const next = { ...base(config), customerMode: mode } as EnterpriseModeConfig;
  if (mode === "personal") delete next.nodeRole;
  return next;
}

/** The enterprise node role chosen. */
export function withRole(config: EnterpriseModeConfig | null, role: NodeRole): EnterpriseModeConfig {
  return { ...base(config), customerMode: "enterprise", nodeRole: role };
}

/** Back from the binding form: still enterprise, no role and no binding. */
export function withoutBinding(config: EnterpriseModeConfig | null): EnterpriseModeConfig {
  const next = { ...base(config), customerMode: "enterprise" } as EnterpriseModeConfig;
  delete next.nodeRole;
  delete next.masterAddress;
  delete next.nodeName;
  delete next.pairingCode;
  delete next.nodeSecret;
  return next;
}

export interface Binding {
  masterAddress: string;
  nodeName: string;
  pairingCode: string;
}

/** A child bound to its master, waiting for the master's policy. */
export function withBinding(
  config: EnterpriseModeConfig | null,
  binding: Binding,
  nodeSecret?: string | null,
): EnterpriseModeConfig {
  return {
    ...base(config),
    customerMode: "enterprise",
    nodeRole: "child",
    masterAddress: binding.masterAddress,
    nodeName: binding.nodeName,
    pairingCode: binding.pairingCode,
    nodeSecret: nodeSecret ?? null,
    policyVersion: "local-pending",
  };
}

/** What the gate holds after the mode is chosen again (the file's key is gone). */
export function afterModeReset(): EnterpriseModeConfig {
  return { syncPolicy: defaultEnterpriseConfig().syncPolicy } as EnterpriseModeConfig;
}

/**
 * The binding the form asks for: trimmed, a generated node name when none
 * is typed; null when the address or the pairing code is missing.
 */
export function bindingFromForm(form: Binding, generatedName: () => string): Binding | null {
  const masterAddress = form.masterAddress.trim();
  const pairingCode = form.pairingCode.trim();
  if (!masterAddress || !pairingCode) return null;
  return { masterAddress, pairingCode, nodeName: form.nodeName.trim() || generatedName() };
}

/** The binding fields the form starts with. */
export function bindingOfConfig(config: EnterpriseModeConfig | null): Binding {
  return {
    masterAddress: config?.masterAddress ?? "",
    nodeName: config?.nodeName ?? "",
    pairingCode: config?.pairingCode ?? "",
  };
}

/** A random child node name: "client-" and six base-36 characters. */
export function randomNodeName(): string {
  const alphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
  const bytes = crypto.getRandomValues(new Uint8Array(6));
  return "client-" + Array.from(bytes, (b) => alphabet[b % 36]).join("");
}
