// Who may change the model settings: they decide where device data and
// prompts leave the machine, so it takes settings.manage. The page hides
// nothing but disables every change for others; the core's store guard of
// model-config.json refuses them as well.
import { createContext, useContext, useEffect, useState } from "react";
import { assertPermission, getCurrentSession } from "../../accounts/commands";

export const MANAGE_PERMISSION = "settings.manage";

/** Whether the signed-in user may change the settings; null until the session is read. */
export function useMayManageSettings(): boolean | null {
  const [may, setMay] = useState<boolean | null>(null);
  useEffect(() => {
    let alive = true;
    getCurrentSession().then(
      (s) => alive && setMay(Array.isArray(s?.permissions) && s.permissions.includes(MANAGE_PERMISSION)),
      () => alive && setMay(false),
    );
    return () => {
      alive = false;
    };
  }, []);
  return may;
}

/** The tab's answer, for the panels inside it. */
export const MayManageContext = createContext<boolean>(false);
export const useMayManage = () => useContext(MayManageContext);

/** Before any change is written: refuses, in the interface language, without settings.manage. */
export const assertMayManage = () => assertPermission(MANAGE_PERMISSION);
