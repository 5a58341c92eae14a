// Application-wide events: the desktop shell's listener or the bridge's
// WebSocket, opened while anyone listens and reopened after a drop.
import { bridgeToken, captureBridgeToken, desktopIpc, invoke, ShellError } from "./invoke";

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

// Calls made over the open event socket, by id, until their answer frame comes.
interface PendingCall {
  ws: WebSocket;
  command: string;
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}
const pendingCalls = new Map<number, PendingCall>();
let nextCallId = 1;
const SOCKET_OPEN = 1;
// The bridge takes frames of up to 1 MiB from the page.
const CALL_FRAME_LIMIT = 512 * 1024;

interface CallAnswer {
  reply: number;
  ok: boolean;
  value?: unknown;
  error?: string;
}

function isCallAnswer(frame: unknown): frame is CallAnswer {
  return typeof frame === "object" && frame !== null && typeof (frame as CallAnswer).reply === "number";
}

function settleCall(answer: CallAnswer): void {
  const call = pendingCalls.get(answer.reply);
  if (!call) return;
  pendingCalls.delete(answer.reply);
  if (answer.ok) call.resolve(answer.value ?? null);
  else call.reject(new ShellError(typeof answer.error === "string" ? answer.error : `无法调用命令 ${call.command}: 应答格式无效`));
}

function failCalls(ws: WebSocket): void {
  for (const [id, call] of pendingCalls) {
    if (call.ws !== ws) continue;
    pendingCalls.delete(id);
    call.reject(new ShellError(`无法调用命令 ${call.command}: 事件连接已断开`));
  }
}

/** Whether calls go over an open event socket now (in order, so a caller need not wait for each answer). */
export function eventSocketOpen(): boolean {
  return socket !== null && socket.readyState === SOCKET_OPEN && typeof socket.send === "function";
}

/**
 * Calls a command over the bridge's open event socket, which answers on the
 * same socket: no HTTP request per call, for what a terminal sends per key
 * and per written batch (the bridge takes only a few such commands). Falls
 * back to `invoke` while no socket is open, and in the desktop shell.
 */
export function invokeOverEvents<T = unknown>(command: string, args: Record<string, unknown>): Promise<T> {
  const ws = socket;
  if (ws && eventSocketOpen()) {
    const id = nextCallId++;
    const text = JSON.stringify({ call: command, id, args });
    if (text.length <= CALL_FRAME_LIMIT)
      return new Promise<T>((resolve, reject) => {
        pendingCalls.set(id, { ws, command, resolve: resolve as (v: unknown) => void, reject });
        try {
          ws.send(text);
        } catch (error) {
          pendingCalls.delete(id);
          reject(new ShellError(`无法调用命令 ${command}: ${String(error)}`));
        }
      });
  }
  return invoke<T>(command, args);
}

// Terminal output may come as binary frames of records (the bridge's
// "tessaline-binary-output"): per record one byte for the event, the device
// id's length (2 bytes) and bytes, the output's length (4 bytes) and its
// UTF-8 bytes, lengths little-endian. The output reaches a terminal as the
// bytes themselves; `output` is the text, decoded only when it is read.
const BINARY_OUTPUT_PROTOCOL = "tessaline-binary-output";
const OUTPUT_EVENTS = ["", "ssh-output", "telnet-output"];
const utf8 = new TextDecoder();

/** The payload of a terminal output event that came as bytes. */
export interface OutputPayload {
  device_id: string;
  /** The output's text (decoded from `bytes` when read). */
  readonly output: string;
  /** The output's UTF-8 bytes, when it came as a binary record. */
  bytes?: Uint8Array;
}

function outputPayload(device_id: string, bytes: Uint8Array): OutputPayload {
  let text: string | null = null;
  return {
    device_id,
    bytes,
    get output() {
      return (text ??= utf8.decode(bytes));
    },
  };
}

/** Dispatches the records of a binary frame in order; a record cut short is dropped. */
function dispatchRecords(frame: ArrayBuffer): void {
  const view = new DataView(frame);
  const all = new Uint8Array(frame);
  let at = 0;
  while (at + 7 <= view.byteLength) {
    const event = OUTPUT_EVENTS[view.getUint8(at)];
    const idSize = view.getUint16(at + 1, true);
    if (at + 3 + idSize + 4 > view.byteLength) return;
    const size = view.getUint32(at + 3 + idSize, true);
    const start = at + 3 + idSize + 4;
    if (start + size > view.byteLength) return;
    // An event this page does not know is passed over.
    if (event && handlers.has(event)) dispatch(event, outputPayload(utf8.decode(all.subarray(at + 3, at + 3 + idSize)), all.subarray(start, start + size)));
    at = start + size;
  }
}

function openSocket(): void {
  const token = bridgeToken();
  if (token === null || socket !== null) return;
  // Batches: each message holds every event queued since the last one, so a
  // terminal flood costs one message per batch instead of one per event.
  const ws = new WebSocket("ws://" + window.location.host + "/events?token=" + encodeURIComponent(token) + "&batch=1", BINARY_OUTPUT_PROTOCOL);
  ws.binaryType = "arraybuffer";
  socket = ws;
  ws.onmessage = (message: MessageEvent) => {
    if (message.data instanceof ArrayBuffer) return dispatchRecords(message.data);
    if (typeof message.data !== "string") return;
    let frame: unknown;
    try {
      frame = JSON.parse(message.data);
    } catch {
      return;
    }
    if (Array.isArray(frame)) dispatchAll(frame);
    else if (isEvent(frame)) dispatch(frame.event, frame.payload);
    else if (isCallAnswer(frame)) settleCall(frame);
  };
  ws.onclose = () => {
    if (socket === ws) socket = null;
    failCalls(ws);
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
    failCalls(ws);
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
