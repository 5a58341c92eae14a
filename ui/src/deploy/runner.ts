// The one batch deployment of the window. It lives outside the page, so a
// run goes on while the engineer is elsewhere and is found again when the
// page opens. Devices run strictly one after another; every change of the
// run is saved to the history and handed to the listeners.
import { isLinuxDevice, type Device } from "../inventory";
import { errorText, readThroughCore } from "../platform";
import { withPrivilegeCause } from "../device-runs";
import { coreErrorText } from "../shared/core-errors";
import {
  type DeploySshConfig,
  type DeploymentDescription,
  type DeploymentStart,
  deploymentTargets,
  describedStart,
  describeRun,
  enablePasswordOf,
  executeDeploymentStep,
  sshConnectionOf,
  startDeploymentRun,
  telnetConfigOf,
} from "./commands";
import { boundResult, closeInterruptedRuns, DeploymentHistoryStore, type HistorySave } from "./history";
import {
  buildRemoteMkdirCommand,
  buildRemoteUploadPath,
  scriptExecutionModeFor,
  scriptResultFields,
  uploadResultFields,
} from "./logic";
import {
  type BatchDeploymentTask,
  type BatchDeviceResult,
  failDevice,
  type FileUploadSettings,
  isFinished,
  newTask,
  recount,
} from "./records";
import { DEPLOY_TEXTS } from "./texts";

export type TaskListener = (task: BatchDeploymentTask | null) => void;
/** Asked after the start is claimed and described, before the run exists; false stops the start. */
export type StartGate = (described: DeploymentDescription) => Promise<boolean>;

export type UploadRequest = Omit<FileUploadSettings, "remotePath">;

/** The current run's record when the history's latest save of it failed, with what failed. */
export interface UnsavedRecord {
  id: string;
  error: unknown;
}

type DeviceStep = (task: BatchDeploymentTask, index: number, device: Device, runId: string) => Promise<void>;

/** What a script run is started for: the devices it reaches, as it reaches them, and the script as sent. */
export async function scriptRunOf(devices: Device[], script: string): Promise<DeploymentStart> {
  return { operation: "script", targets: await deploymentTargets(devices, "script"), content: script.trim() };
}

/** What an upload run is started for; the core reads the file's SHA-256 and size when it describes it. */
export async function uploadRunOf(devices: Device[], upload: UploadRequest): Promise<DeploymentStart> {
  return {
    operation: "file_upload",
    targets: await deploymentTargets(devices, "file_upload"),
    upload: {
      filename: upload.filename,
      size: upload.size || 0,
      remoteDir: upload.remoteDir,
      transferMode: upload.transferMode || "auto",
      createRemoteDir: upload.createRemoteDir,
    },
  };
}

export class BatchTaskRunner {
  private stopAsked = false;
  private current: BatchDeploymentTask | null = null;
  private readonly listeners = new Set<TaskListener>();
  // Held from the first step of a start (also while the master is asked) until its run ends.
  private busy = false;
  private running: Promise<void> = Promise.resolve();
  private unsaved: UnsavedRecord | null = null;

  subscribe(listener: TaskListener): () => void {
    this.listeners.add(listener);
    listener(this.current);
    return () => {
      this.listeners.delete(listener);
    };
  }

  currentTask(): BatchDeploymentTask | null {
    return this.current;
  }

  isBusy(): boolean {
    return this.busy || this.current?.status === "running";
  }

  /**
   * The current run when the history did not keep its latest state (the
   * store refused or failed the write); null once a later save of it held.
   */
  unsavedRecord(): UnsavedRecord | null {
    return this.unsaved;
  }

  /** Settles when the run under way (if any) has ended. */
  idle(): Promise<void> {
    return this.running;
  }

  async startScriptRun(devices: Device[], script: string, gate?: StartGate): Promise<BatchDeploymentTask | null> {
    const content = script.trim();
    return this.start(
      gate,
      () => newTask("script", content, devices),
      () => scriptRunOf(devices, content),
      devices,
      (task, i, device, runId) => this.runScriptDevice(task, i, device, runId),
    );
  }

