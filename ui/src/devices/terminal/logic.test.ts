import { describe, expect, it } from "vitest";
import { connectConfig, connectErrorText, endsWithPrompt, FlowWriter, TerminalLine } from "./logic";
import { openEntry, stackPlaces } from "./sessions";

const sends = (steps: ReturnType<TerminalLine["input"]>) => steps.map((s) => ("send" in s ? s.send : `wait${s.waitMs}`));

function typeLine(t: TerminalLine, text: string, prompt = "<Switch>") {
  for (const ch of text) t.input(ch);
  t.input("\r");
  t.output(`output\r\n${prompt}`);
}

describe("terminal line", () => {
  it.each([
    ["<Switch>", true],
    ["[R1]", true],
    ["router#", true],
    ["user@host:~$ ", true],
    ["<Switch>\r\nmore text", false],
    ["plain output", false],
  ])("%j is a prompt: %s", (text, prompt) => {
    expect(endsWithPrompt(text)).toBe(prompt);
  });

  it("keys map to the device's input; arrows and other controls are dropped", () => {
    const t = new TerminalLine();
    expect(sends(t.input("ab"))).toEqual(["ab"]);
    expect(sends(t.input("\x7f"))).toEqual(["\x7f"]);
    expect(t.buffer).toBe("a");
    expect(sends(t.input("\x03"))).toEqual(["\x03"]);
    expect(t.buffer).toBe("");
    for (const key of ["\x1b[D", "\x1b[C", "\x1b", "\x04", "\x1a", "\x1bOA"]) expect(t.input(key)).toEqual([]);
    expect(sends(t.input("\t"))).toEqual(["\t"]);
    expect(sends(t.input("\f"))).toEqual(["\f"]);
  });

  it("a prompt after Enter files the line once; the 101st pushes out the oldest", () => {
    const t = new TerminalLine();
    typeLine(t, "show version");
    typeLine(t, "show version");
    expect(t.history).toEqual(["show version"]);
    for (let i = 0; i < 100; i++) typeLine(t, `cmd ${i}`);
    expect(t.history).toHaveLength(100);
    expect(t.history[0]).toBe("cmd 0");
  });

  it("Up, Up, Down, Down walks back to an empty line", () => {
    const t = new TerminalLine();
    expect(t.input("\x1b[A")).toEqual([]);
    typeLine(t, "one");
    typeLine(t, "two");
    expect(sends(t.input("\x1b[A"))).toEqual(["\x15", "wait50", "two"]);
    expect(sends(t.input("\x1b[A"))).toEqual(["\x15", "wait50", "one"]);
    expect(sends(t.input("\x1b[A"))).toEqual([]);
    expect(sends(t.input("\x1b[B"))).toEqual(["\x15", "wait50", "two"]);
    expect(sends(t.input("\x1b[B"))).toEqual(["\x15"]);
    expect([t.buffer, t.cursor]).toEqual(["", -1]);
    expect(t.input("\x1b[B")).toEqual([]);
  });

  it("quick commands clear a typed line first", () => {
    const t = new TerminalLine();
    expect(sends(t.quick("uname -a"))).toEqual(["uname -a"]);
    expect(sends(t.quick("df -h"))).toEqual(["\x15", "wait50", "df -h"]);
  });

  it("connect config and error texts", () => {
    expect(connectConfig("ssh", { host: "h", username: "  ", password: "p" })).toEqual({ ip: "h", port: 22, password: "p" });
    expect(connectConfig("telnet", { host: "h", port: 0, username: " u " })).toEqual({ ip: "h", port: 23, username: "u", timeout: 10 });
    expect(connectErrorText("Connection refused (os error 111)", "10.0.0.1", "SSH", false)).toBe("连接被拒绝：10.0.0.1 的 SSH 服务可能未启动或端口不正确");
    expect(connectErrorText("operation timed out", "10.0.0.1", "SSH", true)).toMatch(/^Connection timed out: unable to connect to 10\.0\.0\.1\./);
    expect(connectErrorText("认证失败", "x", "SSH", false)).toBe("认证失败");
  });
});

describe("flow writer", () => {
  it("keeps at most the in-flight amount in the widget and bounds what waits", () => {
    const calls: { data: string; done: () => void }[] = [];
    const skipped: number[] = [];
    const w = new FlowWriter((data, done) => calls.push({ data, done }), 10, 20, (n) => skipped.push(n));
    w.push("aaaaaaaaaaaa");
    w.push("bbbb");
    w.push("cccc");
    expect(calls.map((c) => c.data)).toEqual(["aaaaaaaaaaaa"]);
    for (let i = 0; i < 10; i++) w.push("dddddddd");
    expect(w.queued).toBeLessThanOrEqual(20);
    calls[0].done();
    expect(calls).toHaveLength(2);
    expect(calls[1].data).toMatch(/characters of output skipped/);
    expect(skipped).toEqual([Number(/\[(\d+) characters/.exec(calls[1].data)![1])]);
    expect(skipped[0]).toBeGreaterThan(0);
    expect(calls[1].data.endsWith("dddddddd")).toBe(true);
    calls[1].done();
    w.push("e");
    expect(calls.at(-1)!.data).toBe("e");
  });
});

describe("terminal sessions", () => {
  it("opening an open terminal brings it back instead of adding a second", () => {
    const device = { id: "d1", name: "sw", ip: "10.0.0.1", vendor: "华为" };
    const one = openEntry([], device, "ssh", "t1");
    expect(one).toEqual([{ id: "ssh:d1", device, protocol: "ssh", viewState: "open", status: "connecting", createdAt: "t1", lastActiveAt: "t1" }]);
    const fresh = { ...device, name: "sw-renamed" };
    const again = openEntry([{ ...one[0], viewState: "minimized", status: "connected" }], fresh, "ssh", "t2");
    expect(again).toEqual([{ ...one[0], device: fresh, viewState: "open", status: "connected", lastActiveAt: "t2" }]);
    expect(openEntry(again, device, "telnet", "t3").map((e) => e.id)).toEqual(["ssh:d1", "telnet:d1"]);
  });
});

describe("terminal stack", () => {
  // Windows bottom to top: o open, f full screen, m minimised. Answer per window: B backdrop, C covered, - neither.
  it.each([
    ["o", "B"],
    ["oo", "CB"],
    ["ooo", "CCB"],
    ["of", "CB"],
    ["fo", "-B"],
    ["ff", "CB"],
    ["ofo", "C-B"],
    ["oom", "CB-"],
    ["omm", "B--"],
    ["mmm", "---"],
  ])("%s → %s", (stack, want) => {
    const states = { o: "open", f: "fullscreen", m: "minimized" } as const;
    const places = stackPlaces([...stack].map((c, i) => ({ id: String(i), viewState: states[c as keyof typeof states] })));
    const got = [...stack].map((_, i) => {
      const p = places.get(String(i))!;
      return p.backdrop ? "B" : p.covered ? "C" : "-";
    });
    expect(got.join("")).toBe(want);
  });
});
