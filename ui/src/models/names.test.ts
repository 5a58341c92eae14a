import { afterEach, expect, it } from "vitest";
import { applyLanguage } from "../shared/i18n";
import { providerDisplayName } from "./catalog";

afterEach(async () => {
  await applyLanguage("zh-CN");
});

it("names a provider in the interface language", async () => {
  const cases: Array<[string, string, string]> = [
    ["zh-CN", "custom", "自定义 OpenAI 兼容接口"],
    ["en-US", "custom", "Custom OpenAI-Compatible Endpoint"],
    ["en-US", "qwen", "Qwen"],
    ["en-US", "openai", "OpenAI"],
    ["en-US", "nowhere", "nowhere"],
  ];
  for (const [language, id, name] of cases) {
    await applyLanguage(language);
    expect(providerDisplayName(id)).toBe(name);
  }
});
