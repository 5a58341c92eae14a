import { afterEach, expect, it } from "vitest";
import { applyLanguage, currentLanguage, isEnglish, pickText, translate } from "../shared/i18n";
import { resources } from "./texts";

afterEach(() => applyLanguage("zh-CN"));

function leaves(tree: object, prefix = ""): string[] {
  return Object.entries(tree).flatMap(([k, v]) =>
    typeof v === "string" ? [prefix + k] : leaves(v as object, prefix + k + "."),
  );
}

it("holds the same keys in both bundles", () => {
  expect(leaves(resources["en-US"].translation).sort()).toEqual(leaves(resources["zh-CN"].translation).sort());
});

it("has no Chinese in the English bundle but the texts both languages keep", () => {
  const english = resources["en-US"].translation as Record<string, unknown>;
  const text = (key: string) => key.split(".").reduce<unknown>((node, part) => (node as Record<string, unknown>)[part], english) as string;
  // Each language's own name on the picker and the branding's subtitle stay as they are.
  const kept = /简体中文|中文|智能网络运维|主导航/g;
  // Version descriptions are stored with the version as written; the workbench's
  // sample questions are what its built-in rules, which read Chinese, understand.
  const stored = new Set([
    "netbox.config.description",
    "deviceConfig.manage.manualDescription",
    "workbench.exampleOne",
    "workbench.exampleTwo",
    "workbench.exampleThree",
  ]);
  const chinese = leaves(english).filter((key) => !stored.has(key) && /[\u3000-\u303f\u4e00-\u9fff\uff01-\uff5e]/.test(text(key).replace(kept, "")));
  expect(chinese).toEqual([]);
});

it("treats any language but en-US as Chinese", async () => {
  await applyLanguage("en");
  expect(currentLanguage()).toBe("zh-CN");
  expect(document.documentElement.lang).toBe("zh-CN");
  expect(translate("sidebar.logout")).toBe("退出登录");
});

it("interpolates in both languages, and pickText follows a switch at once", async () => {
  expect(translate("auth.login.title", { productName: "Tessaline" })).toBe("登录 Tessaline");
  expect(pickText("中", "en")).toBe("中");
  await applyLanguage("en-US");
  expect(isEnglish()).toBe(true);
  expect(document.documentElement.lang).toBe("en-US");
  expect(pickText("中", "en")).toBe("en");
  expect(translate("auth.login.title", { productName: "Tessaline" })).toBe("Sign in to Tessaline");
  // Texts are not HTML-escaped: the view layer inserts them as text.
  expect(translate("auth.login.title", { productName: "<b>&</b>" })).toBe("Sign in to <b>&</b>");
});

it("shows a key missing in both bundles as the key", () => {
  expect(translate("nowhere.to.be.found")).toBe("nowhere.to.be.found");
});
