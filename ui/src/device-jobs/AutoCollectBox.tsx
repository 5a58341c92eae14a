// The box of a connection dialog that runs automated collection after the
// save; its default and its choice are the page's switch.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { AUTO_COLLECT_KEY, readSwitch, writeSwitch } from "./switches";
import "./jobs.css";

export default function AutoCollectBox() {
  const { t } = useTranslation();
  const [on, setOn] = useState(() => readSwitch(AUTO_COLLECT_KEY));
  return (
    <label className="job-check">
      <input
        type="checkbox"
        checked={on}
        onChange={(e) => {
          setOn(e.target.checked);
          writeSwitch(AUTO_COLLECT_KEY, e.target.checked);
        }}
      />{" "}
      {t("jobs.autoCollectAfterSave")}
    </label>
  );
}
