// Escape closes the topmost open dialog or drawer, as desktop dialogs do.
// Each open one registers its close; the last registered is on top. One
// that is busy (saving) takes the key and stays open.
import { useEffect, useRef } from "react";

interface Entry {
  close: () => void;
  busy: () => boolean;
}

const open: Entry[] = [];

export function handleEscape(event: KeyboardEvent): void {
  if (event.key !== "Escape" || event.defaultPrevented || open.length === 0) return;
  // A terminal wants its own Escape.
  if (event.target instanceof Element && event.target.closest(".xterm")) return;
  event.preventDefault();
  const top = open[open.length - 1];
  if (!top.busy()) top.close();
}

if (typeof window !== "undefined") window.addEventListener("keydown", handleEscape);

/** While mounted, Escape runs `close` when this is the topmost open dialog and not `busy`. */
export function useEscapeClose(close: () => void, busy = false): void {
  const latest = useRef({ close, busy });
  latest.current = { close, busy };
  useEffect(() => {
    const entry: Entry = { close: () => latest.current.close(), busy: () => latest.current.busy };
    open.push(entry);
    return () => {
      const at = open.indexOf(entry);
      if (at >= 0) open.splice(at, 1);
    };
  }, []);
}
