import { type ReactNode, useState } from "react";
import { useTranslation } from "react-i18next";
import type { AppSettings, ThemeMode } from "../shared/app-settings";
import { showNotice } from "../shared/dialog";
import type { Language } from "../shared/i18n";
import { errorText } from "../shared/shell";
import { CheckIcon, MoonIcon, SunIcon } from "../shell/icons";

export const APP_VERSION = "1.2.1";

interface Props {
  themeMode: ThemeMode;
  language: Language;
  onThemeModeChange: (theme: ThemeMode) => Promise<void>;
  onLanguageChange: (language: Language) => Promise<void>;
  onSaved: (patch: Partial<AppSettings>) => void;
}

function ChoiceCard(props: {
  current: boolean;
  saving: boolean;
  onChoose: () => void;
  icon?: ReactNode;
  code?: string;
  title: string;
  testId: string;
}) {
  return (
    <button
      type="button"
      className={"choice-card" + (props.current ? " current" : "")}
      aria-pressed={props.current}
      data-testid={props.testId}
      onClick={props.onChoose}
    >
      {props.icon && <span className="tile-icon">{props.icon}</span>}
      <span>
        {props.code && <div className="choice-code">{props.code}</div>}
        <div className="choice-title">{props.title}</div>
      </span>
      <span className="choice-mark">
        {props.saving ? <span className="spinner" /> : props.current ? <CheckIcon size={18} /> : null}
      </span>
    </button>
  );
}

export default function AppearanceTab({ themeMode, language, onThemeModeChange, onLanguageChange, onSaved }: Props) {
  const { t } = useTranslation();
  const [themeSaving, setThemeSaving] = useState<ThemeMode | null>(null);
  const [languageSaving, setLanguageSaving] = useState<Language | null>(null);

  const chooseTheme = async (theme: ThemeMode) => {
    if (theme === themeMode) return;
    setThemeSaving(theme);
    try {
      await onThemeModeChange(theme);
      onSaved({ theme });
    } catch (error) {
      console.error("保存主题设置失败:", error);
      showNotice({ title: t("settings.notices.saveThemeFailedTitle"), message: errorText(error) });
    } finally {
      setThemeSaving(null);
    }
  };

  const chooseLanguage = async (next: Language) => {
    if (next === language) return;
    setLanguageSaving(next);
    try {
      await onLanguageChange(next);
      onSaved({ language: next });
    } catch (error) {
      console.error("保存语言设置失败:", error);
      showNotice({ title: t("settings.notices.saveLanguageFailedTitle"), message: errorText(error) });
    } finally {
      setLanguageSaving(null);
    }
  };

  return (
    <>
      <section className="card section-card">
        <div className="choice-grid">
          <ChoiceCard
            testId="theme-light"
            current={themeMode === "light"}
            saving={themeSaving === "light"}
            onChoose={() => void chooseTheme("light")}
            icon={<SunIcon size={20} />}
            title={t("settings.appearance.lightTitle")}
          />
          <ChoiceCard
            testId="theme-dark"
            current={themeMode === "dark"}
            saving={themeSaving === "dark"}
            onChoose={() => void chooseTheme("dark")}
            icon={<MoonIcon size={20} />}
            title={t("settings.appearance.darkTitle")}
          />
        </div>
      </section>
      <section className="card section-card">
        <h2>{t("settings.appearance.languageTitle")}</h2>
        <div className="choice-grid">
          <ChoiceCard
            testId="language-zh-CN"
            current={language === "zh-CN"}
            saving={languageSaving === "zh-CN"}
            onChoose={() => void chooseLanguage("zh-CN")}
            code="zh-CN"
            title={t("settings.appearance.chineseTitle")}
          />
          <ChoiceCard
            testId="language-en-US"
            current={language === "en-US"}
            saving={languageSaving === "en-US"}
            onChoose={() => void chooseLanguage("en-US")}
            code="en-US"
            title={t("settings.appearance.englishTitle")}
          />
        </div>
      </section>
      <section className="card section-card">
        <h2>{t("settings.appearance.appInfoTitle")}</h2>
        <div className="info-row">
          <span>{t("settings.appearance.currentVersion")}</span>
          <span className="value">v{APP_VERSION}</span>
        </div>
      </section>
    </>
  );
}
