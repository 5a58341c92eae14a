// Work over many devices in consecutive chunks: a chunk starts together and
// the next one waits until every device of it has finished. Each device's
// progress is reported as it changes; a failing device never stops the run.
import { errorText } from "../platform";

export type BatchStatus = "pending" | "running" | "success" | "error";

export interface BatchProgressEntry {
  deviceId: string;
  deviceName: string;
  deviceIp: string;
  status: BatchStatus;
  message: string;
  /** Only while running: since when, and the command it waits on once named. */
  startedAt?: string;
  command?: string;
}

export type BatchOutcome<R> = { success: true; result: R } | { success: false; error: string };

export interface BatchDevice {
  id: string;
  name?: string;
  ip?: string;
}

export interface BatchReporter {
  update(message: string, status?: BatchStatus): void;
  /** Names the command the device now waits on; its waiting time starts again. */
  waitOn(command: string): void;
}

export type BatchWork<D, R> = (device: D, reporter: BatchReporter) => Promise<R>;

export class BatchRunner {
  private progress: BatchProgressEntry[] = [];
  private readonly concurrency: number;

  constructor(
    concurrency = 5,
    private readonly onProgress?: (entries: BatchProgressEntry[]) => void,
  ) {
    this.concurrency = Math.max(1, Math.floor(concurrency) || 1);
  }

  getProgress(): BatchProgressEntry[] {
    return this.progress.map((e) => ({ ...e }));
  }

  private report(): void {
    this.onProgress?.(this.getProgress());
  }

  private set(index: number, status: BatchStatus, message: string): void {
    const entry = this.progress[index];
    if (status === "running" && entry.status !== "running") entry.startedAt = new Date().toISOString();
    if (status !== "running") {
      delete entry.startedAt;
      delete entry.command;
    }
    entry.status = status;
    if (message !== "") entry.message = message;
    this.report();
  }

  private waitOn(index: number, command: string): void {
    const entry = this.progress[index];
    entry.command = command;
    entry.startedAt = new Date().toISOString();
    this.report();
  }

  async run<D extends BatchDevice, R>(devices: D[], work: BatchWork<D, R>): Promise<Map<string, BatchOutcome<R>>> {
    this.progress = devices.map((d) => ({
      deviceId: d.id,
      deviceName: d.name ?? "",
      deviceIp: d.ip ?? "",
      status: "pending" as const,
      message: "",
    }));
    this.report();
    const outcomes = new Map<string, BatchOutcome<R>>();
    for (let start = 0; start < devices.length; start += this.concurrency) {
      const chunk = devices.slice(start, start + this.concurrency);
      await Promise.all(
        chunk.map(async (device, offset) => {
          const index = start + offset;
          this.set(index, "running", "正在执行...");
          const reporter: BatchReporter = {
            update: (message, status = "running") => this.set(index, status, message),
            waitOn: (command) => this.waitOn(index, command),
          };
          try {
            const result = await work(device, reporter);
            outcomes.set(device.id, { success: true, result });
            this.set(index, "success", "执行成功");
          } catch (error) {
            const text = errorText(error);
            outcomes.set(device.id, { success: false, error: text });
            this.set(index, "error", text);
          }
        }),
      );
    }
    return outcomes;
  }
}
