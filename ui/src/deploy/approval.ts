// Master approval of a batch deployment on an enterprise child whose policy
// asks for it. The request key is the SHA-256 of the operation, the sorted
// target ids and the content, so the same run always asks under the same
// key and any other run under another one.
import { sha256 } from "@noble/hashes/sha2.js";
import { postBatchApproval, postBatchApprovalStatus, readMasterAnswer } from "../enterprise/client";
import type { EnterpriseModeConfig } from "../enterprise/store";
import { showNotice } from "../shared/dialog";
import { translate } from "../shared/i18n";
import { errorText } from "../platform";
import type { TaskKind } from "./records";

export function approvalApplies(config: EnterpriseModeConfig | null | undefined): boolean {
  return (
    !!config &&
    config.customerMode === "enterprise" &&
    config.nodeRole === "child" &&
    config.approvalPolicy?.batchDeploymentRequiresMasterApproval === true
  );
}

const hex = (bytes: Uint8Array) => Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");

async function sha256Hex(text: string): Promise<string> {
  const data = new TextEncoder().encode(text);
  // Web Crypto exists only in secure contexts; the same digest otherwise.
  const subtle = typeof crypto !== "undefined" ? crypto.subtle : undefined;
  if (subtle) return hex(new Uint8Array(await subtle.digest("SHA-256", data)));
  return hex(sha256(data));
}

/** The text behind the key: ids in code-unit order. */
export function approvalKeyText(operation: TaskKind, deviceIds: string[], content: string): string {
  return `${operation}:${[...deviceIds].sort().join(",")}:${content}`;
}

export const approvalRequestKey = (operation: TaskKind, deviceIds: string[], content: string) =>
  sha256Hex(approvalKeyText(operation, deviceIds, content));

/** "{file name}:{size}:{remote directory}:{transfer mode}:{create flag}" */
export function uploadApprovalContent(u: {
  filename: string;
  size: number;
  remoteDir: string;
  transferMode: string;
  createRemoteDir: boolean;
}): string {
  return `${u.filename}:${u.size || 0}:${u.remoteDir}:${u.transferMode}:${u.createRemoteDir ? "true" : "false"}`;
}

export interface BatchApprovalRequest {
  masterAddress: string;
  nodeName: string;
  /** The signed-in user; left out when nobody is. */
  username?: string;
  requestKey: string;
  operation: TaskKind;
  targetCount: number;
  summary: string;
  /** The text whose SHA-256 is the key: the master checks it and shows it to its administrator. */
  content: string;
}

export interface BatchDeploymentApproval {
  id?: string;
  status?: string;
  [field: string]: unknown;
}

export async function sendApprovalRequest(request: BatchApprovalRequest): Promise<BatchDeploymentApproval> {
  const response = await postBatchApproval({ ...request });
  const answer = await readMasterAnswer<{ approval?: BatchDeploymentApproval } | null>(response);
  return answer?.approval ?? {};
}

const notice = (title: string, message: string) =>
  showNotice({ title: translate(`deploy.notices.${title}`), message });

/** True when the run may start; otherwise the engineer has been told why not. */
export async function requestMasterApproval(
  config: EnterpriseModeConfig | null | undefined,
  operation: TaskKind,
  summary: string,
  content: string,
  deviceIds: string[],
): Promise<boolean> {
  if (!approvalApplies(config)) return true;
  const masterAddress = config!.masterAddress?.trim() ?? "";
  const nodeName = config!.nodeName?.trim() ?? "";
  if (!masterAddress || !nodeName) {
    notice("approvalNeeded", translate("deploy.notices.approvalBinding"));
    return false;
  }
  try {
    const keyText = approvalKeyText(operation, deviceIds, content);
    const approval = await sendApprovalRequest(
      {
        masterAddress,
        nodeName,
        ...(config!.cachedSession?.username ? { username: config!.cachedSession.username } : {}),
        requestKey: await sha256Hex(keyText),
        operation,
        targetCount: deviceIds.length,
        summary,
        content: keyText,
      },
    );
    if (approval.status === "approved") return true;
    if (approval.status === "rejected") notice("approvalRejected", translate("deploy.notices.approvalRejectedMessage"));
    else notice("approvalPending", translate("deploy.notices.approvalPendingMessage"));
  } catch (error) {
    notice("approvalFailed", errorText(error));
  }
  return false;
}

/** A script run asks under the text it will send: the editor's text trimmed, as the run's command is. */
export function requestScriptApproval(
  config: EnterpriseModeConfig | null | undefined,
  script: string,
  deviceIds: string[],
): Promise<boolean> {
  return requestMasterApproval(config, "script", `脚本下发 ${deviceIds.length} 台设备`, script.trim(), deviceIds);
}

/** Where the master stands on a request: "none" when it has never been asked. */
export type ApprovalStateKind = "none" | "pending" | "approved" | "rejected" | "consumed";

export async function readApprovalState(requestKey: string): Promise<ApprovalStateKind> {
  const answer = await readMasterAnswer<{ approval?: BatchDeploymentApproval | null } | null>(
    await postBatchApprovalStatus(requestKey),
  );
  const status = answer?.approval?.status;
  return status === "pending" || status === "approved" || status === "rejected" || status === "consumed" ? status : "none";
}
