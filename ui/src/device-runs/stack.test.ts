import { describe, expect, it } from "vitest";
import { analyzeStack, summarizeStack, type CommandOutput } from "./stack";

const out = (output: string, success = true): CommandOutput => ({ command: "display stack", output, success });
const at = new Date("2026-12-16T01:02:03Z");

describe("analyzeStack", () => {
  it("observes members without a baseline", () => {
    const e = analyzeStack({ id: "d1", name: "stack-1", ip: "10.0.0.1" }, { members: out("Member 1 Master Ready\nMember 2 Standby Ready") }, at);
    expect(e.healthState).toBe("observed_only");
    expect(e.evidenceStrength).toBe("gap");
    expect(e.currentMasterMemberId).toBe("1");
    expect(e.topologyType).toBe("unknown");
    expect(e.observedMembers.map((m) => [m.memberId, m.role, m.status])).toEqual([
      ["1", "master", "online"],
      ["2", "standby", "online"],
    ]);
    expect(e.evidenceGaps).toEqual(["未配置人工确认的堆叠可信基线，堆叠关系不能作为强证据"]);
    expect(e.summary).toBe("发现堆叠现场观测，但尚未人工确认可信基线");
    expect(e).toMatchObject({ groupName: "stack-1", logicalDeviceName: "stack-1", managementIp: "10.0.0.1", lastObservedAt: at.toISOString() });
  });

  it("finds a down link of a confirmed ring", () => {
    const device = {
      id: "d1",
      name: "stack-1",
      ip: "10.0.0.1",
      metadata: {
        stack: { groupId: "g1", groupName: "core", confirmed: true, topologyType: "ring", members: [{ memberId: "1", role: "master" }, { memberId: "2" }] },
      },
    };
    const members = out("MemberID  Role     Status\n1  Master  Ready  priority 200 SN: 2102AB123\n2  Standby  Ready");
    const ports = out("Stack-Port1/1  member 1  member 2  up\nStack-Port1/2  member 2  member 1  down");
    const e = analyzeStack(device, { members, ports, logs: out("") }, at);
    expect(e.observedMembers[0]).toMatchObject({ memberId: "1", role: "master", priority: 200, serialNumber: "2102AB123" });
    expect(e.observedLinks.map((l) => [l.id, l.status])).toEqual([
      ["1:1/1->2:unknown", "up"],
      ["2:1/2->1:unknown", "down"],
    ]);
    expect(e.findings).toEqual(["现场观测到 1 条堆叠内部链路 down", "环形堆叠存在单链路异常，整体可能仍可达但冗余降低"]);
    expect(e.healthState).toBe("degraded");
    expect(e.evidenceStrength).toBe("drift");
    expect(e.groupId).toBe("g1");
    expect(e.evidenceGaps).toEqual([]);
  });

  it("calls a missing baseline member or a stack log a drift", () => {
    const device = { id: "d1", name: "s", ip: "10.0.0.1", metadata: { stack: { confirmed: true, members: [{ memberId: 1 }, { memberId: 3 }] } } };
    const e = analyzeStack(device, { members: out("Member 1 Master Ready\nMember 2 Standby Down") }, at);
    expect(e.findings).toEqual(["现场观测到 member 2 离线", "可信基线中的 member 3 未在现场观测中出现"]);
    expect(e.healthState).toBe("drifted");
    const logs = analyzeStack(device, { members: out("Member 1 Master Ready\nMember 3 Member Ready"), logs: out("STACK split detected") }, at);
    expect(logs.findings).toEqual(["堆叠日志包含成员、主备、分裂或链路异常相关记录"]);
    expect(logs.healthState).toBe("drifted");
    const verified = analyzeStack(device, { members: out("Member 1 Master Ready\nMember 3 Member Ready") }, at);
    expect([verified.healthState, verified.evidenceStrength]).toEqual(["verified", "strong"]);
  });

  it("summarises the baseline alone when no evidence is given", () => {
    expect(summarizeStack({ id: "d", name: "n", ip: "i" })).toMatchObject({
      healthState: "not_configured",
      evidenceStrength: "gap",
      summary: "未识别到堆叠基线或现场观测",
      evidenceGaps: ["未配置人工确认的堆叠可信基线，堆叠关系不能作为强证据", "未获取到可用的堆叠成员或堆叠端口现场观测"],
    });
    expect(summarizeStack({ id: "d", name: "n", ip: "i", metadata: { stack: { confirmed: true, members: [] } } }).healthState).toBe("baseline_only");
  });
});
