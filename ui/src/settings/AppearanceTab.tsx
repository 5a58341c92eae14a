import { type ComponentType, type ReactNode, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import type { AppSettings, ThemeMode } from "../shared/app-settings";
import { showNotice } from "../shared/dialog";
import { type Language, translate } from "../shared/i18n";
import { appVersion, errorText } from "../platform";
import { CheckIcon, MoonIcon, SunIcon } from "../shared/icons";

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

const THEME_CHOICES: Array<{ id: ThemeMode; icon: ComponentType<{ size?: number }>; key: string }> = [
  { id: "light", icon: SunIcon, key: "settings.appearance.lightTitle" },
  { id: "dark", icon: MoonIcon, key: "settings.appearance.darkTitle" },
];

const LANGUAGE_CHOICES: Array<{ id: Language; key: string }> = [
  { id: "zh-CN", key: "settings.appearance.chineseTitle" },
  { id: "en-US", key: "settings.appearance.englishTitle" },
];

// One choice saved at a time: the chosen card spins, a failure is logged and shown.
function useSavedChoice<T extends string>(current: T, save: (next: T) => Promise<void>, failLog: string, failTitleKey: string) {
  const [saving, setSaving] = useState<T | null>(null);
  const choose = async (next: T) => {
    if (next === current) return;
    setSaving(next);
    try {
      await save(next);
    } catch (error) {
      console.error(failLog, error);
      // In the language now shown: the render's `t` may still speak the one just left.
      showNotice({ title: translate(failTitleKey), message: errorText(error) });
    } finally {
      setSaving(null);
    }
  };
  return { saving, choose };
}

// The version the core was built as (its build's one version number).
function useAppVersion(): string | null {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let alive = true;
    appVersion()
      .then((value) => alive && setVersion(value))
      .catch((error: unknown) => console.warn("读取应用版本失败:", error));
    return () => {
      alive = false;
    };
  }, []);
  return version;
}

export default function AppearanceTab({ themeMode, language, onThemeModeChange, onLanguageChange, onSaved }: Props) {
  const { t } = useTranslation();
  const version = useAppVersion();
  const theme = useSavedChoice(
    themeMode,
    async (next) => {
      await onThemeModeChange(next);
      onSaved({ theme: next });
    },
    "保存主题设置失败:",
    "settings.notices.saveThemeFailedTitle",
  );
  const lang = useSavedChoice(
    language,
    async (next) => {
      await onLanguageChange(next);
      onSaved({ language: next });
    },
    "保存语言设置失败:",
    "settings.notices.saveLanguageFailedTitle",
  );

  return (
    <>
      <section className="card section-card">
        <div className="choice-grid">
          {THEME_CHOICES.map(({ id, icon: Icon, key }) => (
            <ChoiceCard
              key={id}
              testId={`theme-${id}`}
              current={themeMode === id}
              saving={theme.saving === id}
              onChoose={() => void theme.choose(id)}
              icon={<Icon size={20} />}
              title={t(key)}
            />
          ))}
        </div>
      </section>
      <section className="card section-card">
        <h2>{t("settings.appearance.languageTitle")}</h2>
        <div className="choice-grid">
          {LANGUAGE_CHOICES.map(({ id, key }) => (
            <ChoiceCard
              key={id}
              testId={`language-${id}`}
              current={language === id}
              saving={lang.saving === id}
              onChoose={() => void lang.choose(id)}
              code={id}
              title={t(key)}
            />
          ))}
        </div>
      </section>
      <section className="card section-card">
        <h2>{t("settings.appearance.appInfoTitle")}</h2>
        <div className="info-row">
          <span>{t("settings.appearance.currentVersion")}</span>
          <span className="value" data-testid="app-version">{version === null ? "" : "v" + version}</span>
        </div>
      </section>
    </>
  );
}
