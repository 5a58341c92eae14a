// The hand-over from the operations workbench: a script and its target ids,
// read once by the page and removed. A draft is only ever shown, never run.

export const DRAFT_KEY = "batch_deployment_draft";

export interface DeploymentDraft {
  script: string;
  deviceIds: string[];
  /** Who wrote the script (for instance the AI assistant); shown with the draft. */
  source?: string;
}

/** Written by the workbench before it opens the deployment page. */
export function writeDeploymentDraft(draft: DeploymentDraft): void {
  window.localStorage.setItem(DRAFT_KEY, JSON.stringify(draft));
}

/** The draft, removed from storage as it is read; null when there is none or it is unreadable. */
export function takeDeploymentDraft(): DeploymentDraft | null {
  let text: string | null;
  try {
    text = window.localStorage.getItem(DRAFT_KEY);
    if (text === null) return null;
    window.localStorage.removeItem(DRAFT_KEY);
  } catch {
    return null;
  }
  try {
    const parsed: unknown = JSON.parse(text);
    if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return null;
    const d = parsed as Record<string, unknown>;
    const draft: DeploymentDraft = {
      script: typeof d.script === "string" ? d.script : "",
      deviceIds: Array.isArray(d.deviceIds) ? d.deviceIds.filter((id): id is string => typeof id === "string") : [],
    };
    if (typeof d.source === "string" && d.source.trim() !== "") draft.source = d.source.trim();
    return draft;
  } catch (error) {
    console.error("解析批量部署草稿失败:", error);
    return null;
  }
}
