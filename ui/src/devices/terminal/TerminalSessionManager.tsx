// Keeps every open terminal alive across page changes, with a dock of the
// minimised ones on the device page.
import { useCallback, useEffect, useState } from "react";
import { useLocation } from "react-router";
import type { Device } from "../../inventory";
import { pickText } from "../../shared/i18n";
import { OPEN_TERMINAL_EVENT, type TerminalProtocol } from "../terminal-events";
import { openEntry, stackPlaces, type TerminalSessionEntry } from "./sessions";
import TerminalView, { type SessionStatus } from "./TerminalView";

const STATUS_LABEL: Record<SessionStatus, [string, string]> = {
  connecting: ["连接中", "Connecting"],
  connected: ["已连接", "Connected"],
  disconnected: ["已断开", "Disconnected"],
  error: ["异常", "Error"],
};
const DOT: Record<SessionStatus, string> = { connecting: "bg-state-warning", connected: "bg-state-success", disconnected: "bg-text-muted", error: "bg-state-danger" };

export function TerminalDock({ sessions, onRestore, onClose }: { sessions: TerminalSessionEntry[]; onRestore: (id: string) => void; onClose: (id: string) => void }) {
  return (
    <div className="term-dock" data-testid="terminal-dock">
      <strong>{pickText("终端任务", "Terminal Jobs")}</strong>
      {sessions.map((s) => {
        const label = pickText(...STATUS_LABEL[s.status]);
        return (
          <span key={s.id}>
            <span className={`dev-dot ${DOT[s.status]}`} />
            <button type="button" title={pickText("恢复终端窗口", "Restore terminal window")} onClick={() => onRestore(s.id)}>
              {`${s.device.name} · ${s.protocol.toUpperCase()} · ${s.device.ip} · ${label}`}
            </button>
            <button type="button" title={pickText("关闭终端会话", "Close terminal session")} onClick={() => onClose(s.id)}>
              ×
            </button>
          </span>
        );
      })}
    </div>
  );
}

export default function TerminalSessionManager() {
  const [entries, setEntries] = useState<TerminalSessionEntry[]>([]);
  const location = useLocation();

  useEffect(() => {
    const onOpen = (event: Event) => {
      const detail = (event as CustomEvent<{ device?: Device; protocol?: TerminalProtocol }>).detail;
      if (!detail?.device || !detail.protocol) return;
      setEntries((old) => openEntry(old, detail.device!, detail.protocol!));
    };
    window.addEventListener(OPEN_TERMINAL_EVENT, onOpen);
    return () => window.removeEventListener(OPEN_TERMINAL_EVENT, onOpen);
  }, []);

  const update = useCallback((id: string, changes: Partial<TerminalSessionEntry>) => {
    setEntries((old) => old.map((e) => (e.id === id ? { ...e, ...changes, lastActiveAt: new Date().toISOString() } : e)));
  }, []);
  const close = useCallback((id: string) => setEntries((old) => old.filter((e) => e.id !== id)), []);

  const minimized = entries.filter((e) => e.viewState === "minimized");
  const places = stackPlaces(entries);
  return (
    <>
      {entries.map((e) => (
        <TerminalView
          key={e.id}
          device={e.device}
          protocol={e.protocol}
          viewState={e.viewState}
          backdrop={places.get(e.id)!.backdrop}
          covered={places.get(e.id)!.covered}
          onClose={() => close(e.id)}
          onMinimize={() => update(e.id, { viewState: "minimized" })}
          onViewStateChange={(viewState) => update(e.id, { viewState })}
          onStatusChange={(status) => update(e.id, { status })}
        />
      ))}
      {location.pathname === "/device-management" && minimized.length > 0 && (
        <TerminalDock sessions={minimized} onRestore={(id) => update(id, { viewState: "open" })} onClose={close} />
      )}
    </>
  );
}
