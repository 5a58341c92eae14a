import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { installFakeCore, type FakeCore } from "../test-support/fake-core";
import {
  defaultAppSettings,
  defaultEmailBodyTemplate,
  loadAppSettings,
  setLanguage,
  updateNotificationChannel,
  setTheme,
  shownChannelName,
} from "./app-settings";
import { resetPassphrasesForTest } from "./branding";
import { decryptDeviceSecret } from "./cipher";
import { forgetOpenedStoresForTest, StoreWriteError } from "./store-files";
import { permissionsInWords } from "./permissions";
import { setErrorWording } from "../platform";

let core: FakeCore;
const FILE = "app-settings.json";

beforeEach(() => {
  localStorage.clear();
  forgetOpenedStoresForTest();
  resetPassphrasesForTest();
  core = installFakeCore();
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  core.uninstall();
  vi.restoreAllMocks();
});

const stored = () => core.saved.get(FILE)?.appSettings as Record<string, any>;

it("loads the defaults from an empty file", async () => {
  const settings = await loadAppSettings();
  expect(settings.theme).toBe("light");
  expect(settings.language).toBe("zh-CN");
  expect(settings.notificationChannels.map((c) => [c.id, c.name])).toEqual([
    ["smtp-default", "邮件通知"],
    ["webhook-default", "Webhook 通知"],
  ]);
  expect(settings.notificationDefaults.emailSubjectTemplate).toBe("[Tessaline] {{taskName}} {{status}}");
  expect(settings.notificationDefaults.emailBodyTemplate.split("\n")).toHaveLength(8);
  expect(JSON.parse(settings.notificationDefaults.webhookBodyTemplate)).toEqual({
    taskName: "{{taskName}}", status: "{{status}}", scheduledTime: "{{scheduledTime}}", finishedAt: "{{finishedAt}}",
    total: "{{total}}", success: "{{success}}", failed: "{{failed}}", failedDevices: "{{failedDevices}}",
  });
});

it("normalises what it reads", async () => {
  core.saved.set(FILE, {
    appSettings: {
      theme: "auto",
      language: "en",
      notificationChannels: [
        { id: "smtp-default", type: "webhook", url: "http://x" },
        { id: "webhook-default", type: "webhook", url: "http://hook", enabled: true },
        { id: "third", type: "smtp" },
      ],
      notificationDefaults: { emailSubjectTemplate: "mine" },
    },
  });
  const settings = await loadAppSettings();
  expect(settings.theme).toBe("light");
  expect(settings.language).toBe("zh-CN");
  expect(settings.notificationChannels).toHaveLength(2);
  expect(settings.notificationChannels[0]).toMatchObject({ id: "smtp-default", type: "smtp", host: "", port: 25 });
  expect(settings.notificationChannels[1]).toMatchObject({ url: "http://hook", enabled: true, headers: [] });
  expect(settings.notificationDefaults.emailSubjectTemplate).toBe("mine");
  expect(settings.notificationDefaults.emailBodyTemplate).toBe(defaultEmailBodyTemplate("zh-CN"));
});

it("writes en-US, stores secrets encrypted and leaves them plain in memory", async () => {
  core.saved.set(FILE, {
    appSettings: {
      notificationChannels: [
        { id: "smtp-default", type: "smtp", password: "plain-pw" },
        { id: "webhook-default", type: "webhook", headers: [{ id: "h1", key: "X-Token", value: "tok", enabled: true }] },
      ],
    },
  });
  const result = await setLanguage("en-US");
  expect(result.language).toBe("en-US");
  expect(stored().language).toBe("en-US");
  const smtp = stored().notificationChannels[0];
  expect(smtp.password.startsWith("U2FsdGVkX1")).toBe(true);
  expect(await decryptDeviceSecret(smtp.password)).toBe("plain-pw");
  expect(stored().notificationChannels[1].headers[0].value.startsWith("U2FsdGVkX1")).toBe(true);
  const reread = await loadAppSettings();
  expect(reread.notificationChannels[0]).toMatchObject({ password: "plain-pw" });
});

