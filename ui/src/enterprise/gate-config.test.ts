import { describe, expect, it } from "vitest";
import {
  afterModeReset,
  bindingFromForm,
  bindingOfConfig,
  randomNodeName,
  withBinding,
  withMode,
  withoutBinding,
  withRole,
} from "./gate-config";
import { defaultEnterpriseConfig, type EnterpriseModeConfig } from "./store";

const bound: EnterpriseModeConfig = {
  ...defaultEnterpriseConfig(),
  customerMode: "enterprise",
  nodeRole: "child",
  masterAddress: "http://127.0.0.1:18765",
  nodeName: "n1",
  pairingCode: "P-1",
  policyVersion: "v7",
  extra: "kept",
};

describe("mode and role", () => {
  it.each([
    [null, "personal", { customerMode: "personal" }, ["nodeRole"]],
    [null, "enterprise", { customerMode: "enterprise" }, ["nodeRole"]],
    [bound, "personal", { customerMode: "personal", masterAddress: bound.masterAddress, extra: "kept" }, ["nodeRole"]],
    [bound, "enterprise", { customerMode: "enterprise", nodeRole: "child", extra: "kept" }, []],
  ] as const)("%# from %o choosing %s", (config, mode, expected, absent) => {
    const next = withMode(config as EnterpriseModeConfig | null, mode);
    expect(next).toMatchObject(expected);
    for (const key of absent) expect(key in next).toBe(false);
    expect(next.masterPort).toBe(18765);
  });

  it("sets the role under the enterprise mode, keeping the rest", () => {
    expect(withRole(null, "master")).toEqual({ ...defaultEnterpriseConfig(), customerMode: "enterprise", nodeRole: "master" });
    expect(withRole(bound, "master")).toEqual({ ...bound, nodeRole: "master" });
  });

  it("leaves the binding without role, address, name or code and keeps the rest", () => {
    const next = withoutBinding(bound);
    expect(next).toEqual({
      ...defaultEnterpriseConfig(),
      customerMode: "enterprise",
      policyVersion: "v7",
      extra: "kept",
    });
    expect(bound.nodeRole).toBe("child"); // the input is not changed
  });

  it("holds only the default sync policy after a reset", () => {
    expect(afterModeReset()).toEqual({ syncPolicy: defaultEnterpriseConfig().syncPolicy });
  });
});

describe("binding", () => {
  it("binds as a pending child", () => {
    const next = withBinding(withRole(null, "child"), { masterAddress: "http://h:1", nodeName: "n", pairingCode: "c" });
    expect(next).toMatchObject({
      customerMode: "enterprise",
      nodeRole: "child",
      masterAddress: "http://h:1",
      nodeName: "n",
      pairingCode: "c",
      policyVersion: "local-pending",
    });
  });

  it.each([
    [{ masterAddress: " http://h:1 ", nodeName: " n ", pairingCode: " c " }, { masterAddress: "http://h:1", nodeName: "n", pairingCode: "c" }],
    [{ masterAddress: "http://h:1", nodeName: "  ", pairingCode: "c" }, { masterAddress: "http://h:1", nodeName: "generated", pairingCode: "c" }],
    [{ masterAddress: "  ", nodeName: "n", pairingCode: "c" }, null],
    [{ masterAddress: "http://h:1", nodeName: "n", pairingCode: "" }, null],
  ])("%# reads the form %o", (form, expected) => {
    expect(bindingFromForm(form, () => "generated")).toEqual(expected);
  });

  it("starts the form from the stored binding", () => {
    expect(bindingOfConfig(null)).toEqual({ masterAddress: "", nodeName: "", pairingCode: "" });
    expect(bindingOfConfig(bound)).toEqual({ masterAddress: bound.masterAddress, nodeName: "n1", pairingCode: "P-1" });
  });

  it("generates client names of six base-36 characters", () => {
    const names = new Set(Array.from({ length: 20 }, randomNodeName));
    for (const name of names) expect(name).toMatch(/^client-[0-9a-z]{6}$/);
    expect(names.size).toBeGreaterThan(1);
  });
});
