import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { RoleRecord, UserRecord } from "../../accounts/commands";
import { closeDialog, dialogState } from "../../shared/dialog";
import { applyLanguage } from "../../shared/i18n";
import { permissionsInWords } from "../../shared/permissions";
import { inFrame, mount, type Mounted, typeInto, until } from "../../test-support/dom";
import { type FakeCore, installFakeCore } from "../../test-support/fake-core";
import AuditLogTab from "./AuditLogTab";
import DataMigrationTab from "./DataMigrationTab";
import {
  AUDIT_ACTIONS,
  parseRetentionDays,
  AUDIT_TARGETS,
  auditActionFilters,
  auditActionLabel,
  auditTargetLabel,
  auditPage,
  backupButtonsEnabled,
  backupErrorText,
  backupFileName,
  isLastManager,
  prettyDetail,
  roleDisplayName,
  toggleSection,
} from "./logic";
import UsersRolesTab from "./UsersRolesTab";

const role = (id: string, name: string, permissions: string[]): RoleRecord => ({
  id, name, description: "", permissions, builtin: false, created_at: 0, updated_at: 0,
});
const user = (id: string, roleId: string, enabled = true): UserRecord => ({
  id, username: id, display_name: id, role_id: roleId, enabled, created_at: 0, updated_at: 0,
});
const ADMIN = role("role-admin", "admin", ["device.read", "user.manage"]);
const VIEWER = role("role-viewer", "viewer", ["device.read"]);

