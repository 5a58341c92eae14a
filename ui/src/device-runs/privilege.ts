// Why a run did not reach the device's privileged view, said as the cause:
// a device left at its user-mode prompt answers "% Invalid input" to what
// needs privilege, and the core's "fill the enable password in the SSH
// settings" is no help for a device reached by Telnet (Telnet settings hold
// no enable password and Telnet runs have no enable step).
import type { Device } from "../inventory";
import { pickText } from "../shared/i18n";
import { commandChannelOf, isCiscoDevice } from "./runs";

/** The core's answer when the device asks for an enable password the run was not given. */
export const CORE_ENABLE_MISSING =
  "设备要求输入 enable 密码，但该设备的 SSH 设置中没有 enable 密码；请在设备的 SSH 设置中填写 enable 密码。";

// "R1>", "edge-rt.lab>": the user-mode prompt of Cisco-style CLIs. Huawei's
// "<SW1>" user view runs display commands, so it is none.
const USER_PROMPT = /^[A-Za-z0-9][\w.\-/:]*>$/;

interface CommandLog {
  error?: string | null;
}

type RunDevice = Pick<Device, "sshConfig" | "telnetConfig" | "vendor" | "model" | "name" | "metadata">;

/** What a run answers, as far as the cause needs it. */
export interface PrivilegeRun {
  success: boolean;
  output?: string;
  raw_output?: string;
  error?: string | null;
  command_logs?: unknown[];
}

/** The user-mode prompt the answer ended at, or null. */
export function userModePrompt(answer: string): string | null {
  const lines = answer.split(/\r?\n|\r/).map((l) => l.trim()).filter((l) => l !== "");
  const last = lines.at(-1) ?? "";
  return USER_PROMPT.test(last) ? last : null;
}

const TELNET_ROAD_ZH = "Telnet 连接没有 enable 步骤（Telnet 设置不含 enable 密码）。请为该设备配置 SSH 连接并在 SSH 设置中填写 enable 密码，或让该 Telnet 账号登录后直接进入特权模式。";
const TELNET_ROAD_EN =
  "Telnet runs have no enable step (Telnet settings hold no enable password). Configure SSH for this device and enter the enable password in its SSH settings, or give the Telnet account a login that starts in privileged mode.";

export const PRIVILEGE_TEXTS = {
  telnetEnableAsked: () =>
    pickText(`设备要求输入 enable 密码，但${TELNET_ROAD_ZH}`, `The device asks for an enable password, but ${TELNET_ROAD_EN}`),
  telnetUserMode: (prompt: string) =>
    pickText(
      `设备停在用户模式提示符 "${prompt}"，命令未在特权模式下执行：${TELNET_ROAD_ZH}`,
      `The device answered at the user-mode prompt "${prompt}", so the command did not run in privileged mode: ${TELNET_ROAD_EN}`,
    ),
  sshUserMode: (prompt: string) =>
    pickText(
      `设备停在用户模式提示符 "${prompt}"，命令未在特权模式下执行：该设备的 SSH 设置中没有 enable 密码。请在设备的 SSH 设置中填写 enable 密码。`,
      `The device answered at the user-mode prompt "${prompt}", so the command did not run in privileged mode: the device's SSH settings hold no enable password. Enter the enable password in its SSH settings.`,
    ),
};

const logsOf = (run: PrivilegeRun): CommandLog[] =>
  (Array.isArray(run.command_logs) ? run.command_logs : []).filter((l): l is CommandLog => !!l && typeof l === "object");

/** The cause of a failed run that stayed out of the privileged view, or null when it is not that. */
export function privilegeCause(device: RunDevice, run: PrivilegeRun): string | null {
  if (run.success) return null;
  const channel = commandChannelOf(device);
  if (!channel) return null;
  const enableAsked = run.error === CORE_ENABLE_MISSING || logsOf(run).some((l) => l.error === CORE_ENABLE_MISSING);
  if (enableAsked) return channel === "telnet" ? PRIVILEGE_TEXTS.telnetEnableAsked() : null;
  const prompt = userModePrompt(run.raw_output || run.output || "");
  if (!prompt) return null;
  if (channel === "telnet") return PRIVILEGE_TEXTS.telnetUserMode(prompt);
  // The SSH road's enable step is the Cisco one; with its password held the step
  // was taken, and the failure is another one.
  if (!isCiscoDevice(device) || device.sshConfig?.enablePassword?.trim()) return null;
  return PRIVILEGE_TEXTS.sshUserMode(prompt);
}

/** The run with its error (and the command logs' enable refusals) naming the cause, when it is one. */
export function withPrivilegeCause<T extends PrivilegeRun>(device: RunDevice, run: T): T {
  const cause = privilegeCause(device, run);
  if (!cause) return run;
  const logs = Array.isArray(run.command_logs)
    ? run.command_logs.map((l) => (l && typeof l === "object" && (l as CommandLog).error === CORE_ENABLE_MISSING ? { ...(l as object), error: cause } : l))
    : run.command_logs;
  return { ...run, error: cause, ...(logs ? { command_logs: logs } : {}) };
}
