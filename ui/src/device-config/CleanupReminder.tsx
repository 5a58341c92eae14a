// The reminder shown when a device reached the most configuration versions
// kept: it names the data folder that holds the device store and opens it
// in the system's file manager.
import { useEffect, useState } from "react";
import { dataFolder, errorText, openDataFolder } from "../platform";
import { showNotice } from "../shared/dialog";

type Tx = (key: string, values?: Record<string, unknown>) => string;

interface Props {
  name: string;
  count: number;
  tx: Tx;
  onLater: () => void;
  onHistory: () => void;
}

export default function CleanupReminder({ name, count, tx, onLater, onHistory }: Props) {
  const [folder, setFolder] = useState<string | null>(null);
  useEffect(() => {
    let alive = true;
    dataFolder()
      .then((path) => alive && setFolder(path))
      .catch((error: unknown) => console.warn("读取应用数据目录失败:", errorText(error)));
    return () => {
      alive = false;
    };
  }, []);

  const open = async () => {
    try {
      const opened = await openDataFolder();
      if (opened) setFolder(opened);
    } catch (error) {
      showNotice({ title: tx("manage.openFolderFailed"), message: errorText(error) });
    }
  };

  return (
    <div className="dialog-backdrop" role="presentation">
      <div className="card dialog-panel" role="dialog" aria-modal="true" aria-label={tx("manage.cleanupTitle")}>
        <h2>{tx("manage.cleanupTitle")}</h2>
        <p>{tx("manage.cleanupBody", { name, count })}</p>
        {folder && <p data-testid="config-cleanup-folder">{tx("manage.cleanupFolder", { folder })}</p>}
        <div className="dialog-actions">
          <button type="button" className="btn" onClick={onLater}>
            {tx("manage.later")}
          </button>
          <button type="button" className="btn" onClick={() => void open()}>
            {tx("manage.openFolder")}
          </button>
          <button type="button" className="btn btn-primary" onClick={onHistory}>
            {tx("manage.toHistory")}
          </button>
        </div>
      </div>
    </div>
  );
}
