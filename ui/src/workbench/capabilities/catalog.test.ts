import { describe, expect, it } from "vitest";
import {
  capabilityVendorOf,
  commandForQuery,
  fillCommandTarget,
  findCapability,
  matchCapabilities,
  renderCapabilityCommand,
  VendorCapabilityCatalog,
} from "./catalog";

describe("vendor capability catalogue", () => {
  it("holds the 21 capabilities in order, each with a command for every vendor", () => {
    expect(VendorCapabilityCatalog.map((c) => c.key)).toEqual([
      "interface_config", "interface_status", "cpu_usage", "memory_usage", "log_status", "neighbor_status",
      "ospf_status", "route_status", "stp_status", "stack_status", "vlan_status", "bgp_status", "arp_status",
      "mac_table", "device_version", "serial_number", "fan_status", "power_status", "module_status",
      "transceiver_status", "optical_status",
    ]);
    for (const c of VendorCapabilityCatalog) {
      for (const command of Object.values(c.commands)) expect(command.trim()).not.toBe("");
    }
  });

  // vendor, question, the command the best match renders
  it.each([
    ["Juniper", "查看到10.0.0.0/24的路由", "show route 10.0.0.0/24 | no-more"],
    ["huawei", "查看 GigabitEthernet0/0/1 接口状态", "display interface GigabitEthernet0/0/1"],
    ["H3C", "GE1/0/1 端口配置", "display current-configuration interface GE1/0/1"],
    ["Arista", "Ethernet1 interface running-config", "show running-config interfaces Ethernet1"],
    ["Juniper", "ge-0/0/0 接口状态 down 了吗", "show interfaces ge-0/0/0 terse | no-more"],
    ["思科", "看下去往 192.168.1.0 的路由", "show ip route 192.168.1.0"],
    ["Cisco", "查看路由表", "show ip route"],
    ["华为", "查看 vlan 100", "display vlan 100"],
    ["锐捷", "VLAN 状态", "show vlan id"],
    ["Juniper", "arp 10.1.1.5", "show arp no-resolve | match 10.1.1.5 | no-more"],
    ["华为", "10.1.1.5 的 arp", "display arp 10.1.1.5"],
    ["华为", "查询 10.2.2.2 的arp", "display arp 10.2.2.2"],
    ["H3C", "堆叠成员", "display irf"],
    ["锐捷", "堆叠状态", "show switch virtual"],
    ["H3C", "内存使用率高不高", "display memory"],
    ["Arista", "cpu 负载", "show processes top once"],
    ["Juniper", "BGP 邻居", "show bgp summary | no-more"],
    ["华为", "光功率", "display transceiver diagnosis interface"],
    ["unknown-vendor", "风扇", "show environment"],
    ["Juniper", "看下日志", "show log messages | last 100 | no-more"],
    ["H3C", "序列号", "display device manuinfo"],
    ["锐捷", "序列号", "show version"],
    ["思科", "lldp 邻居", "show cdp neighbors"],
    ["Juniper", "mac-address 表", "show ethernet-switching table | no-more"],
    ["H3C", "sfp 状态", "display transceiver"],
    ["Arista", "板卡", "show inventory"],
    ["华为", "电源", "display device"],
  ])("%s: %s → %s", (vendor, query, command) => {
    expect(commandForQuery(query, { vendor })?.command).toBe(command);
  });

  it("scores matches by the patterns that hold and a found target, best first", () => {
    const [ospf] = matchCapabilities("如何排查OSPF邻居故障");
    expect(ospf.capability.key).toBe("ospf_status");
    expect(ospf.confidence).toBe(0.88);
    const [iface] = matchCapabilities("查看 GigabitEthernet0/0/1 接口状态");
    expect(iface).toMatchObject({ confidence: 0.96, target: "GigabitEthernet0/0/1" });
    expect(matchCapabilities("cpu")).toMatchObject([{ confidence: 0.7 }]);
    // both patterns are needed for the interface capabilities
    expect(matchCapabilities("接口").map((m) => m.capability.key)).toEqual([]);
    expect(matchCapabilities("你好")).toEqual([]);
  });

  it("maps device vendors onto the catalogue's columns", () => {
    expect(capabilityVendorOf({ vendor: "Huawei" })).toBe("华为");
    expect(capabilityVendorOf({ vendor: "Linux", osType: "linux" })).toBe("其他");
    expect(capabilityVendorOf({ vendor: "" })).toBe("其他");
    expect(capabilityVendorOf("Junos")).toBe("Juniper");
  });

  it("drops the placeholder and the blanks before it when there is no target", () => {
    expect(fillCommandTarget("show  arp {target}", "")).toBe("show arp");
    expect(fillCommandTarget("show interfaces {target} terse | no-more", "ge-0/0/1")).toBe("show interfaces ge-0/0/1 terse | no-more");
    expect(renderCapabilityCommand(findCapability("interface_status")!, "Juniper")).toBe("show interfaces terse | no-more");
  });
});