  async startUploadRun(devices: Device[], upload: UploadRequest, gate?: StartGate): Promise<BatchDeploymentTask | null> {
    const transferMode = upload.transferMode || "auto";
    return this.start(
      gate,
      () => {
        const remotePath = buildRemoteUploadPath(upload.remoteDir, upload.filename);
        const settings: FileUploadSettings = { ...upload, transferMode, remotePath };
        return newTask("file_upload", `upload ${upload.localPath} ${remotePath}`, devices, settings);
      },
      () => uploadRunOf(devices, upload),
      devices,
      (task, i, device, runId) => this.runUploadDevice(task, i, device, runId),
      () => {
        if (upload.localPath.trim() === "") throw new Error(DEPLOY_TEXTS.localPathBlank);
        if (upload.filename.trim() === "") throw new Error(DEPLOY_TEXTS.fileNameBlank);
        buildRemoteUploadPath(upload.remoteDir, upload.filename);
      },
      upload.localPath,
    );
  }

  private async start(
    gate: StartGate | undefined,
    create: () => BatchDeploymentTask,
    describe: () => Promise<DeploymentStart>,
    devices: Device[],
    step: DeviceStep,
    check?: () => void,
    localPath?: string,
  ): Promise<BatchDeploymentTask | null> {
    if (this.isBusy()) throw new Error(DEPLOY_TEXTS.alreadyRunning);
    this.busy = true;
    try {
      // A refusal by the checks does not need the master's answer first.
      check?.();
      // What the run will do, as the core describes it (each target as reached, an upload's file by its digest).
      const run = await describe();
      const described = await describeRun(run, localPath);
      if (gate && !(await gate(described))) {
        this.busy = false;
        return null;
      }
      const task = create();
      // The core starts the run (on an enterprise child: only with the master's approval, used up here).
      const { runId } = await startDeploymentRun(describedStart(run, described));
      this.commit(task);
      this.running = this.drive(task.id, devices, step, runId);
      return task;
    } catch (error) {
      this.busy = false;
      throw error;
    }
  }

  /** Stops the running batch after the device in hand: the devices after it never run. */
  requestStop(): void {
    if (this.busy && this.current?.status === "running") this.stopAsked = true;
  }

  stopRequested(): boolean {
    return this.stopAsked;
  }

  private async drive(id: string, devices: Device[], step: DeviceStep, runId: string): Promise<void> {
    this.stopAsked = false;
    try {
      for (let i = 0; i < devices.length && !this.stopAsked; i++) await step(this.task(id), i, devices[i], runId);
      const task = this.task(id);
      if (this.stopAsked) {
        this.commit({
          ...task,
          status: "stopped",
          endedAt: new Date().toISOString(),
          // Never run: they stay waiting, not failed, and say why.
          deviceResults: task.deviceResults.map((r) => (isFinished(r) ? r : { ...r, error: DEPLOY_TEXTS.stopped, output: DEPLOY_TEXTS.stopped })),
        });
        return;
      }
      this.commit({
        ...task,
        status: task.deviceResults.some((r) => r.status === "failed") ? "failed" : "completed",
        endedAt: new Date().toISOString(),
      });
    } catch (error) {
      // Devices that finished keep their results; only unfinished ones take the error.
      const text = errorText(error);
      const task = this.task(id);
      this.commit({
        ...task,
        status: "failed",
        endedAt: new Date().toISOString(),
        deviceResults: task.deviceResults.map((r) => (isFinished(r) ? r : failDevice(r, text))),
      });
    } finally {
      this.busy = false;
      this.stopAsked = false;
    }
  }

  private task(id: string): BatchDeploymentTask {
    if (!this.current || this.current.id !== id) throw new Error(DEPLOY_TEXTS.runFailed);
    return this.current;
  }

  /** The one step every change goes through: current task, history, listeners. */
  private commit(task: BatchDeploymentTask): void {
    if (this.unsaved && this.unsaved.id !== task.id) this.unsaved = null;
    this.current = recount(task);
    const id = this.current.id;
    // Saves are queued and settle in order: the last one settled says whether the record is kept.
    void DeploymentHistoryStore.upsert(this.current).then((save) => this.noteSave(id, save));
    this.notify();
  }

