import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeCore, type FakeCore } from "../test-support/fake-core";
import { mount } from "../test-support/dom";
import { pollDeviceStatuses } from "./status-hook";

let core: FakeCore;
beforeEach(() => {
  core = installFakeCore({ probe_device_status: (a) => ({ ip: a.ip, status: "online", method: "icmp" }) });
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  core.uninstall();
  vi.restoreAllMocks();
});

function Poll({ devices }: { devices: Array<{ id: string; ip: string; status?: "online" }> }) {
  pollDeviceStatuses(devices, () => {});
  return null;
}

describe("pollDeviceStatuses", () => {
  it("polls while mounted, restarts for a new list only, and stops on unmount", async () => {
    const m = mount();
    const list = [{ id: "a", ip: "10.0.0.1", status: "online" as const }];
    await m.render(<Poll devices={list} />);
    await m.render(<Poll devices={[{ ...list[0] }]} />);
    expect(core.called("probe_device_status").map((a) => a.ip)).toEqual(["10.0.0.1"]);
    await m.render(<Poll devices={[...list, { id: "b", ip: "10.0.0.2" }]} />);
    expect(core.called("probe_device_status").map((a) => a.ip)).toEqual(["10.0.0.1", "10.0.0.1", "10.0.0.2"]);
    vi.useFakeTimers();
    m.unmount();
    await vi.advanceTimersByTimeAsync(600_000);
    vi.useRealTimers();
    expect(core.called("probe_device_status")).toHaveLength(3);
  });
});
