// Keyed texts of the NetBox import view (both languages hold the same keys).
// Kept free of imports: the i18n bundle imports this module.

const connectionZh = {
  test: {
    missing: "请填写 NetBox URL 和 API Token",
    refused: "连接失败: {{reason}}",
    badFormat: "服务器响应格式错误",
    ok: "连接成功！NetBox API 可正常访问",
    unknown: "未知错误",
  },
  fetch: {
    connecting: "正在连接 NetBox...",
    timeout: "NetBox 同步超时（>{{seconds}}s），请检查网络连通性或 NetBox API 性能",
    failedPlain: "NetBox 同步失败",
    parsing: "正在解析 {{n}} 台设备...",
    done: "同步完成",
    failed: "同步失败: {{error}}",
    wholeSync: "同步过程",
    unknownDevice: "未知设备",
  },
  mapping: {
    noName: "NetBox 设备缺少名称",
    noIp: "NetBox 设备缺少 IP 地址",
  },
};

export const netboxZh = {
  ...connectionZh,
  test: { ...connectionZh.test, failed: "测试失败" },
  sync: {
    notEnabled: "错误: 请先配置并启用 NetBox 数据源",
    added: "同步完成：新增 {{n}} 台设备",
    updated: "更新 {{n}} 台设备",
    alerts: "发现 {{n}} 个告警",
    joiner: "，",
    nothingNew: "同步完成，但没有发现新设备",
    failed: "同步失败：{{errors}}",
    failedPlain: "同步失败",
  },
  dialog: {
    menu: "数据源同步",
    title: "NetBox 数据源同步配置",
    url: "NetBox URL",
    token: "API Token",
    tokenPlaceholder: "NetBox API Token",
    enabled: "启用 NetBox 同步",
    test: "测试连接",
    testing: "测试中...",
    start: "开始同步",
    syncing: "同步中...",
    close: "关闭",
    progress: "同步进度：",
    result: "同步结果：",
    added: "新增设备",
    updated: "更新设备",
    fetched: "NetBox 读取设备",
    alerts: "发现告警",
    errors: "错误:",
  },
  config: {
    description: "从 NetBox 获取的初始配置 ({{source}})",
  },
};

export const netboxEn: typeof netboxZh = {
  test: {
    missing: "Enter the NetBox URL and API token",
    refused: "Connection failed: {{reason}}",
    badFormat: "The server answered in an unexpected format",
    ok: "Connected! The NetBox API answers",
    unknown: "Unknown error",
    failed: "Test failed",
  },
  fetch: {
    connecting: "Connecting to NetBox...",
    timeout: "The NetBox sync timed out (>{{seconds}}s); check the network and the NetBox API's speed",
    failedPlain: "NetBox sync failed",
    parsing: "Parsing {{n}} devices...",
    done: "Sync completed",
    failed: "Sync failed: {{error}}",
    wholeSync: "Sync",
    unknownDevice: "Unknown device",
  },
  mapping: {
    noName: "A NetBox device has no name",
    noIp: "A NetBox device has no IP address",
  },
  sync: {
    notEnabled: "Error: configure and enable the NetBox data source first",
    added: "Sync completed: added {{n}} devices",
    updated: "updated {{n}} devices",
    alerts: "found {{n}} alerts",
    joiner: ", ",
    nothingNew: "Sync completed, but no new devices were found",
    failed: "Sync failed: {{errors}}",
    failedPlain: "Sync failed",
  },
  dialog: {
    menu: "Data Source Sync",
    title: "NetBox Data Source Sync Configuration",
    url: "NetBox URL",
    token: "API Token",
    tokenPlaceholder: "NetBox API Token",
    enabled: "Enable NetBox Sync",
    test: "Test Connection",
    testing: "Testing...",
    start: "Start Sync",
    syncing: "Syncing...",
    close: "Close",
    progress: "Sync Progress:",
    result: "Sync Result:",
    added: "Added Devices",
    updated: "Updated Devices",
    fetched: "Fetched from NetBox",
    alerts: "Alerts Found",
    errors: "Errors:",
  },
  // Stored with the version, in the words the version list has always kept.
  config: {
    description: "从 NetBox 获取的初始配置 ({{source}})",
  },
};
