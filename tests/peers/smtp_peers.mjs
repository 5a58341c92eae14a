// Node side of tests/peers/smtp_peers.py for browser tests: starts the
// loopback SMTP servers on free ports and reads back what they received.
import { startPythonPeer } from "./python_peer.mjs";

/** Answers {plain, starttls, …, ca, messages(), auths(), reset(), stop()}. */
export async function startSmtpPeer() {
  const { ready, stop } = await startPythonPeer("smtp_peers.py", "smtp peer");
  const base = `http://127.0.0.1:${ready.control}`;
  return {
    ...ready,
    messages: async () => (await fetch(`${base}/messages`)).json(),
    auths: async () => (await fetch(`${base}/auths`)).json(),
    reset: async () => {
      await fetch(`${base}/reset`, { method: "POST" });
    },
    stop,
  };
}
