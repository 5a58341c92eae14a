import { describe, expect, it } from "vitest";
import { configLineKey, diffConfigurations, formatConfigDiff, NO_CONFIG_CHANGE } from "./config-diff";

describe("diffConfigurations", () => {
  it("tells a changed line from an added one by its key", () => {
    const cases: Array<{ old: string; new: string; want: ReturnType<typeof diffConfigurations> }> = [
      {
        old: "interface Vlanif10\n ip address 10.0.0.1 255.255.255.0\n",
        new: "interface Vlanif10\n ip address 10.0.0.2 255.255.255.0\n",
        want: { added: [], removed: [], modified: [{ old: "ip address 10.0.0.1 255.255.255.0", new: "ip address 10.0.0.2 255.255.255.0" }] },
      },
      { old: "hostname A", new: "hostname B", want: { added: ["hostname B"], removed: ["hostname A"], modified: [] } },
      {
        old: "interface GE1\ninterface GE2",
        new: "interface GE1\ninterface GE2\ninterface GE3",
        want: { added: ["interface GE3"], removed: [], modified: [] },
      },
      // Words run to the next blank: slashes and hyphens are part of them.
      {
        old: "interface GigabitEthernet0/0/1\n description uplink",
        new: "interface GigabitEthernet0/0/1\n description uplink\ninterface GigabitEthernet0/0/3",
        want: { added: ["interface GigabitEthernet0/0/3"], removed: [], modified: [] },
      },
      {
        old: "ip ip-prefix A index 10 permit 10.0.0.0 8",
        new: "ip ip-prefix A index 10 permit 10.0.0.0 16\nip ip-prefix-b B",
        want: { added: ["ip ip-prefix-b B"], removed: [], modified: [{ old: "ip ip-prefix A index 10 permit 10.0.0.0 8", new: "ip ip-prefix A index 10 permit 10.0.0.0 16" }] },
      },
      {
        old: "vlan batch 10 20",
        new: "vlan batch 10 20 30",
        want: { added: [], removed: [], modified: [{ old: "vlan batch 10 20", new: "vlan batch 10 20 30" }] },
      },
      // Comment lines have no key: a changed comment is one added and one removed line.
      { old: "! one\r\n#", new: "! two\r\n\n  #  ", want: { added: ["! two"], removed: ["! one"], modified: [] } },
      { old: "sysname SW1\n\n", new: "  sysname SW1  ", want: { added: [], removed: [], modified: [] } },
    ];
    for (const c of cases) expect(diffConfigurations(c.old, c.new), c.new).toEqual(c.want);
  });

  it("keys a line by its first one or two words", () => {
    const cases: Array<[string, string | null]> = [
      ["ip address 10.0.0.1 255.255.255.0", "ip address"],
      ["return", "return"],
      ["interface GigabitEthernet0/0/1", "interface GigabitEthernet0/0/1"],
      ["interface  Eth-Trunk1.100  ", "interface Eth-Trunk1.100"],
      ["snmp-agent community read cipher %^%#x", "snmp-agent community"],
      ["ip\taddress 1.1.1.1", "ip address"],
      ["!", null],
      ["# interface GE1", null],
      ["~weird", null],
    ];
    for (const [line, key] of cases) expect(configLineKey(line), line).toBe(key);
  });
});

describe("formatConfigDiff", () => {
  it("lists the sections that have lines, in order", () => {
    const text = formatConfigDiff({ added: ["a 1"], removed: ["b 2"], modified: [{ old: "c 3", new: "c 4" }] });
    expect(text).toBe("=== 新增配置 ===\n+ a 1\n\n=== 删除配置 ===\n- b 2\n\n=== 修改配置 ===\n- c 3\n+ c 4\n\n");
    expect(formatConfigDiff({ added: [], removed: ["x"], modified: [] })).toBe("=== 删除配置 ===\n- x\n\n");
  });

  it("says there is no change", () => {
    expect(formatConfigDiff(diffConfigurations("sysname A\n", "sysname A"))).toBe(NO_CONFIG_CHANGE);
    expect(NO_CONFIG_CHANGE).toBe("配置无变化");
  });
});
