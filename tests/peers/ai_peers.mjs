// Node side of tests/peers/ai_peers.py for browser tests and scripts: starts
// the loopback AI services on free ports and scripts their answers.
import { startPythonPeer } from "./python_peer.mjs";

/** Answers {http, https, cert, url(path), httpsUrl(path), script(), config(), reset(), requests(), stop()}. */
export async function startAiPeer() {
  const { ready, stop } = await startPythonPeer("ai_peers.py", "ai peer");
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
    stop,
  };
}
