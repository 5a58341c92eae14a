import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

type ShellModule = typeof import("./index");

async function freshShell(): Promise<ShellModule> {
  vi.resetModules();
  return import("./index");
}

function answer(body: unknown, status = 200): Response {
  return new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });
}

class FakeSocket {
  static instances: FakeSocket[] = [];
  url: string;
  closed = false;
  onmessage: ((m: MessageEvent) => void) | null = null;
  onclose: (() => void) | null = null;
  constructor(url: string) {
    this.url = url;
    FakeSocket.instances.push(this);
  }
  close() {
    this.closed = true;
  }
  deliver(data: string) {
    this.onmessage?.({ data } as MessageEvent);
  }
}

beforeEach(() => {
  sessionStorage.clear();
  delete window.__TESSALINE_IPC__;
  window.history.replaceState(null, "", "/");
  FakeSocket.instances = [];
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("bridge transport", () => {
  it("takes the token from the fragment, keeps it and leaves a clean hash", async () => {
    window.history.replaceState(null, "", "/#token=abc123");
    const shell = await freshShell();
    expect(sessionStorage.getItem(shell.BRIDGE_TOKEN_KEY)).toBe("abc123");
    expect(window.location.hash).toBe("");
    expect(window.location.href).not.toContain("abc123");
    expect(shell.isDesktopShell()).toBe(true);
  });

  it("keeps the rest of the fragment for the router", async () => {
    window.history.replaceState(null, "", "/#/settings&token=t0k");
    const shell = await freshShell();
    expect(sessionStorage.getItem(shell.BRIDGE_TOKEN_KEY)).toBe("t0k");
    expect(window.location.hash).toBe("#/settings");
  });

  it("posts the arguments with the bearer token and answers the value", async () => {
    window.history.replaceState(null, "", "/#token=secret-token");
    const fetchMock = vi.fn(async () => answer({ ok: true, value: { setupRequired: true } }));
    vi.stubGlobal("fetch", fetchMock);
    const shell = await freshShell();

    const value = await shell.invoke("plugin:store|get", { path: "devices.json", key: "devices" });

    expect(value).toEqual({ setupRequired: true });
    expect(fetchMock).toHaveBeenCalledTimes(1);
    const [url, init] = fetchMock.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe("/invoke/" + encodeURIComponent("plugin:store|get"));
    expect(init.method).toBe("POST");
    const headers = init.headers as Record<string, string>;
    expect(headers["Authorization"]).toBe("Bearer secret-token");
    expect(headers["Content-Type"]).toBe("application/json");
    expect(JSON.parse(init.body as string)).toEqual({ path: "devices.json", key: "devices" });
  });

  it("sends an empty object when there are no arguments", async () => {
    sessionStorage.setItem("tessaline.bridgeToken", "tk");
    const fetchMock = vi.fn(async () => answer({ ok: true, value: null }));
    vi.stubGlobal("fetch", fetchMock);
    const shell = await freshShell();
    await expect(shell.invoke("commercial_setup_required")).resolves.toBeNull();
    const init = (fetchMock.mock.calls[0] as unknown as [string, RequestInit])[1];
    expect(init.body).toBe("{}");
  });

  it("rejects with the core's error text unchanged", async () => {
    sessionStorage.setItem("tessaline.bridgeToken", "tk");
    const text = "Command nope not found";
    vi.stubGlobal("fetch", vi.fn(async () => answer({ ok: false, error: text })));
    const shell = await freshShell();
    const failure = await shell.invoke("nope").then(
      () => null,
      (e: unknown) => e,
    );
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe(text);
    expect(String(failure)).toBe(text);
    expect(shell.errorText(failure)).toBe(text);
  });

  it("shows an error in the words the interface registered, the error itself unchanged", async () => {
    const shell = await freshShell();
    const failure = new Error("当前用户缺少权限: device.write");
    shell.setErrorWording((text) => text.replace("device.write", "设备新增/编辑"));
    expect(shell.errorText(failure)).toBe("当前用户缺少权限: 设备新增/编辑");
    expect(shell.errorText("plain")).toBe("plain");
    expect(failure.message).toBe("当前用户缺少权限: device.write");
  });

  it("refuses an unauthorised answer with a clear text", async () => {
    sessionStorage.setItem("tessaline.bridgeToken", "wrong");
    vi.stubGlobal("fetch", vi.fn(async () => new Response("", { status: 401 })));
    const shell = await freshShell();
    await expect(shell.invoke("commercial_setup_required")).rejects.toThrow("HTTP 401");
  });

  it("fails every call when no bridge exists", async () => {
    const fetchMock = vi.fn();
    vi.stubGlobal("fetch", fetchMock);
    const shell = await freshShell();
    expect(shell.isDesktopShell()).toBe(false);
    await expect(shell.invoke("commercial_setup_required")).rejects.toThrow("commercial_setup_required");
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it("delivers WebSocket frames to the listeners of their event", async () => {
    sessionStorage.setItem("tessaline.bridgeToken", "tk");
    vi.stubGlobal("WebSocket", FakeSocket);
    const shell = await freshShell();
    const got: unknown[] = [];
    const other: unknown[] = [];
    const unlisten = shell.listen("ssh-output", (e) => got.push(e.payload));
    shell.listen("ssh-log", (e) => other.push(e.payload));

    expect(FakeSocket.instances).toHaveLength(1);
    const ws = FakeSocket.instances[0];
    expect(ws.url).toBe("ws://" + window.location.host + "/events?token=tk&batch=1");

    ws.deliver(JSON.stringify({ event: "ssh-output", payload: { device_id: "d1", output: "ok" } }));
    ws.deliver("not json");
    ws.deliver(JSON.stringify({ event: "ssh-log", payload: "line" }));
    expect(got).toEqual([{ device_id: "d1", output: "ok" }]);
    expect(other).toEqual(["line"]);

    unlisten();
    ws.deliver(JSON.stringify({ event: "ssh-output", payload: "late" }));
    expect(got).toHaveLength(1);
    expect(ws.closed).toBe(false); // "ssh-log" still listens
  });

  it("unpacks a batch into its events in order, one frame at a time", async () => {
    sessionStorage.setItem("tessaline.bridgeToken", "tk");
    vi.stubGlobal("WebSocket", FakeSocket);
    const shell = await freshShell();
    const got: string[] = [];
    shell.listen<{ n: number }>("ssh-output", (e) => got.push(`ssh:${e.payload.n}`));
    shell.listen<{ n: number }>("telnet-output", (e) => got.push(`telnet:${e.payload.n}`));
    const ws = FakeSocket.instances[0];
    ws.deliver(
      JSON.stringify([
        { event: "ssh-output", payload: { n: 1 } },
        { event: "telnet-output", payload: { n: 2 } },
        { event: "nobody-listens", payload: null },
        "not an event",
        { event: "ssh-output", payload: { n: 3 } },
      ]),
    );
    ws.deliver(JSON.stringify([]));
    ws.deliver(JSON.stringify({ event: "ssh-output", payload: { n: 4 } }));
    ws.deliver(JSON.stringify([{ event: "telnet-output", payload: { n: 5 } }]));
    expect(got).toEqual(["ssh:1", "telnet:2", "ssh:3", "ssh:4", "telnet:5"]);
  });
});

describe("binary output frames", () => {
  /** A binary frame of output records: [event code, device id, output text]. */
  function records(...rs: [number, string, string][]): ArrayBuffer {
    const enc = new TextEncoder();
    const parts = rs.map(([code, id, out]) => {
      const idBytes = enc.encode(id);
      const outBytes = enc.encode(out);
      const r = new Uint8Array(1 + 2 + idBytes.length + 4 + outBytes.length);
      const v = new DataView(r.buffer);
      v.setUint8(0, code);
      v.setUint16(1, idBytes.length, true);
      r.set(idBytes, 3);
      v.setUint32(3 + idBytes.length, outBytes.length, true);
      r.set(outBytes, 7 + idBytes.length);
      return r;
    });
    const all = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
    let at = 0;
    for (const p of parts) all.set(p, (at += p.length) - p.length);
    return all.buffer;
  }

  it("asks for them, and hands each record to its event's listeners in order, as bytes and as text", async () => {
    sessionStorage.setItem("tessaline.bridgeToken", "tk");
    const offered: unknown[] = [];
    class ProtocolSocket extends FakeSocket {
      binaryType = "blob";
      constructor(url: string, protocols?: unknown) {
        super(url);
        offered.push(protocols);
      }
    }
    vi.stubGlobal("WebSocket", ProtocolSocket);
    const shell = await freshShell();
    const got: string[] = [];
    shell.listen<{ device_id: string; output: string; bytes?: Uint8Array }>("ssh-output", (e) =>
      got.push(`ssh:${e.payload.device_id}:${e.payload.output}:${new TextDecoder().decode(e.payload.bytes)}`),
    );
    shell.listen<{ device_id: string; output: string }>("telnet-output", (e) => got.push(`telnet:${e.payload.device_id}:${e.payload.output}`));
    const ws = FakeSocket.instances[0] as ProtocolSocket;
    expect(offered).toEqual(["tessaline-binary-output"]);
    expect(ws.binaryType).toBe("arraybuffer");
    ws.onmessage?.({ data: records([1, "d1", "héllo 终端\r\n"], [2, "d2", "login: "], [9, "d3", "unknown event"], [1, "d1", "$ "]) } as MessageEvent);
    ws.deliver(JSON.stringify([{ event: "telnet-output", payload: { device_id: "d2", output: "text frame" } }]));
    // A record cut short is dropped, the whole ones before it are not.
    ws.onmessage?.({ data: records([1, "d1", "last"]).slice(0, -2) } as MessageEvent);
    expect(got).toEqual(["ssh:d1:héllo 终端\r\n:héllo 终端\r\n", "telnet:d2:login: ", "ssh:d1:$ :$ ", "telnet:d2:text frame"]);
  });
});

describe("calls over the event socket", () => {
  class OpenSocket extends FakeSocket {
    readyState = 1;
    sent: string[] = [];
    send(text: string) {
      this.sent.push(text);
    }
  }

  it("go over the open socket, are answered by id, and fail when it closes", async () => {
    sessionStorage.setItem("tessaline.bridgeToken", "tk");
    const fetchMock = vi.fn(async () => answer({ ok: true, value: "over http" }));
    vi.stubGlobal("fetch", fetchMock);
    vi.stubGlobal("WebSocket", OpenSocket);
    const shell = await freshShell();
    shell.listen("ssh-output", () => {});
    const ws = FakeSocket.instances[0] as OpenSocket;
    expect(shell.eventSocketOpen()).toBe(true);
    const first = shell.invokeOverEvents("send_ssh_session_input", { deviceId: "d1", input: "a" });
    const second = shell.invokeOverEvents("ack_ssh_session_output", { deviceId: "d1", count: 3 });
    const sent = ws.sent.map((t) => JSON.parse(t));
    expect(sent.map((c) => [c.call, c.args])).toEqual([
      ["send_ssh_session_input", { deviceId: "d1", input: "a" }],
      ["ack_ssh_session_output", { deviceId: "d1", count: 3 }],
    ]);
    expect(sent[0].id).not.toBe(sent[1].id);
    // Answers in any order, each to its own call; an unknown id is ignored.
    ws.deliver(JSON.stringify({ reply: sent[1].id, ok: false, error: "SSH session not found for device: d1" }));
    ws.deliver(JSON.stringify({ reply: 999, ok: true, value: 1 }));
    ws.deliver(JSON.stringify({ reply: sent[0].id, ok: true, value: null }));
    await expect(first).resolves.toBeNull();
    await expect(second).rejects.toThrow("SSH session not found for device: d1");
    expect(fetchMock).not.toHaveBeenCalled();

    const cut = shell.invokeOverEvents("send_ssh_session_input", { deviceId: "d1", input: "b" });
    ws.onclose?.();
    expect(shell.eventSocketOpen()).toBe(false);
    await expect(cut).rejects.toThrow("事件连接已断开");
    // No socket open: the ordinary HTTP call.
    await expect(shell.invokeOverEvents("send_ssh_session_input", { deviceId: "d1", input: "c" })).resolves.toBe("over http");
    expect(fetchMock).toHaveBeenCalledTimes(1);
  });
});

describe("desktop transport", () => {
  it("is chosen when the IPC object exists", async () => {
    sessionStorage.setItem("tessaline.bridgeToken", "tk");
    const fetchMock = vi.fn();
    vi.stubGlobal("fetch", fetchMock);
    const ipcInvoke = vi.fn(async (cmd: string) => (cmd === "plugin:app|version" ? "1.2.1" : null));
    let callback: ((name: string, payload: unknown) => void) | null = null;
    const unsubscribe = vi.fn();
    window.__TESSALINE_IPC__ = {
      invoke: ipcInvoke,
      listen: (cb) => {
        callback = cb;
        return unsubscribe;
      },
    };
    const shell = await freshShell();

    expect(shell.isDesktopShell()).toBe(true);
    await expect(shell.appVersion()).resolves.toBe("1.2.1");
    expect(ipcInvoke).toHaveBeenCalledWith("plugin:app|version", {});
    expect(fetchMock).not.toHaveBeenCalled();

    const seen: unknown[] = [];
    const unlisten = shell.listen("telnet-output", (e) => seen.push(e.payload));
    callback!("telnet-output", { output: "x" });
    callback!("ssh-output", { output: "y" });
    expect(seen).toEqual([{ output: "x" }]);
    unlisten();
    expect(unsubscribe).toHaveBeenCalledTimes(1);
  });

  it("takes the shell's batches when it offers them and unpacks them in order", async () => {
    let batch: ((events: readonly unknown[]) => void) | null = null;
    const single = vi.fn(() => () => {});
    window.__TESSALINE_IPC__ = {
      invoke: async () => null,
      listen: single,
      listenBatch: (cb) => {
        batch = cb;
        return () => {};
      },
    };
    const shell = await freshShell();
    const seen: unknown[] = [];
    shell.listen("ssh-output", (e) => seen.push(e.payload));
    shell.listen("ssh-connected", (e) => seen.push(`connected ${String(e.payload)}`));
    batch!([{ event: "ssh-connected", payload: "d1" }, { event: "ssh-output", payload: "a" }, { event: "ssh-log", payload: "x" }, { event: "ssh-output", payload: "b" }]);
    expect(seen).toEqual(["connected d1", "a", "b"]);
    expect(single).not.toHaveBeenCalled();
  });

  it("passes the core's rejection text on unchanged", async () => {
    window.__TESSALINE_IPC__ = {
      invoke: async () => {
        throw "plugin:store|get_store not allowed by the capability main-capability";
      },
      listen: () => () => {},
    };
    const shell = await freshShell();
    await expect(shell.invoke("plugin:store|get_store")).rejects.toThrow(
      /^plugin:store\|get_store not allowed by the capability main-capability$/,
    );
  });

  it("encodes file bytes as Base64 and decodes them back", async () => {
    const calls: Array<[string, Record<string, unknown>]> = [];
    window.__TESSALINE_IPC__ = {
      invoke: async (cmd, args) => {
        calls.push([cmd, args]);
        return cmd === "plugin:fs|read_file" ? "AP8QgA==" : null;
      },
      listen: () => () => {},
    };
    const shell = await freshShell();
    await shell.writeFile("/tmp/x.bin", new Uint8Array([0, 255, 16, 128]));
    expect(calls[0]).toEqual(["plugin:fs|write_file", { path: "/tmp/x.bin", data: "AP8QgA==" }]);
    expect(Array.from(await shell.readFile("/tmp/x.bin"))).toEqual([0, 255, 16, 128]);
  });
});

describe("one import", () => {
  it("offers every call of the platform layer under its name", async () => {
    const shell = await freshShell();
    expect(Object.keys(shell).sort()).toEqual(
      [
        "BROWSER_FILE_TEXTS", "BRIDGE_TOKEN_KEY", "ShellError", "appIdentifier", "appName", "appVersion", "base64ToBytes", "dataFolder", "openDataFolder",
        "bytesToBase64", "captureBridgeToken", "dialogsInBrowser", "emit", "errorText", "eventSocketOpen", "exists", "hideWindow", "invoke", "invokeOverEvents",
        "isBrowserPath", "isDesktopShell", "isMinimized", "isVisible", "listen", "messageDialog", "minimizeWindow", "mkdir",
        "openDialog", "readDir", "readFile", "readTextFile", "readThroughCore", "remove", "saveDialog", "setFocus",
        "setErrorWording", "setHideOnClose", "shellOpen", "showWindow", "shownPath", "stat", "storeClear", "storeDelete", "storeEntries",
        "storeGet", "storeHas", "storeKeys", "storeLength", "storeLoad", "storeReset", "storeSave",
        "storeSet", "storeValues", "unminimizeWindow", "windowTitle", "writeFile", "writeTextFile", "writeThroughCore",
      ].sort(),
    );
  });
});
