// One show command on one inventory device through the core's one-shot SSH
// or Telnet run, SSH first.
import { type Device, resolveDeviceCommands } from "../inventory";
import { invoke } from "../platform";

export interface CommandRunResult {
  success: boolean;
  output?: string;
  error?: string;
}

function isCisco(device: Device): boolean {
  const texts = [device.vendor, device.metadata?.originalVendor, device.model, device.name];
  return texts.some((t) => typeof t === "string" && (t.includes("思科") || t.toLowerCase().includes("cisco")));
}

export async function runDeviceCommand(device: Device, command: string): Promise<CommandRunResult> {
  const text = command.trim();
  if (!text) throw new Error("模板命令为空，无法执行");
  const paging = resolveDeviceCommands(device).disable_paging;
  const pre_commands = paging ? [paging] : [];
  const ssh = device.sshConfig;
  if (ssh) {
    const enable = ssh.enablePassword?.trim();
    return invoke<CommandRunResult>("execute_single_ssh", {
      config: {
        ip: ssh.host || device.ip,
        port: ssh.port ?? 22,
        username: ssh.username,
        password: ssh.password,
        private_key: ssh.privateKey,
        ...(isCisco(device) && enable ? { enable_password: enable } : {}),
        command: text,
        pre_commands,
      },
    });
  }
  const telnet = device.telnetConfig;
  if (telnet) {
    const username = telnet.username?.trim();
    return invoke<CommandRunResult>("execute_single_telnet", {
      config: {
        ip: telnet.host || device.ip,
        port: telnet.port ?? 23,
        ...(username ? { username } : {}),
        password: telnet.password,
        command: text,
        timeout: telnet.timeout ?? 10,
        pre_commands,
      },
    });
  }
  throw new Error("设备未配置 SSH 或 Telnet 连接信息");
}
