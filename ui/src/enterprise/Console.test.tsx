import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { closeDialog } from "../shared/dialog";
import { applyLanguage } from "../shared/i18n";
import { mount, type Mounted, typeInto, until } from "../test-support/dom";
import { type FakeCore, installFakeCore } from "../test-support/fake-core";
import EnterpriseConsole from "./Console";

let core: FakeCore;
let view: Mounted;

// sha256 of "abc": the key of a request whose content is "abc".
const ABC_KEY = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const RUN_TEXT = JSON.stringify({
  content: "display clock",
  operation: "script",
  targets: [{ address: "10.1.1.1", deviceId: "d1", port: 22, protocol: "ssh", username: "ops" }],
});

const approval = (id: string, more: Record<string, unknown>) => ({
  id,
  requestKey: ABC_KEY,
  nodeName: "branch-7",
  operation: "script",
  targetCount: 1,
  summary: `summary ${id}`,
  status: "pending",
  createdAt: "2026-01-01T00:00:00Z",
  updatedAt: "2026-01-01T00:00:00Z",
  ...more,
});

function master(permissions: string[], approvals: unknown[] = []) {
  core = installFakeCore({
    commercial_current_session: () => ({ username: "boss", permissions }),
    enterprise_control_status: () => ({ running: true, address: "http://10.0.0.9:18765", port: 18765 }),
    enterprise_control_publish_sync_snapshot: () => null,
  });
  core.saved.set("enterprise-mode.json", {
    enterpriseModeConfig: {
      customerMode: "enterprise",
      nodeRole: "master",
      masterAddress: "http://127.0.0.1:18765",
      batchDeploymentApprovals: approvals,
    },
  });
}

const field = () => view.host.querySelector<HTMLInputElement>('input[name="masterAddress"]')!;
const storedAddress = () =>
  (core.saved.get("enterprise-mode.json")?.enterpriseModeConfig as { masterAddress?: string } | undefined)?.masterAddress;
const addressWrites = () => core.called("plugin:store|set").filter((a) => a.path === "enterprise-mode.json");

beforeEach(async () => {
  closeDialog();
  await applyLanguage("zh-CN");
  view = mount();
});

afterEach(() => {
  view.unmount();
  core.uninstall();
});

describe("the master address field", () => {
  it("keeps every keystroke and saves once, when the field is left", async () => {
    master(["settings.manage"]);
    await view.render(<EnterpriseConsole />);
    await until(() => view.host.querySelector('input[name="masterAddress"]'), "the console");
    const typed = "http://10.0.0.9:18765";
    // Fast typing: each key lands before any save could answer.
    for (let i = 1; i <= typed.length; i++) {
      typeInto(view.host, "masterAddress", typed.slice(0, i));
      expect(field().value).toBe(typed.slice(0, i));
    }
    expect(addressWrites()).toEqual([]);
    await act(async () => {
      field().dispatchEvent(new FocusEvent("focusout", { bubbles: true }));
    });
    await until(() => storedAddress() === typed, "the saved address");
    expect(addressWrites()).toHaveLength(1);
    expect(field().value).toBe(typed);
  });

  it("saves on Enter, and leaving it unchanged writes nothing", async () => {
    master(["settings.manage"]);
    await view.render(<EnterpriseConsole />);
    await until(() => view.host.querySelector('input[name="masterAddress"]'), "the console");
    await act(async () => {
      field().dispatchEvent(new FocusEvent("focusout", { bubbles: true }));
    });
    expect(addressWrites()).toEqual([]);
    typeInto(view.host, "masterAddress", "http://10.0.0.8:18765");
    await act(async () => {
      field().dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    });
    await until(() => storedAddress() === "http://10.0.0.8:18765", "the saved address");
  });
});

it.each([
  ["zh-CN", "只有拥有“设置管理”权限的管理员可以管理企业主控。"],
  ["en-US", "Only administrators holding the permission “Manage Settings” can manage enterprise control."],
])("names the permission settings.manage as everywhere else (%s)", async (language, text) => {
  await applyLanguage(language);
  master([]);
  await view.render(<EnterpriseConsole />);
  await until(() => view.host.querySelector('input[name="masterAddress"]'), "the console");
  expect(view.host.textContent).toContain(text);
  expect(view.host.textContent).not.toContain("系统设置");
});

it("shows what every request it offers to approve asks for and who asked; others can only be rejected", async () => {
  const runKey = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(RUN_TEXT));
  const key = Array.from(new Uint8Array(runKey), (b) => b.toString(16).padStart(2, "0")).join("");
  master(["settings.manage"], [
    approval("approval-run", { requestKey: key, content: RUN_TEXT, username: "olga" }),
    approval("approval-bare", { username: "olga" }),
    approval("approval-nobody", { content: "abc" }),
    approval("approval-other", { content: "abd", username: "olga" }),
  ]);
  await view.render(<EnterpriseConsole />);
  const rows = await until(() => {
    const found = view.host.querySelectorAll<HTMLElement>("[data-testid=enterprise-approval]");
    return found.length === 4 ? Array.from(found) : null;
  }, "the requests");
  const buttons = (row: HTMLElement) => Array.from(row.querySelectorAll("button"), (b) => b.textContent);
  const [run, bare, nobody, other] = rows;
  expect(run.textContent).toContain("branch-7 · olga");
  expect(run.querySelector("[data-testid=approval-targets]")?.textContent).toBe("脚本下发 · 目标设备: d1 (ssh ops@10.1.1.1:22)");
  expect(run.querySelector("[data-testid=approval-content]")?.textContent).toBe("display clock");
  expect(buttons(run)).toEqual(["批准", "拒绝"]);
  for (const row of [bare, nobody, other]) {
    expect(buttons(row)).toEqual(["拒绝"]);
    expect(row.querySelector("[data-testid=approval-unshown]")?.textContent).toBe("该申请没有可核对的内容或申请人，只能拒绝。");
  }
});
