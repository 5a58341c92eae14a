import { describe, expect, it } from "vitest";
import type { CollectionSnapshot, Device } from "../inventory";
import { collectedSerial, listRepairs } from "./repairs";

const snap = (data: unknown): CollectionSnapshot => ({ id: "s", timestamp: "t", success: true, data });
const dev = (extra: Partial<Device>): Device => ({ id: "d1", name: "core-sw", ip: "10.0.0.1", vendor: "华为", model: "S5735", deviceType: "交换机", ...extra });
const versionOutput = { get_version: { command: "display version", output: "Huawei Versatile Routing Platform\nESN: 2102351931DMK8000123\n", success: true } };

describe("list repairs", () => {
  it.each([
    ["no history", dev({}), null],
    ["the newest snapshot's own serial", dev({ collectionHistory: [snap({ serialNumber: " NEW123 " }), snap({ serialNumber: "OLD999" })] }), "NEW123"],
    ["a newer snapshot without one is passed over", dev({ collectionHistory: [snap({ interfaces: [] }), snap({ serialNumber: "OLD999" })] }), "OLD999"],
    ["the serial parsed from a command output", dev({ collectionHistory: [snap({ commandOutputs: versionOutput })] }), "2102351931DMK8000123"],
    ["data that is not an object", dev({ collectionHistory: [snap("text"), snap(null)] }), null],
  ])("%s gives %s", (_name, device, serial) => {
    expect(collectedSerial(device)).toBe(serial);
  });

  it("infers missing types and takes differing serials, leaving matching ones alone", () => {
    const devices = [
      dev({ id: "a", deviceType: undefined, model: "USG6630E" }),
      dev({ id: "b", serialNumber: "SAME1", collectionHistory: [snap({ serialNumber: "SAME1" })] }),
      dev({ id: "c", serialNumber: "OLD1", collectionHistory: [snap({ serialNumber: "NEW2" })] }),
    ];
    const { types, serials } = listRepairs(devices);
    expect(types).toEqual([["a", { deviceType: "防火墙" }]]);
    expect(serials).toEqual([["c", { serialNumber: "NEW2" }]]);
  });
});
