// The loopback device peers (sshd and telnetd with the scripted device CLI,
// tests/peers/device-peers) for browser tests: started in a fresh folder,
// their KEY=VALUE lines read, the CLI's log read back, stopped again.
// Each set has ports and a second loopback address (env.ACCESS_ADDR) of its
// own, so test files and whole runs may start sets side by side.
import { execFile } from "node:child_process";
import { chmod, mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { repoRoot } from "./harness.mjs";

const run = promisify(execFile);
const PEERS = path.join(repoRoot, "tests", "peers", "device-peers");

/**
 * Starts the peers; answers {dir, env, ssh(username, more), telnet(more),
 * cliLog(from), cliLogSize(), stop()}, or
 * null when they did not start or cannot host the CLI personas (test users
 * need a root run).
 */
export async function startDevicePeers(prefix = "tess-e2e-peers-") {
  const dir = await mkdtemp(path.join(tmpdir(), prefix));
  await chmod(dir, 0o755);
  const stop = async () => {
    await run(PEERS, ["stop", dir]).catch(() => {});
    await rm(dir, { recursive: true, force: true });
  };
  let env;
  try {
    const { stdout } = await run(PEERS, ["start", dir], { timeout: 60000 });
    env = Object.fromEntries(
      stdout
        .split("\n")
        .filter((l) => l.includes("="))
        .map((l) => [l.slice(0, l.indexOf("=")), l.slice(l.indexOf("=") + 1)]),
    );
  } catch (error) {
    console.error("device peers did not start:", error.message);
    await stop();
    return null;
  }
  if (!env.SSH_PORT || env.ROOT !== "1") {
    await stop();
    return null;
  }
  const logPath = path.join(dir, "cli.log");
  return {
    dir,
    env,
    /** A device's sshConfig for one of the CLI personas (tess-vrp, tess-ios, tess-tester, ...) behind sshd. */
    ssh: (username, more = {}) => ({ host: "127.0.0.1", port: Number(env.SSH_PORT), username, password: env.SSH_PASSWORD, ...more }),
    /** A device's telnetConfig for the Cisco persona behind telnetd (its login is admin / Tel-pw-5521). */
    telnet: (more = {}) => ({ host: "127.0.0.1", port: Number(env.TELNETD_PORT), username: "admin", password: "Tel-pw-5521", ...more }),
    /** The scripted CLI's log entries (one JSON object a line) written since `from` bytes. */
    cliLog: async (from = 0) =>
      (await readFile(logPath, "utf8"))
        .slice(from)
        .split("\n")
        .filter(Boolean)
        .map((l) => JSON.parse(l)),
    cliLogSize: async () => (await readFile(logPath)).length,
    /** Restarts sshd with a new host key; answers the fingerprints before and after ("SHA256:…"). */
    rekey: async () => {
      const fingerprint = async () => {
        const { stdout } = await run("ssh-keygen", ["-l", "-E", "sha256", "-f", path.join(dir, "host_ed25519.pub")]);
        return /SHA256:\S+/.exec(stdout)[0];
      };
      const before = await fingerprint();
      await run(PEERS, ["rekey", dir], { timeout: 60000 });
      return { before, after: await fingerprint() };
    },
    stop,
  };
}

/** Skips `t` when the peers did not start (their CLI personas are system users: root runs only). */
export function skipWithoutPeers(t, peers) {
  if (peers) return false;
  t.skip("device peers need root (test users)");
  return true;
}
