// English forms of the core's own result texts on the IPAM page: the scans'
// summaries and the synchronisation's closing lines, skipped sources and
// failure prefixes. What follows a prefix is the outside system's or the
// store's reason and stays as it came; an unknown text stays as it is.
type Rule = [RegExp, (...groups: string[]) => string];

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
