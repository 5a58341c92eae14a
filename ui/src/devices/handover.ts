// Devices other pages hand over: `openDeviceId` in browser storage (taken
// once per visit, after the first non-empty load) and the `deviceId` query
// parameter of the page's address.
import { useEffect, useRef } from "react";
import { useSearchParams } from "react-router";
import type { Device } from "../inventory";

export const OPEN_DEVICE_KEY = "openDeviceId";

/** Reads a hand-over key and removes it; storage failures count as no key. */
export function takeHandOver(key: string, storage: Pick<Storage, "getItem" | "removeItem"> = localStorage): string | null {
  try {
    const value = storage.getItem(key);
    if (value !== null) storage.removeItem(key);
    return value || null;
  } catch {
    return null;
  }
}

interface HandOverActions {
  /** Select the device (the `openDeviceId` hand-over). */
  select: (id: string) => void;
  /** Select and focus it, clearing search and filters (the `deviceId` parameter). */
  focus: (id: string) => void;
}

export function useDeviceHandOver(devices: readonly Device[], actions: HandOverActions): void {
  const [params] = useSearchParams();
  const queryId = params.get("deviceId");
  const opened = useRef(false);
  const focused = useRef<string | null>(null);
  const latest = useRef(actions);
  latest.current = actions;
  const loaded = devices.length > 0;

  useEffect(() => {
    if (!loaded || opened.current) return;
    opened.current = true;
    const id = takeHandOver(OPEN_DEVICE_KEY);
    if (id && devices.some((d) => d.id === id)) latest.current.select(id);
    // Once per visit: later loads do not look again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [loaded]);

  useEffect(() => {
    if (!loaded || !queryId || focused.current === queryId) return;
    if (!devices.some((d) => d.id === queryId)) return;
    focused.current = queryId;
    latest.current.focus(queryId);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [loaded, queryId]);
}
