import { expect, it } from "vitest";
import { formValuesOf, requiredFields, withAssetKind } from "./DeviceForm";

it("choosing an asset kind sets the vendor and type it implies", () => {
  const network = formValuesOf(null);
  const cases = [
    { kind: "linux" as const, adding: true, vendor: "Linux", deviceType: "Linux 服务器" },
    { kind: "web" as const, adding: true, vendor: "华为", deviceType: "Web 类资产" },
    { kind: "network" as const, adding: true, vendor: "华为", deviceType: "" },
  ];
  for (const c of cases) {
    const v = withAssetKind(network, c.kind, c.adding);
    expect([v.assetKind, v.vendor, v.deviceType]).toEqual([c.kind, c.vendor, c.deviceType]);
  }
  // A Linux server needs no custom vendor name: "Linux" is a vendor of its own.
  expect(requiredFields(withAssetKind(network, "linux", true))).not.toContain("customVendor");
});