  private notify(): void {
    for (const listener of [...this.listeners]) listener(this.current);
  }

  /** The run's result stands whatever the store did; the listeners hear when its record is not kept. */
  private noteSave(id: string, save: HistorySave): void {
    if (this.current?.id !== id) return;
    const before = this.unsaved;
    this.unsaved = save.saved ? null : { id, error: save.error };
    if (before !== this.unsaved) {
      // A listener's failure here is not the run's: the run has moved on.
      try {
        this.notify();
      } catch (error) {
        console.error(error);
      }
    }
  }

  private setDevice(index: number, change: (r: BatchDeviceResult) => BatchDeviceResult): void {
    const task = this.current!;
    const deviceResults = task.deviceResults.map((r, i) => (i === index ? boundResult(change(r)) : r));
    this.commit({ ...task, deviceResults });
  }

  private begin(index: number, clear: Partial<BatchDeviceResult> = {}): void {
    this.setDevice(index, (r) => ({ ...r, ...clear, status: "running", startedAt: new Date().toISOString() }));
  }

  private finish(index: number, fields: Partial<BatchDeviceResult>): void {
    this.setDevice(index, (r) => ({ ...r, ...fields, endedAt: new Date().toISOString() }));
  }

  private fail(index: number, text: string): void {
    this.setDevice(index, (r) => failDevice(r, text));
  }

  private async runScriptDevice(task: BatchDeploymentTask, index: number, device: Device, runId: string): Promise<void> {
    this.begin(index);
    try {
      const ssh = await sshConnectionOf(device);
      if (ssh) {
        const config: DeploySshConfig = { ...ssh, command: task.command, execution_mode: scriptExecutionModeFor(device, task.command) };
        // A device whose SSH settings hold an enable password is deployed to in its privileged view.
        const enable = await enablePasswordOf(device);
        if (enable) config.enable_password = enable;
        this.finish(index, scriptResultFields(withPrivilegeCause(device, await executeDeploymentStep(runId, device.id, { ssh: config }))));
        return;
      }
      const telnet = await telnetConfigOf(device, task.command);
      if (!telnet) {
        this.fail(index, DEPLOY_TEXTS.noConnection);
        return;
      }
      this.finish(index, scriptResultFields(withPrivilegeCause(device, await executeDeploymentStep(runId, device.id, { telnet }))));
    } catch (error) {
      this.fail(index, coreErrorText(error));
    }
  }

  private async runUploadDevice(task: BatchDeploymentTask, index: number, device: Device, runId: string): Promise<void> {
    const upload = task.fileUpload!;
    this.begin(index, { uploadOutput: undefined, uploadError: undefined, error: undefined });
    try {
      const ssh = await sshConnectionOf(device);
      if (!ssh) {
        this.fail(index, DEPLOY_TEXTS.uploadNeedsSsh);
        return;
      }
      const mkdir = upload.createRemoteDir ? buildRemoteMkdirCommand(device, upload.remoteDir) : null;
      if (mkdir) {
        const mkdirConfig: DeploySshConfig = { ...ssh, command: mkdir, execution_mode: isLinuxDevice(device) ? "exec" : "shell" };
        const made = await executeDeploymentStep(runId, device.id, { ssh: mkdirConfig });
        if (!made.success) {
          this.fail(index, made.error ? coreErrorText(made.error) : made.output || DEPLOY_TEXTS.mkdirFailed);
          return;
        }
      }
      // A file picked in a browser reaches the core through the data folder.
      const result = await readThroughCore(upload.localPath, (localPath) =>
        executeDeploymentStep(runId, device.id, {
          upload: {
            sshConfig: ssh,
            localPath,
            remotePath: upload.remotePath,
            transferMode: upload.transferMode,
          },
        }),
      );
      this.finish(index, uploadResultFields(result));
    } catch (error) {
      this.fail(index, coreErrorText(error));
    }
  }
}

// Once per load of the window: runs a reload interrupted are closed as failed.
void closeInterruptedRuns();

export const batchTaskRunner = new BatchTaskRunner();
