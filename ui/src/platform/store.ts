// The store plug-in: JSON files of keyed values in the data folder.
import { invoke } from "./invoke";

export async function storeLoad(path: string): Promise<void> {
  await invoke("plugin:store|load", { path });
}
export const storeGet = <T = unknown>(path: string, key: string) =>
  invoke<T | null>("plugin:store|get", { path, key });
export async function storeSet(path: string, key: string, value: unknown): Promise<void> {
  await invoke("plugin:store|set", { path, key, value });
}
export const storeHas = (path: string, key: string) => invoke<boolean>("plugin:store|has", { path, key });
export const storeDelete = (path: string, key: string) => invoke<boolean>("plugin:store|delete", { path, key });
export async function storeClear(path: string): Promise<void> {
  await invoke("plugin:store|clear", { path });
}
export async function storeReset(path: string): Promise<void> {
  await invoke("plugin:store|reset", { path });
}
export const storeKeys = (path: string) => invoke<string[]>("plugin:store|keys", { path });
export const storeValues = <T = unknown>(path: string) => invoke<T[]>("plugin:store|values", { path });
export const storeEntries = <T = unknown>(path: string) => invoke<Array<[string, T]>>("plugin:store|entries", { path });
export const storeLength = (path: string) => invoke<number>("plugin:store|length", { path });
export async function storeSave(path: string): Promise<void> {
  await invoke("plugin:store|save", { path });
}
