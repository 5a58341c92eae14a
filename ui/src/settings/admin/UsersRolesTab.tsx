// Users, roles and their permissions, and the signed-in administrator's
// recovery codes. The core checks every rule again; its refusals show as
// notices with its own text.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useSearchParams } from "react-router";
import {
  checkSetupRequired,
  deleteRole,
  deleteUser,
  generateRecoveryCodes,
  getCurrentSession,
  getRecoveryCodeStatus,
  initAdmin,
  listRoles,
  listUsers,
  type RoleRecord,
  upsertRole,
  upsertUser,
  type UserRecord,
} from "../../accounts/commands";
import { errorText, isBrowserPath, saveDialog, shownPath, writeTextFile } from "../../platform";
import { BrandingConfig } from "../../shared/branding";
import { showNotice } from "../../shared/dialog";
import { PeopleIcon, TrashIcon } from "../../shared/icons";
import { evaluatePasswordPolicy, passwordPolicyMessage } from "../../shared/password-policy";
import { ALL_PERMISSIONS, permissionLabel } from "../../shared/permissions";
import { usePreferences } from "../../shared/preferences";
import { ADMIN_ROLE_ID, defaultRoleId, isLastManager, roleDisplayName, togglePermission } from "./logic";
import "./admin.css";

interface PasswordActionProps {
  name: string;
  placeholder: string;
  value: string;
  onChange: (value: string) => void;
  action: string;
  onAction: () => Promise<void> | void;
}

/** A password field with the one button that uses it. */
function PasswordAction({ name, placeholder, value, onChange, action, onAction }: PasswordActionProps) {
  return (
    <div className="admin-row">
      <input className="input-field" type="password" name={name} placeholder={placeholder} value={value}
        onChange={(e) => onChange(e.target.value)} />
      <button type="button" className="btn btn-primary" onClick={() => void onAction()}>
        {action}
      </button>
    </div>
  );
}

/** The rules the typed password meets; `whileTyped` hides them for an empty field. */
function PolicyChips({ password, whileTyped = false }: { password: string; whileTyped?: boolean }) {
  if (whileTyped && !password) return null;
  return (
    <div className="admin-chips">
      {evaluatePasswordPolicy(password).rules.map((rule) => (
        <span key={rule.id} className={"admin-chip" + (rule.passed ? " passed" : "")}>
          {(rule.passed ? "✓ " : "• ") + rule.label}
        </span>
      ))}
    </div>
  );
}

interface Editing {
  id: string;
  username: string;
  displayName: string;
  newPassword: string;
  currentPassword: string;
}

