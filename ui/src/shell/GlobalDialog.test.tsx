import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { closeDialog, dialogState, showConfirm, showNotice } from "../shared/dialog";
import GlobalDialog from "./GlobalDialog";

let root: Root;
let host: HTMLElement;

beforeEach(() => {
  closeDialog();
  host = document.body.appendChild(document.createElement("div"));
  root = createRoot(host);
  act(() => root.render(<GlobalDialog />));
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  closeDialog();
});

const pressEscape = () =>
  act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true })));

it.each([
  ["a notice whose button acts", "notice", {}],
  ["a notice with a second button", "notice", { secondaryLabel: "稍后" }],
  ["a question", "confirm", {}],
] as const)("Escape closes %s without pressing a button", async (_what, mode, extra) => {
  const onPrimary = vi.fn();
  const onSecondary = vi.fn();
  const options = { title: "备份完成", message: "打开配置管理？", primaryLabel: "打开", onPrimary, onSecondary, ...extra };
  let answer: Promise<boolean> | undefined;
  act(() => {
    if (mode === "confirm") answer = showConfirm(options);
    else showNotice(options);
  });
  expect(host.querySelector('[role="dialog"]')).not.toBeNull();
  pressEscape();
  expect(dialogState().open).toBe(false);
  expect(host.querySelector('[role="dialog"]')).toBeNull();
  expect(onPrimary).not.toHaveBeenCalled();
  expect(onSecondary).not.toHaveBeenCalled();
  if (answer) expect(await answer).toBe(false);
});

it("still runs the main button's action when it is pressed", () => {
  const onPrimary = vi.fn();
  act(() => showNotice({ title: "t", message: "m", primaryLabel: "打开", onPrimary }));
  act(() => host.querySelector<HTMLButtonElement>(".btn-primary")!.click());
  expect(onPrimary).toHaveBeenCalledTimes(1);
  expect(dialogState().open).toBe(false);
});
