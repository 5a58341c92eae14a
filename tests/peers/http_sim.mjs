// Starts one of the Python HTTP simulators of this folder (netbox_sim.py,
// phpipam_sim.py) for node-side tests: it prints "PORT n" once it listens
// on 127.0.0.1 and is ended by SIGTERM.
import { spawn } from "node:child_process";
import path from "node:path";

/** Answers {port, base, configure(config), requests(), stop()}. */
export async function startHttpSim(script) {
  const child = spawn("/usr/bin/python3", [path.join(import.meta.dirname, script)], { stdio: ["ignore", "pipe", "inherit"] });
  const port = await new Promise((resolve, reject) => {
    let buffer = "";
    const timer = setTimeout(() => reject(new Error(`${script} printed no port`)), 15000);
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`${script} exited with ${code}`));
    });
    child.stdout.on("data", (d) => {
      buffer += d;
      const m = /^PORT (\d+)$/m.exec(buffer);
      if (m) {
        clearTimeout(timer);
        resolve(Number(m[1]));
      }
    });
  });
  child.removeAllListeners("exit");
  child.stdout.resume();
  const base = `http://127.0.0.1:${port}`;
  const control = async (name, body) => {
    const r = await fetch(`${base}/_sim/${name}`, body === undefined ? {} : { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
    if (r.status !== 200) throw new Error(`${script} refused /_sim/${name}: ${r.status}`);
    return r.json();
  };
  return {
    port,
    base,
    /** Replaces the settings and forgets the recorded requests. */
    configure: (config) => control("config", config),
    /** Every request since the last configure: {method, path, query, headers [[name, value]], body}. */
    requests: () => control("requests"),
    stop: async () => {
      if (child.exitCode !== null || child.signalCode !== null) return;
      const exited = new Promise((r) => child.once("exit", r));
      child.kill("SIGTERM");
      const timer = setTimeout(() => child.kill("SIGKILL"), 3000);
      await exited;
      clearTimeout(timer);
    },
  };
}
