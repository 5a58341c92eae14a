// One terminal window bound to an interactive SSH or Telnet session.
import { FitAddon } from "@xterm/addon-fit";
import { WebLinksAddon } from "@xterm/addon-web-links";
import { Terminal } from "@xterm/xterm";
import "@xterm/xterm/css/xterm.css";
import "../devices.css";
import { useEffect, useRef, useState } from "react";
import { commandLabel } from "../../device-jobs/command-templates";
import { resolveDeviceCommands, isLinuxDevice, type Device } from "../../inventory";
import { errorText, eventSocketOpen, invoke, invokeOverEvents, listen, shellOpen, type UnlistenFn } from "../../platform";
import { showConfirm } from "../../shared/dialog";
import { isEnglish, pickText } from "../../shared/i18n";
import { connectConfig, connectErrorText, FlowWriter, hostKeyChange, type Output, sendErrorText, type Step, TerminalLine, TypingGate } from "./logic";
import { softwareCompositing } from "./compositing";
import { OutputAcks } from "./output-acks";
import { holdScrollSyncWhilePaused, holdSelectionDrawWhilePaused } from "./paused-render";

export type { SessionStatus, ViewState } from "./sessions";
import type { SessionStatus, ViewState } from "./sessions";

// Rows are clipped to the cell height; at a line height of 1 the underscore
// sits below the measured cell in common monospace fonts and disappears.
const TERMINAL_FONT = '"JetBrains Mono", "DejaVu Sans Mono", "Liberation Mono", Consolas, monospace';
const TERMINAL_LINE_HEIGHT = 1.2;

const THEME = {
  background: "#0b1020", foreground: "#e5e7eb", cursor: "#93c5fd", black: "#111827", red: "#f87171", green: "#34d399",
  yellow: "#fbbf24", blue: "#60a5fa", magenta: "#c084fc", cyan: "#22d3ee", white: "#f8fafc", brightBlack: "#64748b",
  brightRed: "#fb7185", brightGreen: "#4ade80", brightYellow: "#fde047", brightBlue: "#93c5fd", brightMagenta: "#d8b4fe",
  brightCyan: "#67e8f9", brightWhite: "#ffffff", selectionBackground: "#334155", selectionForeground: "#ffffff",
  selectionInactiveBackground: "#1e293b",
};

export const LINUX_QUICK_COMMANDS: [string, string][] = [
  ["uname", "uname -a"], ["uptime", "uptime"], ["disk", "df -h"], ["memory", "free -h"], ["ip", "ip addr"],
  ["route", "ip route"], ["failed", "systemctl --failed"], ["top-cpu", "ps aux --sort=-%cpu | head"],
];

function quickCommands(device: Device): [string, string][] {
  if (isLinuxDevice(device)) return LINUX_QUICK_COMMANDS;
  try {
    const table = resolveDeviceCommands(device) as Record<string, string>;
    return Object.entries(table)
      .filter(([key, cmd]) => typeof cmd === "string" && cmd !== "" && !["disable_paging", "get_memory", "check_health"].includes(key))
      .slice(0, 8);
  } catch {
    return [];
  }
}

// The widget's own blinking animates the cursor on every frame; toggling a
// class twice a second costs two frames a second.
const CURSOR_BLINK_MS = 600;

// A flood is parsed a piece at a time, each batch of pieces in a task of its
// own: between them the page reads the event socket (whose pipe holds only
// 64 KiB), echoes the other terminals and draws.
const WRITE_IN_FLIGHT = 64 * 1024;
const WRITE_PIECE = 16 * 1024;
// The largest output event the terminal takes from the core (it reads up to
// this much from the session at once; an echo still comes as it is read).
const OUTPUT_CHUNK = 32 * 1024;
const taskChannel = typeof MessageChannel === "function" ? new MessageChannel() : null;
const taskQueue: (() => void)[] = [];
if (taskChannel) taskChannel.port1.onmessage = () => taskQueue.shift()?.();
/** Runs `fn` in a task of its own, after what the page already has queued (a timer's clamping aside). */
function nextTask(fn: () => void): void {
  if (!taskChannel) return void setTimeout(fn, 0);
  taskQueue.push(fn);
  taskChannel.port2.postMessage(null);
}

