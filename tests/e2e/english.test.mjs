// The frame in English: signed in, English chosen on the settings page, then
// every page, settings tab and main dialog of WALK is opened and its text
// (visible text, placeholders, titles, labels, options) searched for CJK
// characters, full-width punctuation among them, outside the seeded data. One failure lists every finding.
// Screenshots of the device page and the settings page in English.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { openRoute, screenshot, startPageTest, stopAll } from "./harness.mjs";

let app;
let page;
let problems = [];

const DEVICES = [
  {
    id: "device-1700000000001-aaaaaaaaa", name: "core-sw", ip: "10.9.0.1", vendor: "华为", model: "S5700", deviceType: "交换机", status: "online",
    metadata: { deviceGroup: "core" }, sshConfig: { host: "10.9.0.1", port: 22, username: "netops", authMethod: "password" },
  },
  { id: "device-1700000000002-bbbbbbbbb", name: "edge-r1", ip: "10.9.0.2", vendor: "思科", model: "ISR4331", deviceType: "路由器", status: "offline", metadata: { deviceGroup: "edge" } },
];

// Texts the interface keeps in one form for both languages.
const KEPT = [
  "简体中文", "中文", // each language's own name on the picker
  // The workbench's sample questions: its built-in rules read Chinese.
  "核心交换机 10.0.0.1 丢包", "如何排查 OSPF 邻居故障", "给我写一个批量下发脚本",
];

const onDevicePage = { route: "#/device-management", ready: (p) => p.getByTestId("device-table") };
const devicePageDialog = (name, button, shown) => ({ name, ...onDevicePage, open: (p) => p.getByRole("button", { name: button, exact: true }).click(), shown });
const byLabel = (label) => (p) => p.locator(`[role=dialog][aria-label="${label}"]`);
/** A dialog of the device detail of core-sw. */
const detailDialog = (name, open, shown) => ({
  name,
  route: "#/device-management",
  ready: (p) => p.getByRole("cell", { name: "core-sw", exact: true }),
  open: async (p) => {
    await p.getByRole("cell", { name: "core-sw", exact: true }).click();
    await open(p.getByTestId("device-detail"));
  },
  shown,
});

// Pages, settings tabs and dialogs; a new page adds a row. `open` starts
// from the page of the row; `close` leaves it as it was.
const WALK = [
  { name: "device page", route: "#/device-management", ready: (p) => p.getByTestId("device-table") },
  {
    name: "device form",
    route: "#/device-management",
    ready: (p) => p.getByTestId("device-table"),
    open: (p) => p.getByRole("button", { name: "Add device", exact: true }).click(),
    shown: (p) => p.locator(".dialog-panel").last(),
  },
  {
    name: "device detail",
    route: "#/device-management",
    ready: (p) => p.getByRole("cell", { name: "core-sw", exact: true }),
    open: (p) => p.getByRole("cell", { name: "core-sw", exact: true }).click(),
    shown: (p) => p.getByTestId("device-detail"),
    close: async () => {},
  },
  {
    name: "task history",
    route: "#/device-management",
    ready: (p) => p.getByTestId("device-table"),
    open: (p) => p.getByRole("button", { name: "One-click Task History" }).click(),
    shown: (p) => p.getByTestId("task-history"),
  },
  devicePageDialog("command templates", "Command Templates", (p) => p.getByTestId("command-editor")),
  devicePageDialog("SSH templates", "SSH templates", byLabel("SSH template settings")),
  devicePageDialog("Telnet templates", "Telnet templates", byLabel("Telnet template settings")),
  devicePageDialog("SNMP templates", "SNMP templates", byLabel("SNMP template settings")),
  devicePageDialog("AI prompts", "AI Prompts", (p) => p.getByTestId("prompt-editor")),
  detailDialog("collection commands", (d) => d.getByRole("button", { name: "Collection Commands", exact: true }).click(), (p) => p.getByTestId("command-editor")),
  detailDialog("SSH connection", (d) => d.getByTestId("conn-ssh").getByRole("button", { name: "Configure" }).click(), (p) => p.locator(".dialog-panel").last()),
  detailDialog("link relations", (d) => d.getByRole("button", { name: "Link relations", exact: true }).click(), (p) => p.locator(".dialog-panel").last()),
  detailDialog("configuration management", (d) => d.getByRole("button", { name: "Configuration", exact: true }).click(), (p) => p.getByTestId("config-management")),
  detailDialog("AI inspection", (d) => d.getByRole("button", { name: "AI Inspection", exact: true }).click(), (p) => p.locator("[role=dialog][aria-labelledby=global-dialog-title]")),
  { name: "workbench page", route: "#/operations-workbench", ready: (p) => p.getByTestId("messages") },
  { name: "topology page", route: "#/topology-management", ready: (p) => p.getByTestId("topology-canvas") },
  { name: "knowledge page", route: "#/knowledge-base", ready: (p) => p.getByTestId("embedding-chip") },
  { name: "deployment page", route: "#/batch-deployment", ready: (p) => p.getByTestId("deploy-targets") },
  { name: "IPAM page", route: "#/ipam-management", ready: (p) => p.locator(".page h1") },
  ...["vlans", "prefixes", "ip_ranges", "ip_addresses", "trace"].map((tab) => ({
    name: `IPAM tab ${tab}`,
    route: "#/ipam-management",
    ready: (p) => p.getByTestId(`ipam-tab-${tab}`),
    open: (p) => p.getByTestId(`ipam-tab-${tab}`).click(),
    shown: (p) => p.locator(`[data-testid="ipam-tab-${tab}"][aria-selected="true"]`),
    close: async () => {},
  })),
  {
    name: "deployment: file upload",
    route: "#/batch-deployment",
    ready: (p) => p.getByTestId("deploy-targets"),
    open: (p) => p.getByRole("tab", { name: "File Upload" }).click(),
    shown: (p) => p.getByRole("tab", { name: "File Upload", selected: true }),
    close: async () => {},
  },
  { name: "settings: appearance", route: "#/settings", ready: (p) => p.getByTestId("language-en-US") },
  { name: "settings: notifications", route: "#/settings?tab=notifications", ready: (p) => p.getByTestId("settings-tab-notifications") },
  { name: "settings: models", route: "#/settings?tab=models", ready: (p) => p.locator(".page h2").first() },
  { name: "settings: users", route: "#/settings?tab=users", ready: (p) => p.getByTestId("settings-tab-users") },
  { name: "settings: audit", route: "#/settings?tab=audit", ready: (p) => p.getByTestId("settings-tab-audit") },
  { name: "settings: data", route: "#/settings?tab=data", ready: (p) => p.getByTestId("settings-tab-data") },
];

