// Mounted by the shell once its boot has ended, beside the sign-in gate: the
// scheduler runs from then on, signed in or not (in one tab only when several
// show the page), and stops when it unmounts.
import { useEffect } from "react";
import { ScheduledBackupScheduler } from "./scheduler";
import { runExclusively } from "./scheduler-lock";

export default function ScheduledBackupHost() {
  useEffect(() => runExclusively(new ScheduledBackupScheduler()), []);
  return null;
}
