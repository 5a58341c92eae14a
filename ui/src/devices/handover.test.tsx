import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Device } from "../inventory";
import { applyLanguage } from "../shared/i18n";
import { inFrame, mount, type Mounted } from "../test-support/dom";
import DeviceGrid from "./DeviceGrid";
import { takeHandOver, useDeviceHandOver } from "./handover";

const dev = (id: string, extra: Partial<Device> = {}): Device => ({ id, name: `n-${id}`, ip: `10.0.0.${id.length}`, vendor: "华为", ...extra });

let view: Mounted;
beforeEach(() => {
  localStorage.clear();
  view = mount();
});
afterEach(async () => {
  view.unmount();
  await applyLanguage("zh-CN");
});

function Probe({ devices, select, focus }: { devices: Device[]; select: (id: string) => void; focus: (id: string) => void }) {
  useDeviceHandOver(devices, { select, focus });
  return null;
}

describe("hand-over keys", () => {
  it("takes a key once; a storage failure counts as no key", () => {
    localStorage.setItem("openDeviceId", "d1");
    expect(takeHandOver("openDeviceId")).toBe("d1");
    expect(localStorage.getItem("openDeviceId")).toBeNull();
    expect(takeHandOver("openDeviceId")).toBeNull();
    const broken = { getItem: () => { throw new Error("denied"); }, removeItem: () => {} };
    expect(takeHandOver("openDeviceId", broken)).toBeNull();
  });

  it("selects the stored device after the first non-empty load, once per visit", async () => {
    localStorage.setItem("openDeviceId", "b");
    const select = vi.fn();
    const focus = vi.fn();
    await view.render(inFrame(<Probe devices={[]} select={select} focus={focus} />, "/device-management"));
    expect(select).not.toHaveBeenCalled();
    expect(localStorage.getItem("openDeviceId")).toBe("b");
    await view.render(inFrame(<Probe devices={[dev("a"), dev("b")]} select={select} focus={focus} />, "/device-management"));
    expect(select.mock.calls).toEqual([["b"]]);
    expect(localStorage.getItem("openDeviceId")).toBeNull();
    localStorage.setItem("openDeviceId", "a");
    await view.render(inFrame(<Probe devices={[dev("a"), dev("b"), dev("c")]} select={select} focus={focus} />, "/device-management"));
    expect(select.mock.calls).toEqual([["b"]]);
    expect(focus).not.toHaveBeenCalled();
  });

  it.each([
    ["a known device", "?deviceId=b", [["b"]]],
    ["an unknown device", "?deviceId=zz", []],
    ["no parameter", "", []],
  ])("the deviceId parameter with %s focuses %j", async (_name, query, calls) => {
    const focus = vi.fn();
    await view.render(inFrame(<Probe devices={[dev("a"), dev("b")]} select={() => {}} focus={focus} />, `/device-management${query}`));
    expect(focus.mock.calls).toEqual(calls);
  });
});

describe("grid view", () => {
  it("shows a card per device with its status and kind as text, and ticks without selecting", async () => {
    const onSelect = vi.fn();
    const onTick = vi.fn();
    const devices = [dev("a", { status: "online", assetKind: "web", name: "<b>web</b>" }), dev("bb", { healthScore: 80 })];
    await applyLanguage("en-US");
    await view.render(<DeviceGrid devices={devices} selectedId="bb" ticked={new Set(["a"])} onSelect={onSelect} onTick={onTick} />);
    const cards = [...view.host.querySelectorAll('[data-testid^="card-"]')];
    expect(cards.map((c) => c.textContent)).toEqual([
      expect.stringContaining("Web asset"),
      expect.stringContaining("80 / 100"),
    ]);
    expect(cards[0].textContent).toContain("<b>web</b>");
    expect(cards[0].querySelector("b")).toBeNull();
    expect(cards[0].textContent).toContain("Online");
    expect(cards[1].className).toContain("selected");
    const box = cards[1].querySelector<HTMLInputElement>("input[type=checkbox]")!;
    expect(box.checked).toBe(false);
    box.click();
    expect(onTick).toHaveBeenCalledWith("bb");
    expect(onSelect).not.toHaveBeenCalled();
    (cards[0] as HTMLElement).click();
    expect(onSelect).toHaveBeenCalledWith("a");
  });
});
