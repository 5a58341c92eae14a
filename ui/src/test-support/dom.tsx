// Rendering helpers for component tests: a mounted root, polling until the
// page shows something, typing into a named field, and a page inside the
// frame's router and preferences.
import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { MemoryRouter } from "react-router";
import { type Preferences, PreferencesContext } from "../shared/preferences";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface Mounted {
  host: HTMLElement;
  root: Root;
  render(element: ReactNode): Promise<void>;
  unmount(): void;
}

/** A fresh root in the document; unmount() takes it out again. */
export function mount(): Mounted {
  const host = document.createElement("div");
  document.body.appendChild(host);
  const root = createRoot(host);
  return {
    host,
    root,
    render: async (element) => {
      await act(async () => root.render(element));
    },
    unmount: () => {
      act(() => root.unmount());
      host.remove();
    },
  };
}

/** Polls (bounded: 100 rounds of `stepMs`) until `probe` gives a truthy value. */
export async function until<T>(probe: () => T | null | undefined | false, what: string, stepMs = 20): Promise<T> {
  for (let i = 0; i < 100; i++) {
    const value = probe();
    if (value) return value;
    await act(async () => {
      await new Promise((r) => setTimeout(r, stepMs));
    });
  }
  throw new Error("timed out waiting for " + what);
}

/** Types into the input named `name`, as a user's edit reaches React. */
export function typeInto(host: HTMLElement, name: string, value: string): void {
  const input = host.querySelector<HTMLInputElement>(`input[name="${name}"]`);
  if (!input) throw new Error("no field " + name);
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

export const testPreferences = (patch: Partial<Preferences> = {}): Preferences => ({
  theme: "light",
  language: "zh-CN",
  changeTheme: async () => {},
  changeLanguage: async () => {},
  ...patch,
});

/** A routed page as the frame shows it, at `path`. */
export function inFrame(page: ReactNode, path = "/", preferences: Preferences = testPreferences()): ReactNode {
  return (
    <MemoryRouter initialEntries={[path]}>
      <PreferencesContext.Provider value={preferences}>{page}</PreferencesContext.Provider>
    </MemoryRouter>
  );
}