// The terminal being typed into goes first: its echo is written and drawn
// before another terminal's flood takes the next piece (after the frame
// that shows the echo).
const typing = new TypingGate(100, undefined, undefined, undefined, (fn) => requestAnimationFrame(() => nextTask(fn)));

const color = (code: number, text: string) => `\x1b[${code}m${text}\x1b[0m\r\n`;
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

interface Props {
  device: Device;
  protocol: "ssh" | "telnet";
  viewState: ViewState;
  /** The stack's one backdrop lies under this window. */
  backdrop: boolean;
  /** Another window hides this one entirely: its widget need not draw. */
  covered: boolean;
  onClose: () => void;
  onMinimize: () => void;
  onViewStateChange: (state: ViewState) => void;
  onStatusChange: (status: SessionStatus) => void;
}

export default function TerminalView({ device, protocol, viewState, backdrop, covered, onClose, onMinimize, onViewStateChange, onStatusChange }: Props) {
  const container = useRef<HTMLDivElement>(null);
  const termRef = useRef<Terminal | null>(null);
  const fitRef = useRef<FitAddon | null>(null);
  const lineRef = useRef(new TerminalLine());
  const [connected, setConnected] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // A changed host key the user may accept: both fingerprints and where.
  const [hostKey, setHostKey] = useState<{ ip: string; port: number; remembered: string; presented: string } | null>(null);
  // Bumped to connect afresh (after a new host key was accepted).
  const [attempt, setAttempt] = useState(0);
  const statusRef = useRef(onStatusChange);
  statusRef.current = onStatusChange;
  const label = protocol === "ssh" ? "SSH" : "Telnet";
  const commands = protocol === "ssh" ? ["connect_ssh_session", "send_ssh_session_input", "disconnect_ssh_session"] : ["connect_telnet_session", "send_telnet_session_input", "disconnect_telnet_session"];
  const [connectCmd, inputCmd, disconnectCmd] = commands;
  const ackCmd = protocol === "ssh" ? "ack_ssh_session_output" : "ack_telnet_session_output";

  // SSH keystrokes go over the bridge's open event socket when there is one
  // (no HTTP request and thread hops per key); Telnet's writes may block, so
  // they keep the ordinary call.
  const send = (input: string) =>
    protocol === "ssh" ? invokeOverEvents(inputCmd, { deviceId: device.id, input }) : invoke(inputCmd, { deviceId: device.id, input });
  // Keystrokes reach the core in the order typed: each waits for the one before.
  const chain = useRef<Promise<void>>(Promise.resolve());
  const run = (steps: Step[], reportEnter = false) => {
    chain.current = chain.current.then(() => runNow(steps, reportEnter));
    return chain.current;
  };
  const runNow = async (steps: Step[], reportEnter: boolean) => {
    for (const step of steps) {
      if ("waitMs" in step) await sleep(step.waitMs);
      else
        await send(step.send).catch((e: unknown) => {
          if (reportEnter && step.send === "\r")
            termRef.current?.write(color(31, `${pickText("发送命令失败", "Failed to send command")}: ${sendErrorText(errorText(e), label, isEnglish())}`).trimEnd());
          else console.warn("send failed:", errorText(e));
        });
    }
  };

  useEffect(() => {
    const deviceId = device.id;
    const deviceKey = `${protocol}:${deviceId}`;
    let alive = true;
    let isConnected = false;
    let term: Terminal | null = null;
    const unlisten: UnlistenFn[] = [];
    const timers: ReturnType<typeof setTimeout>[] = [];
    let observer: ResizeObserver | null = null;
    let blink: ReturnType<typeof setInterval> | undefined;
    // Tells the core what the widget has written, so it reads a flooding session no faster than that.
    // The first acknowledgement of an SSH terminal also asks for large output
    // events: a flood then comes in a few big pieces instead of one per KiB.
    let chunkAsked = false;
    const acks: OutputAcks = new OutputAcks((count) => {
      const args: Record<string, unknown> = { deviceId, count };
      if (protocol === "ssh" && !chunkAsked) {
        chunkAsked = true;
        args.chunk = OUTPUT_CHUNK;
      }
      // Over the event socket the answer waits behind the output the socket
      // carries: the next acknowledgement goes without waiting for it.
      if (!eventSocketOpen()) return invokeOverEvents(ackCmd, args);
      invokeOverEvents(ackCmd, args).catch((e: unknown) => {
        acks.stop();
        console.warn("Terminal output acknowledgement failed:", e);
      });
      return Promise.resolve();
    });
    let onResize: (() => void) | null = null;
    const line = lineRef.current;
    line.reset();
    setConnected(false);
    setError(null);
    setHostKey(null);

    const report = (s: SessionStatus) => statusRef.current(s);
    const fit = () => {
      // A covered or hidden window has no size: fitting it would squeeze the widget.
      const el = container.current;
      if (!el?.clientWidth || !el.clientHeight) return;
      try {
        fitRef.current?.fit();
      } catch (e) {
        console.warn("Resize fit error:", e);
      }
    };

    const connect = async () => {
      if (!alive || !term) return;
      const t = term;
      const writer = new FlowWriter<Output>(
        (data, done) => {
          try {
            t.write(data, done);
          } catch (e) {
            console.warn("Terminal write error:", e);
            done();
          }
        },
        WRITE_IN_FLIGHT,
        undefined,
        (characters) => console.warn("Terminal output skipped:", characters),
        (events) => acks.written(events),
        (fn) => queueMicrotask(fn),
        WRITE_PIECE,
        (fn) => typing.whenFree(deviceKey, () => nextTask(fn)),
      );
      const writeLine = (code: number, text: string) => writer.push(color(code, text));
      report("connecting");
      if (device.status === "offline")
        writeLine(33, pickText("提示: 设备当前显示为离线，连接可能失败。若设备实际在线，请稍后重试。", "Tip: this device is currently marked offline, so the connection may fail. If the device is actually online, try again later."));
      writeLine(33, isEnglish() ? `Connecting to ${device.name} (${device.ip}) via ${label}...` : `正在通过 ${label} 连接到 ${device.name} (${device.ip})...`);
      const source = protocol === "ssh" ? device.sshConfig : device.telnetConfig;
      if (!source) {
        const message = pickText(`无法处理 ${label} 配置`, `Unable to process ${label} configuration`);
        writeLine(31, `${pickText("错误", "Error")}: ${message}`);
        setError(message);
        report("error");
        return;
      }
      unlisten.push(
        listen<{ device_id?: string; output?: string; bytes?: Uint8Array }>(`${protocol}-output`, ({ payload }) => {
          if (!alive || payload?.device_id !== deviceId) return;
          // Bytes as they came (the widget decodes them), or the text.
          const output = payload.bytes ?? payload.output;
          if (typeof output !== "string" && !(output instanceof Uint8Array)) return;
          writer.push(output, 1);
          typing.wrote(deviceKey);
          line.output(output);
        }),
        listen<string>(`${protocol}-connected`, ({ payload }) => {
          if (!alive || payload !== deviceId) return;
          isConnected = true;
          setConnected(true);
          report("connected");
          line.reset();
          writeLine(32, isEnglish() ? `${label} connected.` : `${label} 连接成功！`);
          writeLine(36, pickText("提示: 输入命令后按 Enter 执行，Tab 会发送给远端设备进行补全，按上下键浏览本地历史命令，输入 'exit' 退出终端", "Tip: type a command and press Enter. Tab is sent to the remote device for completion. Use Up/Down for local history, and type 'exit' to leave the terminal."));
        }),
        listen<string>(`${protocol}-disconnected`, ({ payload }) => {
          if (!alive || payload !== deviceId) return;
          isConnected = false;
          acks.stop();
          setConnected(false);
          report("disconnected");
          writeLine(33, pickText("连接已断开", "Connection disconnected"));
        }),
      );
      const config = connectConfig(protocol, source);
      try {
        await invoke(connectCmd, { deviceId, config });
        if (!alive) {
          // Closed while connecting: the session that just opened must not stay behind.
          await invoke(disconnectCmd, { deviceId }).catch((e: unknown) => console.warn("disconnect failed:", errorText(e)));
          return;
        }
        isConnected = true;
        acks.start();
      } catch (e) {
        if (!alive) return;
        const raw = errorText(e);
        const message = connectErrorText(raw, device.ip, label, isEnglish());
        writeLine(31, `${pickText("连接失败", "Connection failed")}: ${message}`);
        setError(message);
        const key = protocol === "ssh" ? hostKeyChange(raw) : null;
        if (key) setHostKey({ ip: String(config.ip), port: Number(config.port), ...key });
        report("error");
      }
    };

    const setup = () => {
      const el = container.current;
      if (!alive || !el) return;
      term = new Terminal({ cursorBlink: false, fontSize: 14, fontFamily: TERMINAL_FONT, lineHeight: TERMINAL_LINE_HEIGHT, theme: THEME });
      const fitAddon = new FitAddon();
      term.loadAddon(fitAddon);
      term.loadAddon(new WebLinksAddon((_event, uri) => void shellOpen(uri).catch((e: unknown) => console.warn("open link failed:", errorText(e)))));
      const swallow = (ev: ErrorEvent) => {
        if (String(ev.message).includes("dimensions")) ev.preventDefault();
      };
      window.addEventListener("error", swallow);
      try {
        term.open(el);
      } catch (e) {
        console.warn("Terminal open error:", e);
        window.removeEventListener("error", swallow);
        return;
      }
      // A covered or docked window draws nothing until it is shown again.
      if (!holdSelectionDrawWhilePaused(term) || !holdScrollSyncWhilePaused(term)) console.warn("Terminal: a covered window will keep drawing");
      termRef.current = term;
      fitRef.current = fitAddon;
      // Typing goes to the terminal as soon as it opens.
      term.focus();
      blink = setInterval(() => el.classList.toggle("term-cursor-off"), CURSOR_BLINK_MS);
      const t = term;
      t.attachCustomKeyEventHandler((ev) => {
        if (ev.type === "keydown" && (ev.ctrlKey || ev.metaKey) && !ev.altKey && ev.key.toLowerCase() === "c") {
          if (t.hasSelection()) {
            void navigator.clipboard?.writeText(t.getSelection()).catch((e: unknown) => console.warn("Failed to copy terminal selection:", e));
            return false;
          }
          if (ev.shiftKey) return false;
        }
        return true;
      });
      t.onData((data) => {
        typing.typed(deviceKey);
        void run(line.input(data), data.charCodeAt(0) === 13);
      });
      onResize = fit;
      window.addEventListener("resize", onResize);
      let quiet: ReturnType<typeof setTimeout> | undefined;
      observer = new ResizeObserver(() => {
        clearTimeout(quiet);
        quiet = setTimeout(fit, 50);
      });
      observer.observe(el);
      requestAnimationFrame(() =>
        requestAnimationFrame(() =>
          timers.push(
            setTimeout(() => {
              window.removeEventListener("error", swallow);
              if (el.clientWidth && el.clientHeight) {
                try {
                  fitAddon.fit();
                } catch (e) {
                  console.warn("Fit failed, but continuing:", e);
                }
              }
              timers.push(setTimeout(() => termRef.current === t && void connect(), 200));
            }, 400),
          ),
        ),
      );
    };

    const el = container.current;
    if (el && el.clientWidth && el.clientHeight) setup();
    else timers.push(setTimeout(() => container.current?.clientWidth && container.current.clientHeight && setup(), 100));

    return () => {
      alive = false;
      acks.stop();
      if (isConnected) void invoke(disconnectCmd, { deviceId }).catch((e: unknown) => console.warn("disconnect failed:", errorText(e)));
      unlisten.forEach((u) => u());
      timers.forEach(clearTimeout);
      clearInterval(blink);
      observer?.disconnect();
      if (onResize) window.removeEventListener("resize", onResize);
      try {
        term?.dispose();
      } catch (e) {
        console.warn("Terminal dispose error:", e);
      }
      if (termRef.current === term) termRef.current = null;
    };
    // A new device record or protocol, or a new attempt, restarts the terminal.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [device, protocol, attempt]);

  const acceptHostKey = async () => {
    if (!hostKey) return;
    const { ip, port, remembered, presented } = hostKey;
    const yes = await showConfirm({
      title: pickText("接受新的主机密钥？", "Accept the new host key?"),
      message: pickText(
        `只有确认 ${ip}:${port} 确实更换了主机密钥时才接受（例如与设备控制台上显示的指纹核对）。\n记录的指纹: ${remembered || "无"}\n设备出示的指纹: ${presented}`,
        `Accept only if you are sure ${ip}:${port} really changed its host key (compare it with the fingerprint on the device's console, for instance).\nRemembered fingerprint: ${remembered || "none"}\nPresented fingerprint: ${presented}`,
      ),
      primaryLabel: pickText("接受并重新连接", "Accept and reconnect"),
    });
    if (!yes) return;
    try {
      await invoke("accept_ssh_host_key", { ip, port, previous: remembered, fingerprint: presented });
      setHostKey(null);
      setAttempt((n) => n + 1);
    } catch (e) {
      setError(errorText(e));
    }
  };

  useEffect(() => {
    const id = requestAnimationFrame(() =>
      setTimeout(() => {
        const el = container.current;
        if (!el?.clientWidth || !el.clientHeight) return;
        try {
          fitRef.current?.fit();
        } catch (e) {
          console.warn("Fullscreen fit error:", e);
        }
        // Shown again (restored from the dock, out of fullscreen): typing goes to it.
        if (viewState !== "minimized" && !covered) termRef.current?.focus();
      }, 100),
    );
    return () => cancelAnimationFrame(id);
  }, [viewState]);

  const quick = connected ? quickCommands(device) : [];
  const hidden = viewState === "minimized";
  const dot = connected ? "bg-state-success" : error ? "bg-state-danger" : "bg-text-muted";
  return (
    <>
      <div className={hidden || !backdrop ? "term-hidden" : softwareCompositing() ? "term-backdrop plain" : "term-backdrop"} />
      <div className={`term-window ${viewState === "fullscreen" ? "fullscreen" : ""} ${hidden ? "term-hidden" : covered ? "term-covered" : ""}`} role="dialog" aria-label={`${label} ${pickText("远程终端", "Remote Terminal")} ${device.name}`} data-testid={`terminal-${protocol}-${device.id}`}>
        <div className="term-head">
          <span className={`dev-dot ${dot}`} />
          <span className="term-title">{`${label} ${pickText("远程终端", "Remote Terminal")}`}</span>
          <span className="term-sub">{`${device.name} · ${device.ip}`}</span>
          <button type="button" onClick={onMinimize}>
            {pickText("缩小到任务坞", "Minimize to dock")}
          </button>
          <button type="button" onClick={() => onViewStateChange(viewState === "fullscreen" ? "open" : "fullscreen")}>
            {viewState === "fullscreen" ? pickText("退出全屏", "Exit Fullscreen") : pickText("全屏", "Fullscreen")}
          </button>
          <button type="button" onClick={onClose}>
            {pickText("关闭", "Close")}
          </button>
        </div>
        {quick.length > 0 && (
          <div className="term-quick">
            <span>{pickText("快捷命令:", "Quick Commands:")}</span>
            {quick.map(([key, cmd]) => (
              <button
                key={key}
                type="button"
                title={pickText(`点击将命令 "${cmd}" 输入到终端，按 Enter 执行`, `Insert "${cmd}" into the terminal, then press Enter to run it`)}
                onClick={() => {
                  if (!termRef.current) return;
                  void run(lineRef.current.quick(cmd));
                  termRef.current.focus();
                }}
              >
                {commandLabel(key)}
              </button>
            ))}
          </div>
        )}
        <div className="term-body" ref={container} />
        {error && (
          <div className="term-error">
            {error}
            {hostKey && (
              <button type="button" className="term-accept-key" onClick={() => void acceptHostKey()}>
                {pickText("接受新的主机密钥", "Accept the new host key")}
              </button>
            )}
          </div>
        )}
      </div>
    </>
  );
}
