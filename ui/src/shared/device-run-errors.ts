// The device runs' own texts in the page's language: a read stopped at its
// bound or at a question, an SNMP collection stopped at its bound, a device
// that never sent anything, a login field refused before connecting, and a
// changed SSH host key met outside the terminal (deployments, uploads), and
// the SNMP collection's own failures. Null for any other text.

const OUTPUT_BOUND = /output larger than (\d+) (MiB|KiB|bytes); stopped/;
const TIME_BOUND = /device kept sending for (\d+) (min|s|ms); stopped/;
const SILENT = /device sent nothing for (\d+) (min|s|ms); stopped/;
const SNMP_BOUND = /SNMP 采集超过 (\d+) (分钟|秒|毫秒)，已停止（已读取的数据保留）/;
const QUESTION = /^device asked a question during a read; nothing was answered and the login was closed: ([\s\S]*)$/;
const LOGIN_FIELD = /^(用户名|密码|enable 密码)含有回车、换行或其他控制字符，已拒绝连接（未向设备发送任何内容）$/;
const INVENTORY_FIELD = /^设备“([\s\S]*)”的(SSH|Telnet) (用户名|密码|enable 密码)含有回车、换行或其他控制字符，设备清单未保存$/;
const HOST_KEY =
  /Host key verification failed for (\S+?): [^(]*\(remembered (SHA256:[A-Za-z0-9+/]+|\?), presented (SHA256:[A-Za-z0-9+/]+)\)/;

// The SNMP collection's texts nest ("系统信息采集失败: 创建 SNMPv3 会话失败: …"); the
// library's reason after them is already English.
const SNMP_FRAGMENTS: Array<[string, string]> = [
  ["系统信息采集失败: ", "System information collection failed: "],
  ["接口信息采集失败: ", "Interface collection failed: "],
  ["CPU 信息采集失败: ", "CPU collection failed: "],
  ["内存信息采集失败: ", "Memory collection failed: "],
  ["创建 SNMPv2c 会话失败: ", "Creating the SNMPv2c session failed: "],
  ["创建 SNMPv3 会话失败: ", "Creating the SNMPv3 session failed: "],
  ["初始化 SNMPv3 会话失败: ", "Starting the SNMPv3 session failed: "],
  ["认证密码无法生成密钥", "no key can be made from the authentication password"],
  ["加密密码无法生成密钥", "no key can be made from the privacy password"],
  ["SNMPv2c 缺少团体名", "SNMPv2c needs a community name"],
  ["SNMPv3 缺少用户名", "SNMPv3 needs a user name"],
  ["SNMPv3 authPriv 缺少加密密码", "SNMPv3 authPriv needs a privacy password"],
  ["SNMPv3 authNoPriv 缺少认证密码", "SNMPv3 authNoPriv needs an authentication password"],
  ["OID 无效: ", "Invalid OID: "],
];

const UNITS: Record<string, string> = { min: "分钟", s: "秒", ms: "毫秒", MiB: "MiB", KiB: "KiB", bytes: "字节" };
const UNITS_EN: Record<string, string> = { 分钟: "min", 秒: "s", 毫秒: "ms" };
const FIELDS: Record<string, string> = { 用户名: "user name", 密码: "password", "enable 密码": "enable password" };

/** Both fingerprints of a changed host key in a run's or upload's error, or null. */
export function changedHostKey(text: string): { address: string; remembered: string; presented: string } | null {
  const m = HOST_KEY.exec(text);
  if (!m) return null;
  return { address: m[1], remembered: m[2] === "?" ? "" : m[2], presented: m[3] };
}

export function hostKeyChangedText(key: { address: string; remembered: string; presented: string }, english: boolean): string {
  return english
    ? `The SSH host key of ${key.address} has changed, so the device was not reached (this may be a man-in-the-middle attack). ` +
        `Remembered fingerprint: ${key.remembered || "none"}; presented fingerprint: ${key.presented}. ` +
        "If the device's key really changed, open the device's SSH terminal on the Devices page, compare the fingerprints there and accept the new key."
    : `设备 ${key.address} 的 SSH 主机密钥已变更，未连接设备（可能存在中间人攻击）。` +
        `记录的指纹: ${key.remembered || "无"}；设备出示的指纹: ${key.presented}。` +
        "如确认设备已更换密钥，请在设备管理页打开该设备的 SSH 终端，核对指纹后接受新密钥。";
}

/** The text in the page's language when it is one of the device runs' own, else null. */
export function deviceRunErrorText(text: string, english: boolean): string | null {
  const key = changedHostKey(text);
  if (key) return hostKeyChangedText(key, english);
  const output = OUTPUT_BOUND.exec(text);
  if (output) return english ? output[0] : `设备输出超过 ${output[1]} ${UNITS[output[2]]}，已停止读取`;
  const time = TIME_BOUND.exec(text);
  if (time) return english ? time[0] : `设备持续发送超过 ${time[1]} ${UNITS[time[2]]}，已停止读取`;
  const snmp = SNMP_BOUND.exec(text);
  if (snmp)
    return english ? `The SNMP collection took longer than ${snmp[1]} ${UNITS_EN[snmp[2]]}; stopped (the data read so far is kept)` : snmp[0];
  const silent = SILENT.exec(text);
  if (silent) return english ? silent[0] : `设备在 ${silent[1]} ${UNITS[silent[2]]}内没有发送任何内容，已停止`;
  const question = QUESTION.exec(text);
  if (question)
    return english
      ? `The device asked a question during a read; nothing was answered and the login was closed: ${question[1]}`
      : `设备在读取时提出了确认问题，未作回答，已关闭该登录：${question[1]}`;
  const field = LOGIN_FIELD.exec(text);
  if (field)
    return english
      ? `The ${FIELDS[field[1]]} contains a carriage return, line feed or another control character; the connection was refused (nothing was sent to the device).`
      : text;
  const stored = INVENTORY_FIELD.exec(text);
  if (stored)
    return english
      ? `The ${stored[2]} ${FIELDS[stored[3]]} of device “${stored[1]}” contains a carriage return, line feed or another control character; the inventory was not saved`
      : text;
  if (SNMP_FRAGMENTS.some(([zh]) => text.includes(zh)))
    return english ? SNMP_FRAGMENTS.reduce((t, [zh, en]) => t.split(zh).join(en), text) : text;
  return null;
}
