// The two choice screens: usage mode, then an enterprise node's role.
import { useTranslation } from "react-i18next";
import type { CustomerMode, NodeRole } from "../../enterprise/gate-config";
import { BuildingIcon, LaptopIcon, NodesIcon, ShieldIcon } from "../../shared/icons";
import { TileCard } from "./parts";

export function ModeScreen({ onChoose }: { onChoose: (mode: CustomerMode) => void }) {
  const { t } = useTranslation();
  return (
    <TileCard
      title={t("auth.mode.title")}
      tiles={[
        { icon: <LaptopIcon size={28} />, label: t("auth.mode.personalTitle"), onClick: () => onChoose("personal") },
        { icon: <BuildingIcon size={28} />, label: t("auth.mode.enterpriseTitle"), onClick: () => onChoose("enterprise") },
      ]}
    />
  );
}

export function RoleScreen({ onChoose, onBack }: { onChoose: (role: NodeRole) => void; onBack: () => void }) {
  const { t } = useTranslation();
  return (
    <TileCard
      back={
        <div className="gate-back">
          <button type="button" className="btn-link" onClick={onBack}>
            ← {t("auth.enterpriseRole.back")}
          </button>
        </div>
      }
      title={t("auth.enterpriseRole.title")}
      tiles={[
        { icon: <ShieldIcon size={28} />, label: t("auth.enterpriseRole.masterTitle"), onClick: () => onChoose("master") },
        { icon: <NodesIcon size={28} />, label: t("auth.enterpriseRole.childTitle"), onClick: () => onChoose("child") },
      ]}
    />
  );
}