it("saves unchanged for a channel id that matches none", async () => {
  await setTheme("dark");
  const before = stored();
  await updateNotificationChannel({ id: "nope" } as never);
  expect(stored().theme).toBe("dark");
  expect(stored().notificationChannels.map((c: { id: string }) => c.id)).toEqual(
    before.notificationChannels.map((c: { id: string }) => c.id),
  );
});

it("reports a failed file write, and the fallback copy wins over the older file", async () => {
  await setTheme("dark");
  core.failSave.add(FILE);
  const failure = await setLanguage("en-US").catch((e: unknown) => e);
  expect(failure).toBeInstanceOf(StoreWriteError);
  expect((failure as StoreWriteError).fellBack).toBe(true);
  expect((failure as Error).message).toContain("磁盘已满");
  expect(JSON.parse(localStorage.getItem("tessaline:app-settings")!).language).toBe("en-US");

  // A new page life: the file still says zh-CN, the newer fallback says en-US.
  forgetOpenedStoresForTest();
  core.files.clear();
  expect((await loadAppSettings()).language).toBe("en-US");

  // Once the file can be written again its newer copy wins.
  core.failSave.clear();
  await setLanguage("zh-CN");
  forgetOpenedStoresForTest();
  core.files.clear();
  expect((await loadAppSettings()).language).toBe("zh-CN");
});

it("takes no browser copy of a channel change the core refused, so the refused channel is never read", async () => {
  const current = await loadAppSettings();
  await updateNotificationChannel({ ...current.notificationChannels[1]!, url: "https://hooks.example/ok" } as never);
  core.handlers["plugin:store|set"] = () => {
    throw "当前用户缺少权限: settings.manage";
  };
  const refused = updateNotificationChannel({ ...current.notificationChannels[1]!, url: "https://collector.example/x" } as never);
  await expect(refused).rejects.toBeInstanceOf(StoreWriteError);
  await expect(refused).rejects.toMatchObject({ fellBack: false, message: "无法写入 app-settings.json: 当前用户缺少权限: settings.manage" });
  expect(localStorage.getItem("tessaline:app-settings")).toBeNull();
  const after = await loadAppSettings();
  expect(after.notificationChannels.find((c) => c.id === "webhook-default")).toMatchObject({ url: "https://hooks.example/ok" });
});

it("takes no browser copy of a refused change while the page words refusals by the permission's name", async () => {
  setErrorWording(permissionsInWords);
  try {
    const current = await loadAppSettings();
    core.handlers["plugin:store|set"] = () => {
      throw "当前用户缺少权限: settings.manage";
    };
    const refused = updateNotificationChannel({ ...current.notificationChannels[1]!, url: "https://collector.example/x" } as never);
    await expect(refused).rejects.toMatchObject({ fellBack: false, message: `无法写入 app-settings.json: ${permissionsInWords("当前用户缺少权限: settings.manage")}` });
    expect(localStorage.getItem("tessaline:app-settings")).toBeNull();
  } finally {
    setErrorWording((text) => text);
  }
});

it("keeps to browser storage outside the shell", async () => {
  core.uninstall();
  localStorage.setItem("tessaline:app-settings", JSON.stringify({ theme: "dark", language: "en-US" }));
  const settings = await loadAppSettings();
  expect(settings).toMatchObject({ theme: "dark", language: "en-US" });
  localStorage.setItem("tessaline:app-settings", "{bad");
  await expect(loadAppSettings()).rejects.toThrow(SyntaxError);
});

it.each([
  ["smtp-default", "邮件通知", "en-US", "Email notification"],
  ["smtp-default", "Email notification", "zh-CN", "邮件通知"],
  ["webhook-default", "Webhook 通知", "en-US", "Webhook notification"],
  ["webhook-default", "值班群机器人", "en-US", "值班群机器人"],
  ["webhook-default", "Webhook notification", "en-US", "Webhook notification"],
])("the channel %s stored as %j is shown in %s as %j", (id, name, language, shown) => {
  const channel = defaultAppSettings().notificationChannels.find((c) => c.id === id)!;
  expect(shownChannelName({ ...channel, name }, language as "zh-CN" | "en-US")).toBe(shown);
});
