import { expect, it } from "vitest";
import { ipamMessageText } from "./result-messages";

it("reads the scans' and the synchronisation's own texts in English and leaves the rest as they came", () => {
  const rows: [string, string][] = [
    ["扫描完成：新增 1 条，更新 0 条，失败 2 条", "Scan finished: 1 added, 0 updated, 2 failed"],
    ["端口扫描完成：发现 3 个开放 TCP 端口，结果已追加到 10.1.0.5 的描述信息中", "Port scan finished: 3 open TCP port(s) found; the result was added to the description of 10.1.0.5"],
    ["端口扫描完成：未发现开放 TCP 端口，结果已追加到 10.1.0.5 的描述信息中", "Port scan finished: no open TCP port; the result was added to the description of 10.1.0.5"],
    ["NetBox IP 拉取 12 条", "NetBox IP addresses fetched: 12"],
    ["NetBox 同步完成", "NetBox sync finished"],
    [
      "phpIPAM 同步完成（范围同步依赖外部系统能力，v1.2.1 暂不自动导入范围）",
      "phpIPAM sync finished (range sync depends on the outside system; v1.2.1 does not import ranges automatically yet)",
    ],
    ["phpIPAM 已跳过：未启用或配置不完整", "phpIPAM skipped: not enabled or not fully configured"],
    ["NetBox 同步失败: 读取 NetBox 响应失败: http://h/api/ipam/vlans/?limit=1000，x", "NetBox sync failed: 读取 NetBox 响应失败: http://h/api/ipam/vlans/?limit=1000，x"],
    ["phpIPAM 前缀处理失败: 缺少 mask", "phpIPAM prefix not imported: 缺少 mask"],
    ["NetBox VLAN 组处理失败: x", "NetBox VLAN group not imported: x"],
    ["写入 ipam.db 失败: disk full", "Writing ipam.db failed: disk full"],
    ["远端对象与本地记录一致，无需更新", "The remote object already matches the local record; no update needed"],
    ["命中 2 个远端对象，无法唯一定位", "2 remote objects match; none can be told apart"],
    ["缺少 phpIPAM VLAN 组远端 ID", "phpIPAM VLAN group remote ID missing"],
    ["缺少 NetBox IP 地址远端 ID", "NetBox IP address remote ID missing"],
    ["NetBox 不支持当前本地状态值“used”，本次已忽略 status 字段", "NetBox does not support the local status “used”; the status field was left out"],
    ["phpIPAM external_ref 已刷新", "phpIPAM external_ref refreshed"],
    ["缺失记录 gone", "Missing record gone"],
    ["NetBox prefix 创建缺少必填字段: scope, site", "Creating a NetBox prefix needs required fields: scope, site"],
    ["something the page does not know", "something the page does not know"],
  ];
  for (const [zh, en] of rows) {
    expect(ipamMessageText(zh, true)).toBe(en);
    expect(ipamMessageText(zh, false)).toBe(zh);
  }
});
