// What the embedding and reranker sub-tabs share: the stored record, saving
// with its short-lived state, the connection test and its fading output.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { errorText } from "../../platform";
import { showNotice } from "../../shared/dialog";
import { assertMayManage, useMayManage } from "./manage";

type Busy = "idle" | "running" | "success" | "error";
export interface TestOutcome {
  success: boolean;
  text: string;
}

interface ServicePanelOptions<T> {
  initial: T;
  load: () => Promise<T | null | undefined>;
  save: (record: T) => Promise<void>;
  test: (record: T) => Promise<TestOutcome>;
  /** How long a test outcome stays shown; check failures (no "❌") stay 3 seconds. */
  outcomeMs: number;
}

export function useServicePanel<T>({ initial, load, save, test, outcomeMs }: ServicePanelOptions<T>) {
  const { t } = useTranslation();
  const [record, setRecord] = useState<T>(initial);
  const [saveState, setSaveState] = useState<Busy>("idle");
  const [testing, setTesting] = useState(false);
  const [output, setOutput] = useState<TestOutcome | null>(null);
  const timers = useRef<Array<ReturnType<typeof setTimeout>>>([]);
  const alive = useRef(true);
  const later = (ms: number, run: () => void) => timers.current.push(setTimeout(() => alive.current && run(), ms));

  useEffect(() => {
    alive.current = true;
    void load().then((loaded) => alive.current && loaded && setRecord(loaded));
    return () => {
      alive.current = false;
      for (const timer of timers.current) clearTimeout(timer);
    };
    // Loaded once when the panel opens.
  }, []);

  const onSave = async () => {
    setSaveState("running");
    try {
      await assertMayManage();
      await save(record);
      setSaveState("success");
      later(2000, () => setSaveState("idle"));
    } catch (error) {
      setSaveState("error");
      later(3000, () => setSaveState("idle"));
      showNotice({ title: t("models.saveFailed"), message: errorText(error) });
    }
  };

  const onTest = async () => {
    setTesting(true);
    try {
      const outcome = await test(record);
      if (!alive.current) return;
      setOutput(outcome);
      const isCheck = !outcome.success && !outcome.text.startsWith("❌");
      later(isCheck ? 3000 : outcomeMs, () => setOutput((o) => (o === outcome ? null : o)));
    } finally {
      if (alive.current) setTesting(false);
    }
  };

  return { record, setRecord, saveState, testing, output, onSave, onTest };
}

interface ActionsProps {
  panel: Pick<ReturnType<typeof useServicePanel>, "saveState" | "testing" | "output" | "onSave" | "onTest">;
  testingLabel: string;
  outputTestId: string;
}

/** The save and test buttons and the test's output. */
export function ServicePanelActions({ panel, testingLabel, outputTestId }: ActionsProps) {
  const { t } = useTranslation();
  const { saveState, testing, output } = panel;
  const mayManage = useMayManage();
  return (
    <>
      <div className="form-actions">
        <button type="button" className={"btn btn-primary save-" + saveState} disabled={!mayManage || saveState === "running"} onClick={() => void panel.onSave()}>
          {saveState === "running" ? t("models.saving") : saveState === "success" ? `✓ ${t("models.saved")}` : t("models.save")}
        </button>
        <button type="button" className="btn" disabled={testing} onClick={() => void panel.onTest()}>
          {testing ? testingLabel : t("models.test")}
        </button>
      </div>
      {output && (
        <pre className={"test-output " + (output.success ? "ok" : "bad")} data-testid={outputTestId}>
          {output.text}
        </pre>
      )}
    </>
  );
}
