import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, expect, it } from "vitest";
import App from "./App";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => {
  delete window.__TESSALINE_IPC__;
  document.body.innerHTML = "";
});

async function renderWith(invoke: (cmd: string) => Promise<unknown>): Promise<HTMLElement> {
  window.__TESSALINE_IPC__ = { invoke, listen: () => () => {} };
  const host = document.createElement("div");
  document.body.appendChild(host);
  await act(async () => {
    createRoot(host).render(<App />);
  });
  await act(async () => {
    await Promise.resolve();
  });
  return host.querySelector('[data-testid="core-answer"]') as HTMLElement;
}

it("shows the core's answer of commercial_setup_required", async () => {
  const asked: string[] = [];
  const el = await renderWith(async (cmd) => {
    asked.push(cmd);
    return true;
  });
  expect(asked).toEqual(["commercial_setup_required"]);
  expect(el.textContent).toBe("true");
});

it("shows an error text as text, not markup", async () => {
  const el = await renderWith(async () => {
    throw "<img src=x onerror=alert(1)>失败";
  });
  expect(el.textContent).toBe("<img src=x onerror=alert(1)>失败");
  expect(el.querySelector("img")).toBeNull();
});
