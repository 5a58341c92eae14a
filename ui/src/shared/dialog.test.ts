import { beforeEach, expect, it, vi } from "vitest";
import {
  closeDialog,
  dialogState,
  pressPrimary,
  pressSecondary,
  setDialogLabels,
  showConfirm,
  showNotice,
  subscribeDialog,
} from "./dialog";

beforeEach(() => {
  closeDialog();
  setDialogLabels({ confirm: "确认", cancel: "取消" });
});

it("answers false for the second button and true for the main one", async () => {
  const no = showConfirm({ title: "删除?", message: "x" });
  expect(dialogState()).toMatchObject({ open: true, mode: "confirm", primaryLabel: "确认", secondaryLabel: "取消" });
  pressSecondary();
  expect(await no).toBe(false);
  expect(dialogState().open).toBe(false);

  setDialogLabels({ confirm: "Confirm" });
  const yes = showConfirm({ title: "t", message: "m" });
  expect(dialogState()).toMatchObject({ primaryLabel: "Confirm", secondaryLabel: "取消" });
  pressPrimary();
  expect(await yes).toBe(true);
});

it("completes a confirmation replaced by a notice with false", async () => {
  const pending = showConfirm({ title: "a", message: "b" });
  showNotice({ title: "n", message: "m" });
  expect(await pending).toBe(false);
  expect(dialogState()).toMatchObject({ mode: "notice", title: "n" });
  expect(dialogState().primaryLabel).toBeUndefined();
});

it("runs onPrimary then closes; the second button only closes", () => {
  const go = vi.fn();
  const seen: boolean[] = [];
  const unsubscribe = subscribeDialog((s) => seen.push(s.open));
  showNotice({ title: "t", message: "m", primaryLabel: "去设置", secondaryLabel: "知道了", onPrimary: go });
  pressPrimary();
  expect(go).toHaveBeenCalledTimes(1);
  showNotice({ title: "t", message: "m", primaryLabel: "去设置", secondaryLabel: "知道了", onPrimary: go });
  pressSecondary();
  expect(go).toHaveBeenCalledTimes(1);
  expect(seen).toEqual([false, true, false, true, false]);
  unsubscribe();
});

it("keeps a dialog that onPrimary opened", () => {
  showNotice({ title: "first", message: "", onPrimary: () => showNotice({ title: "second", message: "" }) });
  pressPrimary();
  expect(dialogState()).toMatchObject({ open: true, title: "second" });
});
