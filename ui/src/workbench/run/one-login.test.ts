import { afterEach, beforeEach, expect, it } from "vitest";
import { collectDevice } from "../../device-runs/collect";
import { configurationReadFailure } from "../../device-runs/config-read";
import type { Device } from "../../inventory";
import { installFakeCore, type FakeCore } from "../../test-support/fake-core";
import { approvedCollectOptions } from "./live-read";
import { startDiagnosisLogin } from "./one-login";

const ANSWERS: Record<string, string> = {
  "display interface brief": "Interface  PHY  Protocol InUti OutUti inErrors outErrors\nGE1/0/1  down  down  1%  2%  0  0",
  "display cpu-usage": "CPU Usage            : 6% Max: 18%",
  "display logbuffer": "Dec 14 10:00:01 2026 SW1 %%01IFNET/4/LINK_STATE(l)[0]:GE1/0/1 down.",
  "display current-configuration": "sysname SW1\nreturn",
};
const device: Device = { id: "d1", name: "sw1", ip: "10.0.0.1", vendor: "华为", sshConfig: { host: "10.0.0.1", username: "admin", password: "pw" } };

let core: FakeCore;
beforeEach(() => {
  core = installFakeCore({
    execute_ssh_series: (a) => {
      const steps = (a.config as { steps: Array<{ command: string }> }).steps;
      return {
        ip: "10.0.0.1",
        steps: steps.map((s, index) => {
          const output = ANSWERS[s.command];
          return { index, command: s.command, result: { ip: "10.0.0.1", success: output !== undefined, output: output ?? "", error: output === undefined ? "命令返回错误" : null }, error: null };
        }),
      };
    },
  });
});
afterEach(() => core.uninstall());

it("answers both rounds and the configuration read from one login, in that order", async () => {
  const first = approvedCollectOptions(device, [
    { key: "get_interfaces", label: "i", command: "display interface brief", source: "device", scope: "runtime" },
    { key: "get_cpu", label: "c", command: "display cpu-usage", source: "device", scope: "runtime" },
  ]);
  const logs = approvedCollectOptions(device, [{ key: "get_logs", label: "l", command: "display logbuffer", source: "device", scope: "runtime" }]);
  const login = await startDiagnosisLogin(device, [first, logs], "display current-configuration");
  expect(login).not.toBeNull();
  const [one, two] = await Promise.all(login!.rounds.map((r) => collectDevice(device, r)));
  const config = await login!.config!();
  login!.stop();

  const series = core.called("execute_ssh_series");
  expect(series).toHaveLength(1);
  expect(core.called("execute_single_ssh")).toEqual([]);
  const sent = (series[0]!.config as { steps: Array<{ command: string }> }).steps.map((s) => s.command);
  expect(sent).toEqual(["display interface brief", "display cpu-usage", "display logbuffer", "display current-configuration"]);
  expect(one.data.interfaces).toMatchObject([{ interface: "GE1/0/1", physical: "down" }]);
  expect(one.data.cpuUsage).toMatchObject({ current: 6 });
  expect(two.data.logs?.[0]?.message).toContain("GE1/0/1 down");
  expect(configurationReadFailure("display current-configuration", config)).toBeNull();
  expect(config.output).toContain("sysname SW1");
});

it("sends nothing without commands", async () => {
  expect(await startDiagnosisLogin(device, [], null)).toBeNull();
  expect(core.called("execute_ssh_series")).toEqual([]);
});
