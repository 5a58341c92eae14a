// Mounted by the shell once it has started: the scheduler runs while the
// frame is shown (in one tab only when several show it) and stops when it
// unmounts.
import { useEffect } from "react";
import { ScheduledBackupScheduler } from "./scheduler";
import { runExclusively } from "./scheduler-lock";

export default function ScheduledBackupHost() {
  useEffect(() => runExclusively(new ScheduledBackupScheduler()), []);
  return null;
}
