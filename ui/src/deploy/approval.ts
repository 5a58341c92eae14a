// Master approval of a batch deployment on an enterprise child whose policy
// asks for it. The core describes the run (each target as it will be
// reached, the script, an upload's file by SHA-256 and size); the master is
// shown that text and approves its SHA-256, the key the core uses up when the
// run starts.
import { postBatchApproval, postBatchApprovalStatus, readMasterAnswer } from "../enterprise/client";
import type { EnterpriseModeConfig } from "../enterprise/store";
import { showNotice } from "../shared/dialog";
import { translate } from "../shared/i18n";
import { errorText } from "../platform";
import type { DeploymentDescription } from "./commands";
import type { TaskKind } from "./records";

export function approvalApplies(config: EnterpriseModeConfig | null | undefined): boolean {
  return (
    !!config &&
    config.customerMode === "enterprise" &&
    config.nodeRole === "child" &&
    config.approvalPolicy?.batchDeploymentRequiresMasterApproval === true
  );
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
  /** The core's text of the run, whose SHA-256 is the key: the master checks it and shows it to its administrator. */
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

/** True when the described run may start; otherwise the engineer has been told why not. */
export async function requestMasterApproval(
  config: EnterpriseModeConfig | null | undefined,
  summary: string,
  described: DeploymentDescription,
): Promise<boolean> {
  if (!approvalApplies(config)) return true;
  const masterAddress = config!.masterAddress?.trim() ?? "";
  const nodeName = config!.nodeName?.trim() ?? "";
  if (!masterAddress || !nodeName) {
    notice("approvalNeeded", translate("deploy.notices.approvalBinding"));
    return false;
  }
  try {
    const approval = await sendApprovalRequest({
      masterAddress,
      nodeName,
      // The child's core names the signed-in user itself.
      ...(config!.cachedSession?.username ? { username: config!.cachedSession.username } : {}),
      requestKey: described.requestKey,
      operation: described.operation as TaskKind,
      targetCount: described.targetCount,
      summary,
      content: described.content,
    });
    if (approval.status === "approved") return true;
    if (approval.status === "rejected") notice("approvalRejected", translate("deploy.notices.approvalRejectedMessage"));
    else notice("approvalPending", translate("deploy.notices.approvalPendingMessage"));
  } catch (error) {
    notice("approvalFailed", errorText(error));
  }
  return false;
}

export const scriptSummary = (count: number) => `脚本下发 ${count} 台设备`;
export const uploadSummary = (filename: string, count: number) => `文件上传 ${filename} · ${count} 台设备`;

/** Where the master stands on a request: "none" when it has never been asked. */
export type ApprovalStateKind = "none" | "pending" | "approved" | "rejected" | "consumed";

export async function readApprovalState(requestKey: string): Promise<ApprovalStateKind> {
  const answer = await readMasterAnswer<{ approval?: BatchDeploymentApproval | null } | null>(
    await postBatchApprovalStatus(requestKey),
  );
  const status = answer?.approval?.status;
  return status === "pending" || status === "approved" || status === "rejected" || status === "consumed" ? status : "none";
}
