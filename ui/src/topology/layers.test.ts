import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { forgetOpenedStoresForTest } from "../shared/store-files";
import { type FakeCore, installFakeCore } from "../test-support/fake-core";
import { addLayer, assignLayer, layeredPositions, layerFrames, layerOf, removeLayer, validLayers } from "./layers";
import { loadLayers, saveLayers } from "./layout-store";

describe("layers", () => {
  it("adds named layers, refuses empty and taken names, and keeps a device in one layer", () => {
    let layers = addLayer([], " 核心层 ", "l1");
    expect(layers).toEqual([{ id: "l1", name: "核心层", deviceIds: [] }]);
    expect(addLayer(layers as never, "  ", "l2")).toBe("layerNameEmpty");
    expect(addLayer(layers as never, "核心层", "l2")).toBe("layerNameTaken");
    layers = addLayer(layers as never, "接入层", "l2") as never;
    layers = assignLayer(layers as never, "sw1", "l1");
    layers = assignLayer(layers, "sw1", "l2");
    expect(layerOf(layers, "sw1")?.name).toBe("接入层");
    expect(layers.map((l) => l.deviceIds)).toEqual([[], ["sw1"]]);
    expect(assignLayer(layers, "sw1", "").map((l) => l.deviceIds)).toEqual([[], []]);
    expect(removeLayer(layers, "l2").map((l) => l.id)).toEqual(["l1"]);
  });

  it("frames the members on the drawing, with room for the label; empty layers get no frame", () => {
    const layers = [{ id: "l1", name: "核心层", deviceIds: ["a", "b", "gone"] }, { id: "l2", name: "汇聚层", deviceIds: [] }];
    const positions = new Map([["a", { x: 0, y: 0 }], ["b", { x: 200, y: 100 }]]);
    expect(layerFrames(layers, positions, { width: 100, height: 50 }, 10)).toEqual([{ id: "l1", name: "核心层", x: -10, y: -28, width: 320, height: 188 }]);
  });

  it("arranges one band per layer and the rest below, so no two frames overlap", () => {
    const layers = [
      { id: "l1", name: "核心层", deviceIds: ["c1", "c2"] },
      { id: "l2", name: "汇聚层", deviceIds: ["d1", "d2", "d3", "gone"] },
      { id: "l3", name: "空", deviceIds: [] },
      { id: "l4", name: "接入层", deviceIds: ["a1"] },
    ];
    const ids = ["a1", "x", "d3", "c1", "d1", "c2", "d2", "y"];
    const node = { width: 132, height: 92 };
    const positions = layeredPositions(layers, ids, node);
    expect([...positions.keys()].sort()).toEqual([...ids].sort());
    const rows = (members: string[]) => new Set(members.map((id) => positions.get(id)!.y));
    expect([rows(["c1", "c2"]), rows(["d1", "d2", "d3"]), rows(["a1"]), rows(["x", "y"])].map((r) => r.size)).toEqual([1, 1, 1, 1]);
    const [core, dist, access, rest] = [["c1"], ["d1"], ["a1"], ["x"]].map((m) => positions.get(m[0])!.y);
    expect(core < dist && dist < access && access < rest).toBe(true);
    const frames = layerFrames(layers, positions, node);
    expect(frames.map((f) => f.name)).toEqual(["核心层", "汇聚层", "接入层"]);
    const apart = (a: (typeof frames)[0], b: (typeof frames)[0]) =>
      a.x + a.width <= b.x || b.x + b.width <= a.x || a.y + a.height <= b.y || b.y + b.height <= a.y;
    for (const a of frames) for (const b of frames) if (a !== b) expect(apart(a, b)).toBe(true);
    // The devices of no layer sit below the last frame, outside every frame.
    const last = frames[frames.length - 1];
    expect(positions.get("x")!.y).toBeGreaterThanOrEqual(last.y + last.height);
  });

  it("keeps only well-formed layers from a file", () => {
    expect(validLayers([{ id: "l1", name: "a", deviceIds: ["x", "x", 3] }, { name: "no id" }, null, { id: "l2", name: "b" }])).toEqual([
      { id: "l1", name: "a", deviceIds: ["x"] },
      { id: "l2", name: "b", deviceIds: [] },
    ]);
    expect(validLayers("nope")).toEqual([]);
  });
});

describe("layers in topology.json", () => {
  let core: FakeCore;
  beforeEach(() => {
    window.localStorage.clear();
    forgetOpenedStoresForTest();
    core = installFakeCore();
  });
  afterEach(() => core.uninstall());

  const layer = (name: string) => [{ id: "l1", name, deviceIds: ["a"] }];

  it("writes the file with its update time and the browser copy, and the newer copy wins", async () => {
    await saveLayers(layer("核心层"), 1000);
    expect(core.saved.get("topology.json")).toEqual({ layers: layer("核心层"), layersUpdatedAt: 1000 });
    expect(JSON.parse(window.localStorage.getItem("tessaline.topology.layers")!)).toEqual(layer("核心层"));
    expect(window.localStorage.getItem("tessaline.topology.layers.updatedAt")).toBe("1000");
    expect(await loadLayers()).toEqual({ layers: layer("核心层"), updatedAt: 1000 });
    // A newer browser copy wins; an older one does not.
    window.localStorage.setItem("tessaline.topology.layers", JSON.stringify(layer("新")));
    window.localStorage.setItem("tessaline.topology.layers.updatedAt", "2000");
    expect((await loadLayers()).layers[0].name).toBe("新");
    window.localStorage.setItem("tessaline.topology.layers.updatedAt", "10");
    expect((await loadLayers()).layers[0].name).toBe("核心层");
    // Only the file: read back alone.
    window.localStorage.clear();
    expect(await loadLayers()).toEqual({ layers: layer("核心层"), updatedAt: 1000 });
  });

  it("starts with no layers", async () => {
    expect(await loadLayers()).toEqual({ layers: [], updatedAt: 0 });
  });
});
