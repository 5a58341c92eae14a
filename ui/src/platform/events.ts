// Application-wide events: the desktop shell's listener or the bridge's
// WebSocket, opened while anyone listens and reopened after a drop.
import { bridgeToken, captureBridgeToken, desktopIpc, invoke } from "./invoke";

export type UnlistenFn = () => void;

export interface ShellEvent<T = unknown> {
  event: string;
  payload: T;
}

export type EventHandler<T = unknown> = (event: ShellEvent<T>) => void;

const handlers = new Map<string, Set<EventHandler>>();
let desktopUnsubscribe: (() => void) | null = null;
let socket: WebSocket | null = null;
let reconnectTimer: ReturnType<typeof setTimeout> | null = null;
const RECONNECT_DELAY_MS = 1000;

function dispatch(eventName: string, payload: unknown): void {
  const set = handlers.get(eventName);
  if (!set) return;
  for (const handler of [...set]) {
    try {
      handler({ event: eventName, payload });
    } catch (error) {
      console.error(`[shell] handler of ${eventName} failed`, error);
    }
  }
}

function hasHandlers(): boolean {
  for (const set of handlers.values()) if (set.size > 0) return true;
  return false;
}

function isEvent(frame: unknown): frame is ShellEvent {
  return typeof frame === "object" && frame !== null && typeof (frame as ShellEvent).event === "string";
}

/** Dispatches a batch of events in the order they were emitted. */
function dispatchAll(events: readonly unknown[]): void {
  for (const frame of events) if (isEvent(frame)) dispatch(frame.event, frame.payload);
}

function openSocket(): void {
  const token = bridgeToken();
  if (token === null || socket !== null) return;
  // Batches: each message holds every event queued since the last one, so a
  // terminal flood costs one message per batch instead of one per event.
  const ws = new WebSocket("ws://" + window.location.host + "/events?token=" + encodeURIComponent(token) + "&batch=1");
  socket = ws;
  ws.onmessage = (message: MessageEvent) => {
    if (typeof message.data !== "string") return;
    let frame: unknown;
    try {
      frame = JSON.parse(message.data);
    } catch {
      return;
    }
    if (Array.isArray(frame)) dispatchAll(frame);
    else if (isEvent(frame)) dispatch(frame.event, frame.payload);
  };
  ws.onclose = () => {
    if (socket === ws) socket = null;
    // Keep events flowing across a dropped connection while anyone listens.
    if (hasHandlers() && reconnectTimer === null) {
      reconnectTimer = setTimeout(() => {
        reconnectTimer = null;
        if (hasHandlers()) openSocket();
      }, RECONNECT_DELAY_MS);
    }
  };
}

function ensureSubscription(): void {
  const ipc = desktopIpc();
  if (ipc) {
    // The shell hands over the events of one turn of its loop at once.
    if (!desktopUnsubscribe)
      desktopUnsubscribe = ipc.listenBatch ? ipc.listenBatch(dispatchAll) : ipc.listen((name, payload) => dispatch(name, payload));
    return;
  }
  captureBridgeToken();
  openSocket();
}

function dropSubscriptionIfIdle(): void {
  if (hasHandlers()) return;
  if (desktopUnsubscribe) {
    desktopUnsubscribe();
    desktopUnsubscribe = null;
  }
  if (socket) {
    const ws = socket;
    socket = null;
    ws.close();
  }
  if (reconnectTimer !== null) {
    clearTimeout(reconnectTimer);
    reconnectTimer = null;
  }
}

/** Listens to an application-wide event; the returned function stops listening. */
export function listen<T = unknown>(event: string, handler: EventHandler<T>): UnlistenFn {
  let set = handlers.get(event);
  if (!set) {
    set = new Set();
    handlers.set(event, set);
  }
  const h = handler as EventHandler;
  set.add(h);
  ensureSubscription();
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    const current = handlers.get(event);
    current?.delete(h);
    if (current && current.size === 0) handlers.delete(event);
    dropSubscriptionIfIdle();
  };
}

/** Emits an event to every listener of the application, this page included. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke("plugin:event|emit", { event, payload: payload ?? null });
}
