// The device page's switches in browser storage ("true"/"false").

export const SYNC_ARP_KEY = "syncArpToIpamAfterCollection";
export const DISCOVER_LINKS_KEY = "discoverLinksAfterCollection";
export const AUTO_COLLECT_KEY = "autoCollectAfterConnectionSave";

export function readSwitch(key: string): boolean {
  try {
    return localStorage.getItem(key) === "true";
  } catch {
    return false;
  }
}

export function writeSwitch(key: string, value: boolean): void {
  try {
    localStorage.setItem(key, value ? "true" : "false");
  } catch (error) {
    console.warn("保存开关失败:", error);
  }
}
