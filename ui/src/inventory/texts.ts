// The device store's own messages (both languages hold the same keys).
// Kept free of imports: the shell's text bundle imports this module.

export const inventoryZh = {
  nameRequired: "设备名称不能为空",
  ipRequired: "设备 IP 地址不能为空",
  needsShell: "设备存储需要在桌面应用中使用",
  badHealthReport: "健康报告无效：必须包含分数 score 和问题列表 issues",
  auditFailed: "设备数据已保存，但审计记录失败: {{cause}}",
  undecryptable: "解密失败：保存的凭据无法用当前口令解密，请重新填写",
  loginFieldControl: "设备“{{name}}”的{{road}} {{field}}含有回车、换行或其他控制字符，设备清单未保存",
  fieldUser: "用户名",
  fieldPassword: "密码",
  fieldEnable: "enable 密码",
};

export const inventoryEn: typeof inventoryZh = {
  nameRequired: "The device name is required",
  ipRequired: "The device IP address is required",
  needsShell: "Device storage needs the desktop application",
  badHealthReport: "Invalid health report: it must hold a score and a list of issues",
  auditFailed: "The device data was saved, but the audit entry failed: {{cause}}",
  undecryptable: "Decryption failed: the stored credential cannot be decrypted with the current passphrase; enter it again",
  loginFieldControl:
    "The {{road}} {{field}} of device “{{name}}” contains a carriage return, line feed or another control character; the inventory was not saved",
  fieldUser: "user name",
  fieldPassword: "password",
  fieldEnable: "enable password",
};
