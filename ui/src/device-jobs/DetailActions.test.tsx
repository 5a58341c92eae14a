import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { addDevice, getDevice, type Device } from "../inventory";
import { closeDialog } from "../shared/dialog";
import { i18n } from "../shared/i18n";
import { inFrame, mount, type Mounted, until } from "../test-support/dom";
import { installFakeCore, type FakeCore } from "../test-support/fake-core";
import { DEVICE_EDITOR, resetInventoryForTest } from "../test-support/inventory";
import DetailActions, { channelRefusal, CollectionResultView, LOW_SCORE_ALERT } from "./DetailActions";
import type { InspectionReport } from "./inspection";
import { setJobDepsForTest } from "./tasks";

let view: Mounted;
let core: FakeCore;

beforeEach(() => {
  resetInventoryForTest();
  closeDialog();
  core = installFakeCore({
    ...DEVICE_EDITOR,
  });
  view = mount();
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  view.unmount();
  core.uninstall();
  setJobDepsForTest(null);
  closeDialog();
  vi.restoreAllMocks();
});

const ssh = { host: "10.0.0.1", username: "a", password: "p" };

describe("detail entries", () => {
  it.each([
    [null, "collect", "请先选择一个设备"],
    [{ assetKind: "linux", osType: "linux", snmpConfig: { host: "h" } }, "collect", "Linux 服务器采集需要先配置 SSH 或 Telnet 连接"],
    [{ assetKind: "linux", osType: "linux" }, "inspect", "Linux 服务器巡检需要先配置 SSH 或 Telnet 连接。"],
    [{ assetKind: "network" }, "collect", "设备未配置可用采集通道，请先配置 SSH、Telnet 或 SNMP 连接信息"],
    [{ assetKind: "network", snmpConfig: { host: "h" } }, "collect", null],
  ])("answers a device %j asking to %s with %j", (patch, what, text) => {
    const device = patch ? ({ id: "d", name: "d", ip: "1", vendor: "华为", ...patch } as Device) : null;
    expect(channelRefusal(device, what as "collect" | "inspect")).toBe(text);
  });

  it("raises a critical alert text with the counts of a low score", () => {
    const report = { score: 55, issues: [{ severity: "critical" }, { severity: "warning" }, { severity: "warning" }] } as InspectionReport;
    expect(LOW_SCORE_ALERT(report)).toEqual({
      severity: "critical",
      title: "健康巡检告警",
      description: "设备健康分过低 (55分)。发现 1 个严重问题，2 个警告。",
      resolved: false,
      source: "ai",
    });
  });

  it("collects one device, keeps the snapshot and shows the result with its errors as text", async () => {
    const device = await addDevice({ name: "sw1", ip: "10.0.0.1", vendor: "华为", assetKind: "network", sshConfig: ssh });
    setJobDepsForTest({
      collect: async () => ({
        deviceId: device.id,
        deviceIp: device.ip,
        success: true,
        timestamp: "2026-03-05T10:00:00.000Z",
        data: { configText: "sysname SW1", commandOutputs: {} },
        errors: ["<b>日志</b>采集失败"],
      }),
    });
    await view.render(inFrame(<DetailActions device={device} devices={[device]} reload={async () => []} />));
    const button = (text: string) => [...view.host.querySelectorAll("button")].find((b) => b.textContent === text)!;
    await act(async () => button("自动化采集").click());
    await act(async () => button("开始采集").click());
    await until(() => view.host.querySelector('[data-testid="auto-collect-progress"]')?.textContent?.includes("采集完成"), "done");
    const result = await until(() => view.host.querySelector('[data-testid="collection-result"]'), "result view");
    expect(result.querySelector("h2")!.textContent).toBe("采集结果 - sw1");
    expect(result.querySelector('[data-testid="collection-errors"] li')!.textContent).toBe("<b>日志</b>采集失败");
    expect(result.querySelector("b")).toBeNull();
    await act(async () => button("设备配置").click());
    expect(result.textContent).toContain("sysname SW1");
    // Malformed interface rows: that tab says so and the view stays open.
    vi.spyOn(console, "error").mockImplementation(() => {});
    await view.render(
      inFrame(
        <CollectionResultView
          device={device}
          result={{ deviceId: device.id, deviceIp: device.ip, success: true, timestamp: "", data: { interfaces: [null as never] }, errors: [] }}
          onClose={() => {}}
        />,
      ),
    );
    await act(async () => button("接口信息 (1)").click());
    expect(view.host.textContent).toContain("采集模块渲染异常");
    expect(view.host.querySelector('[data-testid="collection-result"]')).not.toBeNull();
    const stored = (await getDevice(device.id))!;
    expect(stored.collectionHistory).toHaveLength(1);
    expect(stored.configVersions![0].description).toBe("自动化采集同步");
  });

  it("shows an SNMP collection stopped at its bound in the interface language", async () => {
    const device = { id: "s1", name: "s1", ip: "10.0.0.9", vendor: "华为", assetKind: "network" } as Device;
    const stopped = "SNMP 采集超过 10 分钟，已停止（已读取的数据保留）";
    const result = { deviceId: device.id, deviceIp: device.ip, success: true, timestamp: "", data: {}, errors: ["CPU 信息采集失败: x", stopped] };
    const shown = () => [...view.host.querySelectorAll('[data-testid="collection-errors"] li')].map((li) => li.textContent);
    await view.render(inFrame(<CollectionResultView device={device} result={result} onClose={() => {}} />));
    expect(shown()).toEqual(["CPU 信息采集失败: x", stopped]);
    await act(async () => void (await i18n.changeLanguage("en-US")));
    try {
      await view.render(inFrame(<CollectionResultView device={device} result={{ ...result }} onClose={() => {}} />));
      expect(shown()).toEqual(["CPU collection failed: x", "The SNMP collection took longer than 10 min; stopped (the data read so far is kept)"]);
    } finally {
      await act(async () => void (await i18n.changeLanguage("zh-CN")));
    }
  });
});
