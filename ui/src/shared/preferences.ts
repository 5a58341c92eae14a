// Theme and language of the running page, as the frame holds them; pages
// read and change them through usePreferences().
import { createContext, useContext } from "react";
import type { ThemeMode } from "./app-settings";
import type { Language } from "./i18n";

export interface Preferences {
  theme: ThemeMode;
  language: Language;
  changeTheme: (theme: ThemeMode) => Promise<void>;
  changeLanguage: (language: Language) => Promise<void>;
}

export const PreferencesContext = createContext<Preferences | null>(null);

export function usePreferences(): Preferences {
  const preferences = useContext(PreferencesContext);
  if (!preferences) throw new Error("usePreferences outside the application frame");
  return preferences;
}
