// The diagnosis's reads of one device in one SSH login: the collection
// rounds and the configuration read are planned first, the device answers
// them in that order in one login, and each round (and the configuration
// read) takes its own answers from it.
import { collectionPlan, type CollectOptions } from "../../device-runs/collect";
import { commandChannelOf, startSshSeries, type RunResult } from "../../device-runs/runs";
import type { Device } from "../../inventory";

export interface DiagnosisLogin {
  /** Each round's options, answered from the login. */
  rounds: CollectOptions[];
  /** The configuration read's answer, when it is part of the login. */
  config: (() => Promise<RunResult>) | null;
  stop(): void;
}

/** Whether the device's reads go over SSH, where one login can answer them all. */
export const readsOverOneLogin = (device: Device) => commandChannelOf(device) === "ssh";

/** One login for the rounds and the configuration command, in that order; null when there is nothing to send. */
export async function startDiagnosisLogin(device: Device, rounds: CollectOptions[], configCommand: string | null): Promise<DiagnosisLogin | null> {
  const plans = await Promise.all(rounds.map((r) => collectionPlan(device, r)));
  const steps = [...plans.flat(), ...(configCommand ? [{ command: configCommand, pauseMs: 0 }] : [])];
  if (steps.length === 0) return null;
  const series = await startSshSeries(device, steps);
  let offset = 0;
  const answered = rounds.map((round, i) => {
    const at = offset;
    offset += plans[i]!.length;
    return { ...round, answers: (k: number) => series.answer(at + k) };
  });
  const configAt = offset;
  return { rounds: answered, config: configCommand ? () => series.answer(configAt) : null, stop: () => series.stop() };
}
