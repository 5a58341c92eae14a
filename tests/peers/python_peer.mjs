// Starts one of our Python loopback peers for node-side tests: the peer prints
// one JSON line naming its ports, and ends when its standard input closes.
import { spawn } from "node:child_process";
import path from "node:path";

/** Answers {ready, stop()} once `script` (a file beside this one) printed its ready line. */
export async function startPythonPeer(script, label) {
  const child = spawn("/usr/bin/python3", [path.join(import.meta.dirname, script)], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  const ready = await new Promise((resolve, reject) => {
    let buffer = "";
    const timer = setTimeout(() => reject(new Error(`${label} printed no ready line`)), 15000);
    child.on("exit", (code) => reject(new Error(`${label} exited with ${code}`)));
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
  const stop = async () => {
    if (child.exitCode !== null) return;
    const exited = new Promise((r) => child.once("exit", r));
    child.stdin.end();
    const timer = setTimeout(() => child.kill("SIGKILL"), 3000);
    await exited;
    clearTimeout(timer);
  };
  return { ready, stop };
}
