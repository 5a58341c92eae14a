import type { ComponentType } from "react";
import { useTranslation } from "react-i18next";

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
          <p>{t("common.moduleBuilding")}</p>
        </div>
      </div>
    </div>
  );
}
