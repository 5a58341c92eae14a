// Node side of tests/peers/smtp_peers.py for browser tests: starts the
// loopback SMTP servers on free ports and reads back what they received.
import { spawn } from "node:child_process";
import path from "node:path";

const script = path.join(import.meta.dirname, "smtp_peers.py");

/** Answers {plain, starttls, …, ca, messages(), auths(), reset(), stop()}. */
export async function startSmtpPeer() {
  const child = spawn("/usr/bin/python3", [script], { stdio: ["pipe", "pipe", "inherit"] });
  const ready = await new Promise((resolve, reject) => {
    let buffer = "";
    const timer = setTimeout(() => reject(new Error("smtp peer printed no ready line")), 15000);
    child.on("exit", (code) => reject(new Error(`smtp peer exited with ${code}`)));
    child.stdout.on("data", (d) => {
      buffer += d;
      const nl = buffer.indexOf("\n");
      if (nl >= 0) {
        clearTimeout(timer);
        resolve(JSON.parse(buffer.slice(0, nl)));
      }
    });
  });
  child.removeAllListeners("exit");
  const base = `http://127.0.0.1:${ready.control}`;
  return {
    ...ready,
    messages: async () => (await fetch(`${base}/messages`)).json(),
    auths: async () => (await fetch(`${base}/auths`)).json(),
    reset: async () => {
      await fetch(`${base}/reset`, { method: "POST" });
    },
    stop: async () => {
      if (child.exitCode !== null) return;
      const exited = new Promise((r) => child.once("exit", r));
      child.stdin.end();
      const timer = setTimeout(() => child.kill("SIGKILL"), 3000);
      await exited;
      clearTimeout(timer);
    },
  };
}
