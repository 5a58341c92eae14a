// 2,000 devices with SSH and SNMP secrets in devices.json; the store runs in
// the page served by the bridge. Measures listDevices on a fresh page (every
// secret decrypted), listDevices again, and one updateDevice, against the
// bare store round trip of the same key (plugin:store|get) as the baseline.
// A second fresh page runs the start-up batch the shell starts after sign-in
// (warmDeviceSecretCache, off the hot path) and then times the first list.
import { writeFile } from "node:fs/promises";
import { buildBundle } from "../../tests/e2e/bundles/build.mjs";
import { invokeDirect, launchBrowser, repoRoot, startBridge } from "../../tests/e2e/harness.mjs";

const DEVICES = 2000;
const ROUNDS = Number(process.env.TESS_BENCH_ROUNDS ?? 15);
const TARGET_MS = 100;
// TESS_INVENTORY_PROFILE=FILE: a CPU profile of one cold listDevices after the
// rounds, written to FILE (.cpuprofile) with its self and total times printed.
const PROFILE = process.env.TESS_INVENTORY_PROFILE ?? "";

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

async function call(bridge, command, args = {}) {
  const answer = await invokeDirect(bridge, command, args);
  if (!answer.body?.ok) throw new Error(`${command}: ${answer.body?.error}`);
  return answer.body.value;
}

// Self time per function and total time per function (a frame counted once
// per sample however deep it recurses), over the samples of one profile.
function summarize(profile) {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const parent = new Map();
  for (const n of profile.nodes) for (const c of n.children ?? []) parent.set(c, n.id);
  const key = (n) => `${n.callFrame.functionName || "(anon)"} ${n.callFrame.url.split("/").pop()}:${n.callFrame.lineNumber + 1}`;
  const self = new Map();
  const total = new Map();
  for (let i = 0; i < profile.samples.length; i++) {
    const ms = (profile.timeDeltas[i + 1] ?? 0) / 1000;
    let n = byId.get(profile.samples[i]);
    self.set(key(n), (self.get(key(n)) ?? 0) + ms);
    const seen = new Set();
    for (; n; n = byId.get(parent.get(n.id))) seen.add(key(n));
    for (const k of seen) total.set(k, (total.get(k) ?? 0) + ms);
  }
  const top = (m) => [...m.entries()].sort((a, b) => b[1] - a[1]).slice(0, 30);
  for (const [k, ms] of top(self)) console.log(`  self  ${ms.toFixed(1).padStart(7)} ms ${k}`);
  for (const [k, ms] of top(total)) console.log(`  total ${ms.toFixed(1).padStart(7)} ms ${k}`);
}

async function profileColdList(page, open) {
  await open();
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.setSamplingInterval", { interval: 100 });
  // As in the rounds: the floor's round trips first, then the first list.
  await page.evaluate(async () => {
    const token = sessionStorage.getItem("tessaline.bridgeToken");
    const raw = async (command, args) => {
      const res = await fetch("/invoke/" + encodeURIComponent(command), {
        method: "POST",
        headers: { Authorization: "Bearer " + token, "Content-Type": "application/json" },
        body: JSON.stringify(args),
      });
      return (await res.json()).value;
    };
    const file = { path: "devices.json" };
    await raw("plugin:store|load", file);
    const value = await raw("plugin:store|get", { ...file, key: "devices" });
    await raw("plugin:store|set", { ...file, key: "devices", value });
    await raw("plugin:store|save", file);
  });
  await cdp.send("Profiler.start");
  const ms = await page.evaluate(async () => {
    const t0 = performance.now();
    await window.tessInventory.listDevices();
    return performance.now() - t0;
  });
  const { profile } = await cdp.send("Profiler.stop");
  await writeFile(PROFILE, JSON.stringify(profile));
  console.log(`profile of one cold listDevices (${ms.toFixed(1)} ms under the profiler) in ${PROFILE}`);
  summarize(profile);
  await cdp.detach();
}

