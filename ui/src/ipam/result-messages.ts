// English forms of the core's own result texts on the IPAM page: the scans'
// summaries and the synchronisation's closing lines, skipped sources and
// failure prefixes. What follows a prefix is the outside system's or the
// store's reason and stays as it came; an unknown text stays as it is.
type Rule = [RegExp, (...groups: string[]) => string];

const NOUNS: Record<string, string> = { "VLAN 组": "VLAN group", VLAN: "VLAN", 前缀: "prefix", "IP 地址": "IP address" };

const RULES: Rule[] = [
  [/^扫描完成：新增 (\d+) 条，更新 (\d+) 条，失败 (\d+) 条$/, (a, u, f) => `Scan finished: ${a} added, ${u} updated, ${f} failed`],
  [/^端口扫描完成：未发现开放 TCP 端口，结果已追加到 (.+) 的描述信息中$/s, (host) => `Port scan finished: no open TCP port; the result was added to the description of ${host}`],
  [
    /^端口扫描完成：发现 (\d+) 个开放 TCP 端口，结果已追加到 (.+) 的描述信息中$/s,
    (n, host) => `Port scan finished: ${n} open TCP port(s) found; the result was added to the description of ${host}`,
  ],
  [/^NetBox IP 拉取 (\d+) 条$/, (n) => `NetBox IP addresses fetched: ${n}`],
  [/^NetBox 同步完成$/, () => "NetBox sync finished"],
  [
    /^phpIPAM 同步完成（范围同步依赖外部系统能力，v(\S+) 暂不自动导入范围）$/,
    (version) => `phpIPAM sync finished (range sync depends on the outside system; v${version} does not import ranges automatically yet)`,
  ],
  [/^(NetBox|phpIPAM) 已跳过：未启用或配置不完整$/, (source) => `${source} skipped: not enabled or not fully configured`],
  [/^(NetBox|phpIPAM) 同步失败: ([\s\S]*)$/, (source, why) => `${source} sync failed: ${why}`],
  [/^(NetBox|phpIPAM) VLAN 组处理失败: ([\s\S]*)$/, (source, why) => `${source} VLAN group not imported: ${why}`],
  [/^(NetBox|phpIPAM) VLAN 处理失败: ([\s\S]*)$/, (source, why) => `${source} VLAN not imported: ${why}`],
  [/^(NetBox|phpIPAM) 前缀处理失败: ([\s\S]*)$/, (source, why) => `${source} prefix not imported: ${why}`],
  [/^(NetBox|phpIPAM) IP 处理失败: ([\s\S]*)$/, (source, why) => `${source} IP address not imported: ${why}`],
  [/^写入 ipam\.db 失败: ([\s\S]*)$/, (why) => `Writing ipam.db failed: ${why}`],
  // The write-back's plan and outcome of each object.
  [/^仅允许 review_status = approved 的记录参与反写$/, () => "Only records with review_status = approved are written back"],
  [/^source_status = conflict 的记录不能参与反写，请先处理冲突$/, () => "Records with source_status = conflict are not written back; resolve the conflict first"],
  [/^本地记录不存在或已被删除$/, () => "The local record does not exist or was deleted"],
  [/^执行时本地记录不存在$/, () => "The local record no longer existed when the write ran"],
  [/^缺失记录 ([\s\S]+)$/, (id) => `Missing record ${id}`],
  [/^命中 (\d+) 个远端对象，无法唯一定位$/, (n) => `${n} remote objects match; none can be told apart`],
  [/^未匹配到远端对象，且当前未启用“允许新建未绑定对象”$/, () => "No remote object matches, and creating unmatched objects is not allowed"],
  [/^已保存 external_ref，但远端对象未找到，已回退到自然键匹配$/, () => "The stored external_ref's remote object was not found; matched by natural key instead"],
  [/^远端对象没有可写入的 ID（([\s\S]+) 仅用于匹配），无法反写$/, (id) => `The remote object has no writable ID (${id} only matches); it cannot be written back`],
  [/^远端对象与本地记录一致，无需更新$/, () => "The remote object already matches the local record; no update needed"],
  [/^phpIPAM 控制器不可用: ([\s\S]+)$/, (c) => `phpIPAM controller unavailable: ${c}`],
  [/^phpIPAM 前缀新建需要 sectionId，本地模型未提供$/, () => "Creating a phpIPAM prefix needs a sectionId, which the local records do not hold"],
  [/^(NetBox|phpIPAM) VLAN 组不存在: ([\s\S]+)$/, (source, name) => `${source} VLAN group does not exist: ${name}`],
  [/^本地 IP 记录缺少 prefix_cidr，无法在 phpIPAM 中创建$/, () => "The local IP record has no prefix_cidr, so it cannot be created in phpIPAM"],
  [/^phpIPAM 父 subnet 未唯一解析: ([\s\S]+)$/, (p) => `The phpIPAM parent subnet does not resolve to exactly one: ${p}`],
  [/^phpIPAM 父 subnet 未找到，无法创建地址$/, () => "The phpIPAM parent subnet was not found, so the address cannot be created"],
  [/^NetBox (prefix|IP) 创建缺少必填字段: ([\s\S]+)$/, (kind, fields) => `Creating a NetBox ${kind} needs required fields: ${fields}`],
  [/^NetBox 不支持当前本地状态值“([\s\S]*)”，本次已忽略 status 字段$/, (v) => `NetBox does not support the local status “${v}”; the status field was left out`],
  [
    /^phpIPAM 地址状态仅在本地 status 为数字标签 ID 时回写；当前值“([\s\S]*)”已忽略$/,
    (v) => `phpIPAM address status is written back only when the local status is a numeric tag ID; “${v}” was left out`,
  ],
  [/^(NetBox|phpIPAM) external_ref 已创建并回填$/, (source) => `${source} external_ref created and filled in`],
  [/^(NetBox|phpIPAM) external_ref 已刷新$/, (source) => `${source} external_ref refreshed`],
  [/^缺少 (NetBox|phpIPAM) (VLAN 组|VLAN|前缀|IP 地址)远端 ID$/, (source, noun) => `${source} ${NOUNS[noun] ?? noun} remote ID missing`],
  [/^前缀格式无效: ([\s\S]+)$/, (p) => `Invalid prefix: ${p}`],
  [/^远端 ID 不是有效的路径段，已拒绝发送: ([\s\S]+)$/, (id) => `The remote ID is not a valid path segment and was not sent: ${id}`],
  [/^(NetBox|phpIPAM) 写回成功，但回查未找到远端对象$/, (source) => `${source} write succeeded, but the look-up found no remote object`],
  [/^(NetBox|phpIPAM) 写回成功，但回查命中了多个远端对象$/, (source) => `${source} write succeeded, but the look-up found several remote objects`],
  [/^(NetBox|phpIPAM) 写回成功，但响应和回查结果都缺少远端 ID$/, (source) => `${source} write succeeded, but neither the answer nor the look-up has a remote ID`],
];

/** A result text of the core in the interface language. */
export function ipamMessageText(text: string, english: boolean): string {
  if (!english) return text;
  for (const [pattern, render] of RULES) {
    const m = pattern.exec(text);
    if (m) return render(...m.slice(1));
  }
  return text;
}
