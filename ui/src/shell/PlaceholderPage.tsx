import type { ComponentType } from "react";
import { useTranslation } from "react-i18next";
import { pickText } from "../shared/i18n";

/** A routed page whose module has not been built yet. */
export default function PlaceholderPage({
  titleKey,
  icon: Icon,
}: {
  titleKey: string;
  icon: ComponentType<{ size?: number }>;
}) {
  const { t } = useTranslation();
  return (
    <div className="page">
      <header className="page-header">
        <div>
          <h1>{t(titleKey)}</h1>
        </div>
      </header>
      <div className="page-body">
        <div className="card placeholder-panel">
          <div className="tile-icon">
            <Icon size={26} />
          </div>
          <h2>{t(titleKey)}</h2>
          <p>{pickText("该模块正在建设中。", "This module is being built.")}</p>
        </div>
      </div>
    </div>
  );
}
