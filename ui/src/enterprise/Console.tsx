// The settings tab of an enterprise master: the server, pairing codes, the
// children and their deployment requests, and what is shared with them.
// Only an administrator (settings.manage) changes anything; the core checks
// it again for every command.
import { useCallback, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { getCurrentSession } from "../accounts/commands";
import { listDevices } from "../inventory";
import { coreErrorText } from "../shared/core-errors";
import { showNotice } from "../shared/dialog";
import {
  type Change,
  approvalTargets,
  changeConfig,
  type ChildNode,
  createPairingCode,
  type Decision,
  decideBatchApproval,
  decideNode,
  decisionsFor,
  deletePairingCode,
  type DeploymentApproval,
  type EnterpriseControlStatus,
  getMasterStatus,
  isActiveCode,
  isApprovable,
  loopbackAddress,
  type PairingCode,
  savePolicies,
  type SavedPolicies,
  startMaster,
  statusLabelKey,
  stopMaster,
  withAddress,
  withServer,
  DEFAULT_MASTER_PORT,
} from "./control";
import {
  type EnterpriseApprovalPolicy,
  type EnterpriseModeConfig,
  EnterpriseModeStore,
  type EnterpriseSyncPolicy,
  isEnterpriseMaster,
} from "./store";
import { publishSnapshot, SECTIONS } from "./sync";
import { formatDateTime } from "../shared/dates";
import "./enterprise.css";

const localTime = (iso: string | undefined | null) => formatDateTime(iso);

// The decisions that change a row's status, for a child node or a deployment request alike.
function DecisionButtons({ status, approvable = true, decide }: { status: string; approvable?: boolean; decide: (decision: Decision) => void }) {
  const { t } = useTranslation();
  return (
    <>
      {!approvable && <span className="muted" data-testid="approval-unshown">{t("enterprise.console.unshown")}</span>}
      {decisionsFor(status, approvable).map((d) => (
        <button key={d} type="button" className="btn" onClick={() => decide(d)}>
          {t(d === "approved" ? "enterprise.console.approve" : "enterprise.console.reject")}
        </button>
      ))}
    </>
  );
}

// What a deployment request asks for: the operation, each target device by
// name (this master's inventory) with how it is reached, and the script or
// the file (name, size, SHA-256) with where it goes.
function ApprovalContent({ keyText, names }: { keyText: string | null | undefined; names: Map<string, string> }) {
  const { t } = useTranslation();
  const read = typeof keyText === "string" ? approvalTargets(keyText, (id) => names.get(id)) : null;
  if (!read) {
    return <pre className="approval-content" data-testid="approval-content">{keyText || t("enterprise.console.noContent")}</pre>;
  }
  const operation = t(`enterprise.console.operations.${read.operation}`, { defaultValue: read.operation });
  const u = read.upload;
  const uploadText = u
    ? [
        `${t("enterprise.console.uploadFile")}: ${u.filename ?? u.remotePath ?? ""} (${String(u.size)} ${t("enterprise.console.bytes")})`,
        `SHA-256: ${String(u.sha256)}`,
        `${t("enterprise.console.uploadTo")}: ${u.remoteDir ?? u.remotePath ?? ""} · ${String(u.transferMode)}` +
          (u.createRemoteDir ? ` · ${t("enterprise.console.createRemoteDir")}` : ""),
      ].join("\n")
    : null;
  return (
    <div className="approval-detail">
      <div data-testid="approval-targets">
        {operation} · {t("enterprise.console.targets")}: {read.targets.join(", ")}
      </div>
      <pre className="approval-content" data-testid="approval-content">{uploadText ?? read.content ?? ""}</pre>
    </div>
  );
}

export default function EnterpriseConsole() {
  const { t } = useTranslation();
  const [config, setConfig] = useState<EnterpriseModeConfig | null>(null);
  const [status, setStatus] = useState<EnterpriseControlStatus | null>(null);
  const [admin, setAdmin] = useState(false);
  const [portText, setPortText] = useState("");
  const [busy, setBusy] = useState(false);
  const [sectionsSaved, setSectionsSaved] = useState(false);
  const [deviceNames, setDeviceNames] = useState<Map<string, string>>(new Map());
  // The address as typed: saved when the field is left or Enter is pressed, so no keystroke is lost to a save.
  const [addressDraft, setAddressDraft] = useState<string | null>(null);

  const fail = useCallback((titleKey: string, error: unknown) => {
    showNotice({ title: t(titleKey), message: coreErrorText(error) });
  }, [t]);

  const publish = useCallback(
    async (policy: EnterpriseSyncPolicy | undefined) => {
      try {
        await publishSnapshot(policy);
      } catch (error) {
        fail("enterprise.notices.publishFailed", error);
      }
    },
    [fail],
  );

  // Opening (and "刷新"): the stored record and the status; nothing is started here.
  const refresh = useCallback(async () => {
    const loaded = await EnterpriseModeStore.loadConfig();
    setConfig(loaded);
    setPortText((current) => current || String(loaded.masterPort ?? DEFAULT_MASTER_PORT));
    const session = await getCurrentSession().catch(() => null);
    const mayManage = !!session?.permissions?.includes("settings.manage");
    setAdmin(mayManage);
    try {
      setStatus(await getMasterStatus());
    } catch (error) {
      fail("enterprise.notices.statusFailed", error);
    }
    if (mayManage && isEnterpriseMaster(loaded)) await publish(loaded.syncPolicy);
    listDevices()
      .then((devices) => setDeviceNames(new Map(devices.map((d) => [d.id, d.name || d.ip || d.id]))))
      .catch(() => undefined);
  }, [fail, publish]);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  const apply = async (change: Change, after?: (saved: EnterpriseModeConfig) => Promise<void> | void) => {
    try {
      const saved = await changeConfig(change);
      setConfig(saved);
      await after?.(saved);
    } catch (error) {
      fail("enterprise.notices.saveFailed", error);
    }
  };

  // A trust decision is the core's command; the view then shows the file as it is.
  const decide = async <T,>(work: () => Promise<T>, after?: (result: T) => Promise<void> | void) => {
    try {
      const result = await work();
      setConfig(await EnterpriseModeStore.loadConfig());
      await after?.(result);
    } catch (error) {
      fail("enterprise.notices.saveFailed", error);
    }
  };

  // Policies are merged member by member into the ones stored now.
  const changePolicies = (
    change: (sync: EnterpriseSyncPolicy, approval: EnterpriseApprovalPolicy) => [EnterpriseSyncPolicy, EnterpriseApprovalPolicy],
    after?: (saved: SavedPolicies) => Promise<void> | void,
  ) =>
    decide(async () => {
      const stored = await EnterpriseModeStore.loadConfig();
      return savePolicies(...change(stored.syncPolicy, stored.approvalPolicy));
    }, after);

  const start = async () => {
    const port = Number(portText.trim() || DEFAULT_MASTER_PORT);
    setBusy(true);
    try {
      const next = await startMaster(Number.isInteger(port) && port >= 0 && port <= 65535 ? port : DEFAULT_MASTER_PORT);
      setStatus(next);
      await apply(withServer(next), async (saved) => {
        await publish(saved.syncPolicy);
        showNotice({ title: t("enterprise.notices.startedTitle"), message: next.address ?? t("enterprise.notices.runningMessage") });
      });
    } catch (error) {
      fail("enterprise.notices.startFailed", error);
    } finally {
      setBusy(false);
    }
  };

  const stop = async () => {
    setBusy(true);
    try {
      setStatus(await stopMaster());
      showNotice({ title: t("enterprise.notices.stoppedTitle"), message: t("enterprise.notices.stoppedMessage") });
    } catch (error) {
      fail("enterprise.notices.stopFailed", error);
    } finally {
      setBusy(false);
    }
  };

  if (!config || !isEnterpriseMaster(config)) return <div data-testid="enterprise-console" />;

  const commitAddress = async () => {
    if (addressDraft === null) return;
    const typed = addressDraft;
    if (typed !== (config.masterAddress ?? loopbackAddress(config.masterPort ?? DEFAULT_MASTER_PORT))) await apply(withAddress(typed));
    setAddressDraft((current) => (current === typed ? null : current));
  };

  const codes = (config.pairingCodes as PairingCode[]).filter((c) => isActiveCode(c));
  const children = config.childNodes as ChildNode[];
  const approvals = config.batchDeploymentApprovals as DeploymentApproval[];
  const address = config.masterAddress ?? loopbackAddress(config.masterPort ?? DEFAULT_MASTER_PORT);

  return (
    <div className="enterprise-console" data-testid="enterprise-console">
      <section className="card section-card" data-testid="enterprise-service">
        <h3>{t("enterprise.console.servicePanel")}</h3>
        <div className="enterprise-status">
          <span className={"status-dot" + (status?.running ? " on" : "")} />
          <span>{status?.running ? t("enterprise.console.running") : t("enterprise.console.stopped")}</span>
          {status?.address && (
            <span data-testid="enterprise-child-address">
              {t("enterprise.console.childAddress")}: {status.address}
            </span>
          )}
        </div>
        {!admin && <p className="muted">{t("enterprise.console.adminOnly")}</p>}
        <div className="enterprise-actions">
          <button type="button" className="btn" onClick={() => void refresh()}>
            {t("enterprise.console.refresh")}
          </button>
          {admin && !status?.running && (
            <label className="field inline">
              <span>{t("enterprise.console.port")}</span>
              <input className="input-field" name="masterPort" inputMode="numeric" value={portText}
                onChange={(e) => setPortText(e.target.value)} />
            </label>
          )}
          {admin &&
            (status?.running ? (
              <button type="button" className="btn" disabled={busy} onClick={() => void stop()}>
                {t("enterprise.console.stop")}
              </button>
            ) : (
              <button type="button" className="btn btn-primary" disabled={busy} onClick={() => void start()}>
                {t("enterprise.console.start")}
              </button>
            ))}
        </div>
        <label className="field">
          <span>{t("enterprise.console.address")}</span>
          <input className="input-field" name="masterAddress" value={addressDraft ?? address} disabled={!admin}
            onChange={(e) => setAddressDraft(e.target.value)}
            onBlur={() => void commitAddress()}
            onKeyDown={(e) => {
              if (e.key === "Enter") void commitAddress();
            }} />
          <span className="muted" data-testid="enterprise-address-hint">{t("enterprise.console.addressHint")}</span>
        </label>
        {admin && (
          <button type="button" className="btn" onClick={() =>
            void decide(createPairingCode, () =>
              showNotice({ title: t("enterprise.notices.codeTitle"), message: t("enterprise.notices.codeMessage") }))}>
            {t("enterprise.console.generateCode")}
          </button>
        )}
        <ul className="enterprise-list" data-testid="enterprise-codes">
          {codes.length === 0 && <li className="muted">{t("enterprise.console.noCodes")}</li>}
          {codes.map((c) => (
            <li key={c.code + c.createdAt}>
              <code className="pairing-code">{c.code}</code>
              <span className="muted">{t("enterprise.console.expiresAt")} {localTime(c.expiresAt)}</span>
              {admin && (
                <button type="button" className="btn" onClick={() => void decide(() => deletePairingCode(c.code))}>
                  {t("enterprise.console.delete")}
                </button>
              )}
            </li>
          ))}
        </ul>
      </section>

      <section className="card section-card" data-testid="enterprise-children">
        <h3>{t("enterprise.console.childPanel")}</h3>
        <ul className="enterprise-list">
          {children.length === 0 && <li className="muted">{t("enterprise.console.noChildren")}</li>}
          {children.map((n) => (
            <li key={n.id} data-testid="enterprise-child">
              <strong>{n.nodeName}</strong>
              <span className="muted">{t("enterprise.console.submitted")} {localTime(n.createdAt)}</span>
              <span className={"badge status-" + n.status}>{t(statusLabelKey(n.status))}</span>
              {admin && <DecisionButtons status={n.status} decide={(d) => void decide(() => decideNode(n.id, d))} />}
            </li>
          ))}
        </ul>
      </section>

      <section className="card section-card" data-testid="enterprise-sync">
        <h3>{t("enterprise.console.syncPanel")}</h3>
        {SECTIONS.map(({ flag }) => (
          <label className="check" key={flag}>
            <input type="checkbox" name={`sync-${flag}`} disabled={!admin} checked={config.syncPolicy[flag] === true}
              onChange={(e) => {
                setSectionsSaved(false);
                // A quiet line under the boxes, not a dialog for every box.
                const on = e.target.checked;
                void changePolicies(
                  (sync, approval) => [{ ...sync, [flag]: on }, approval],
                  async (saved) => {
                    await publish(saved.syncPolicy);
                    setSectionsSaved(true);
                  },
                );
              }} />
            {t(`enterprise.console.sections.${flag}`)}
          </label>
        ))}
        {sectionsSaved && (
          <p className="muted" role="status" data-testid="enterprise-sync-saved">
            {t("enterprise.console.sectionsSaved")}
          </p>
        )}
      </section>

      <section className="card section-card" data-testid="enterprise-approvals">
        <h3>{t("enterprise.console.approvalPanel")}</h3>
        <label className="check">
          <input type="checkbox" name="requireApproval" disabled={!admin}
            checked={config.approvalPolicy.batchDeploymentRequiresMasterApproval === true}
            onChange={(e) => {
              const on = e.target.checked;
              void changePolicies((sync, approval) => [sync, { ...approval, batchDeploymentRequiresMasterApproval: on }]);
            }} />
          {t("enterprise.console.requireApproval")}
        </label>
        <h4>{t("enterprise.console.approvalRequests")}</h4>
        <ul className="enterprise-list">
          {approvals.length === 0 && <li className="muted">{t("enterprise.console.noApprovals")}</li>}
          {approvals.map((a) => (
            <li key={a.id} data-testid="enterprise-approval" className="enterprise-approval">
              <div>
                <strong>{a.summary}</strong>
                <div className="muted">
                  {a.nodeName} · {a.username || "-"} · {a.targetCount} {t("enterprise.console.devicesUnit")} · {localTime(a.createdAt)}
                </div>
                <details>
                  <summary>{t("enterprise.console.content")}</summary>
                  <ApprovalContent keyText={a.content} names={deviceNames} />
                </details>
              </div>
              <span className={"badge status-" + a.status}>{t(statusLabelKey(a.status))}</span>
              {admin && (
                <DecisionButtons status={a.status} approvable={isApprovable(a)}
                  decide={(d) => void decide(() => decideBatchApproval(a.id, d))} />
              )}
            </li>
          ))}
        </ul>
      </section>
    </div>
  );
}