describe("tab rules", () => {
  it.each([
    ["admin", "zh-CN", "管理员"],
    ["operator", "zh-CN", "运维员"],
    ["viewer", "zh-CN", "只读用户"],
    ["auditors", "zh-CN", "auditors"],
    ["admin", "en-US", "admin"],
  ] as const)("role %s in %s shows %s", (name, lang, shown) => {
    expect(roleDisplayName(name, lang)).toBe(shown);
  });

  it("hides the delete button only on the last enabled user manager", () => {
    const roles = [ADMIN, VIEWER];
    const root = user("root", "role-admin");
    expect(isLastManager(root, [root, user("v", "role-viewer")], roles)).toBe(true);
    const second = user("boss", "role-admin");
    expect(isLastManager(root, [root, second], roles)).toBe(false);
    expect(isLastManager(root, [root, user("off", "role-admin", false)], roles)).toBe(true);
    expect(isLastManager(user("v", "role-viewer"), [root], roles)).toBe(false);
  });

  it("pages the filtered list", () => {
    const rows = Array.from({ length: 45 }, (_, i) => i);
    expect(auditPage(rows, 1, 20)).toMatchObject({ page: 1, pages: 3, count: 45 });
    expect(auditPage(rows, 3, 20).rows).toEqual(rows.slice(40));
    expect(auditPage(rows, 9, 50)).toMatchObject({ page: 1, pages: 1 });
    expect(auditPage([], 1, 20)).toMatchObject({ page: 1, pages: 1, count: 0, rows: [] });
  });

  it("labels actions and targets in the chosen language and sorts the filter by character code", () => {
    expect(auditActionLabel("backup.imported", "zh-CN")).toBe("导入配置备份");
    expect(auditActionLabel("ssh.session_connected", "en-US")).toBe("SSH session connected");
    expect(auditTargetLabel("data_backup", "en-US")).toBe("Backup");
    expect(auditActionLabel("x.unknown", "zh-CN")).toBe("x.unknown");
    expect(auditActionFilters(["b", "a", "B", "b"])).toEqual(["all", "B", "a", "b"]);
    const cjk = /[\u4e00-\u9fff]/;
    for (const name of AUDIT_ACTIONS) {
      expect(auditActionLabel(name, "zh-CN"), name).toMatch(cjk);
      expect(auditActionLabel(name, "en-US"), name).not.toMatch(cjk);
      expect(auditActionLabel(name, "en-US"), name).not.toBe(name);
    }
    for (const name of AUDIT_TARGETS) expect(auditTargetLabel(name, "en-US"), name).not.toMatch(cjk);
  });

  it("has a label for every action and target the core or a page writes", () => {
    const core = Object.values(import.meta.glob<string>("../../../../src/**/*.cpp", { query: "?raw", import: "default", eager: true }));
    const pages = Object.entries(import.meta.glob<string>("../../**/*.{ts,tsx}", { query: "?raw", import: "default", eager: true }))
      .filter(([name]) => !/\.test\./.test(name))
      .map(([, text]) => text);
    const written = new Set<string>();
    const targets = new Set<string>();
    for (const text of core) {
      for (const m of text.matchAll(/write_audit_log\([^;]*?,\s*"([a-z_]+\.[a-z_]+)",\s*"([a-z_]+)"/g)) {
        written.add(m[1]);
        targets.add(m[2]);
      }
      for (const m of text.matchAll(/"(ipam\.[a-z_]+_(?:upserted|deleted|created|updated))"/g)) written.add(m[1]);
    }
    for (const text of pages) {
      for (const m of text.matchAll(/recordAuditEvent\("([a-z_]+\.[a-z_]+)",\s*"([a-z_]+)"/g)) {
        written.add(m[1]);
        targets.add(m[2]);
      }
    }
    expect(written.size).toBeGreaterThan(20);
    expect([...written].filter((a) => !AUDIT_ACTIONS.includes(a))).toEqual([]);
    expect([...targets].filter((t) => !AUDIT_TARGETS.includes(t))).toEqual([]);
  });

  it("reads a typed retention as whole days or blank", () => {
    const cases: Array<[string, ReturnType<typeof parseRetentionDays>]> = [
      ["", { ok: true, days: null }],
      ["  ", { ok: true, days: null }],
      ["0", { ok: true, days: 0 }],
      [" 30 ", { ok: true, days: 30 }],
      ["4294967295", { ok: true, days: 4294967295 }],
      ["4294967296", { ok: false }],
      ["-1", { ok: false }],
      ["1.5", { ok: false }],
      ["3e2", { ok: false }],
      ["abc", { ok: false }],
    ];
    for (const [typed, expected] of cases) expect(parseRetentionDays(typed), typed).toEqual(expected);
  });

  it("shows a detail that is no JSON unchanged", () => {
    expect(prettyDetail('{"a":1}')).toBe('{\n  "a": 1\n}');
    expect(prettyDetail("{not json")).toBe("{not json");
  });

  it("indents a detail as stored: its numbers and member order stay", () => {
    const cases: Array<[string, string]> = [
      ['{"id":12345678901234567890,"n":1.0,"z":2,"10":3,"9":4}', '{\n  "id": 12345678901234567890,\n  "n": 1.0,\n  "z": 2,\n  "10": 3,\n  "9": 4\n}'],
      ['{"a":[],"b":{},"c":[1,{"d":"x,y:[z]"}]}', '{\n  "a": [],\n  "b": {},\n  "c": [\n    1,\n    {\n      "d": "x,y:[z]"\n    }\n  ]\n}'],
      ['{"q":"say \\"hi\\" \\\\"}', '{\n  "q": "say \\"hi\\" \\\\"\n}'],
      ['"text"', '"text"'],
      ["null", "null"],
      ["[ 1 , 2 ]", "[\n  1,\n  2\n]"],
    ];
    for (const [stored, shown] of cases) expect(prettyDetail(stored), stored).toBe(shown);
  });

  it("chooses sections and names the backup by the UTC date", () => {
    expect(toggleSection(["a", "b", "c"], "a", true)).toEqual(["b", "c", "a"]);
    expect(toggleSection(["a", "b"], "a", false)).toEqual(["b"]);
    expect(backupButtonsEnabled("1234567", ["devices"])).toBe(false);
    expect(backupButtonsEnabled("12345678", [])).toBe(false);
    expect(backupButtonsEnabled("12345678", ["devices"])).toBe(true);
    expect(backupFileName(new Date("2026-03-05T23:30:00-02:00"))).toBe("tessaline-backup-20260306.zip");
    expect(backupFileName(new Date("2026-03-05T12:00:00Z"))).toBe("tessaline-backup-20260305.zip");
  });
});

describe("tabs against a fake core", () => {
  let core: FakeCore;
  let view: Mounted;
  const click = async (el: Element) => act(async () => (el as HTMLElement).click());
  const button = (text: string) =>
    [...view.host.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent?.trim() === text);

  beforeEach(() => {
    core = installFakeCore();
    view = mount();
  });
  afterEach(() => {
    view.unmount();
    core.uninstall();
    closeDialog();
  });

  function accounts(users: UserRecord[]) {
    Object.assign(core.handlers, {
      commercial_setup_required: () => false,
      commercial_current_session: () => ({ user_id: "root", username: "root", permissions: ["user.manage"] }),
      commercial_get_recovery_code_status: () => ({ userId: "root", unusedCount: 3 }),
      commercial_list_roles: () => [VIEWER, ADMIN],
      commercial_list_users: () => users,
      commercial_upsert_role: () => ({}),
      commercial_upsert_user: (a: Record<string, unknown>) => {
        const req = a.request as { username: string; roleId: string };
        users = [...users, user(req.username, req.roleId)];
        return users.at(-1);
      },
    });
  }
  const deleteButton = (name: string) =>
    [...view.host.querySelectorAll(`[data-testid="user-row-${name}"] .admin-danger`)].find(
      (b) => b.tagName === "BUTTON",
    );

  it("shows the last manager's delete button only once a second manager exists", async () => {
    accounts([user("root", "role-admin")]);
    await view.render(inFrame(<UsersRolesTab />));
    await until(() => view.host.querySelector('[data-testid="user-row-root"]'), "user row");
    expect(deleteButton("root")).toBeUndefined();
    expect(view.host.querySelector('[data-testid="recovery-count"]')!.textContent).toContain("3 个");

    typeInto(view.host, "new-username", "boss");
    typeInto(view.host, "new-user-password", "Str0ng-pass");
    await act(async () => {
      const select = view.host.querySelector<HTMLSelectElement>('select[name="new-user-role"]')!;
      select.value = "role-admin";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await click(view.host.querySelector('[data-testid="add-user"]')!);
    await until(() => view.host.querySelector('[data-testid="user-row-boss"]'), "second row");
    expect(core.called("commercial_upsert_user")[0].request).toEqual({
      username: "boss", displayName: "boss", roleId: "role-admin", enabled: true, password: "Str0ng-pass",
    });
    expect(deleteButton("root")).toBeDefined();
    expect(deleteButton("boss")).toBeDefined();
  });

  it("shows the policy chips of the first administrator's and the new user's password, empty fields included", async () => {
    accounts([user("root", "role-admin")]);
    core.handlers.commercial_setup_required = () => true;
    await view.render(inFrame(<UsersRolesTab />));
    await until(() => view.host.querySelector('[data-testid="user-row-root"]'), "user row");
    const chips = (field: string) =>
      [...view.host.querySelector(`input[name="${field}"]`)!.closest(".card")!.querySelectorAll(".admin-chip")].map((c) => c.textContent);
    for (const field of ["init-admin-password", "new-user-password"]) {
      expect(chips(field)).toHaveLength(5);
      expect(chips(field).every((c) => c!.startsWith("• "))).toBe(true);
    }
    typeInto(view.host, "new-user-password", "abc");
    expect(chips("new-user-password").filter((c) => c!.startsWith("✓ "))).toEqual(["✓ 包含小写字母"]);
  });

  it("asks a user without user.manage for nothing the core would refuse: the management is named as missing, no notice", async () => {
    accounts([user("root", "role-admin")]);
    core.handlers.commercial_current_session = () => ({ user_id: "viewer-1", username: "vic", permissions: ["device.read", "audit.read"] });
    await view.render(inFrame(<UsersRolesTab />));
    const note = await until(() => view.host.querySelector('[data-testid="users-manage-hidden"]'), "the note");
    expect(note.textContent).toContain("“用户与角色管理”");
    for (const command of ["commercial_list_users", "commercial_list_roles", "commercial_get_recovery_code_status"]) expect(core.called(command)).toEqual([]);
    expect(view.host.querySelector('[data-testid="add-user"]')).toBeNull();
    expect(view.host.querySelector("#recovery-codes")).toBeNull();
    expect(dialogState().open).toBe(false);
  });

  it("the manager's new recovery codes are copied and saved to a file", async () => {
    accounts([user("root", "role-admin")]);
    core.handlers.commercial_generate_recovery_codes = () => ["AAAA-1111", "BBBB-2222"];
    const copied: string[] = [];
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText: async (text: string) => void copied.push(text) } });
    await view.render(inFrame(<UsersRolesTab />));
    await until(() => view.host.querySelector('[data-testid="user-row-root"]'), "user row");
    typeInto(view.host, "recovery-password", "Own-pass-1");
    await click(button("生成恢复码")!);
    await until(() => view.host.querySelector('[data-testid="recovery-codes"]'), "the codes");
    closeDialog();
    await click(button("复制恢复码")!);
    await until(() => copied.length, "copied");
    expect(copied).toEqual(["AAAA-1111\nBBBB-2222\n"]);
    await until(() => view.host.textContent?.includes("恢复码已复制"), "copied status");
    core.handlers["plugin:dialog|save"] = () => "/home/root/tessaline-recovery-codes.txt";
    core.handlers["plugin:fs|write_text_file"] = () => null;
    await click(button("下载恢复码")!);
    await until(() => core.called("plugin:fs|write_text_file").length, "the file written");
    expect(core.called("plugin:dialog|save")[0]).toMatchObject({ defaultPath: "tessaline-recovery-codes.txt" });
    expect(core.called("plugin:fs|write_text_file")[0]).toMatchObject({ path: "/home/root/tessaline-recovery-codes.txt", data: "AAAA-1111\nBBBB-2222\n" });
    await until(() => view.host.textContent?.includes("恢复码已保存：/home/root/tessaline-recovery-codes.txt"), "saved status");
  });

  it("refuses to change the admin role without a command and adds roles with device.read", async () => {
    accounts([user("root", "role-admin")]);
    await view.render(inFrame(<UsersRolesTab />));
    const box = await until(
      () => view.host.querySelector<HTMLInputElement>('[data-testid="role-row-role-admin"] input[data-permission="ssh.execute"]'),
      "admin permission box",
    );
    expect(box.disabled).toBe(true);
    const calls = core.calls.length;
    // The box is disabled; a toggle that reaches it anyway is refused in the tab.
    await act(async () => {
      box.disabled = false;
      box.click();
    });
    expect(dialogState()).toMatchObject({ open: true, title: "内置 admin 角色不可修改", message: "admin 角色权限固定为全部权限。" });
    expect(core.calls.slice(calls).map(([c]) => c)).toEqual([]);

    typeInto(view.host, "new-role-name", "auditors");
    await click(view.host.querySelector('[data-testid="add-role"]')!);
    await until(() => core.called("commercial_upsert_role").length, "role saved");
    expect(core.called("commercial_upsert_role")[0].request).toEqual({
      name: "auditors", description: "自定义角色", permissions: ["device.read"],
    });
  });

  it("pages 45 audit rows and returns to page 1 on a new page size", async () => {
    const rows = Array.from({ length: 45 }, (_, i) => ({
      id: 45 - i, actor: "root", action: i % 2 ? "auth.logout" : "backup.exported", target: "auth",
      detail_json: i === 0 ? "<b>not json" : "{}", created_at: 1772704800,
    }));
    core.handlers.commercial_list_audit_logs = () => rows;
    await view.render(inFrame(<AuditLogTab />));
    const footer = () => view.host.querySelector('[data-testid="audit-footer"]')!.textContent;
    await until(() => footer() === "共 45 条，当前第 1 / 3 页", "first page");
    expect(core.called("commercial_list_audit_logs")[0]).toEqual({ actionFilter: "" });
    expect(view.host.querySelector('[data-testid="audit-retention"]')!.textContent).toBe("保留期：永久保留");
    await click(button("下一页")!);
    await click(button("下一页")!);
    expect(footer()).toBe("共 45 条，当前第 3 / 3 页");
    expect(view.host.querySelectorAll('[data-testid="audit-row"]')).toHaveLength(5);
    expect(button("下一页")!.disabled).toBe(true);
    await act(async () => {
      const select = view.host.querySelector<HTMLSelectElement>('select[name="audit-page-size"]')!;
      select.value = "50";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(footer()).toBe("共 45 条，当前第 1 / 1 页");
    await click(view.host.querySelectorAll('[data-testid="audit-row"] button')[0]);
    const pre = view.host.querySelector('[data-testid="audit-detail-json"]')!;
    expect(pre.textContent).toBe("<b>not json");
    expect(pre.querySelector("b")).toBeNull();
  });

  it("changes the retention through the core for a session that manages settings", async () => {
    let kept: number | null = null;
    core.handlers.commercial_list_audit_logs = () => [];
    core.handlers.commercial_current_session = () => ({ user_id: "u1", username: "root", permissions: ["audit.read", "settings.manage"] });
    core.handlers.commercial_set_audit_retention = (a) => {
      kept = a.days as number | null;
      return kept;
    };
    await view.render(inFrame(<AuditLogTab />));
    const retention = () => view.host.querySelector('[data-testid="audit-retention"]')!.textContent;
    await until(() => view.host.querySelector('[data-testid="audit-retention-form"]'), "retention form");
    typeInto(view.host, "audit-retention-days", "abc");
    await click(button("保存保留期")!);
    expect(dialogState()).toMatchObject({ open: true, title: "保留期无效" });
    expect(core.called("commercial_set_audit_retention")).toEqual([]);
    closeDialog();
    typeInto(view.host, "audit-retention-days", "30");
    await click(button("保存保留期")!);
    await until(() => retention() === "保留期：30 天", "retention shown");
    expect(core.called("commercial_set_audit_retention")).toEqual([{ days: 30 }]);
    expect(kept).toBe(30);
    // Nothing is written by the page itself.
    expect(core.called("plugin:store|set")).toEqual([]);
    typeInto(view.host, "audit-retention-days", "");
    await click(button("保存保留期")!);
    await until(() => retention() === "保留期：永久保留", "kept permanently");
    expect(core.called("commercial_set_audit_retention")[1]).toEqual({ days: null });
  });

  it("offers no retention change to a session without settings.manage", async () => {
    core.handlers.commercial_list_audit_logs = () => [];
    core.handlers.commercial_current_session = () => ({ user_id: "u2", username: "viewer", permissions: ["audit.read"] });
    await view.render(inFrame(<AuditLogTab />));
    await until(() => core.called("commercial_current_session").length, "session read");
    // Let the answer settle into the tab before looking for the form.
    for (let i = 0; i < 3; i++) await act(async () => { await Promise.resolve(); });
    expect(view.host.querySelector('[data-testid="audit-retention"]')!.textContent).toBe("保留期：永久保留");
    expect(view.host.querySelector('[data-testid="audit-retention-form"]')).toBeNull();
  });

  it("says after a restore of roles that accounts are not restored, in both languages", async () => {
    const cases = [
      { language: "zh-CN" as const, restored: ["users_roles", "devices"], says: "本地账号未恢复" },
      { language: "zh-CN" as const, restored: ["devices"], says: null },
      { language: "en-US" as const, restored: ["users_roles"], says: "local accounts were not" },
    ];
    try {
      for (const c of cases) {
        await applyLanguage(c.language);
        core.handlers["plugin:dialog|open"] = () => "/home/u/backup.zip";
        core.handlers.commercial_import_backup = () => ({
          ok: true, path: "/home/u/backup.zip", sections: [], message: "配置备份已导入", restored: c.restored,
        });
        await view.render(inFrame(<DataMigrationTab />));
        typeInto(view.host, "backup-password", "12345678");
        await click(button(c.language === "zh-CN" ? "导入备份" : "Import Backup")!);
        await until(() => dialogState().open, "notice");
        const notice = dialogState();
        expect(notice.title).toBe(c.language === "zh-CN" ? "配置备份已导入" : "Configuration Backup Imported");
        if (c.says) expect(notice.message).toContain(c.says);
        else expect(notice.message).toBe("建议重启应用让所有配置重新加载。");
        closeDialog();
      }
    } finally {
      await applyLanguage("zh-CN");
    }
  });

  it("names what a refused import lacks, by permission and section, in both languages", async () => {
    const refusal =
      "备份导入被拒绝，未写入任何内容：当前用户缺少权限: user.manage（users_roles）；当前用户缺少权限: settings.manage（model_config、ipam_config）";
    const cases = [
      {
        language: "zh-CN" as const,
        shown:
          "备份导入被拒绝，未写入任何内容：当前用户缺少“用户与角色管理”权限（本地用户、角色、权限）；" +
          "当前用户缺少“设置管理”权限（模型配置、IPAM 数据源配置）",
      },
      {
        language: "en-US" as const,
        shown:
          "The backup import was refused and nothing was written: You lack the permission “Manage Users and Roles” " +
          "(Local Users, Roles, and Permissions); You lack the permission “Manage Settings” (Model Configuration, IPAM Source Settings)",
      },
    ];
    try {
      for (const c of cases) {
        await applyLanguage(c.language);
        core.handlers["plugin:dialog|open"] = () => "/home/u/backup.zip";
        core.handlers.commercial_import_backup = () => {
          throw refusal;
        };
        await view.render(inFrame(<DataMigrationTab />));
        typeInto(view.host, "backup-password", "12345678");
        await click(button(c.language === "zh-CN" ? "导入备份" : "Import Backup")!);
        await until(() => dialogState().open, "notice");
        expect(dialogState().message).toBe(c.shown);
        closeDialog();
      }
    } finally {
      await applyLanguage("zh-CN");
    }
  });

  it("names what a refused export lacks, in both languages", async () => {
    const refusal = "备份导出被拒绝，未写出任何内容：当前用户缺少权限: device.read（devices）";
    try {
      await applyLanguage("en-US");
      const shown = backupErrorText(permissionsInWords(refusal), true, () => "Devices");
      expect(shown.startsWith("The backup export was refused and nothing was written: ")).toBe(true);
      expect(shown.endsWith(" (Devices)")).toBe(true);
      expect(shown).not.toMatch(/[\u4e00-\u9fff]/);
    } finally {
      await applyLanguage("zh-CN");
    }
    expect(backupErrorText(refusal, false, () => "设备")).toBe("备份导出被拒绝，未写出任何内容：当前用户缺少权限: device.read（设备）");
  });

  it("keeps both data buttons disabled until the password and a section allow them", async () => {
    await view.render(inFrame(<DataMigrationTab />));
    const exportButton = () => button("导出加密备份")!;
    typeInto(view.host, "backup-password", "1234567");
    expect(exportButton().disabled).toBe(true);
    typeInto(view.host, "backup-password", "12345678");
    expect(exportButton().disabled).toBe(false);
    for (const box of view.host.querySelectorAll<HTMLInputElement>('input[type="checkbox"]')) await click(box);
    expect(exportButton().disabled).toBe(true);
    expect(button("导入备份")!.disabled).toBe(true);
  });
});
