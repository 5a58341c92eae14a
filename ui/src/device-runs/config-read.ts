// Reading a device's running configuration. A read that ended in an error,
// a time-out, a closed connection, an empty answer or a CLI error answer is
// a failure of that device: callers never keep it as a configuration version.
import { resolveDeviceCommands, type Device } from "../inventory";
import { looksLikeCliError } from "./collect";
import { privilegeCause } from "./privilege";
import { commandChannelOf, runDeviceCommand, type RunResult } from "./runs";
import { RUN_TEXTS } from "./texts";

interface CommandLog {
  command?: string;
  success?: boolean;
  error?: string | null;
}

/** The reason a run's answer is not a usable configuration, or null when it is one. */
export function configurationReadFailure(command: string, run: RunResult): string | null {
  if (!run.success) return run.error || RUN_TEXTS.collectFailed;
  if (run.error) return run.error;
  const logs = (Array.isArray(run.command_logs) ? run.command_logs : []) as CommandLog[];
  // The paging command before it may fail harmlessly; only the read itself counts.
  const own = logs.filter((l) => l && typeof l === "object" && l.command?.trim() === command);
  const failed = own.find((l) => l.success === false || !!l.error);
  if (failed) return failed.error || RUN_TEXTS.collectFailed;
  const output = run.output ?? "";
  if (output.trim() === "") return RUN_TEXTS.emptyConfig;
  if (looksLikeCliError(output)) return RUN_TEXTS.cliError;
  return null;
}

/** The running configuration as the device's `get_config` command prints it; throws the failure text. */
/** The command that shows the device's running configuration. */
export function configurationCommand(device: Device): string {
  return (resolveDeviceCommands(device).get_config ?? "").trim();
}

export async function readDeviceConfiguration(device: Device): Promise<string> {
  if (!commandChannelOf(device)) throw new Error(RUN_TEXTS.noChannel);
  const command = configurationCommand(device);
  const run = await runDeviceCommand(device, command);
  const failure = configurationReadFailure(command, run);
  // A device left at its user-mode prompt is told as such, not as its "% Invalid input".
  if (failure) throw new Error(privilegeCause(device, { ...run, success: false }) ?? failure);
  return run.output;
}

/** `readDeviceConfiguration`, with the failure logged under the channel's name. */
export async function collectConfiguration(device: Device): Promise<string> {
  const channel = commandChannelOf(device);
  try {
    return await readDeviceConfiguration(device);
  } catch (error) {
    if (channel) console.error(channel === "ssh" ? "SSH 采集配置失败:" : "Telnet 采集配置失败:", error);
    throw error;
  }
}