export default function UsersRolesTab() {
  const { t } = useTranslation();
  const { language } = usePreferences();
  const [setupRequired, setSetupRequired] = useState(false);
  const [currentUserId, setCurrentUserId] = useState<string | null>(null);
  const [unusedCount, setUnusedCount] = useState<number | null>(null);
  const [roles, setRoles] = useState<RoleRecord[]>([]);
  const [users, setUsers] = useState<UserRecord[]>([]);
  const [adminPassword, setAdminPassword] = useState("");
  const [roleName, setRoleName] = useState("");
  const [newUsername, setNewUsername] = useState("");
  const [newPassword, setNewPassword] = useState("");
  const [newRoleId, setNewRoleId] = useState("");
  const [editing, setEditing] = useState<Editing | null>(null);
  const [recoveryPassword, setRecoveryPassword] = useState("");
  const [codes, setCodes] = useState<string[]>([]);
  const [codesStatus, setCodesStatus] = useState("");
  // Without user.manage the lists are not asked for: the core would only refuse them.
  const [mayManage, setMayManage] = useState(true);
  const [params] = useSearchParams();
  const recoverySection = useRef<HTMLElement>(null);

  const [loaded, setLoaded] = useState(false);

  // Reached from the offer after the first run: straight to the codes, once
  // the lists above them have their height.
  useEffect(() => {
    if (!loaded || params.get("section") !== "recovery") return;
    recoverySection.current?.scrollIntoView?.({ block: "start" });
    recoverySection.current?.querySelector<HTMLInputElement>('input[name="recovery-password"]')?.focus({ preventScroll: true });
  }, [params, loaded]);

  // Answers whether a session is still installed in the core.
  const reload = useCallback(async (): Promise<boolean> => {
    setSetupRequired(await checkSetupRequired());
    const session = await getCurrentSession();
    const userId = session?.user_id ?? null;
    const manager = Array.isArray(session?.permissions) && session.permissions.includes("user.manage");
    setMayManage(manager);
    setCurrentUserId(userId);
    if (userId && manager) {
      const status = await getRecoveryCodeStatus<{ unusedCount: number }>(userId);
      setUnusedCount(status.unusedCount);
    } else {
      setUnusedCount(null);
    }
    if (!manager) {
      setRoles([]);
      setUsers([]);
      return !!session;
    }
    const [loadedRoles, loadedUsers] = [await listRoles(), await listUsers()];
    setRoles(loadedRoles);
    setUsers(loadedUsers);
    setNewRoleId(defaultRoleId(loadedRoles));
    return true;
  }, []);

  // A refused action or reload shows the core's text; the lists stay as they were.
  const run = useCallback(async (action: () => Promise<unknown>) => {
    try {
      await action();
    } catch (error) {
      showNotice({ title: t("admin.users.notices.failedTitle"), message: errorText(error) });
    }
  }, [t]);

  useEffect(() => {
    void run(reload).finally(() => setLoaded(true));
  }, [reload, run]);

  const weak = (password: string) => {
    const message = passwordPolicyMessage(password);
    if (!message) return false;
    showNotice({ title: t("admin.users.notices.weakPassword"), message });
    return true;
  };

  const createAdmin = () =>
    run(async () => {
      if (weak(adminPassword)) return;
      await initAdmin("admin", adminPassword);
      setAdminPassword("");
      await reload();
      showNotice({ title: t("admin.users.notices.adminCreatedTitle"), message: t("admin.users.notices.adminCreatedMessage") });
    });

  const addRole = () =>
    run(async () => {
      const name = roleName;
      setRoleName("");
      await upsertRole({ name, description: t("admin.users.customRole"), permissions: ["device.read"] });
      await reload();
    });

  const addUser = () =>
    run(async () => {
      if (weak(newPassword)) return;
      await upsertUser({ username: newUsername, displayName: newUsername, roleId: newRoleId, enabled: true, password: newPassword });
      setNewUsername("");
      setNewPassword("");
      await reload();
    });

  const toggleRolePermission = (role: RoleRecord, permission: string) =>
    run(async () => {
      if (role.id === ADMIN_ROLE_ID) {
        showNotice({ title: t("admin.users.notices.adminLockedTitle"), message: t("admin.users.notices.adminLockedMessage") });
        return;
      }
      await upsertRole({
        id: role.id,
        name: role.name,
        description: role.description,
        permissions: togglePermission(role.permissions, permission),
      });
      await reload();
    });

  const removeRole = (role: RoleRecord) =>
    run(async () => {
      if (role.id === ADMIN_ROLE_ID) {
        showNotice({
          title: t("admin.users.notices.adminUndeletableTitle"),
          message: t("admin.users.notices.adminUndeletableMessage"),
        });
        return;
      }
      await deleteRole(role.id);
      await reload();
    });

  const changeUser = (user: UserRecord, patch: { roleId?: string; enabled?: boolean }) =>
    run(async () => {
      await upsertUser({
        id: user.id,
        username: user.username,
        displayName: user.display_name,
        roleId: patch.roleId ?? user.role_id,
        enabled: patch.enabled ?? user.enabled,
      });
      await reload();
    });

  const startEdit = (user: UserRecord) =>
    setEditing({ id: user.id, username: user.username, displayName: user.display_name, newPassword: "", currentPassword: "" });

  const saveEdit = (user: UserRecord) =>
    run(async () => {
      if (!editing) return;
      const own = user.id === currentUserId;
      const withPassword = editing.newPassword !== "";
      if (withPassword && own && !editing.currentPassword) {
        showNotice({ title: t("admin.users.notices.needCurrentTitle"), message: t("admin.users.notices.needCurrentMessage") });
        return;
      }
      if (withPassword && weak(editing.newPassword)) return;
      const request: Record<string, unknown> = {
        id: user.id,
        username: editing.username,
        displayName: editing.displayName || editing.username,
        roleId: user.role_id,
        enabled: user.enabled,
      };
      if (withPassword) request.password = editing.newPassword;
      if (withPassword && own) request.currentPassword = editing.currentPassword;
      await upsertUser(request);
      setEditing(null);
      await reload();
    });

  const removeUser = (user: UserRecord) =>
    run(async () => {
      await deleteUser(user.id);
      // The signed-in user deleted its own account: the core signed it out, so
      // the frame must not stay.
      const signedIn = await reload().catch(() => false);
      if (!signedIn) window.location.reload();
    });

  const generate = () =>
    run(async () => {
      if (!currentUserId) return;
      if (!recoveryPassword) {
        showNotice({
          title: t("admin.users.notices.needRecoveryPasswordTitle"),
          message: t("admin.users.notices.needRecoveryPasswordMessage"),
        });
        return;
      }
      const generated = await generateRecoveryCodes(currentUserId, recoveryPassword);
      setCodes(generated);
      setCodesStatus("");
      setRecoveryPassword("");
      await reload();
      showNotice({ title: t("admin.users.notices.codesTitle"), message: t("admin.users.notices.codesMessage") });
    });

  const copyCodes = async () => {
    try {
      await navigator.clipboard.writeText(codes.join("\n") + "\n");
      setCodesStatus(t("admin.users.codesCopied"));
    } catch (error) {
      setCodesStatus(t("admin.users.copyFailed", { cause: errorText(error) }));
    }
  };
  const downloadCodes = async () => {
    try {
      const path = await saveDialog({
        title: t("admin.users.codesFileTitle"),
        defaultPath: `${BrandingConfig.filePrefix}-recovery-codes.txt`,
        filters: [{ name: "TXT", extensions: ["txt"] }],
      });
      if (!path) return;
      await writeTextFile(path, codes.join("\n") + "\n");
      setCodesStatus(t("admin.users.codesSaved", { path: isBrowserPath(path) ? shownPath(path) : path }));
    } catch (error) {
      setCodesStatus(t("admin.users.saveFailed", { cause: errorText(error) }));
    }
  };

  const roleOptions = roles.map((role) => (
    <option key={role.id} value={role.id}>
      {roleDisplayName(role.name, language)}
    </option>
  ));

  return (
    <div className="admin-tab" data-testid="settings-tab-users">
      {setupRequired && (
        <section className="card admin-card">
          <h2>{t("admin.users.initTitle")}</h2>
          <PasswordAction
            name="init-admin-password"
            placeholder={t("admin.users.initPlaceholder")}
            value={adminPassword}
            onChange={setAdminPassword}
            action={t("admin.users.create")}
            onAction={createAdmin}
          />
          <PolicyChips password={adminPassword} />
        </section>
      )}

      {!mayManage && (
        <p className="card admin-card muted" data-testid="users-manage-hidden">
          {t("admin.users.manageHidden")}
        </p>
      )}
      {mayManage && (
        <>
      <section className="card admin-card">
        <h2 className="admin-title">
          <PeopleIcon size={18} />
          {t("admin.users.usersAndRoles")}
        </h2>
        <div className="admin-halves">
          <div>
            <h3>{t("admin.users.newRole")}</h3>
            <div className="admin-row">
              <input
                className="input-field"
                name="new-role-name"
                value={roleName}
                onChange={(e) => setRoleName(e.target.value)}
              />
              <button type="button" className="btn" data-testid="add-role" onClick={() => void addRole()}>
                {t("admin.users.add")}
              </button>
            </div>
          </div>
          <div>
            <h3>{t("admin.users.newUser")}</h3>
            <div className="admin-row">
              <input
                className="input-field"
                name="new-username"
                placeholder={t("admin.users.username")}
                value={newUsername}
                onChange={(e) => setNewUsername(e.target.value)}
              />
              <input
                className="input-field"
                type="password"
                name="new-user-password"
                placeholder={t("admin.users.password")}
                value={newPassword}
                onChange={(e) => setNewPassword(e.target.value)}
              />
              <select
                className="input-field"
                name="new-user-role"
                value={newRoleId}
                onChange={(e) => setNewRoleId(e.target.value)}
              >
                {roleOptions}
              </select>
              <button type="button" className="btn" data-testid="add-user" onClick={() => void addUser()}>
                {t("admin.users.add")}
              </button>
            </div>
            <PolicyChips password={newPassword} />
          </div>
        </div>
      </section>

      <section className="card admin-card">
        <h2>{t("admin.users.matrixTitle")}</h2>
        <table className="admin-table">
          <thead>
            <tr>
              <th>{t("admin.users.role")}</th>
              <th>{t("admin.users.permissions")}</th>
            </tr>
          </thead>
          <tbody>
            {roles.map((role) => (
              <tr key={role.id} data-testid={`role-row-${role.id}`}>
                <td>
                  <div className="admin-role-cell">
                  <span>{roleDisplayName(role.name, language)}</span>
                  {role.id !== ADMIN_ROLE_ID && (
                    <button
                      type="button"
                      className="icon-btn admin-danger"
                      title={t("admin.users.deleteRole")}
                      aria-label={t("admin.users.deleteRole")}
                      onClick={() => void removeRole(role)}
                    >
                      <TrashIcon size={15} />
                    </button>
                  )}
                  </div>
                </td>
                <td>
                  <div className="admin-permissions">
                    {ALL_PERMISSIONS.map((permission) => (
                      <label key={permission} className="admin-check">
                        <input
                          type="checkbox"
                          data-permission={permission}
                          checked={role.permissions.includes(permission)}
                          disabled={role.id === ADMIN_ROLE_ID}
                          onChange={() => void toggleRolePermission(role, permission)}
                        />
                        {permissionLabel(permission)}
                      </label>
                    ))}
                  </div>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </section>

      <section className="card admin-card">
        <h2>{t("admin.users.listTitle")}</h2>
        <table className="admin-table">
          <tbody>
            {users.map((user) => {
              const edited = editing?.id === user.id ? editing : null;
              const own = user.id === currentUserId;
              return (
                <tr key={user.id} data-testid={`user-row-${user.username}`}>
                  <td>
                    {edited ? (
                      <div className="admin-edit">
                        <input
                          className="input-field"
                          name="edit-username"
                          placeholder={t("admin.users.username")}
                          value={edited.username}
                          onChange={(e) => setEditing({ ...edited, username: e.target.value })}
                        />
                        <input
                          className="input-field"
                          name="edit-display-name"
                          placeholder={t("admin.users.displayName")}
                          value={edited.displayName}
                          onChange={(e) => setEditing({ ...edited, displayName: e.target.value })}
                        />
                        <input
                          className="input-field"
                          type="password"
                          name="edit-new-password"
                          placeholder={t("admin.users.newPassword")}
                          value={edited.newPassword}
                          onChange={(e) => setEditing({ ...edited, newPassword: e.target.value })}
                        />
                        {own && edited.newPassword && (
                          <input
                            className="input-field"
                            type="password"
                            name="edit-current-password"
                            placeholder={t("admin.users.currentPassword")}
                            value={edited.currentPassword}
                            onChange={(e) => setEditing({ ...edited, currentPassword: e.target.value })}
                          />
                        )}
                        <PolicyChips password={edited.newPassword} whileTyped />
                      </div>
                    ) : (
                      <span>{`${user.username} / ${user.display_name}`}</span>
                    )}
                  </td>
                  <td>
                    <select
                      className="input-field"
                      name="user-role"
                      value={user.role_id}
                      onChange={(e) => void changeUser(user, { roleId: e.target.value })}
                    >
                      {roleOptions}
                    </select>
                  </td>
                  <td>
                    <label className="admin-check">
                      <input
                        type="checkbox"
                        name="user-enabled"
                        checked={user.enabled}
                        onChange={(e) => void changeUser(user, { enabled: e.target.checked })}
                      />
                      {t("admin.users.enabled")}
                    </label>
                  </td>
                  <td className="admin-actions">
                    {edited ? (
                      <>
                        <button type="button" className="btn btn-primary" onClick={() => void saveEdit(user)}>
                          {t("admin.users.save")}
                        </button>
                        <button type="button" className="btn" onClick={() => setEditing(null)}>
                          {t("admin.users.cancel")}
                        </button>
                      </>
                    ) : (
                      <button type="button" className="btn" onClick={() => startEdit(user)}>
                        {t("admin.users.edit")}
                      </button>
                    )}
                    {isLastManager(user, users, roles) ? (
                      <span className="btn admin-danger admin-invisible" aria-hidden="true">
                        {t("admin.users.delete")}
                      </span>
                    ) : (
                      <button type="button" className="btn admin-danger" onClick={() => void removeUser(user)}>
                        {t("admin.users.delete")}
                      </button>
                    )}
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </section>

        </>
      )}

      {mayManage && (
      <section className="card admin-card" id="recovery-codes" ref={recoverySection}>
        <h2>{t("admin.users.recoveryTitle")}</h2>
        <p className="muted" data-testid="recovery-count">
          {t("admin.users.recoveryBefore")}
          {unusedCount ?? 0}
          {t("admin.users.recoveryAfter")}
        </p>
        <PasswordAction
          name="recovery-password"
          placeholder={t("admin.users.recoveryPlaceholder")}
          value={recoveryPassword}
          onChange={setRecoveryPassword}
          action={t("admin.users.generate")}
          onAction={generate}
        />
        {codes.length > 0 && (
          <div className="admin-codes" data-testid="recovery-codes">
            <strong>{t("admin.users.codesHeading")}</strong>
            <div className="admin-code-grid">
              {codes.map((code) => (
                <code key={code}>{code}</code>
              ))}
            </div>
            <div className="admin-row">
              <button type="button" className="btn" onClick={() => void copyCodes()}>
                {t("admin.users.copyCodes")}
              </button>
              <button type="button" className="btn" onClick={() => void downloadCodes()}>
                {t("admin.users.downloadCodes")}
              </button>
              {codesStatus && (
                <span className="muted" role="status">
                  {codesStatus}
                </span>
              )}
            </div>
          </div>
        )}
      </section>
      )}
    </div>
  );
}
