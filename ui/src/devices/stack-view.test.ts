import { describe, expect, it } from "vitest";
import { analyzeStack } from "../device-runs";
import type { Device } from "../inventory";
import { hasStackData, stackViewOf } from "./stack-view";

const base: Device = { id: "d1", name: "core", ip: "10.0.0.1", vendor: "华为" };
const members = { command: "display stack", success: true, output: "Member Role Status\n1 Master Ready SN: ABCDE12345\n2 Standby Ready\n" };
const ports = { command: "display stack port", success: true, output: "Stack-Port member 1 port 1/0/49 <-> member 2 port 2/0/49 up\n" };
const snapshot = (device: Device, confirmed: boolean | null) => {
  const withBaseline: Device =
    confirmed === null ? device : { ...device, metadata: { stack: { confirmed, members: [{ memberId: "1", role: "master" }, { memberId: "2" }] } } };
  return { ...withBaseline, collectionHistory: [{ id: "s1", timestamp: "t", success: true, data: { stack: analyzeStack(withBaseline, { members, ports }) } }] };
};

describe("stack view", () => {
  it.each([
    ["a plain device", base, false],
    ["a baseline in the metadata", { ...base, metadata: { stack: { confirmed: true, members: [] } } }, true],
    ["a collection with stack data", snapshot(base, null), true],
    ["a collection without stack data", { ...base, collectionHistory: [{ id: "s", timestamp: "t", success: true, data: { interfaces: [] } }] }, false],
  ])("%s: offered %s", (_name, device, offered) => {
    expect(hasStackData(device as Device)).toBe(offered);
  });

  it("shows the observed members and links, consistent only with a confirmed baseline", () => {
    const confirmed = stackViewOf(snapshot(base, true));
    expect(confirmed.members.map((m) => [m.role, m.status])).toEqual([
      ["master", "online"],
      ["standby", "online"],
    ]);
    expect(confirmed.members[0].serial).toBe("ABCDE12345");
    expect(confirmed.master).toBe("1");
    expect(confirmed.links).toHaveLength(1);
    expect(confirmed.links[0]).toMatchObject({ source: "command", consistent: true, status: "up" });
    expect(confirmed.links[0].sideA).toContain(" / ");
    expect(confirmed.health).toBe("verified");

    const unconfirmed = stackViewOf(snapshot(base, false));
    expect(unconfirmed.links[0].consistent).toBe(false);
    expect(unconfirmed.confirmed).toBe(false);
    expect(unconfirmed.gaps.length).toBeGreaterThan(0);
  });

  it("falls back to the baseline's members and links when nothing was observed", () => {
    const device: Device = {
      ...base,
      metadata: {
        stack: {
          confirmed: true,
          members: [{ memberId: "1", deviceName: "core-m1", serialNumber: "SN1", role: "master", status: "online" }],
          links: [{ memberA: "1", portA: "1/0/49", memberB: "2", portB: "2/0/49", status: "up", source: "netbox" }, { memberA: "2", portA: "x", memberB: "1", portB: "y", source: "odd" }],
        },
      },
    };
    const view = stackViewOf(device);
    expect(view.members).toEqual([{ name: "core-m1", serial: "SN1", role: "master", status: "online" }]);
    expect(view.links.map((l) => [l.sideA, l.sideB, l.source, l.consistent])).toEqual([
      ["1 / 1/0/49", "2 / 2/0/49", "netbox", true],
      ["2 / x", "1 / y", "unknown", true],
    ]);
    expect(view.health).toBe("baseline_only");
  });

  it("keeps only the first four findings and gaps", () => {
    const evidence = { ...analyzeStack(base, {}), findings: ["a", "b", "c", "d", "e"], evidenceGaps: ["1", "2", "3", "4", "5", "6"] };
    const view = stackViewOf({ ...base, collectionHistory: [{ id: "s", timestamp: "t", success: true, data: { stack: evidence } }] });
    expect(view.findings).toEqual(["a", "b", "c", "d"]);
    expect(view.gaps).toEqual(["1", "2", "3", "4"]);
  });
});
