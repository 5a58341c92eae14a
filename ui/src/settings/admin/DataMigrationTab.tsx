// Export and import of the encrypted configuration backup.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { exportBackup, importBackup } from "../../accounts/commands";
import { openDialog, readThroughCore, saveDialog, shownPath, writeThroughCore } from "../../platform";
import { coreErrorText } from "../../shared/core-errors";
import { showNotice } from "../../shared/dialog";
import { isEnglish } from "../../shared/i18n";
import { permissionsInWords } from "../../shared/permissions";
import { DatabaseBackupIcon } from "../../shared/icons";
import { notifyStoreFilesReplaced } from "../../shared/store-files";
import {
  BACKUP_SECTIONS,
  type BackupStrategy,
  backupButtonsEnabled,
  backupErrorText,
  backupFileName,
  backupFilter,
  sectionStoreFiles,
  toggleSection,
} from "./logic";
import "./admin.css";

export default function DataMigrationTab() {
  const { t } = useTranslation();
  const [sections, setSections] = useState<string[]>([...BACKUP_SECTIONS]);
  const [password, setPassword] = useState("");
  const [strategy, setStrategy] = useState<BackupStrategy>("merge");
  const enabled = backupButtonsEnabled(password, sections);

  // A section by its name without the note in brackets.
  const sectionName = (section: string) =>
    BACKUP_SECTIONS.includes(section as (typeof BACKUP_SECTIONS)[number])
      ? t(`admin.data.sections.${section}`).replace(/\s*[（(].*$/, "")
      : section;
  const work = async (job: () => Promise<void>) => {
    try {
      await job();
    } catch (error) {
      showNotice({
        title: t("admin.data.failedTitle"),
        message: backupErrorText(permissionsInWords(coreErrorText(error)), isEnglish(), sectionName),
      });
    }
  };

  const doExport = () =>
    work(async () => {
      const path = await saveDialog({ defaultPath: backupFileName(), filters: backupFilter() });
      if (!path) return;
      const result = await writeThroughCore(path, (outputPath) => exportBackup({ outputPath, password, sections }));
      showNotice({ title: t("admin.data.exportedTitle"), message: path === result.path ? result.path : shownPath(path) });
    });

  const doImport = () =>
    work(async () => {
      const picked = await openDialog({ multiple: false, filters: backupFilter() });
      const path = Array.isArray(picked) ? picked[0] : picked;
      if (!path) return;
      const result = await readThroughCore(path, (inputPath) =>
        importBackup({ inputPath, password, sections, strategy }),
      );
      // The core dropped its copies of the written files; the pages read them again.
      notifyStoreFilesReplaced(sectionStoreFiles(sections));
      // Roles come back, accounts cannot (the archive holds no password): say so.
      const roles = result.restored?.includes("users_roles") ? t("admin.data.rolesRestored") + " " : "";
      showNotice({ title: t("admin.data.importedTitle"), message: roles + t("admin.data.importedMessage") });
    });

  return (
    <div className="admin-tab" data-testid="settings-tab-data">
      <section className="card admin-card">
        <h2>
          <DatabaseBackupIcon size={18} />
          {t("admin.data.title")}
        </h2>
        <div className="admin-sections">
          {BACKUP_SECTIONS.map((section) => (
            <label key={section} className="admin-check">
              <input
                type="checkbox"
                name={`section-${section}`}
                checked={sections.includes(section)}
                onChange={(e) => setSections((chosen) => toggleSection(chosen, section, e.target.checked))}
              />
              {t(`admin.data.sections.${section}`)}
            </label>
          ))}
        </div>
        <div className="admin-row">
          <label className="field">
            <span>{t("admin.data.password")}</span>
            <input
              className="input-field"
              type="password"
              name="backup-password"
              placeholder={t("admin.data.passwordPlaceholder")}
              value={password}
              onChange={(e) => setPassword(e.target.value)}
            />
          </label>
          <label className="field">
            <span>{t("admin.data.strategy")}</span>
            <select
              className="input-field"
              name="backup-strategy"
              value={strategy}
              onChange={(e) => setStrategy(e.target.value as BackupStrategy)}
            >
              <option value="merge">{t("admin.data.strategies.merge")}</option>
              <option value="overwrite">{t("admin.data.strategies.overwrite")}</option>
            </select>
          </label>
        </div>
        <div className="admin-row" style={{ marginTop: 12 }}>
          <button type="button" className="btn btn-primary" disabled={!enabled} onClick={() => void doExport()}>
            {t("admin.data.export")}
          </button>
          <button type="button" className="btn" disabled={!enabled} onClick={() => void doImport()}>
            {t("admin.data.import")}
          </button>
        </div>
      </section>
    </div>
  );
}
