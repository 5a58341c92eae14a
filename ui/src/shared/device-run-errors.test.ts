import { describe, expect, it } from "vitest";
import { changedHostKey, deviceRunErrorText } from "./device-run-errors";

const KEY_ERROR =
  "Host key verification failed for 10.0.0.1:22: the server's host key differs from the one remembered at the first connection " +
  "(remembered SHA256:uNiVztksCsDhcc0u9e8BujQXVUpKZIDTMczCvj3tD2s, presented SHA256:Xy+/0abc); " +
  "if the device's key really changed, accept the new key in the device's SSH terminal";

describe("device run texts", () => {
  it("each text of the runs reads in both languages; others are not theirs", () => {
    const rows: Array<[string, string, string]> = [
      ["output larger than 8 MiB; stopped", "设备输出超过 8 MiB，已停止读取", "output larger than 8 MiB; stopped"],
      ["device kept sending for 10 min; stopped", "设备持续发送超过 10 分钟，已停止读取", "device kept sending for 10 min; stopped"],
      ["device sent nothing for 10 s; stopped", "设备在 10 秒内没有发送任何内容，已停止", "device sent nothing for 10 s; stopped"],
      [
        "SNMP 采集超过 10 分钟，已停止（已读取的数据保留）",
        "SNMP 采集超过 10 分钟，已停止（已读取的数据保留）",
        "The SNMP collection took longer than 10 min; stopped (the data read so far is kept)",
      ],
      [
        "SNMP 采集超过 1500 毫秒，已停止（已读取的数据保留）",
        "SNMP 采集超过 1500 毫秒，已停止（已读取的数据保留）",
        "The SNMP collection took longer than 1500 ms; stopped (the data read so far is kept)",
      ],
      [
        "device asked a question during a read; nothing was answered and the login was closed: Continue? [Y/N]:",
        "设备在读取时提出了确认问题，未作回答，已关闭该登录：Continue? [Y/N]:",
        "The device asked a question during a read; nothing was answered and the login was closed: Continue? [Y/N]:",
      ],
      [
        "enable 密码含有回车、换行或其他控制字符，已拒绝连接（未向设备发送任何内容）",
        "enable 密码含有回车、换行或其他控制字符，已拒绝连接（未向设备发送任何内容）",
        "The enable password contains a carriage return, line feed or another control character; the connection was refused (nothing was sent to the device).",
      ],
      ["系统信息采集失败: Timeout", "系统信息采集失败: Timeout", "System information collection failed: Timeout"],
      [
        "接口信息采集失败: 初始化 SNMPv3 会话失败: Unknown user name",
        "接口信息采集失败: 初始化 SNMPv3 会话失败: Unknown user name",
        "Interface collection failed: Starting the SNMPv3 session failed: Unknown user name",
      ],
      ["SNMPv3 authPriv 缺少加密密码", "SNMPv3 authPriv 缺少加密密码", "SNMPv3 authPriv needs a privacy password"],
    ];
    for (const [core, zh, en] of rows) {
      expect(deviceRunErrorText(core, false)).toBe(zh);
      expect(deviceRunErrorText(core, true)).toBe(en);
    }
    expect(deviceRunErrorText("Password authentication failed for 10.0.0.1", true)).toBeNull();
  });

  it("a changed host key, also inside an upload's two attempts, names both fingerprints and the terminal", () => {
    const upload = `SCP failed: ${KEY_ERROR}; SFTP failed: ${KEY_ERROR}`;
    expect(changedHostKey(upload)).toEqual({
      address: "10.0.0.1:22",
      remembered: "SHA256:uNiVztksCsDhcc0u9e8BujQXVUpKZIDTMczCvj3tD2s",
      presented: "SHA256:Xy+/0abc",
    });
    const zh = deviceRunErrorText(upload, false)!;
    expect(zh).toContain("设备 10.0.0.1:22 的 SSH 主机密钥已变更");
    expect(zh).toContain("记录的指纹: SHA256:uNiVztksCsDhcc0u9e8BujQXVUpKZIDTMczCvj3tD2s；设备出示的指纹: SHA256:Xy+/0abc");
    expect(zh).toContain("SSH 终端");
    const en = deviceRunErrorText(upload, true)!;
    expect(en).toContain("The SSH host key of 10.0.0.1:22 has changed");
    expect(en).toContain("Remembered fingerprint: SHA256:uNiV");
    expect(en).toContain("presented fingerprint: SHA256:Xy+/0abc");
    expect(en).toContain("SSH terminal");
  });
});
