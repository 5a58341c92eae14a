import { afterEach, beforeEach, expect, it } from "vitest";
import { forgetOpenedStoresForTest } from "../shared/store-files";
import { type FakeCore, installFakeCore } from "../test-support/fake-core";
import { loadLayout, saveLayout } from "./layout-store";

let core: FakeCore;
const BROWSER_KEY = "tessaline.topology.layoutSnapshot";

beforeEach(() => {
  window.localStorage.clear();
  forgetOpenedStoresForTest();
  core = installFakeCore();
});
afterEach(() => core.uninstall());

it("writes topology.json and the browser copy, and reads the file back alone", async () => {
  await saveLayout({ a: { x: 1, y: 2 } }, 1000);
  expect(core.saved.get("topology.json")).toEqual({ layoutSnapshot: { positions: { a: { x: 1, y: 2 } }, savedAt: 1000 } });
  expect(JSON.parse(window.localStorage.getItem(BROWSER_KEY)!)).toEqual({ positions: { a: { x: 1, y: 2 } }, savedAt: 1000 });
  window.localStorage.clear();
  forgetOpenedStoresForTest();
  expect(await loadLayout()).toEqual({ positions: { a: { x: 1, y: 2 } }, savedAt: 1000 });
});

it("takes the newer of the two copies and drops positions that are not numbers", async () => {
  await saveLayout({ a: { x: 1, y: 2 } }, 1000);
  window.localStorage.setItem(BROWSER_KEY, JSON.stringify({ positions: { a: { x: 9, y: 9 }, b: { x: "1", y: 2 } }, savedAt: 2000 }));
  expect(await loadLayout()).toEqual({ positions: { a: { x: 9, y: 9 } }, savedAt: 2000 });
  window.localStorage.setItem(BROWSER_KEY, JSON.stringify({ positions: { a: { x: 0, y: 0 } }, savedAt: 10 }));
  expect((await loadLayout())?.positions.a).toEqual({ x: 1, y: 2 });
  window.localStorage.setItem(BROWSER_KEY, "{not json");
  expect((await loadLayout())?.savedAt).toBe(1000);
});

it("keeps the browser copy when the file cannot be written", async () => {
  core.failSave.add("topology.json");
  await expect(saveLayout({ a: { x: 3, y: 4 } }, 5)).rejects.toBeTruthy();
  expect(JSON.parse(window.localStorage.getItem(BROWSER_KEY)!).positions.a).toEqual({ x: 3, y: 4 });
});
