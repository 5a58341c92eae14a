import { afterEach, beforeEach, expect, it } from "vitest";
import { applyLanguage } from "../shared/i18n";
import { forgetOpenedStoresForTest } from "../shared/store-files";
import { type FakeCore, installFakeCore } from "../test-support/fake-core";
import { defaultEnterpriseConfig, EnterpriseModeStore, pageMembers, storeRefusalText } from "./store";

let core: FakeCore;

beforeEach(() => {
  forgetOpenedStoresForTest();
  core = installFakeCore();
});

afterEach(async () => {
  core.uninstall();
  await applyLanguage("zh-CN");
});

const lists = { pairingCodes: [{ code: "A" }], childNodes: [{ id: "n" }], batchDeploymentApprovals: [{ id: "a" }] };

it.each([
  ["a master", { customerMode: "enterprise", nodeRole: "master" }, ["customerMode", "masterPort", "nodeRole", "offlineUsers"]],
  [
    "a child",
    { customerMode: "enterprise", nodeRole: "child" },
    ["approvalPolicy", "customerMode", "masterPort", "nodeRole", "offlineUsers", "policyVersion", "syncPolicy"],
  ],
])("the page never sends the core's members of %s", (_, role, kept) => {
  const config = { ...defaultEnterpriseConfig(), ...lists, ...role, policyVersion: "master-1" } as const;
  expect(Object.keys(pageMembers(config as never)).sort()).toEqual(kept);
});

it("shows the core's refusal of a page write in the page's language", async () => {
  core.handlers["plugin:store|set"] = () => {
    throw "企业配置中的 childNodes 只能由程序核心修改，页面不能写入。";
  };
  await expect(EnterpriseModeStore.saveConfig(defaultEnterpriseConfig())).rejects.toThrow(/childNodes 只能由程序核心修改（请使用企业主控页的操作）/);
  await applyLanguage("en-US");
  await expect(EnterpriseModeStore.saveConfig(defaultEnterpriseConfig())).rejects.toThrow(
    "Only the application core changes childNodes of the enterprise configuration (use the Enterprise Control page); the page's write was refused.",
  );
  expect(storeRefusalText("此文件只能由程序核心读写: enterprise-node-secrets.json")).toBe(
    "Only the application core reads and writes the file enterprise-node-secrets.json; the page's access was refused.",
  );
  expect(storeRefusalText("磁盘已满")).toBe("磁盘已满");
});

it("answers the record as the file holds it after the write, not what it sent", async () => {
  // As the core's store plug-in does: the page's members laid over the core's.
  core.handlers["plugin:store|set"] = (a) => {
    const file = core.files.get("enterprise-mode.json") ?? {};
    const sent = a.value as Record<string, unknown>;
    file.enterpriseModeConfig = { ...sent, ...lists };
    core.files.set("enterprise-mode.json", file);
    return null;
  };
  const saved = await EnterpriseModeStore.saveConfig({ ...defaultEnterpriseConfig(), masterAddress: "http://x" });
  expect(core.called("plugin:store|set")[0].value).not.toHaveProperty("childNodes");
  expect(saved.masterAddress).toBe("http://x");
  expect(saved.childNodes).toEqual(lists.childNodes);
});
