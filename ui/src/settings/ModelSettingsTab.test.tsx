import { act } from "react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { closeDialog, dialogState } from "../shared/dialog";
import { applyLanguage } from "../shared/i18n";
import { installFakeCore, type FakeCore } from "../test-support/fake-core";
import { inFrame, mount, type Mounted, typeInto, until } from "../test-support/dom";
import { createDefaultProviderConfig } from "../models/catalog";
import { ModelConfigStore } from "../models/config-store";
import ModelSettingsTab from "./ModelSettingsTab";

let core: FakeCore;
let view: Mounted;
const ADMIN = { user_id: "u-admin", username: "admin", permissions: ["settings.manage", "ai.inspect"] };
const OPERATOR = { user_id: "u-op", username: "olga", permissions: ["device.read", "ai.inspect", "ssh.execute"] };
beforeEach(() => {
  closeDialog();
  core = installFakeCore({ commercial_current_session: () => ADMIN });
  view = mount();
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(async () => {
  view.unmount();
  core.uninstall();
  vi.restoreAllMocks();
  window.localStorage.clear();
  await applyLanguage("zh-CN");
});

const entries = () => [...view.host.querySelectorAll<HTMLButtonElement>("button[data-provider]")];
const entry = (id: string) => view.host.querySelector<HTMLButtonElement>(`button[data-provider="${id}"]`)!;
const button = (text: string) =>
  [...view.host.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent?.trim() === text);
const click = async (el: HTMLElement) => act(async () => el.click());

it("lists the catalogue by category with default badge and status dots", async () => {
  await ModelConfigStore.saveProviderConfig("deepseek", { ...createDefaultProviderConfig("deepseek"), apiKey: "k", enabled: true, is_default: true });
  await ModelConfigStore.saveProviderConfig("qwen", { ...createDefaultProviderConfig("qwen"), apiKey: "", enabled: true, is_default: false });
  await view.render(inFrame(<ModelSettingsTab />));
  await until(() => entry("deepseek")?.querySelector(".badge"), "default badge");
  expect(entries()).toHaveLength(14);
  expect([...view.host.querySelectorAll(".provider-group h4")].map((h) => h.textContent)).toEqual([
    "常用云端", "国产主流", "Coding Plan", "本地推理", "通用代理",
  ]);
  expect(entry("deepseek").querySelector(".status-dot")!.getAttribute("data-status")).toBe("success");
  // Stored but without the key its provider needs: pending.
  expect(entry("qwen").querySelector(".status-dot")!.getAttribute("data-status")).toBe("pending");
  expect(entry("openai").getAttribute("aria-pressed")).toBe("true");
});

it("shows a provider's answer literally, markup included", async () => {
  core.handlers.proxy_http_request = () => ({
    status: 200, status_text: "OK", headers: { "content-type": "application/json" },
    body: JSON.stringify({ choices: [{ message: { content: "<b>x</b>" } }] }),
  });
  await view.render(inFrame(<ModelSettingsTab />));
  await click(entry("custom"));
  await click(button("测试连接")!);
  const panel = await until(() => view.host.querySelector('[data-testid="test-result"]'), "result panel");
  expect(panel.querySelector('[data-testid="api-response"]')!.textContent).toContain('"<b>x</b>"');
  expect(panel.querySelector("b")).toBeNull();
  expect(panel.textContent).toContain('连接成功！模型 "custom-model" 响应正常');
});

it("snaps a typed Zhipu chat address to the default base and saves with the key encrypted", async () => {
  await view.render(inFrame(<ModelSettingsTab />));
  await click(entry("zhipu"));
  typeInto(view.host, "baseUrl", "https://open.bigmodel.cn/api/paas/v4/chat/completions");
  expect(view.host.querySelector<HTMLInputElement>('input[name="baseUrl"]')!.value).toBe("https://open.bigmodel.cn/api/paas/v4");
  await click(button("保存配置")!);
  expect(button("保存配置")!.className).toContain("save-error"); // no key yet
  typeInto(view.host, "apiKey", "zp-key");
  await click(button("保存配置")!);
  await until(() => core.saved.get("model-config.json"), "saved file");
  const stored = (core.saved.get("model-config.json")!.providers as Record<string, Record<string, unknown>>).zhipu!;
  expect(stored).toMatchObject({ enabled: true, is_default: false, baseUrl: "https://open.bigmodel.cn/api/paas/v4" });
  expect(stored.apiKey).not.toBe("zp-key");
  await until(() => entry("zhipu").querySelector('.status-dot[data-status="success"]'), "configured dot");
});

it("uses the English names and headings in English", async () => {
  await applyLanguage("en-US");
  await view.render(inFrame(<ModelSettingsTab />));
  await until(() => entries().length === 14, "entries");
  expect(entry("qwen").textContent).toContain("Qwen");
  expect(entry("custom").textContent).toContain("Custom OpenAI-Compatible Endpoint");
  expect(view.host.textContent).toContain("Local inference");
});

it("switches the embedding mode: local empties the key, API keeps what was typed", async () => {
  await view.render(inFrame(<ModelSettingsTab />));
  await click(button("Embedding 模型")!);
  typeInto(view.host, "embeddingApiKey", "typed");
  await click(button("云端/API")!);
  expect(view.host.querySelector<HTMLInputElement>('input[name="embeddingApiKey"]')!.value).toBe("typed");
  await click(button("本地模型")!);
  expect(view.host.querySelector<HTMLInputElement>('input[name="embeddingApiKey"]')!.value).toBe("");
  expect(view.host.querySelector<HTMLInputElement>('input[name="embeddingBaseUrl"]')!.value).toBe("http://127.0.0.1:11434");
  expect(view.host.querySelector<HTMLInputElement>('input[name="embeddingModel"]')!.value).toBe("nomic-embed-text");
  expect(view.host.textContent).toContain("✓ 检测到 Ollama 本地 Embedding");
  await click(button("云端/API")!);
  expect(view.host.querySelector<HTMLInputElement>('input[name="embeddingBaseUrl"]')!.value).toBe("https://api.openai.com/v1");
  expect(view.host.querySelector<HTMLInputElement>('input[name="embeddingModel"]')!.value).toBe("text-embedding-3-small");
});

// The model settings decide where prompts go: changing them takes settings.manage.
it("lets an operator look and test but not save, set the default or delete", async () => {
  await ModelConfigStore.saveProviderConfig("deepseek", { ...createDefaultProviderConfig("deepseek"), apiKey: "k", enabled: true, is_default: true });
  const before = structuredClone(core.saved.get("model-config.json"));
  core.handlers.commercial_current_session = () => OPERATOR;
  await view.render(inFrame(<ModelSettingsTab />));
  const note = await until(() => view.host.querySelector('[data-testid="models-read-only"]'), "the read-only note");
  expect(note.textContent).toContain("只有拥有「设置管理」权限的用户可以修改");
  await click(entry("deepseek"));
  for (const label of ["保存配置", "设为默认模型", "删除配置"]) expect(button(label)?.disabled, label).toBe(true);
  expect(button("测试连接")!.disabled).toBe(false);
  await click(button("Embedding 模型")!);
  expect(button("保存配置")!.disabled).toBe(true);
  await click(button("Reranker")!);
  expect(button("保存配置")!.disabled).toBe(true);
  expect(core.saved.get("model-config.json")).toEqual(before);
});

it("refuses a save when the rights went away after the tab opened, and writes nothing", async () => {
  await view.render(inFrame(<ModelSettingsTab />));
  await click(entry("custom"));
  await until(() => button("保存配置") && !button("保存配置")!.disabled, "save enabled for the administrator");
  expect(view.host.querySelector('[data-testid="models-read-only"]')).toBeNull();
  core.handlers.commercial_current_session = () => OPERATOR;
  typeInto(view.host, "baseUrl", "http://198.51.100.7:8000/v1");
  await click(button("保存配置")!);
  await until(() => dialogState().open, "the refusal");
  expect(dialogState().message).toBe("当前用户缺少权限: settings.manage");
  expect(core.called("plugin:store|set")).toHaveLength(0);
  expect(core.saved.get("model-config.json")).toBeUndefined();
});

it("saves an administrator's default model", async () => {
  await view.render(inFrame(<ModelSettingsTab />));
  await click(entry("custom"));
  await until(() => button("设为默认模型") && !button("设为默认模型")!.disabled, "set default enabled");
  typeInto(view.host, "baseUrl", "http://127.0.0.1:8000/v1");
  await click(button("设为默认模型")!);
  await until(() => core.saved.get("model-config.json"), "saved file");
  const stored = (core.saved.get("model-config.json")!.providers as Record<string, Record<string, unknown>>).custom!;
  expect(stored).toMatchObject({ is_default: true, enabled: true, baseUrl: "http://127.0.0.1:8000/v1" });
});

it("names the missing right in English on the English page", async () => {
  await applyLanguage("en-US");
  core.handlers.commercial_current_session = () => OPERATOR;
  await view.render(inFrame(<ModelSettingsTab />));
  const note = await until(() => view.host.querySelector('[data-testid="models-read-only"]'), "the read-only note");
  expect(note.textContent).toContain("only users with the Manage Settings permission can change them");
});
