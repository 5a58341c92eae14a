import { afterEach, expect, it } from "vitest";
import { applyLanguage } from "./i18n";
import { gateOf } from "./session";

afterEach(async () => {
  await applyLanguage("zh-CN");
});

it("disables an action the session lacks, naming the permission in words", async () => {
  const viewer = { permissions: ["device.read", "ipam.read"] };
  const cases: Array<[session: Parameters<typeof gateOf>[0], permission: string, language: string, gate: ReturnType<typeof gateOf>]> = [
    [viewer, "device.read", "zh-CN", {}],
    [viewer, "device.write", "zh-CN", { disabled: true, title: "需要“设备新增/编辑”权限", "data-needs": "device.write" }],
    [viewer, "ssh.execute", "en-US", { disabled: true, title: "Needs the permission “SSH Execute”", "data-needs": "ssh.execute" }],
    [{ permissions: [] }, "batch.execute", "zh-CN", { disabled: true, title: "需要“批量部署”权限", "data-needs": "batch.execute" }],
    [{}, "topology.read", "zh-CN", { disabled: true, title: "需要“拓扑查看”权限", "data-needs": "topology.read" }],
    [null, "device.write", "zh-CN", {}],
  ];
  for (const [session, permission, language, gate] of cases) {
    await applyLanguage(language);
    expect(gateOf(session, permission)).toEqual(gate);
  }
});
