import { describe, expect, it } from "vitest";
import { isSoftwareRenderer } from "./compositing";

describe("software renderer names", () => {
  it.each([
    ["ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero) (0x0000C0DE)), SwiftShader driver)", true],
    ["llvmpipe (LLVM 15.0.6, 256 bits)", true],
    ["ANGLE (Microsoft, Microsoft Basic Render Driver Direct3D11 vs_5_0 ps_5_0, D3D11)", true],
    ["ANGLE (Microsoft, WARP Direct3D11)", true],
    ["", true],
    [null, true],
    ["ANGLE (NVIDIA, NVIDIA GeForce RTX 3060 Direct3D11 vs_5_0 ps_5_0, D3D11)", false],
    ["ANGLE (Intel, Intel(R) UHD Graphics 620 Direct3D11 vs_5_0 ps_5_0, D3D11)", false],
    ["Mesa Intel(R) Xe Graphics (TGL GT2)", false],
  ])("%s → %s", (name, software) => {
    expect(isSoftwareRenderer(name)).toBe(software);
  });
});
