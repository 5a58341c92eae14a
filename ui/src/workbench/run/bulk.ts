// A collection across devices ("采集全部设备", or several named devices): one
// read approval lists every device with the commands it will be read with;
// the engineer approves it whole or strikes devices first. Each device kept
// is then read under that approval (the core checks each device's commands
// before anything is sent) and its configuration saved as "批量快照".
import { type Device, resolveDeviceCommands } from "../../inventory";
import { pickText } from "../../shared/i18n";
import type { EvidenceCommand } from "../analysis/types";
import { BULK_WORDS, snapshotDevices, type WorkbenchServices } from "../tools";
import { parsePayload } from "./decisions";
import { authorizeRead } from "./live-read";
import { type AgentRunResult, completeResult, recordStep, type RunDevice, type RunState } from "./steps";
import { AgentRunStore, type AgentApproval, LIVE_READ_GRANT } from "./store";

export const BULK_TASK_ID = "bulk_collection";
// What a snapshot reads of each device: its runtime state and its configuration.
const SNAPSHOT_KEYS: Array<[string, "runtime" | "config"]> = [
  ["get_interfaces", "runtime"], ["get_cpu", "runtime"], ["get_memory", "runtime"], ["get_logs", "runtime"], ["get_config", "config"],
];

export const bulkWaitingText = () =>
  pickText("批量快照需要你确认本次读取的设备和只读命令后执行。", "The batch snapshot runs once you confirm the devices and the read-only commands.");
export const bulkRejectedText = () => pickText("批量只读采集未获批准，未读取任何设备。", "The batch read was not approved; no device was read.");
const noTargetText = () => pickText("请指定要采集的设备（名称/IP）或选择批量采集。", "Name the device to collect (name or IP), or choose a batch collection.");

/** One device of a batch approval as its payload lists it. */
export interface BulkDevice {
  deviceId: string;
  deviceName: string;
  vendor?: unknown;
  commands: EvidenceCommand[];
}

export const isBulkApproval = (a: Pick<AgentApproval, "taskId">) => a.taskId === BULK_TASK_ID;

/** Whether the question collects across devices: the batch words, or several device ids given with it. */
export function isBulkCollection(intent: string, query: string, deviceIds?: unknown): boolean {
  if (intent !== "data_collection") return false;
  return BULK_WORDS.test(query) || (Array.isArray(deviceIds) && deviceIds.length > 1);
}

/** The devices a batch reads: every device for the batch words, else those whose ids are given. */
export function bulkTargets(query: string, devices: RunDevice[], deviceIds?: unknown): RunDevice[] {
  if (BULK_WORDS.test(query)) return devices;
  const ids = Array.isArray(deviceIds) ? deviceIds : [];
  return devices.filter((d) => ids.includes(d.id));
}

/** The commands a snapshot of this device will send: its template commands of the snapshot keys. */
export function snapshotCommands(device: RunDevice): EvidenceCommand[] {
  const templates = resolveDeviceCommands(device as unknown as Device);
  return SNAPSHOT_KEYS.flatMap(([key, scope]) => {
    const command = (templates[key] ?? "").trim();
    return command ? [{ key, label: key, command, source: "device", scope }] : [];
  });
}

/** The devices an approval lists, each with its commands (key, command and scope required). */
export function bulkDevicesOf(approval: Pick<AgentApproval, "payloadJson">): BulkDevice[] {
  const listed = parsePayload(approval).devices;
  if (!Array.isArray(listed)) return [];
  return listed.flatMap((d: Record<string, unknown>) => {
    if (!d || typeof d.deviceId !== "string") return [];
    const commands = (Array.isArray(d.commands) ? d.commands : []).flatMap((c: Record<string, unknown>) =>
      c && typeof c.key === "string" && typeof c.command === "string" && (c.scope === "runtime" || c.scope === "config")
        ? [{ key: c.key, label: typeof c.label === "string" ? c.label : c.key, command: c.command, source: typeof c.source === "string" ? c.source : "device", scope: c.scope as EvidenceCommand["scope"] }]
        : [],
    );
    return [{ deviceId: d.deviceId, deviceName: typeof d.deviceName === "string" ? d.deviceName : d.deviceId, vendor: d.vendor, commands }];
  });
}

const countText = (n: number, commands: number) =>
  `本次批量快照将对 ${n} 台设备执行 ${commands} 条只读命令，用于运行态与配置采集。`;

/**
 * Writes the engineer's choice of devices into a pending batch approval, so
 * the decision covers exactly the stored list. Answers the approval as stored.
 */
