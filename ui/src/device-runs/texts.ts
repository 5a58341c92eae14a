// The system's own texts of device runs and collection: error texts that
// reach pages and reports unchanged (the core's texts are passed on as they come).

export const RUN_TEXTS = {
  noSsh: "设备未配置 SSH 连接信息",
  noTelnet: "设备未配置 Telnet 连接信息",
  noChannel: "设备未配置 SSH 或 Telnet 连接信息",
  emptyCommand: "模板命令为空，无法执行",
  collectFailed: "配置采集失败",
  emptyConfig: "配置采集返回空结果",
  cliError: "配置采集失败: 设备返回命令错误",
  saveFailed: "保存配置版本失败",
  runFailed: "执行失败",
  skippedNoChannel: "未配置 SSH/Telnet，已跳过",
  skippedNotNetwork: "非网络设备不支持配置备份，已跳过",
  snapshotDescription: "批量快照",
  pollerRunning: "轮询已在运行，请先停止",
  probeFailedMethod: "探测失败",
  seriesStepMissing: "命令序列未返回该命令的结果",
} as const;

export const COLLECT_TEXTS = {
  noCollectChannel: "设备未配置可用采集通道，请先配置 SSH、Telnet 或 SNMP 连接信息",
  badSshConfig: "无法处理 SSH 配置",
  badTelnetConfig: "无法处理 Telnet 配置",
  noSnmp: "设备未配置 SNMP 连接信息",
  snmpNoHost: "SNMP 配置缺少主机地址",
  snmpNoCommunity: "SNMPv2c 配置缺少团体名",
  snmpNoUser: "SNMPv3 配置缺少用户名",
  commandError: "命令返回错误",
  unknownError: "未知错误",
  unsupported: "命令不支持或返回错误",
  snmpSummary: "SNMP 采集摘要",
  healthCheck: "健康检查",
} as const;
