import { describe, expect, it } from "vitest";
import { connectConfig, connectErrorText, endsWithPrompt, endsWithSecretPrompt, FlowWriter, hostKeyChange, sendErrorText, TerminalLine, TypingGate } from "./logic";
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

  it.each([
    ["Password:", true],
    ["\r\nPassword: ", true],
    ["[sudo] password for tess: ", true],
    ["Enter passphrase for key '/home/u/.ssh/id_ed25519': ", true],
    ["请输入密码：", true],
    ["密码: ", true],
    ["\x1b[1mPassword:\x1b[0m ", true],
    ["Password:\r\nSwitch#", false],
    ["password changed\r\n$ ", false],
    ["grep password config.txt", false],
    ["Username: ", false],
  ])("%j asks for a secret: %s", (text, secret) => {
    expect(endsWithSecretPrompt(text)).toBe(secret);
  });

  // Each case: what the device printed and the user typed, in order; the
  // history the terminal keeps afterwards.
  it.each<[string, (string | { out: string })[], string[]]>([
    ["an echoed command", ["ls", "\r", { out: "ls\r\nfile\r\n$ " }], ["ls"]],
    [
      "enable, then the enable password at its prompt",
      [{ out: "Switch>" }, "enable", { out: "enable" }, "\r", { out: "\r\nPassword: " }, "s3cret", "\r", { out: "\r\nSwitch#" }],
      ["enable"],
    ],
    [
      "a script reading a password without echo",
      ["./login.sh", { out: "./login.sh" }, "\r", { out: "\r\nPassword: " }, "hunter2", "\r", { out: "\r\nwelcome\r\n$ " }],
      ["./login.sh"],
    ],
    ["a wrong password asked again, then given", [{ out: "Password: " }, "bad", "\r", { out: "\r\nPassword: " }, "good", "\r", { out: "\r\n$ " }], []],
    ["input the device did not echo, with no prompt for it", [{ out: "$ " }, "quiet", "\r", { out: "\r\n$ " }], []],
    [
      "a command that turns the echo off and reads a line, with no prompt for it",
      ["stty -echo; read x", { out: "stty -echo; read x" }, "\r", { out: "\r\n" }, "quiet", "\r", { out: "got it\r\n$ " }],
      ["stty -echo; read x"],
    ],
    [
      "type-ahead: a secret typed before the device answered the line",
      ["stty -echo; read x", "\r", "typed-ahead", "\r", { out: "stty -echo; read x\r\n" }, { out: "got it\r\n$ " }],
      ["stty -echo; read x"],
    ],
    ["a typed \"$\" echoed back is no prompt", ["echo $", { out: "echo $" }, "HOME", { out: "HOME" }, "\r", { out: "\r\n/root\r\n$ " }], ["echo $HOME"]],
    [
      "type-ahead whose late echo ends in \"$\": no prompt before the line break",
      ["echo done-$x", "\r", "answer", "\r", { out: "echo done-$" }, { out: "x\r\n" }, { out: "done-\r\n$ " }],
      ["echo done-$x"],
    ],
    ["a recalled line the device echoes", ["ls", "\r", { out: "ls\r\n$ " }, "\x1b[A", { out: "ls" }, "\r", { out: "\r\n$ " }], ["ls"]],
  ])("history after %s", (_name, script, history) => {
    const t = new TerminalLine();
    for (const step of script) {
      if (typeof step === "string") t.input(step);
      else t.output(step.out);
    }
    expect(t.history).toEqual(history);
  });

  it("ArrowUp never brings back what was typed at a password prompt", () => {
    const t = new TerminalLine();
    for (const step of ["enable", "\r"]) t.input(step);
    t.output("enable\r\nPassword: ");
    for (const ch of "s3cret") t.input(ch);
    t.input("\r");
    t.output("\r\nSwitch#");
    expect(sends(t.input("\x1b[A"))).toEqual(["\x15", "wait50", "enable"]);
    expect(sends(t.input("\x1b[A"))).toEqual([]);
  });

  it("quick commands clear a typed line first", () => {
    const t = new TerminalLine();
    expect(sends(t.quick("uname -a"))).toEqual(["uname -a"]);
    expect(sends(t.quick("df -h"))).toEqual(["\x15", "wait50", "df -h"]);
  });

  it("a changed host key's refusal gives both fingerprints; other errors none", () => {
    const raw =
      "主机密钥校验失败：127.0.0.1:2222 出示的主机密钥与首次连接时记录的不一致，已拒绝连接（可能存在中间人攻击）。记录的指纹: SHA256:uNiVztksCsDhcc0u9e8BujQXVUpKZIDTMczCvj3tD2s；设备出示的指纹: SHA256:Xy+/0abc。如确认设备已更换密钥，可在终端窗口中核对指纹后接受新密钥";
    expect(hostKeyChange(raw)).toEqual({ remembered: "SHA256:uNiVztksCsDhcc0u9e8BujQXVUpKZIDTMczCvj3tD2s", presented: "SHA256:Xy+/0abc" });
    expect(connectErrorText(raw, "127.0.0.1", "SSH", false)).toBe(raw);
    expect(connectErrorText(raw, "127.0.0.1", "SSH", true)).toMatch(/Remembered fingerprint: SHA256:uNiV\S+; presented fingerprint: SHA256:Xy\+\/0abc\./);
    expect(hostKeyChange("密码认证失败，目标: 127.0.0.1（请检查用户名和密码是否正确）")).toBeNull();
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

describe("output that came as bytes", () => {
  const bytes = (text: string) => new TextEncoder().encode(text);
  const flood = (n: number) => Array.from({ length: n }, (_, i) => `${i} GigabitEthernet0/0/${i % 48} up\r\n`).join("");
  // Each case: what the user typed and the device printed; the terminal keeps
  // the same line state whether the output came as text or as its UTF-8 bytes.
  it.each<[string, (string | { out: string })[], string[]]>([
    ["a command, a long listing and its prompt", ["show int", "\r", { out: "show int\r\n" + flood(400) + "Switch#" }, "ls", "\r", { out: "ls\r\n$ " }], ["show int", "ls"]],
    ["a prompt in characters of three and four bytes", ["状态", "\r", { out: "状态\r\n" + "终端输出😀".repeat(900) + "\r\n[设备😀]" }], ["状态"]],
    ["a bracket opened beyond the tail is no prompt", ["x", "\r", { out: "x\r\n[" + "😀".repeat(700) + "]" }, "y", "\r", { out: "y\r\n$ " }], ["x"]],
    ["a password prompt after a long banner", ["su", "\r", { out: "su\r\n" + flood(200) + "Password: " }, "s3cret", "\r", { out: "\r\n# " }], ["su"]],
    ["unechoed input seen by its first line break", [{ out: "$ " }, "quiet", "\r", { out: "\r\n" + "é".repeat(100) + "\r\n$ " }], []],
  ])("%s", (_name, script, history) => {
    const asText = new TerminalLine();
    const asBytes = new TerminalLine();
    for (const step of script) {
      if (typeof step === "string") {
        asText.input(step);
        asBytes.input(step);
      } else {
        asText.output(step.out);
        asBytes.output(bytes(step.out));
      }
      expect([asBytes.history, asBytes.buffer, asBytes.hidden]).toEqual([asText.history, asText.buffer, asText.hidden]);
    }
    expect(asBytes.history).toEqual(history);
  });

  it("the writer hands bytes over as bytes, in pieces, in order with text, each push's events after its end", () => {
    const calls: { data: string | Uint8Array; done: () => void }[] = [];
    const written: number[] = [];
    const w = new FlowWriter<string | Uint8Array>((data, done) => calls.push({ data, done }), 10, 1000, undefined, (n) => written.push(n), undefined, 4);
    w.push("ab");
    w.push(bytes("0123456789"), 1);
    w.push("cd");
    w.push("ef");
    while (calls.some((c) => c.done !== null)) {
      const next = calls.find((c) => c.done !== null);
      if (!next) break;
      const done = next.done;
      (next as { done: (() => void) | null }).done = null;
      done();
    }
    const shown = calls.map((c) => (typeof c.data === "string" ? c.data : `<${new TextDecoder().decode(c.data)}>`));
    expect(shown).toEqual(["ab", "<0123>", "<4567>", "<89>", "cdef"]);
    expect(written).toEqual([1]);
  });

  it("output dropped past the limit is counted in characters, bytes or text", () => {
    const skipped: number[] = [];
    const calls: (string | Uint8Array)[] = [];
    const w = new FlowWriter<string | Uint8Array>((data) => calls.push(data), 1, 8, (n) => skipped.push(n));
    w.push("x"); // in the widget, never answered
    w.push(bytes("终端😀")); // 10 bytes: 4 characters in UTF-16
    w.push("abcd");
    w.push("efgh");
    expect(w.dropped).toBe(4);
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

describe("typing gate", () => {
  function gate() {
    let clock = 0;
    const timers: { at: number; fn: () => void; id: number }[] = [];
    let next = 1;
    const g = new TypingGate(
      100,
      () => clock,
      (fn, ms) => (timers.push({ at: clock + ms, fn, id: next }), next++),
      (id) => {
        const at = timers.findIndex((t) => t.id === id);
        if (at >= 0) timers.splice(at, 1);
      },
    );
    const advance = (ms: number) => {
      clock += ms;
      for (const t of [...timers]) if (t.at <= clock) timers.splice(timers.indexOf(t), 1), t.fn();
    };
    return { g, advance };
  }

  it("holds another terminal's next piece from a key until that key's terminal has written", () => {
    const { g } = gate();
    const ran: string[] = [];
    g.whenFree("ssh:flood", () => ran.push("before any key"));
    g.typed("ssh:echo");
    g.whenFree("ssh:flood", () => ran.push("flood 1"));
    g.whenFree("ssh:echo", () => ran.push("echo's own"));
    g.whenFree("ssh:flood", () => ran.push("flood 2"));
    expect(ran).toEqual(["before any key", "echo's own"]);
    g.wrote("ssh:flood"); // the flood's own output releases nothing
    expect(ran).toHaveLength(2);
    g.wrote("ssh:echo");
    expect(ran).toEqual(["before any key", "echo's own", "flood 1", "flood 2"]);
    g.whenFree("ssh:flood", () => ran.push("after"));
    expect(ran.at(-1)).toBe("after");
  });

  it("lets the flood go on after the hold when a key echoes nothing", () => {
    const { g, advance } = gate();
    const ran: string[] = [];
    g.typed("ssh:echo");
    g.whenFree("ssh:flood", () => ran.push("held"));
    advance(99);
    expect(ran).toEqual([]);
    advance(1);
    expect(ran).toEqual(["held"]);
    // A key typed again renews the hold from that moment.
    g.typed("ssh:echo");
    advance(60);
    g.typed("ssh:echo");
    advance(60);
    g.whenFree("ssh:flood", () => ran.push("within the renewed hold"));
    expect(ran).toEqual(["held"]);
    advance(40);
    expect(ran).toEqual(["held", "within the renewed hold"]);
  });
});

describe("sendErrorText", () => {
  it("a session the core no longer holds reads as closed, in both languages; other failures pass", () => {
    expect(sendErrorText("SSH session not found for device: d1", "SSH", false)).toBe("SSH 会话已关闭（设备已结束会话或连接已断开），请关闭此窗口后重新连接。");
    expect(sendErrorText("Telnet session not found for device: d1", "Telnet", true)).toBe(
      "The Telnet session is closed (the device ended it or the connection dropped); close this window and connect again.",
    );
    expect(sendErrorText("Failed to write input to channel for d1", "SSH", true)).toBe("Failed to write input to channel for d1");
  });
});
