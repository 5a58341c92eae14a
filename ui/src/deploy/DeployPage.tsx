// The batch deployment page: a script pushed to, or a file uploaded to, the
// selected devices one after another, with the live log of the run and the
// kept history. The run itself belongs to `batchTaskRunner`, which outlives
// the page.
import { useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { EnterpriseModeStore, type EnterpriseModeConfig } from "../enterprise/store";
import { isLinuxDevice, listDevices, type Device } from "../inventory";
import { errorText, openDialog, readFile, shownPath, stat } from "../platform";
import { showConfirm, showNotice } from "../shared/dialog";
import { useGate } from "../shared/session";
import { approvalApplies, requestMasterApproval, scriptSummary, uploadSummary } from "./approval";
import { ApprovalStateBox, useApprovalState } from "./approval-state";
import { coreErrorText } from "../shared/core-errors";
import { type DeploymentDescription, describeRun, executeSsh, sshConnectionOf } from "./commands";
import { type DeploymentDraft, takeDeploymentDraft } from "../device-jobs/deployment-draft";
import { DeploymentHistoryStore } from "./history";
import LogPanel, { type ResultFilter, useTaskTitle } from "./LogPanel";
import {
  ALL,
  copyCommandText,
  copyLogsText,
  defaultDirectories,
  defaultDirectory,
  fileNameOf,
  filterTargets,
  formatFileSize,
  importScriptText,
  LINUX_LISTING_COMMAND,
  mergeSuggestions,
  NETWORK_LISTING_COMMAND,
  offeredInMode,
  parseDirectoryListing,
  runTargets,
  type TargetFilter,
} from "./logic";
import type { BatchDeploymentTask, TaskKind, TransferMode } from "./records";
import { batchTaskRunner, scriptRunOf, type UnsavedRecord, uploadRunOf } from "./runner";
import TargetPanel from "./TargetPanel";
import { DEPLOY_TEXTS } from "./texts";
import "./deploy.css";

const SCRIPT_EXTENSIONS = ["txt", "cfg", "cli", "conf", "sh"];
const UPLOAD_EXTENSIONS = [...SCRIPT_EXTENSIONS, "bin", "pkg", "tgz", "tar", "gz", "zip", "img", "rpm", "deb", "*"];
const MODES: TaskKind[] = ["script", "file_upload"];
const TRANSFER_MODES: TransferMode[] = ["auto", "scp", "sftp"];

interface ChosenFile {
  localPath: string;
  filename: string;
  size: number;
}

const pickedPath = (picked: string | string[] | null) => (Array.isArray(picked) ? (picked[0] ?? null) : picked);

export default function DeployPage() {
  const gate = useGate();
  const { t } = useTranslation();
  const taskTitle = useTaskTitle();
  const [mode, setMode] = useState<TaskKind>("script");
  const [devices, setDevices] = useState<Device[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [enterprise, setEnterprise] = useState<EnterpriseModeConfig | null>(null);
  const [selection, setSelection] = useState<string[]>([]);
  const [filter, setFilter] = useState<TargetFilter>({ query: "", vendor: ALL, group: ALL, type: ALL });
  const [script, setScript] = useState("");
  const [draft, setDraft] = useState<DeploymentDraft | null>(null);
  const draftIds = useRef<string[] | null>(null);
  const [current, setCurrent] = useState<BatchDeploymentTask | null>(batchTaskRunner.currentTask());
  const [history, setHistory] = useState<BatchDeploymentTask[]>([]);
  const [unsaved, setUnsaved] = useState<UnsavedRecord | null>(batchTaskRunner.unsavedRecord());
  const [recordId, setRecordId] = useState<string | null>(null);
  const [resultFilter, setResultFilter] = useState<ResultFilter>("all");
  const [fullscreen, setFullscreen] = useState(false);
  const [file, setFile] = useState<ChosenFile | null>(null);
  const [remoteDir, setRemoteDir] = useState("flash:");
  const [suggestions, setSuggestions] = useState<string[]>(defaultDirectories(null));
  const [createDir, setCreateDir] = useState(false);
  const [transferMode, setTransferMode] = useState<TransferMode>("auto");
  const [listing, setListing] = useState(false);
  // Bumped when the master was asked or a run started or ended: the approval's state is read again.
  const [approvalTick, setApprovalTick] = useState(0);

  useEffect(() => {
    let live = true;
    void listDevices().then((list) => {
      if (!live) return;
      setDevices(list.filter((d) => d.sshConfig || d.telnetConfig));
      setLoaded(true);
    });
    void EnterpriseModeStore.load().then((config) => live && setEnterprise(config));
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    let live = true;
    const unsubscribe = batchTaskRunner.subscribe((task) => {
      setCurrent(task);
      setUnsaved(batchTaskRunner.unsavedRecord());
      // The history answers in the order it was asked.
      void DeploymentHistoryStore.load().then((list) => {
        if (!live) return;
        setHistory(list);
        setRecordId((kept) => (task ? task.id : kept && list.some((r) => r.id === kept) ? kept : (list[0]?.id ?? null)));
      });
    });
    return () => {
      live = false;
      unsubscribe();
    };
  }, []);

  useEffect(() => {
    const taken = takeDeploymentDraft();
    if (!taken) return;
    setScript(taken.script);
    setDraft(taken);
    draftIds.current = taken.deviceIds;
  }, []);

  // Vanished devices leave the selection; a draft's ids become it once the list is known.
  useEffect(() => {
    if (!loaded) return;
    const known = new Set(devices.map((d) => d.id));
    if (draftIds.current) {
      setSelection(draftIds.current.filter((id, i, all) => known.has(id) && all.indexOf(id) === i));
      draftIds.current = null;
    } else {
      setSelection((sel) => sel.filter((id) => known.has(id)));
    }
  }, [loaded, devices]);

  const running = current?.status === "running";
  const [stopping, setStopping] = useState(false);
  useEffect(() => {
    if (!running) setStopping(false);
  }, [running]);
  // The device in hand finishes; the rest never run.
  const stop = async () => {
    const agreed = await showConfirm({ title: t("deploy.logs.stop"), message: t("deploy.logs.stopConfirm"), primaryLabel: t("deploy.logs.stop") });
    if (!agreed) return;
    batchTaskRunner.requestStop();
    setStopping(batchTaskRunner.stopRequested());
  };
  const stopButton = running ? (
    <>
      <button type="button" className="btn" disabled={stopping} data-testid="deploy-stop" onClick={() => void stop()}>
        {t("deploy.logs.stop")}
      </button>
      {stopping && <span className="muted deploy-small">{t("deploy.logs.stopping")}</span>}
    </>
  ) : null;
  const offered = useMemo(() => offeredInMode(devices, mode), [devices, mode]);
  const filtered = useMemo(() => filterTargets(offered, filter), [offered, filter]);
  const targets = useMemo(() => runTargets(selection, offered), [selection, offered]);
  const firstSelected = useMemo(() => runTargets(selection, devices)[0] ?? null, [selection, devices]);

  // Any change of the selection or the devices resets the suggestions to the first selected device's.
  useEffect(() => {
    setSuggestions(defaultDirectories(firstSelected));
    setRemoteDir((dir) => (dir.trim() === "" ? defaultDirectory(firstSelected) : dir));
  }, [firstSelected, selection, devices]);

  const notice = (title: string, message: string) => showNotice({ title: t(`deploy.notices.${title}`), message });

  const targetIds = useMemo(() => targets.map((d) => d.id), [targets]);
  // What the page would start now, as the core describes it: the approval's key comes from it.
  const describeNow = useMemo(() => {
    if (targets.length === 0) return null;
    if (mode === "script") return script.trim() === "" ? null : async () => describeRun(await scriptRunOf(targets, script));
    if (!file || remoteDir.trim() === "") return null;
    const upload = { ...file, remoteDir, transferMode, createRemoteDir: createDir };
    return async () => describeRun(await uploadRunOf(targets, upload), file.localPath);
  }, [targets, mode, script, file, remoteDir, transferMode, createDir]);
  const describedWhat = JSON.stringify([mode, targetIds, mode === "script" ? script.trim() : [file, remoteDir, transferMode, createDir]]);
  const approval = useApprovalState(enterprise, describeNow, describedWhat, approvalTick);
  const runStatus = current ? `${current.id}:${current.status}` : "";
  useEffect(() => setApprovalTick((n) => n + 1), [runStatus]);

  const changeMode = (next: TaskKind) => {
    if (next === "file_upload") {
      const withSsh = new Set(devices.filter((d) => d.sshConfig).map((d) => d.id));
      setSelection((sel) => sel.filter((id) => withSsh.has(id)));
    }
    setMode(next);
  };

  const toggle = (id: string) => setSelection((sel) => (sel.includes(id) ? sel.filter((x) => x !== id) : [...sel, id]));
  const toggleAll = () => {
    const ids = filtered.map((d) => d.id);
    setSelection((sel) =>
      ids.every((id) => sel.includes(id)) ? sel.filter((id) => !ids.includes(id)) : [...sel, ...ids.filter((id) => !sel.includes(id))],
    );
  };

  const showStarted = (task: BatchDeploymentTask | null) => {
    if (!task) return;
    setRecordId(task.id);
    setResultFilter("all");
  };

  const startScript = async () => {
    if (targets.length === 0) return notice("cannotExecute", t("deploy.notices.selectDevice"));
    if (script.trim() === "") return notice("cannotExecute", t("deploy.notices.enterScript"));
    try {
      const gate = (described: DeploymentDescription) => requestMasterApproval(enterprise, scriptSummary(targets.length), described);
      showStarted(await batchTaskRunner.startScriptRun(targets, script, gate));
    } catch (error) {
      notice("startFailed", coreErrorText(error));
    } finally {
      setApprovalTick((n) => n + 1);
    }
  };

  const startUpload = async () => {
    if (targets.length === 0) return notice("cannotUpload", t("deploy.notices.selectSshDevice"));
    if (!file) return notice("cannotUpload", t("deploy.notices.selectFile"));
    if (remoteDir.trim() === "") return notice("cannotUpload", t("deploy.notices.enterRemoteDir"));
    const upload = { ...file, remoteDir, transferMode, createRemoteDir: createDir };
    try {
      const gate = (described: DeploymentDescription) =>
        requestMasterApproval(enterprise, uploadSummary(file.filename, targets.length), described);
      showStarted(await batchTaskRunner.startUploadRun(targets, upload, gate));
    } catch (error) {
      notice("uploadStartFailed", coreErrorText(error));
    } finally {
      setApprovalTick((n) => n + 1);
    }
  };

  const importScript = async () => {
    try {
      const path = pickedPath(
        await openDialog({ multiple: false, filters: [{ name: t("deploy.script.fileFilter"), extensions: SCRIPT_EXTENSIONS }] }),
      );
      if (!path) return;
      setScript(importScriptText(await readFile(path)));
      notice("imported", t("deploy.notices.importedMessage"));
    } catch (error) {
      notice("importFailed", errorText(error));
    }
  };

  const chooseFile = async () => {
    try {
      const path = pickedPath(
        await openDialog({ multiple: false, filters: [{ name: t("deploy.upload.fileFilter"), extensions: UPLOAD_EXTENSIONS }] }),
      );
      if (!path) return;
      const info = await stat(path);
      const chosen = { localPath: path, filename: fileNameOf(path), size: info.size };
      setFile(chosen);
      notice("fileChosen", chosen.filename);
    } catch (error) {
      notice("fileChoiceFailed", errorText(error));
    }
  };

  const loadDirectories = async () => {
    const device = runTargets(selection, devices).find((d) => d.sshConfig);
    if (!device) return notice("cannotList", t("deploy.notices.listNeedsSsh"));
    setListing(true);
    try {
      const conn = await sshConnectionOf(device);
      const linux = isLinuxDevice(device);
      const result = await executeSsh({
        ...conn!,
        command: linux ? LINUX_LISTING_COMMAND : NETWORK_LISTING_COMMAND,
        execution_mode: linux ? "exec" : "shell",
      });
      if (!result.success && !result.output && !result.raw_output) throw new Error(result.error || DEPLOY_TEXTS.listingFailed);
      const found = parseDirectoryListing(`${result.output ?? ""}\n${result.raw_output ?? ""}`, linux);
      const next = mergeSuggestions(defaultDirectories(firstSelected), found);
      setSuggestions(next);
      setRemoteDir((dir) => (next.includes(dir) ? dir : next[0]));
      notice("listed", t("deploy.notices.listedMessage", { name: device.name }));
    } catch (error) {
      notice("listFailed", errorText(error));
    } finally {
      setListing(false);
    }
  };

  // The shown record: the chosen one of this mode, else the running one, else the newest.
  // The window's own run the history could not keep is shown from memory, with the notice.
  const records = useMemo(() => history.map((r) => (current && r.id === current.id ? current : r)), [history, current]);
  const ofMode = records.filter((r) => r.taskKind === mode);
  const unsavedShown = unsaved && current && unsaved.id === current.id ? unsaved : null;
  const currentOfMode = current?.taskKind === mode ? current : null;
  const shown =
    ofMode.find((r) => r.id === recordId) ??
    (currentOfMode && (currentOfMode.status === "running" || (unsavedShown && currentOfMode.id === recordId)) ? currentOfMode : null) ??
    ofMode[0] ??
    null;

  const copy = async (text: string, message: string) => {
    try {
      await navigator.clipboard.writeText(text);
      notice("copied", message);
    } catch (error) {
      notice("copyFailed", errorText(error));
    }
  };

  // The core deletes a run only for a user holding the deploying right; a refusal is said.
  const deleteShown = async () => {
    if (!shown || shown.status === "running") return;
    try {
      const list = await DeploymentHistoryStore.delete(shown.id);
      setHistory(list);
      setRecordId(list[0]?.id ?? null);
    } catch (error) {
      notice("deleteFailed", coreErrorText(error));
    }
  };

  const clearHistory = async () => {
    if (batchTaskRunner.isBusy()) return notice("taskRunning", t("deploy.notices.clearWhileRunning"));
    try {
      await DeploymentHistoryStore.clear();
      setHistory([]);
      setRecordId(null);
    } catch (error) {
      notice("clearFailed", coreErrorText(error));
    }
  };

  const selectedCount = t("deploy.selectedCount", { selected: targets.length, filtered: filtered.length });

  return (
    <div className="page deploy-page">
      <header className="page-header">
        <div>
          <h1>{t("deploy.title")}</h1>
          <p>{t("deploy.subtitle")}</p>
        </div>
        <div className="deploy-header-side">
          <div className="tab-bar" role="tablist">
            {MODES.map((m) => (
              <button
                key={m}
                type="button"
                role="tab"
                aria-selected={mode === m}
                className={mode === m ? "tab-btn active" : "tab-btn"}
                disabled={running}
                onClick={() => changeMode(m)}
              >
                {t(`deploy.modes.${m}`)}
              </button>
            ))}
          </div>
          <span className="muted" data-testid="deploy-selected-count">
            {selectedCount}
          </span>
        </div>
      </header>
      {unsavedShown && (
        <div className="alert warning deploy-unsaved" role="alert" data-testid="deploy-history-unsaved">
          {t("deploy.logs.unsaved", { error: coreErrorText(unsavedShown.error) })}
        </div>
      )}
      <div className={fullscreen ? "page-body deploy-grid fullscreen" : "page-body deploy-grid"}>
        <TargetPanel
          offered={offered}
          filtered={filtered}
          selection={selection}
          filter={filter}
          onFilter={setFilter}
          onToggle={toggle}
          onToggleAll={toggleAll}
          disabled={running}
          approvalRequired={approvalApplies(enterprise)}
        />
        {!fullscreen && (
          <div className="deploy-middle">
            {mode === "script" ? (
              <section className="card deploy-panel" data-testid="deploy-script">
                <div className="deploy-panel-head">
                  <h3>{t("deploy.script.title")}</h3>
                  <button type="button" className="btn" disabled={running} onClick={importScript}>
                    {t("deploy.script.import")}
                  </button>
                </div>
                {draft && (
                  <div className="alert deploy-draft" data-testid="deploy-draft">
                    <strong>{t("deploy.draft.title", { source: draft.source ?? t("deploy.draft.defaultSource") })}</strong>
                    <span>{t("deploy.draft.note")}</span>
                    <button type="button" className="btn-link" onClick={() => setDraft(null)}>
                      {t("deploy.draft.dismiss")}
                    </button>
                  </div>
                )}
                <textarea
                  className="input-field deploy-editor"
                  name="deploy-script"
                  placeholder={t("deploy.script.placeholder")}
                  value={script}
                  disabled={running}
                  spellCheck={false}
                  onChange={(e) => setScript(e.target.value)}
                />
                <p className="muted deploy-small">
                  {running && current
                    ? t("deploy.script.running", { success: current.successCount, failed: current.failedCount, total: current.targetCount })
                    : t("deploy.script.willRun", { count: targets.length })}
                </p>
                <ApprovalStateBox view={approval} disabled={running} onRun={startScript} />
                <button type="button" className="btn btn-primary" disabled={running} {...gate("batch.execute")} onClick={startScript}>
                  {running ? t("deploy.script.starting") : t("deploy.script.start")}
                </button>
                {stopButton}
              </section>
            ) : (
              <section className="card deploy-panel" data-testid="deploy-upload">
                <div className="deploy-panel-head">
                  <h3>{t("deploy.upload.title")}</h3>
                  <button type="button" className="btn" disabled={running} onClick={chooseFile}>
                    {t("deploy.upload.choose")}
                  </button>
                </div>
                <div className="deploy-file-box" data-testid="deploy-file">
                  <strong>{t("deploy.upload.pending")}</strong>
                  <span>{`${t("deploy.upload.file")}${file?.filename ?? t("deploy.upload.none")}`}</span>
                  <span>{`${t("deploy.upload.size")}${formatFileSize(file?.size)}`}</span>
                  <span className="deploy-path">{`${t("deploy.upload.localPath")}${file ? shownPath(file.localPath) : "-"}`}</span>
                </div>
                <div className="field">
                  <span>{t("deploy.upload.remoteDir")}</span>
                  <div className="deploy-dir-row">
                    <input
                      className="input-field"
                      name="deploy-remote-dir"
                      aria-label={t("deploy.upload.remoteDir")}
                      list="deploy-remote-dirs"
                      value={remoteDir}
                      disabled={running}
                      onChange={(e) => setRemoteDir(e.target.value)}
                    />
                    <datalist id="deploy-remote-dirs">
                      {suggestions.map((s) => (
                        <option key={s} value={s} />
                      ))}
                    </datalist>
                    <button type="button" className="btn" disabled={selection.length === 0 || running || listing} onClick={loadDirectories}>
                      {t("deploy.upload.loadDirs")}
                    </button>
                    <label className="deploy-toggle" title={t("deploy.upload.createTip")}>
                      <input type="checkbox" name="deploy-create-dir" checked={createDir} disabled={running} onChange={(e) => setCreateDir(e.target.checked)} />
                      <span>{t("deploy.upload.create")}</span>
                    </label>
                  </div>
                </div>
                <label className="field">
                  <span>{t("deploy.upload.transferMode")}</span>
                  <select
                    className="input-field"
                    name="deploy-transfer-mode"
                    value={transferMode}
                    disabled={running}
                    onChange={(e) => setTransferMode(e.target.value as TransferMode)}
                  >
                    {TRANSFER_MODES.map((m) => (
                      <option key={m} value={m}>
                        {t(`deploy.upload.transfer.${m}`)}
                      </option>
                    ))}
                  </select>
                </label>
                <p className="muted deploy-small">{t("deploy.upload.note")}</p>
                <ApprovalStateBox view={approval} disabled={running} onRun={startUpload} />
                <button type="button" className="btn btn-primary" disabled={running} {...gate("batch.execute")} onClick={startUpload}>
                  {t("deploy.upload.start")}
                </button>
                {stopButton}
              </section>
            )}
            {mode === "script" && (
              <section className="card deploy-panel" data-testid="deploy-history">
                <h3>{t("deploy.logs.history")}</h3>
                {ofMode.length === 0 ? (
                  <p className="muted">{t("deploy.logs.historyEmpty")}</p>
                ) : (
                  <ul className="deploy-history-list">
                    {ofMode.map((r) => (
                      <li key={r.id}>
                        <button
                          type="button"
                          className={shown?.id === r.id ? "deploy-history-entry active" : "deploy-history-entry"}
                          onClick={() => {
                            setRecordId(r.id);
                            setResultFilter("all");
                          }}
                        >
                          <span>{taskTitle(r)}</span>
                          <span className={`deploy-badge ${r.status}`}>
                            {t("deploy.logs.historyCounts", { status: t(`deploy.logs.runStatus.${r.status}`), success: r.successCount, failed: r.failedCount, total: r.targetCount })}
                          </span>
                        </button>
                      </li>
                    ))}
                  </ul>
                )}
              </section>
            )}
          </div>
        )}
        <LogPanel
          task={shown}
          mode={mode}
          filter={resultFilter}
          onFilter={setResultFilter}
          fullscreen={fullscreen}
          onFullscreen={() => setFullscreen((f) => !f)}
          onCopy={() => shown && copy(copyLogsText(shown), t("deploy.notices.logsCopied"))}
          onCopyCommand={() => shown && copy(copyCommandText(shown), t("deploy.notices.commandCopied"))}
          onDelete={deleteShown}
          onClear={clearHistory}
        />
      </div>
    </div>
  );
}
