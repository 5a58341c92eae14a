// Node side of tests/peers/ai_peers.py for browser tests and scripts: starts
// the loopback AI services on free ports and scripts their answers.
import { spawn } from "node:child_process";
import path from "node:path";

const script = path.join(import.meta.dirname, "ai_peers.py");

/** Answers {http, https, cert, url(path), httpsUrl(path), script(), config(), reset(), requests(), stop()}. */
export async function startAiPeer() {
  const child = spawn("/usr/bin/python3", [script], { stdio: ["pipe", "pipe", "inherit"] });
  const ready = await new Promise((resolve, reject) => {
    let buffer = "";
    const timer = setTimeout(() => reject(new Error("ai peer printed no ready line")), 15000);
    child.on("exit", (code) => reject(new Error(`ai peer exited with ${code}`)));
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
  const base = `http://127.0.0.1:${ready.http}`;
  const control = async (name, body) => {
    const r = await fetch(`${base}/__peer/${name}`, { method: "POST", body: JSON.stringify(body ?? {}) });
    if (!r.ok) throw new Error(`ai peer control ${name} failed: ${r.status}`);
  };
  return {
    ...ready,
    url: (p = "") => base + p,
    httpsUrl: (p = "") => `https://127.0.0.1:${ready.https}${p}`,
    /** Requests to `path` take these answers in turn (the last repeats). */
    script: (p, answers) => control("script", { path: p, answers }),
    config: (settings) => control("config", settings),
    reset: () => control("reset"),
    requests: async () => (await fetch(`${base}/__peer/requests`)).json(),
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
