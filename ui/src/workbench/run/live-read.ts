// The live read-only collection as the workbench asks for it, shared by the
// diagnosis playbook and the plan path: the session grant that covers a
// read, the read approval that lists the exact commands, the commands an
// approval holds, the core's check before anything is sent, and the
// collector options that run exactly the approved commands.
import type { Device } from "../../inventory";
import type { EvidenceCommand } from "../analysis/types";
import { parsePayload } from "./decisions";
export { approvedCollectOptions } from "../tools/common";
import { AgentRunStore, type AgentApproval, type AgentSessionGrant, LIVE_READ_GRANT } from "./store";


interface ReadRun {
  runId: string;
  context: { sessionId: string };
}

/** The commands an approval lists (key, command and scope required), without repeats. */
export function approvedCommands(approval: Pick<AgentApproval, "payloadJson">): EvidenceCommand[] {
  const payload = parsePayload(approval);
  const list = Array.isArray(payload.commands) ? payload.commands : [];
  const out: EvidenceCommand[] = [];
  for (const c of list as Array<Record<string, unknown>>) {
    if (typeof c?.key !== "string" || typeof c.command !== "string") continue;
    const scope = c.scope === "config" ? "config" : c.scope === "runtime" ? "runtime" : null;
    if (!scope || out.some((x) => x.key === c.key && x.command === c.command && x.scope === scope)) continue;
    out.push({ key: c.key, label: typeof c.label === "string" ? c.label : c.key, command: c.command, source: typeof c.source === "string" ? c.source : "device", scope });
  }
  return out;
}

// A command as the core compares it: blanks folded, nothing else.
const foldBlanks = (command: string) => command.replace(/ +/g, " ").trim();

/**
 * The commands a grant runs for these needs: each as its approval listed it (a command the
 * engineer corrected there runs as corrected), or null when the approval kept none under a
 * needed key (struck, or never asked): such a read asks again.
 */
export function grantedCommands(grant: Pick<AgentSessionGrant, "payloadJson">, commands: EvidenceCommand[]): EvidenceCommand[] | null {
  const approved = approvedCommands({ payloadJson: grant.payloadJson ?? "" });
  const out: EvidenceCommand[] = [];
  for (const c of commands) {
    const same = approved.find((a) => a.key === c.key && foldBlanks(a.command) === foldBlanks(c.command));
    const listed = same ? [same] : approved.filter((a) => a.key === c.key && a.scope === c.scope);
    if (listed.length === 0) return null;
    for (const a of listed) if (!out.some((x) => x.key === a.key && x.command === a.command)) out.push({ ...c, command: a.command });
  }
  return out;
}

/** The session's grant for the device, with the commands it runs; null when a needed read was not approved there. */
export async function coveringGrant(sessionId: string, deviceId: string, commands: EvidenceCommand[]): Promise<{ grant: AgentSessionGrant; commands: EvidenceCommand[] } | null> {
  const found = await AgentRunStore.getSessionGrant(sessionId, deviceId, LIVE_READ_GRANT);
  const granted = found ? grantedCommands(found, commands) : null;
  return found && granted ? { grant: found, commands: granted } : null;
}

/**
 * Raises the read approval for these commands through the core's gateway
 * (`taskId` names what waits for it); `extra` joins the payload. Throws
 * when the core stores none.
 */
export async function requestLiveRead(
  run: ReadRun,
  taskId: string,
  device: Pick<Device, "id" | "name"> & { vendor?: unknown },
  commands: EvidenceCommand[],
  extra: Record<string, unknown>,
): Promise<AgentApproval> {
  const payload = {
    sessionId: run.context.sessionId, deviceId: device.id, deviceName: device.name, vendor: device.vendor,
    requestedScopes: [...new Set(commands.map((c) => c.scope))], commands, ...extra,
  };
  const answer = await AgentRunStore.executeToolGateway({
    runId: run.runId, taskId, title: `诊断只读确认 · ${device.name}`,
    description: `本次诊断将对 ${device.name} 执行 ${commands.length} 条只读命令，用于运行态与配置取证。`,
    mode: "approval_read", riskLevel: "low", actionType: LIVE_READ_GRANT, payloadJson: JSON.stringify(payload),
  });
  if (!answer.approval) throw new Error("无法创建诊断只读确认");
  return answer.approval;
}

/** Resolves when the core lets these commands run on the device (under the approval, else the session's grant). */
export function authorizeRead(sessionId: string, deviceId: string, commands: EvidenceCommand[], approvalId?: string): Promise<void> {
  return AgentRunStore.authorizeLiveRead({
    sessionId, deviceId, ...(approvalId ? { approvalId } : {}), commands: commands.map((c) => ({ key: c.key, command: c.command })),
  });
}
