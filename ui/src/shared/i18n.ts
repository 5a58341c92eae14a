// Interface language: keyed texts through i18next, inline Chinese/English
// pairs through pickText. Chinese is the start and fallback language. This
// layer holds only the shared parts' texts; the application registers the
// rest (registerTexts) before it renders.
import i18next from "i18next";
import { initReactI18next } from "react-i18next";
import { sharedEn, sharedZh } from "./texts";

export type Language = "zh-CN" | "en-US";

export const i18n = i18next.createInstance();
i18n.use(initReactI18next).init({
  resources: { "zh-CN": { translation: sharedZh }, "en-US": { translation: sharedEn } },
  lng: "zh-CN",
  fallbackLng: "zh-CN",
  initAsync: false,
  // The view layer inserts texts as text nodes, never as HTML.
  interpolation: { escapeValue: false },
  returnNull: false,
});

/** Any value other than "en-US" is Chinese. */
export function normalizeLanguage(value: unknown): Language {
  return value === "en-US" ? "en-US" : "zh-CN";
}

export function currentLanguage(): Language {
  return i18n.language === "en-US" ? "en-US" : "zh-CN";
}

export function isEnglish(): boolean {
  return currentLanguage() === "en-US";
}

/** The inline pair: English text in the English interface, else Chinese. */
export function pickText(chinese: string, english: string): string {
  return isEnglish() ? english : chinese;
}

export async function applyLanguage(language: string): Promise<void> {
  const lang = normalizeLanguage(language);
  if (typeof document !== "undefined") document.documentElement.lang = lang;
  await i18n.changeLanguage(lang);
}

export function translate(key: string, values?: Record<string, unknown>): string {
  return i18n.t(key, values ?? {}) as string;
}

type Bundles = Readonly<Record<Language, { readonly translation: object }>>;

/** Adds keyed texts to both languages; a key registered again takes the new text. */
export function registerTexts(bundles: Bundles): void {
  for (const language of Object.keys(bundles) as Language[]) {
    i18n.addResourceBundle(language, "translation", bundles[language].translation, true, true);
  }
}