const bundle = await buildBundle(repoRoot, "inventory", "tessInventory");
const bridge = await startBridge();
const browser = await launchBrowser();
try {
  const page = browser.page;
  const open = async () => {
    await page.goto(bridge.url);
    // Let the page finish starting before anything is timed.
    await page.getByText(/选择使用模式|登录/).first().waitFor({ timeout: 15000 });
    await page.waitForLoadState("networkidle");
    await page.addScriptTag({ content: bundle });
  };
  await open();
  await call(bridge, "commercial_init_admin", { username: "admin", password: "Str0ng!pass" });
  await call(bridge, "commercial_login", { username: "admin", password: "Str0ng!pass" });

  await page.evaluate(async (count) => {
    const devices = Array.from({ length: count }, (_, i) => ({
      id: `device-${i}`,
      name: `sw-${i}`,
      ip: `10.${(i >> 8) & 255}.${i & 255}.1`,
      vendor: ["华为", "思科", "H3C", "锐捷"][i % 4],
      model: "S5735-L48T4X",
      status: "online",
      sshConfig: { host: `10.${(i >> 8) & 255}.${i & 255}.1`, port: 22, username: "admin", authMethod: "password", password: `pw-${i}-secret`, enablePassword: `en-${i}` },
      snmpConfig: { version: "v2c", port: 161, community: `community-${i}` },
      metadata: { deviceGroup: `site-${i % 20}`, linkRelations: [{ id: `l${i}`, source: "manual", localPort: "GE0/0/1" }] },
      alerts: [],
      configVersions: [],
    }));
    await window.tessInventory.withoutDeviceAudit(() => window.tessInventory.saveAllDevices(devices));
  }, DEVICES);

  const floorRead = [];
  const floorEdit = [];
  const cold = [];
  const warm = [];
  const edit = [];
  const ownList = [];
  const ownEdit = [];
  const batch = [];
  const firstAfterBatch = [];
  for (let round = 0; round < ROUNDS; round++) {
    await open(); // a fresh page: nothing decrypted yet
    const times = await page.evaluate(async ([round, count]) => {
      const inv = window.tessInventory;
      const token = sessionStorage.getItem("tessaline.bridgeToken");
      const raw = async (command, args) => {
        const res = await fetch("/invoke/" + encodeURIComponent(command), {
          method: "POST",
          headers: { Authorization: "Bearer " + token, "Content-Type": "application/json" },
          body: JSON.stringify(args),
        });
        return (await res.json()).value;
      };
      const file = { path: "devices.json" };
      await raw("plugin:store|load", file);
      // The floor: the store plug-in's own round trips for one read and one edit.
      const r0 = performance.now();
      const value = await raw("plugin:store|get", { ...file, key: "devices" });
      const readFloor = performance.now() - r0;
      const f0 = performance.now();
      await raw("plugin:store|get", { ...file, key: "devices" });
      await raw("plugin:store|set", { ...file, key: "devices", value });
      await raw("plugin:store|save", file);
      const editFloor = performance.now() - f0;

      const c0 = performance.now();
      const first = await inv.listDevices();
      const coldMs = performance.now() - c0;
      if (first.length !== count || !first.every((d) => d.sshConfig?.password?.endsWith("-secret") && d.snmpConfig?.community?.startsWith("community-")))
        throw new Error("the first list differs from what was saved");
      const w0 = performance.now();
      await inv.listDevices();
      const warmMs = performance.now() - w0;
      const e0 = performance.now();
      const updated = await inv.withoutDeviceAudit(() => inv.updateDevice(`device-${round * 7}`, { notes: `edit ${round}` }));
      const editMs = performance.now() - e0;
      if (!updated) throw new Error("edit found no device");

      // The page's own share: the same calls against an in-page core that
      // keeps the file as JSON text (the page still encodes and decodes it).
      const held = { devices: JSON.stringify(await raw("plugin:store|get", { ...file, key: "devices" })) };
      const session = await raw("commercial_current_session", {});
      window.__TESSALINE_IPC__ = {
        invoke: async (command, args) => {
          if (command === "plugin:store|get") return args.path === "devices.json" && held[args.key] ? JSON.parse(held[args.key]) : null;
          if (command === "plugin:store|set") held[args.key] = JSON.stringify(args.value);
          if (command === "commercial_current_session") return session;
          return null;
        },
        listen: () => () => {},
      };
      const l0 = performance.now();
      await inv.listDevices();
      const ownList = performance.now() - l0;
      const o0 = performance.now();
      await inv.withoutDeviceAudit(() => inv.updateDevice(`device-${round * 7 + 1}`, { notes: `own ${round}` }));
      const ownEdit = performance.now() - o0;
      delete window.__TESSALINE_IPC__;
      return { readFloor, editFloor, coldMs, warmMs, editMs, ownList, ownEdit };
    }, [round, DEVICES]);
    floorRead.push(times.readFloor);
    floorEdit.push(times.editFloor);
    cold.push(times.coldMs);
    warm.push(times.warmMs);
    edit.push(times.editMs);
    ownList.push(times.ownList);
    ownEdit.push(times.ownEdit);

    await open();
    const started = await page.evaluate(async (count) => {
      const inv = window.tessInventory;
      const b0 = performance.now();
      await inv.warmDeviceSecretCache();
      const batchMs = performance.now() - b0;
      const l0 = performance.now();
      const list = await inv.listDevices();
      const firstMs = performance.now() - l0;
      if (list.length !== count || !list.every((d) => d.sshConfig?.password?.endsWith("-secret"))) throw new Error("the first list after the batch differs");
      return { batchMs, firstMs };
    }, DEVICES);
    batch.push(started.batchMs);
    firstAfterBatch.push(started.firstMs);
  }
  if (PROFILE) await profileColdList(page, open);
  const row = (label, xs, floor) => {
    const m = median(xs);
    const ratio = floor ? `  ${(m / median(floor)).toFixed(2)}x its floor;` : "";
    console.log(`${label.padEnd(44)} median ${m.toFixed(1).padStart(7)} ms${ratio} target < ${TARGET_MS} ms: ${m < TARGET_MS ? "met" : "MISSED"}`);
  };
  console.log(`inventory store, ${DEVICES} devices, ${ROUNDS} rounds, page served by the bridge`);
  console.log(`${"floor: store get".padEnd(44)} median ${median(floorRead).toFixed(1).padStart(7)} ms`);
  console.log(`${"floor: store get + set + save".padEnd(44)} median ${median(floorEdit).toFixed(1).padStart(7)} ms`);
  row("listDevices, fresh page (decrypts all)", cold, floorRead);
  row("listDevices, again", warm, floorRead);
  console.log(`${"start-up batch (off the hot path)".padEnd(44)} median ${median(batch).toFixed(1).padStart(7)} ms`);
  row("listDevices, fresh page after the batch", firstAfterBatch, floorRead);
  row("updateDevice (one edit)", edit, floorEdit);
  row("page's own share: listDevices", ownList);
  row("page's own share: updateDevice", ownEdit);
} finally {
  await browser.close();
  await bridge.stop();
}
