// Mounted by the shell once it has started: the scheduler runs while the
// frame is shown and stops when it unmounts.
import { useEffect } from "react";
import { ScheduledBackupScheduler } from "./scheduler";

export default function ScheduledBackupHost() {
  useEffect(() => {
    const scheduler = new ScheduledBackupScheduler();
    void scheduler.start();
    return () => scheduler.stop();
  }, []);
  return null;
}
