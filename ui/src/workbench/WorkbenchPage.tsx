// The operations workbench, the application's home page: the engineer's
// conversation with the agent. Every question is one recorded run; the
// answer shows its references and approvals, can be exported into the
// vault, and the run can be stopped (or is, by the watchdog).
import { useCallback, useContext, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import { listDevices } from "../inventory";
import { similarityPercent } from "../knowledge/search";
import {
  canExportAnswer,
  currentKnowledgeScopes,
  exportAnswerToVault,
  getObsidianVaultConfig,
  listObsidianDirectories,
  type ObsidianDirectory,
} from "../knowledge";
import { providerDisplayName, type ProviderConfig } from "../models/catalog";
import { getActiveModelConfig } from "../models/chat";
import { MODEL_CONFIG_CHANGED } from "../models/config-store";
import { errorText } from "../platform";
import { correctReadCommands, decideWriteApproval, isDeciding, parsePayload } from "./run/decisions";
import { type AgentRunResult, isPlanApproval, resumePlanRun, route, type RunDevice, WATCHDOG_MS } from "./run/engine";
import { bulkDevicesOf, isBulkApproval, keepBulkDevices, resumeBulkCollection } from "./run/bulk";
import { runDiagnosisPlaybook } from "./run/playbook";
import { restoreSession } from "./run/readback";
import { decideAndResume, POLL_MS } from "./run/resume";
import { workbenchReasoning } from "./run/reasoning";
import {
  createSession,
  loadActiveSessionId,
  loadSessions,
  newMessageId,
  saveActiveSessionId,
  saveSessions,
  titleOf,
  type TraceEntry,
  type WorkbenchMessage,
  type WorkbenchSession,
} from "./run/sessions";
import { AgentRunStore, type AgentApproval, LIVE_READ_GRANT } from "./run/store";
import { traceFromDetail } from "./run/trace";
import { PROVIDER_UNSUPPORTED, STRUCTURED_OUTPUT_MISSING } from "./model";
import { type Diagnosis, diagnosisAnswer } from "./analysis";
import { displaySystemText } from "./run/system-texts";
import { defaultServices } from "./tools";
import { requestConfigManagement } from "../shared/open-config";
import { SessionContext } from "../shared/session";
import "./workbench.css";

function initialSessions(account: string): { sessions: WorkbenchSession[]; activeId: string } {
  const stored = loadSessions(window.localStorage, account);
  const wanted = loadActiveSessionId(window.localStorage, account);
  if (stored.length === 0) {
    const fresh = createSession();
    return { sessions: [fresh], activeId: fresh.id };
  }
  return { sessions: stored, activeId: stored.some((s) => s.id === wanted) ? (wanted as string) : stored[0]!.id };
}

const modelName = (m: ProviderConfig) => `${providerDisplayName(m.provider)} · ${m.modelName}`;

export default function WorkbenchPage() {
  // The signed-in account: the sessions, runs and approvals shown are its own. Another
  // account gets a page of its own, so nothing of one account's is kept or saved for the next.
  const signedIn = useContext(SessionContext) as { user_id?: unknown } | null;
  const account = typeof signedIn?.user_id === "string" ? signedIn.user_id : "";
  return <Workbench key={account} account={account} />;
}

function Workbench({ account }: { account: string }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const [{ sessions, activeId }, setState] = useState(() => initialSessions(account));
  const [input, setInput] = useState("");
  const [busy, setBusy] = useState(false);
  const [model, setModel] = useState<ProviderConfig | null | undefined>(undefined);
  const [vaultConfigured, setVaultConfigured] = useState(false);
  const [directories, setDirectories] = useState<ObsidianDirectory[]>([]);
  const [pickerOpen, setPickerOpen] = useState(false);
  const abort = useRef<AbortController | null>(null);
  const watchdog = useRef<ReturnType<typeof setTimeout> | null>(null);
  const runIdRef = useRef<string | null>(null);
  // Set at once by the run or decision that takes the page: `busy` is seen only from the next
  // render, and a second start before it would unlock the page while the first still runs.
  const working = useRef(false);

  const session = sessions.find((s) => s.id === activeId) ?? sessions[0]!;

  const update = useCallback((id: string, change: (s: WorkbenchSession) => WorkbenchSession) => {
    setState((prev) => {
      const next = prev.sessions.map((s) => (s.id === id ? { ...change(s), updatedAt: Date.now() } : s));
      saveSessions(next, window.localStorage, account);
      return { ...prev, sessions: next };
    });
  }, [account]);

  useEffect(() => {
    saveActiveSessionId(activeId, window.localStorage, account);
  }, [activeId, account]);

  useEffect(() => {
    let live = true;
    // The model line follows the model settings: saved here, in another page or in another window.
    const reload = () => void getActiveModelConfig().then((m) => live && setModel(m));
    reload();
    window.addEventListener(MODEL_CONFIG_CHANGED, reload);
    window.addEventListener("storage", reload);
    void Promise.all([getObsidianVaultConfig(), listObsidianDirectories()]).then(
      ([config, list]) => {
        if (!live) return;
        setVaultConfigured(Boolean(config?.vaultRoot));
        setDirectories(Array.isArray(list) ? list : []);
      },
      () => {
        if (!live) return;
        setVaultConfigured(false);
        setDirectories([]);
      },
    );
    return () => {
      live = false;
      window.removeEventListener(MODEL_CONFIG_CHANGED, reload);
      window.removeEventListener("storage", reload);
    };
  }, []);

  /** The active model as the settings hold it now (never the one read when the page opened). */
  const freshModel = async () => {
    const current = await getActiveModelConfig();
    setModel(current);
    return current;
  };

  // A session opened again gets its runs' trace and replies back from the records.
  useEffect(() => {
    let live = true;
    void restoreSession(session, (id) => AgentRunStore.getRunDetail(id)).then(
      (restored) => {
        if (!live || !restored) return;
        // Replies that arrived meanwhile stay as they are.
        const byId = new Map(restored.messages.map((m) => [m.id, m]));
        update(session.id, (s) => ({ ...s, traceHistory: mergeTrace(s.traceHistory, restored.traceHistory), messages: s.messages.map((m) => byId.get(m.id) ?? m) }));
      },
      (error) => console.warn("[OperationsWorkbench] 恢复持久化诊断轨迹失败:", errorText(error)),
    );
    return () => {
      live = false;
    };
    // Only when another session is opened.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [session.id]);

  // A new message is brought into view, its start first (a long answer is read from the top).
  const messagesRef = useRef<HTMLDivElement | null>(null);
  const lastMessageId = session.messages.at(-1)?.id;
  useEffect(() => {
    if (!lastMessageId) return;
    const shown = messagesRef.current?.querySelectorAll<HTMLElement>("[data-message-id]") ?? [];
    const last = [...shown].find((e) => e.dataset.messageId === lastMessageId);
    last?.scrollIntoView?.({ block: "start", behavior: "smooth" });
  }, [lastMessageId]);

  const searchOn = vaultConfigured && session.knowledgeSearchEnabled;
  // Stored scopes of folders the vault no longer lists are neither sent nor counted.
  const scopes = useMemo(() => currentKnowledgeScopes(session.selectedKnowledgeScopes, directories), [session.selectedKnowledgeScopes, directories]);
  const checked = useMemo(() => new Set(scopes), [scopes]);
  const setKnowledge = (scopes: string[], enabled: boolean) =>
    update(session.id, (s) => ({ ...s, selectedKnowledgeScopes: scopes, knowledgeSearchEnabled: enabled }));

  const clearWatchdog = () => {
    if (watchdog.current !== null) clearTimeout(watchdog.current);
    watchdog.current = null;
  };

  const stop = useCallback(() => {
    const controller = abort.current;
    if (!controller || controller.signal.aborted) return;
    controller.abort();
    clearWatchdog();
    const runId = runIdRef.current;
    const at = Date.now();
    update(activeId, (s) => ({
      ...s,
      processingStatus: "cancelled",
      traceHistory: [...s.traceHistory, { id: `trace_cancel_${at}`, title: t("workbench.cancelledTrace"), content: "", status: "error", at, runId: runId ?? undefined }],
    }));
    if (runId) void AgentRunStore.cancelRun(runId).catch((e) => console.warn("[OperationsWorkbench] 取消运行失败:", errorText(e)));
  }, [activeId, t, update]);

  useEffect(() => () => abort.current?.abort(), []);

  const send = async (text: string) => {
    const query = text.trim();
    if (!query || busy || working.current) return;
    working.current = true;
    const sessionId = session.id;
    const now = Date.now();
    const user: WorkbenchMessage = { id: newMessageId(now), role: "user", content: query, createdAt: now };
    const history = historyOf(session.messages);
    update(sessionId, (s) => ({ ...s, title: s.title || titleOf(query), messages: [...s.messages, user] }));
    setInput("");
    setBusy(true);
    const controller = new AbortController();
    abort.current = controller;
    runIdRef.current = null;
    watchdog.current = setTimeout(stop, WATCHDOG_MS);
    let devices: RunDevice[] = [];
    try {
      devices = (await listDevices()) as unknown as RunDevice[];
    } catch {
      devices = [];
    }
    const chosenModel = await freshModel();
    let reply: WorkbenchMessage;
    try {
      const result: AgentRunResult = await route(
        query,
        {
          sessionId,
          history,
          knowledge: { knowledgeConfigured: searchOn, selectedKnowledgeScopes: searchOn ? scopes : [] },
          devices,
        },
        chosenModel,
        controller.signal,
        (runId) => {
          runIdRef.current = runId;
          update(sessionId, (s) => ({ ...s, activeRunId: runId, processingStatus: "running", lastRunUpdatedAt: new Date().toISOString() }));
        },
        workbenchReasoning(),
      );
      const data = (result.data ?? {}) as Record<string, unknown>;
      reply = {
        id: newMessageId(),
        role: "assistant",
        content: result.message,
        createdAt: Date.now(),
        runId: result.runId,
        intent: result.intent,
        status: result.status,
        clarification: result.status === "clarify",
        ...(data.diagnosis ? { diagnosis: data.diagnosis } : {}),
        ...(Array.isArray(data.knowledgeRefs) ? { knowledgeRefs: data.knowledgeRefs as WorkbenchMessage["knowledgeRefs"] } : {}),
        ...(result.approvals?.length ? { approvals: result.approvals } : {}),
        ...(typeof data.script === "string" ? { script: data.script } : {}),
        ...(result.fallback ? { fallback: result.fallback } : {}),
        ...(result.device ? { device: result.device } : {}),
        ...(shownActions(result.actions).length ? { actions: shownActions(result.actions) } : {}),
      };
      const detail = await AgentRunStore.getRunDetail(result.runId).catch((e) => {
        console.warn("[OperationsWorkbench] 读取最终运行轨迹失败:", errorText(e));
        return null;
      });
      const ended = result.status === "cancelled" ? "cancelled" : result.status === "error" ? "failed" : "completed";
      update(sessionId, (s) => ({
        ...s,
        processingStatus: ended,
        activeRunId: undefined,
        traceHistory: detail ? mergeTrace(s.traceHistory, traceFromDetail(detail)) : s.traceHistory,
      }));
    } catch (error) {
      const at = Date.now();
      reply = { id: newMessageId(at), role: "assistant", content: t("workbench.failedReply", { message: errorText(error) }), createdAt: at, status: "error" };
      update(sessionId, (s) => ({
        ...s,
        processingStatus: "failed",
        traceHistory: [...s.traceHistory, { id: `trace_failed_${at}`, title: t("workbench.failedTrace"), content: errorText(error), status: "error", at }],
      }));
    } finally {
      clearWatchdog();
      abort.current = null;
      working.current = false;
      setBusy(false);
    }
    update(sessionId, (s) => ({ ...s, messages: [...s.messages, reply] }));
  };

  /** The message shows this record of one of its approvals. */
  const showApproval = (messageId: string, record: AgentApproval) =>
    update(session.id, (s) => ({ ...s, messages: s.messages.map((m) => (m.id === messageId ? withApproval(m, record) : m)) }));

  const decide = async (message: WorkbenchMessage, shown: AgentApproval, decision: "approved" | "rejected", edited?: string[], keep?: string[]) => {
    const runId = message.runId;
    if (!runId || busy || working.current || isDeciding(shown.approvalId)) return;
    working.current = true;
    const sessionId = session.id;
    setBusy(true);
    // While the decision runs the session shows its run as running, and it can be stopped.
    const controller = new AbortController();
    abort.current = controller;
    runIdRef.current = runId;
    update(sessionId, (s) => ({ ...s, activeRunId: runId, processingStatus: "running", lastRunUpdatedAt: new Date().toISOString() }));
    const refresh = async () => {
      const detail = await AgentRunStore.getRunDetail(runId).catch((e) => {
        console.warn("[OperationsWorkbench] 刷新运行轨迹失败:", errorText(e));
        return null;
      });
      if (detail) update(sessionId, (s) => ({ ...s, traceHistory: mergeTrace(s.traceHistory, traceFromDetail(detail)) }));
    };
    let poll: ReturnType<typeof setInterval> | null = null;
    // The decision's outcome is shown in the same render that unlocks the page: an answer on
    // screen while the page is still locked would swallow the next click (新建会话 among them),
    // and the next question would run in this session on the grant just made.
    let outcome: ((s: WorkbenchSession) => WorkbenchSession) | null = null;
    try {
      let approval = shown;
      if (approval.actionType !== LIVE_READ_GRANT) {
        const next = (await decideWriteApproval(runId, approval, decision, navigate))?.approval ?? null;
        if (next) outcome = (s) => ({ ...s, messages: s.messages.map((m) => (m.id === message.id ? withApproval(m, next) : m)) });
        return;
      }
      // Corrections are stored before the decision, so what is approved is what runs.
      if (decision === "approved" && keep && isBulkApproval(approval)) {
        approval = await keepBulkDevices(approval, keep);
        showApproval(message.id, approval);
      } else if (decision === "approved" && edited) {
        approval = await correctReadCommands(approval, edited);
        showApproval(message.id, approval);
      }
      poll = setInterval(() => void refresh(), POLL_MS);
      const devices = (await listDevices().catch(() => [])) as unknown as RunDevice[];
      const resumed = await decideAndResume(runId, approval, decision, {
        sessionId,
        history: historyOf(session.messages),
        knowledge: { knowledgeConfigured: searchOn, selectedKnowledgeScopes: searchOn ? scopes : [] },
        devices,
        model: await freshModel(),
        signal: controller.signal,
      }, (run, a, d) =>
        isBulkApproval(a)
          ? resumeBulkCollection(run, a, d, defaultServices())
          : isPlanApproval(a) ? resumePlanRun(run, a, d, workbenchReasoning()) : runDiagnosisPlaybook(run, { resume: { approval: a, decision: d } }));
      if (!resumed) return;
      const data = (resumed.result.data ?? {}) as Record<string, unknown>;
      outcome = (s) => ({
        ...s,
        messages: s.messages.map((m) =>
          m.id === message.id
            ? {
                ...withApproval(m, resumed.approval),
                content: resumed.result.message,
                runId,
                diagnosis: data.diagnosis,
                status: resumed.result.status,
                ...(resumed.result.device ? { device: resumed.result.device } : {}),
                ...(Array.isArray(data.knowledgeRefs) ? { knowledgeRefs: data.knowledgeRefs as WorkbenchMessage["knowledgeRefs"] } : {}),
                approvals: withApprovals(withApproval(m, resumed.approval).approvals ?? [], resumed.result.approvals ?? []),
              }
            : m,
        ),
      });
    } catch (error) {
      // The decision's errors belong to its run's trace; the run keeps its last recorded status.
      if (!controller.signal.aborted) {
        const at = Date.now();
        outcome = (s) => ({
          ...s,
          traceHistory: [...s.traceHistory, { id: `trace_${runId}_decision_${at}`, title: t("workbench.decisionTrace"), content: errorText(error), status: "error", at, runId }],
        });
      }
    } finally {
      if (poll) clearInterval(poll);
      await refresh();
      abort.current = null;
      const shownOutcome = outcome;
      update(sessionId, (s) => ({
        ...(shownOutcome ? shownOutcome(s) : s),
        activeRunId: undefined,
        processingStatus: controller.signal.aborted ? "cancelled" : "completed",
      }));
      working.current = false;
      setBusy(false);
    }
  };

  const newSession = () => {
    const fresh = createSession();
    setState((prev) => {
      const next = [fresh, ...prev.sessions];
      saveSessions(next, window.localStorage, account);
      return { sessions: next, activeId: fresh.id };
    });
  };

  const deleteSession = (id: string) => {
    // The session's device grants go with it.
    void AgentRunStore.deleteSessionGrants(id).catch((e) => console.warn("[OperationsWorkbench] 删除会话授权失败:", errorText(e)));
    setState((prev) => {
      let next = prev.sessions.filter((s) => s.id !== id);
      if (next.length === 0) next = [createSession()];
      saveSessions(next, window.localStorage, account);
      return { sessions: next, activeId: prev.activeId === id ? next[0]!.id : prev.activeId };
    });
  };

  const pickerLabel = !vaultConfigured
    ? t("workbench.knowledge.select")
    : !session.knowledgeSearchEnabled
      ? t("workbench.knowledge.off")
      : checked.size === 0
        ? t("workbench.knowledge.full")
        : t("workbench.knowledge.selected", { count: checked.size });

  return (
    <div className="page workbench-page">
      <aside className="workbench-sessions card" aria-label={t("workbench.sessions")}>
        <button type="button" className="btn btn-primary btn-block" onClick={newSession} disabled={busy}>
          {t("workbench.newSession")}
        </button>
        <ul>
          {sessions.map((s) => (
            <li key={s.id} className={s.id === session.id ? "active" : ""}>
              <button type="button" className="workbench-session-link" onClick={() => !busy && setState((p) => ({ ...p, activeId: s.id }))}>
                {s.title || t("workbench.untitled")}
              </button>
              <button type="button" className="icon-btn" aria-label={t("workbench.deleteSession")} onClick={() => deleteSession(s.id)} disabled={busy}>
                ×
              </button>
            </li>
          ))}
        </ul>
      </aside>

      <section className="workbench-main">
        <header className="page-header">
          <h1>{t("workbench.title")}</h1>
          {busy && runIdRef.current && <span className="muted" data-testid="run-status">{t("workbench.running", { runId: runIdRef.current })}</span>}
        </header>
        <div className="workbench-messages" data-testid="messages" ref={messagesRef}>
          {session.messages.length === 0 ? (
            <div className="workbench-empty card" data-testid="workbench-empty">
              <h2>{t("workbench.emptyTitle")}</h2>
              <p>{t("workbench.emptyBody")}</p>
              {model === undefined ? null : model ? (
                <p className="muted" data-testid="model-line">{t("workbench.modelLine", { name: modelName(model) })}</p>
              ) : (
                <p className="muted" data-testid="model-line">
                  {t("workbench.noModel")}{" "}
                  <button type="button" className="btn-link" onClick={() => navigate("/model-settings")}>
                    {t("workbench.configureModel")}
                  </button>
                </p>
              )}
              <p className="muted">{t("workbench.examples")}</p>
              <div className="workbench-examples">
                {(["exampleOne", "exampleTwo", "exampleThree"] as const).map((k) => (
                  <button key={k} type="button" className="btn" onClick={() => setInput(t(`workbench.${k}`))}>
                    {t(`workbench.${k}`)}
                  </button>
                ))}
              </div>
            </div>
          ) : (
            session.messages.map((m) => (
              <MessageView
                key={m.id}
                message={m}
                busy={busy}
                onDecide={decide}
                onExport={(msg) => void exportAnswerToVault(msg, { vaultConfigured, navigate })}
                onOpenConfig={(deviceId) => {
                  requestConfigManagement(deviceId);
                  navigate("/device-management");
                }}
              />
            ))
          )}
        </div>

        <form
          className="workbench-input"
          onSubmit={(e) => {
            e.preventDefault();
            void send(input);
          }}
        >
          <textarea
            name="workbench-query"
            className="input-field"
            value={input}
            placeholder={t("workbench.placeholder")}
            disabled={busy}
            onChange={(e) => setInput(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
                e.preventDefault();
                void send(input);
              }
            }}
          />
          <div className="workbench-input-bar">
            <div className="workbench-knowledge">
              <button
                type="button"
                className="btn"
                data-testid="knowledge-picker"
                onClick={() => (vaultConfigured ? setPickerOpen((o) => !o) : navigate("/knowledge-base"))}
              >
                {pickerLabel}
              </button>
              {searchOn &&
                scopes.map((p) => (
                  <span key={p} className="workbench-chip">
                    {p}
                    <button type="button" aria-label={t("workbench.knowledge.remove", { path: p })} onClick={() => setKnowledge(scopes.filter((x) => x !== p), true)}>
                      ×
                    </button>
                  </span>
                ))}
            </div>
            {busy && abort.current ? (
              <button type="button" className="btn" onClick={stop}>
                {t("workbench.stop")}
              </button>
            ) : (
              <button type="submit" className="btn btn-primary" disabled={busy || !input.trim()}>
                {t("workbench.send")}
              </button>
            )}
          </div>
          {pickerOpen && (
            <div className="workbench-picker card" role="dialog" aria-label={t("workbench.knowledge.heading")}>
              <div className="workbench-picker-head">
                <strong>{t("workbench.knowledge.heading")}</strong>
                <button type="button" className="btn-link" onClick={() => setPickerOpen(false)}>
                  {t("workbench.knowledge.close")}
                </button>
              </div>
              <p className="muted">{t("workbench.knowledge.hint")}</p>
              <div className="workbench-picker-actions">
                <button type="button" className="btn" onClick={() => setKnowledge(scopes, false)}>
                  {t("workbench.knowledge.turnOff")}
                </button>
                <button type="button" className="btn" onClick={() => setKnowledge([], true)}>
                  {t("workbench.knowledge.useFull")}
                </button>
              </div>
              {directories.length === 0 ? (
                <p className="muted">{t(vaultConfigured ? "workbench.knowledge.emptyVault" : "workbench.knowledge.noVault")}</p>
              ) : (
                <ul className="workbench-dirs">
                  {directories.map((d) => (
                    <li key={d.path} style={{ paddingLeft: Math.max(0, (d.depth - 1) * 12) }}>
                      <label>
                        <input
                          type="checkbox"
                          checked={checked.has(d.path)}
                          onChange={(e) => {
                            const next = new Set(checked);
                            if (e.target.checked) next.add(d.path);
                            else next.delete(d.path);
                            setKnowledge(directories.map((x) => x.path).filter((p) => next.has(p)), true);
                          }}
                        />
                        {d.path === "根目录" ? t("knowledge.directories.root") : d.path}
                      </label>
                      <span className="muted">{t("workbench.knowledge.documents", { count: d.noteCount ?? 0 })}</span>
                    </li>
                  ))}
                </ul>
              )}
              <div className="workbench-picker-actions">
                <button type="button" className="btn" onClick={() => setKnowledge([], true)}>
                  {t("workbench.knowledge.clear")}
                </button>
                <button type="button" className="btn" onClick={() => setKnowledge(scopes, false)}>
                  {t("workbench.knowledge.turnOff")}
                </button>
                <button type="button" className="btn btn-primary" onClick={() => setPickerOpen(false)}>
                  {t("workbench.knowledge.ok")}
                </button>
              </div>
            </div>
          )}
        </form>
      </section>

      <aside className="workbench-trace card" aria-label={t("workbench.trace")}>
        <h2>{t("workbench.trace")}</h2>
        {session.traceHistory.length === 0 ? (
          <p className="muted">{t("workbench.noTrace")}</p>
        ) : (
          <ol data-testid="trace">
            {session.traceHistory.map((e) => (
              <li key={e.id} className={`trace-${e.status}`}>
                <strong>{e.title}</strong>
                {e.content && <pre>{displaySystemText(e.content)}</pre>}
              </li>
            ))}
          </ol>
        )}
      </aside>
    </div>
  );
}

type ShownAction = NonNullable<WorkbenchMessage["actions"]>[number];

/** The result actions drawn as buttons: opening a device's configuration management (a deployment goes through its approval). */
function shownActions(actions: AgentRunResult["actions"]): ShownAction[] {
  return (actions ?? []).flatMap((a) =>
    a.type === "open_config_management" && typeof a.deviceId === "string"
      ? [{ type: a.type, deviceId: a.deviceId, deviceName: typeof a.deviceName === "string" ? a.deviceName : a.deviceId }]
      : [],
  );
}

/** The conversation a run is given: each message's text and the device its run worked on. */
const historyOf = (messages: WorkbenchMessage[]) =>
  messages.map((m) => ({ role: m.role, content: m.content, ...(m.device ? { device: m.device } : {}) }));

function withApproval(message: WorkbenchMessage, record: AgentApproval): WorkbenchMessage {
  return { ...message, approvals: (message.approvals ?? []).map((a) => (a.approvalId === record.approvalId ? record : a)) };
}

/** The message's approvals, with those a resumed run raised added after them. */
function withApprovals(shown: AgentApproval[], raised: AgentApproval[]): AgentApproval[] {
  return [...shown, ...raised.filter((a) => !shown.some((s) => s.approvalId === a.approvalId))];
}

function mergeTrace(old: TraceEntry[], fresh: TraceEntry[]): TraceEntry[] {
  const byId = new Map(old.map((e) => [e.id, e]));
  for (const e of fresh) byId.set(e.id, e);
  return [...byId.values()];
}

function MessageView({
  message,
  busy,
  onDecide,
  onExport,
  onOpenConfig,
}: {
  message: WorkbenchMessage;
  busy: boolean;
  onDecide: (m: WorkbenchMessage, a: AgentApproval, d: "approved" | "rejected", edited?: string[], keep?: string[]) => void;
  onExport: (m: WorkbenchMessage) => void;
  onOpenConfig: (deviceId: string) => void;
}) {
  const { t } = useTranslation();
  const approvals = message.approvals ?? [];
  const pending = approvals.filter((a) => a.status === "pending");
  const decided = approvals.filter((a) => a.status !== "pending");
  const card = (a: AgentApproval) => <ApprovalCard key={a.approvalId} approval={a} busy={busy} onDecide={(d, edited, keep) => onDecide(message, a, d, edited, keep)} />;
  return (
    <article className={`workbench-message ${message.role}`} data-testid={`message-${message.role}`} data-message-id={message.id}>
      <div className="workbench-message-role">{message.role === "user" ? t("workbench.you") : t("workbench.assistant")}</div>
      {/* Answers and references are outside text: shown as text only. */}
      <div className="workbench-message-text">{shownContent(message)}</div>
      {message.fallback && (
        <p className="muted workbench-fallback" data-testid="fallback-note">
          {t(message.fallback.kind === "hits" ? "workbench.fallbackHits" : "workbench.fallbackRules", { reason: fallbackReasonText(t, message.fallback.reason) })}
        </p>
      )}
      {(message.knowledgeRefs?.length ?? 0) > 0 && (
        <details className="workbench-refs">
          <summary>{t("workbench.references")}</summary>
          <ol>
            {message.knowledgeRefs!.map((r) => (
              <li key={r.index}>
                <strong>{r.sourceLabel ? `${r.documentName} / ${r.sourceLabel}` : r.documentName}</strong> ({similarityPercent(r.similarity) ?? t("knowledge.references.keywordMatch")})
                <div className="muted">{r.content}</div>
              </li>
            ))}
          </ol>
        </details>
      )}
      {approvals.length > 0 && (
        <div className="workbench-approvals" data-testid="approvals">
          {pending.length > 0 && (
            <section data-testid="approvals-pending">
              <h4>{t("workbench.pending")}</h4>
              {pending.map(card)}
            </section>
          )}
          {decided.length > 0 && (
            <section data-testid="approvals-decided">
              <h4>{t("workbench.decided")}</h4>
              {decided.map(card)}
            </section>
          )}
        </div>
      )}
      {(message.actions?.length ?? 0) > 0 && (
        <div className="workbench-message-actions" data-testid="result-actions">
          {message.actions!.map((a) => (
            <button key={`${a.type}-${a.deviceId}`} type="button" className="btn" onClick={() => onOpenConfig(a.deviceId)}>
              {t("workbench.openConfigManagement", { device: a.deviceName })}
            </button>
          ))}
        </div>
      )}
      {message.role === "assistant" && canExportAnswer(message) && (
        <div className="workbench-message-actions">
          <button type="button" className="btn" onClick={() => onExport(message)}>
            {t("workbench.export")}
          </button>
        </div>
      )}
    </article>
  );
}

/** A finished diagnosis is shown from its record in the interface language; any other answer as stored, its fixed sentences translated. */
function shownContent(message: WorkbenchMessage): string {
  if (message.role === "user") return message.content;
  const diagnosis = message.diagnosis as Partial<Diagnosis> | undefined;
  if (diagnosis && Array.isArray(diagnosis.findings)) return diagnosisAnswer(diagnosis);
  return displaySystemText(message.content);
}

/** The reason of a fallback in the interface's words; an error's own text is shown as it is. */
function fallbackReasonText(t: (key: string) => string, reason: string): string {
  if (reason === PROVIDER_UNSUPPORTED) return t("workbench.fallbackReason.noModel");
  if (reason === STRUCTURED_OUTPUT_MISSING) return t("workbench.fallbackReason.noStructured");
  return reason.trim() || t("workbench.fallbackReason.unknown");
}

function ApprovalCard(props: { approval: AgentApproval; busy: boolean; onDecide: (d: "approved" | "rejected", edited?: string[], keep?: string[]) => void }) {
  return isBulkApproval(props.approval) ? <BulkApprovalCard {...props} /> : <DeviceApprovalCard {...props} />;
}

/** One card for a batch: every device with the commands it will be read with; unticked devices are struck on approval. */
function BulkApprovalCard({
  approval: a,
  busy,
  onDecide,
}: {
  approval: AgentApproval;
  busy: boolean;
  onDecide: (d: "approved" | "rejected", edited?: string[], keep?: string[]) => void;
}) {
  const { t } = useTranslation();
  const devices = bulkDevicesOf(a);
  const pending = a.status === "pending";
  const [kept, setKept] = useState<string[]>(() => devices.map((d) => d.deviceId));
  const listed = devices.filter((d) => kept.includes(d.deviceId));
  return (
    <div className={`workbench-approval ${pending ? "pending" : "decided"}`} data-status={a.status} data-testid="bulk-approval">
      <div className="workbench-approval-head">
        <strong>{t("workbench.bulkApprovalTitle", { count: pending ? listed.length : devices.length })}</strong>
        <span className="muted">
          {t(`workbench.status.${a.status}`, { defaultValue: a.status })} · {t(`workbench.riskLevel.${a.riskLevel}`, { defaultValue: a.riskLevel })}
        </span>
      </div>
      <p>
        {t("workbench.bulkApprovalText", {
          count: pending ? listed.length : devices.length,
          commands: (pending ? listed : devices).reduce((n, d) => n + d.commands.length, 0),
        })}
      </p>
      <ul className="workbench-bulk-devices">
        {devices.map((d) => (
          <li key={d.deviceId} data-device-id={d.deviceId}>
            <label>
              {pending && (
                <input
                  type="checkbox"
                  aria-label={t("workbench.bulkKeep", { device: d.deviceName })}
                  checked={kept.includes(d.deviceId)}
                  disabled={busy}
                  onChange={(e) => setKept((list) => (e.target.checked ? [...list, d.deviceId] : list.filter((id) => id !== d.deviceId)))}
                />
              )}
              <strong>{d.deviceName}</strong>
            </label>
            {d.commands.length > 0 ? (
              <ul className="workbench-commands" aria-label={t("workbench.commands")}>
                {d.commands.map((c, i) => (
                  <li key={i}>
                    <code>{c.command}</code>
                  </li>
                ))}
              </ul>
            ) : (
              <p className="muted">{t("workbench.bulkNoCommands")}</p>
            )}
          </li>
        ))}
      </ul>
      {pending && <p className="muted">{t("workbench.bulkHint")}</p>}
      {pending && (
        <div className="workbench-approval-actions">
          <button
            type="button"
            className="btn btn-primary"
            disabled={busy || listed.length === 0}
            onClick={() => onDecide("approved", undefined, listed.length === devices.length ? undefined : listed.map((d) => d.deviceId))}
          >
            {t("workbench.approve")}
          </button>
          <button type="button" className="btn" disabled={busy} onClick={() => onDecide("rejected")}>
            {t("workbench.reject")}
          </button>
        </div>
      )}
    </div>
  );
}

function DeviceApprovalCard({
  approval: a,
  busy,
  onDecide,
}: {
  approval: AgentApproval;
  busy: boolean;
  onDecide: (d: "approved" | "rejected", edited?: string[]) => void;
}) {
  const { t } = useTranslation();
  const payload = parsePayload(a);
  const commands = Array.isArray(payload.commands) ? (payload.commands as Array<{ key?: string; command?: string; label?: string }>) : [];
  const pending = a.status === "pending";
  const editable = pending && a.actionType === "diagnostic_live_read";
  const [edits, setEdits] = useState<string[]>(() => commands.map((c) => String(c.command ?? "")));
  const changed = editable && edits.some((e, i) => e !== String(commands[i]?.command ?? ""));
  const read = a.actionType === LIVE_READ_GRANT;
  const device = typeof payload.deviceName === "string" ? payload.deviceName : "";
  // A read approval counts the commands it will run: a cleared one is removed on approval.
  const count = editable ? edits.filter((e) => e.trim() !== "").length : commands.length;
  return (
    <div className={`workbench-approval ${pending ? "pending" : "decided"}`} data-status={a.status}>
      <div className="workbench-approval-head">
        <strong>{read && device ? t("workbench.readApprovalTitle", { device }) : displaySystemText(a.title)}</strong>
        <span className="muted">
          {t(`workbench.status.${a.status}`, { defaultValue: a.status })} · {t(`workbench.riskLevel.${a.riskLevel}`, { defaultValue: a.riskLevel })}
        </span>
      </div>
      <p>{read && device ? t("workbench.readApprovalText", { device, count }) : displaySystemText(a.description)}</p>
      {commands.length > 0 && (
        <ul className="workbench-commands" aria-label={t("workbench.commands")}>
          {commands.map((c, i) => (
            <li key={i}>
              {typeof c.label === "string" && c.label.endsWith("（记忆）") && <span className="workbench-chip">{t("workbench.remembered")}</span>}
              {editable ? (
                <input
                  className="input-field"
                  aria-label={t("workbench.commandInput", { n: i + 1 })}
                  value={edits[i] ?? ""}
                  disabled={busy}
                  onChange={(e) => setEdits((list) => list.map((v, j) => (j === i ? e.target.value : v)))}
                />
              ) : (
                <code>{c.command}</code>
              )}
            </li>
          ))}
        </ul>
      )}
      {editable && commands.length > 0 && <p className="muted">{t("workbench.commandsHint")}</p>}
      {typeof payload.script === "string" && payload.script && <pre className="workbench-script">{payload.script}</pre>}
      {pending && (
        <div className="workbench-approval-actions">
          <button type="button" className="btn btn-primary" disabled={busy} onClick={() => onDecide("approved", changed ? edits : undefined)}>
            {t("workbench.approve")}
          </button>
          <button type="button" className="btn" disabled={busy} onClick={() => onDecide("rejected")}>
            {t("workbench.reject")}
          </button>
        </div>
      )}
    </div>
  );
}