/** Every CJK run the page shows (text, placeholders, titles, labels, options, values), with where it stands. */
function cjkFindings(page, kept) {
  return page.evaluate((keptTexts) => {
    const cjk = /[\u3000-\u303f\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff\uff01-\uff5e]+/g;
    const found = [];
    const note = (text, where) => {
      let rest = text ?? "";
      for (const k of keptTexts) rest = rest.split(k).join(" ");
      for (const m of rest.matchAll(cjk)) found.push(`${where}: "${m[0]}" in "${(text ?? "").trim().slice(0, 80)}"`);
    };
    note(document.body.innerText, "text");
    for (const el of document.querySelectorAll("*")) {
      const style = getComputedStyle(el);
      if (style.display === "none" || style.visibility === "hidden") continue;
      for (const attr of ["placeholder", "title", "aria-label", "alt"]) if (el.hasAttribute(attr)) note(el.getAttribute(attr), `${el.tagName.toLowerCase()}[${attr}]`);
      if (el.tagName === "OPTION") note(el.textContent, "option");
      if ((el.tagName === "INPUT" && el.type !== "password") || el.tagName === "TEXTAREA") note(el.value, `${el.tagName.toLowerCase()} value`);
    }
    return [...new Set(found)];
  }, kept);
}

before(async () => {
  app = await startPageTest({ seedDevices: DEVICES });
  ({ page, problems } = app);
  await openRoute(page, "#/settings", page.getByTestId("language-en-US"));
  await page.getByTestId("language-en-US").click();
  await page.waitForFunction(() => document.documentElement.lang === "en-US");
  await page.getByRole("heading", { name: "Language" }).waitFor();
});

after(() => stopAll(app));

test("the data tab's backup password is a one-line input", async () => {
  await openRoute(page, "#/settings?tab=data", page.getByTestId("settings-tab-data"));
  const box = await page.locator("input[name=backup-password]").boundingBox();
  const line = await page.locator("select[name=backup-strategy]").boundingBox();
  assert.ok(box.height <= line.height + 4, `password box ${box.height}px high beside a ${line.height}px select`);
  assert.ok(box.width >= 4 * box.height, `password box ${box.width}px wide`);
});

test("in English, no page, settings tab or dialog shows a CJK character outside the seeded data", async () => {
  // The device type is also the form's free text field: its stored value shows there as typed.
  const seeded = DEVICES.flatMap((d) => [d.name, d.ip, d.model, d.metadata.deviceGroup, d.deviceType, d.sshConfig?.username].filter(Boolean));
  const findings = [];
  for (const step of WALK) {
    await openRoute(page, step.route, step.ready(page));
    if (step.open) {
      await step.open(page);
      await (step.shown?.(page) ?? page.locator(".dialog-panel, [role=dialog]").last()).waitFor();
    }
    for (const f of await cjkFindings(page, [...KEPT, ...seeded])) findings.push(`${step.name} · ${f}`);
    if (step.name === "device page") await screenshot(page, "english-devices", { fullPage: true });
    if (step.name === "settings: appearance") await screenshot(page, "english-settings", { fullPage: true });
    if (step.open) {
      if (step.close) await step.close(page);
      else {
        // Escape closes dialogs and drawers.
        await page.keyboard.press("Escape");
        await step.shown(page).waitFor({ state: "detached" });
      }
      await page.reload();
      await page.getByRole("navigation", { name: "Main navigation" }).waitFor();
    }
  }
  if (findings.length > 0) console.error(findings.join("\n"));
  assert.deepEqual(findings, []);
  assert.deepEqual(problems, []);
});

test("in English, the sidebar's subtitle is shown whole", async () => {
  await openRoute(page, "#/device-management", page.getByTestId("device-table"));
  const subtitle = page.locator(".sidebar-brand .subtitle");
  assert.equal(await subtitle.textContent(), "Intelligent Network Operations");
  const cut = await subtitle.evaluate((el) => el.scrollHeight > el.clientHeight + 1 || el.scrollWidth > el.clientWidth + 1);
  assert.equal(cut, false, "the subtitle is cut");
});

test("in English, the sign-in and recovery screens show no CJK character but the language names", async () => {
  await page.getByRole("button", { name: "Log out" }).click();
  await page.getByRole("heading", { name: "Sign in to Tessaline" }).waitFor({ timeout: 15000 });
  const findings = (await cjkFindings(page, KEPT)).map((f) => `sign-in · ${f}`);
  await page.getByRole("button", { name: "Forgot password? Reset with a recovery code" }).click();
  await page.locator('input[name="recoveryCode"]').waitFor();
  for (const f of await cjkFindings(page, KEPT)) findings.push(`recovery · ${f}`);
  await screenshot(page, "english-recovery");
  if (findings.length > 0) console.error(findings.join("\n"));
  assert.deepEqual(findings, []);
});
