// Connection templates in browser storage, secrets encrypted with the
// device-secret cipher; a plain value stored by an older version reads as it is.
import { decryptIfEncrypted, encryptDeviceSecret } from "../shared/cipher";
import {
  type AnyTemplate,
  defaultTemplate,
  LABELS,
  parseTemplateList,
  SECRET_KEYS,
  STORAGE_KEYS,
  type TemplateKind,
  type TemplateSet,
} from "./connection-templates";

export type AllTemplates = Record<TemplateKind, TemplateSet>;

export const KINDS: TemplateKind[] = ["ssh", "telnet", "snmp"];

export function defaultSets(): AllTemplates {
  const set = (kind: TemplateKind): TemplateSet => ({ templates: [defaultTemplate(kind)], activeId: "default" });
  return { ssh: set("ssh"), telnet: set("telnet"), snmp: set("snmp") };
}

export async function loadTemplates(storage: Storage = localStorage): Promise<AllTemplates> {
  const sets = defaultSets();
  for (const kind of KINDS) {
    try {
      const list = parseTemplateList(kind, storage.getItem(STORAGE_KEYS[kind].list));
      if (list) {
        for (const template of list) {
          const record = template as unknown as Record<string, unknown>;
          for (const key of SECRET_KEYS[kind]) {
            const value = record[key];
            if (typeof value === "string" && value) record[key] = await decryptIfEncrypted(value);
          }
        }
        sets[kind].templates = list;
        sets[kind].activeId = list[0].id;
      }
      const active = storage.getItem(STORAGE_KEYS[kind].active);
      if (active) sets[kind].activeId = active;
    } catch (error) {
      console.error("加载连接模板配置失败:", error);
    }
  }
  return sets;
}

export async function saveTemplateList(kind: TemplateKind, templates: AnyTemplate[], storage: Storage = localStorage): Promise<void> {
  try {
    const stored = [];
    for (const template of templates) {
      const copy = { ...template } as unknown as Record<string, unknown>;
      for (const key of SECRET_KEYS[kind]) {
        const value = copy[key];
        copy[key] = typeof value === "string" && value ? await encryptDeviceSecret(value) : "";
      }
      stored.push(copy);
    }
    storage.setItem(STORAGE_KEYS[kind].list, JSON.stringify(stored));
  } catch (error) {
    console.error(`保存 ${LABELS[kind]} 模板失败:`, error);
  }
}

export function saveActiveId(kind: TemplateKind, id: string, storage: Storage = localStorage): void {
  try {
    storage.setItem(STORAGE_KEYS[kind].active, id);
  } catch (error) {
    console.error(`保存 ${LABELS[kind]} 模板选择失败:`, error);
  }
}