export async function keepBulkDevices(approval: AgentApproval, keep: string[]): Promise<AgentApproval> {
  const payload = parsePayload(approval);
  const devices = bulkDevicesOf(approval).filter((d) => keep.includes(d.deviceId));
  const description = countText(devices.length, devices.reduce((n, d) => n + d.commands.length, 0));
  const next = { ...approval, description, payloadJson: JSON.stringify({ ...payload, devices }) };
  await AgentRunStore.storePendingApproval(next);
  return next;
}

/** Asks once for the whole batch; the run waits for the decision. */
export async function runBulkCollection(run: RunState, deviceIds?: unknown): Promise<AgentRunResult> {
  const targets = bulkTargets(run.query, run.context.devices, deviceIds);
  const finish = async (result: AgentRunResult, status: "completed" | "approval_pending") => {
    const complete = completeResult(result, run, undefined, { withFallback: false });
    await AgentRunStore.updateRun({ runId: run.runId, status, summary: complete.message, resultJson: JSON.stringify(complete) });
    return complete;
  };
  if (targets.length === 0) {
    const message = noTargetText();
    return finish({ runId: run.runId, status: "ok", intent: run.intent.intent, answer: message, message, trace: run.trace, confidence: run.intent.confidence }, "completed");
  }
  const devices: BulkDevice[] = targets.map((d) => ({ deviceId: d.id, deviceName: d.name, vendor: d.vendor, commands: snapshotCommands(d) }));
  const commandCount = devices.reduce((n, d) => n + d.commands.length, 0);
  const payload = {
    sessionId: run.context.sessionId, devices, requestedScopes: [...new Set(devices.flatMap((d) => d.commands.map((c) => c.scope)))],
    query: run.query, intent: run.intent.intent,
  };
  const answer = await AgentRunStore.executeToolGateway({
    runId: run.runId, taskId: BULK_TASK_ID, title: `批量只读确认 · ${devices.length} 台设备`, description: countText(devices.length, commandCount),
    mode: "approval_read", riskLevel: "low", actionType: LIVE_READ_GRANT, payloadJson: JSON.stringify(payload),
  });
  if (!answer.approval) throw new Error("无法创建诊断只读确认");
  const approval = answer.approval;
  const now = Date.now();
  await AgentRunStore.upsertStep({
    runId: run.runId, stepKey: BULK_TASK_ID, title: "批量只读确认", status: "success", toolName: LIVE_READ_GRANT, agentName: "OpsAgent",
    stepKind: "approval", approvalId: approval.approvalId, timeoutMs: 0, riskLevel: "low", outputJson: JSON.stringify({ approval }), startedAt: now, completedAt: now,
  });
  const message = bulkWaitingText();
  return finish(
    { runId: run.runId, status: "approval_pending", intent: run.intent.intent, answer: message, message, trace: run.trace, approvals: [approval], partial: false, confidence: run.intent.confidence },
    "approval_pending",
  );
}

/**
 * Goes on after the decision: each device the approval keeps is read with
 * its own approved commands, the core checking them first; the run ends
 * completed with the snapshot's counts and failures.
 */
export async function resumeBulkCollection(run: RunState, approval: AgentApproval, decision: "approved" | "rejected", services: WorkbenchServices): Promise<AgentRunResult> {
  const listed = decision === "approved" ? bulkDevicesOf(approval) : [];
  const answer = await recordStep(
    run,
    { stepKey: "bulk_snapshot", title: "OpsAgent", agentName: "OpsAgent", toolName: "data_collection", stepKind: "task", timeoutMs: 0, bounded: false },
    async () => {
      if (decision !== "approved") return { success: true, message: bulkRejectedText(), data: { done: 0, failed: 0, failures: [] as string[] } };
      // A device that left the inventory since the question is still listed, and fails.
      const targets = listed.map((d) => (run.context.devices.find((x) => x.id === d.deviceId) ?? { id: d.deviceId, name: d.deviceName }) as unknown as Device);
      const commandsOf = (d: Device) => listed.find((x) => x.deviceId === d.id)!.commands;
      return snapshotDevices(targets, (d) => ({
        commands: commandsOf(d),
        authorize: async () => {
          if (!run.context.devices.some((x) => x.id === d.id)) throw new Error(pickText("设备已不在设备清单中", "the device is no longer in the inventory"));
          await authorizeRead(run.context.sessionId, d.id, commandsOf(d), approval.approvalId);
        },
      }), services, run.signal);
    },
  );
  const result: AgentRunResult = {
    runId: run.runId, status: "ok", intent: run.intent.intent, answer: answer.message, message: answer.message, trace: run.trace,
    approvals: [approval], partial: !answer.success, confidence: run.intent.confidence, data: answer.data,
  };
  const complete = completeResult(result, run, undefined, { withFallback: false });
  await AgentRunStore.updateRun({ runId: run.runId, status: "completed", summary: complete.message, resultJson: JSON.stringify(complete) });
  return complete;
}
