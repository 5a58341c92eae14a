import { afterEach, expect, it } from "vitest";
import { applyLanguage } from "../shared/i18n";
import { mount, type Mounted } from "../test-support/dom";
import { StatusSocketIndicator } from "./extras";

let view: Mounted | null = null;
afterEach(async () => {
  view?.unmount();
  view = null;
  await applyLanguage("zh-CN");
});

// The browser's own locale never decides: the time reads as the interface language writes it.
it.each([
  ["zh-CN", "WebSocket: 已连接 · 00:50:43"],
  ["en-US", "WebSocket: Connected · 12:50:43 AM"],
] as const)("the status socket's last update reads in %s", async (language, line) => {
  await applyLanguage(language);
  view = mount();
  await view.render(<StatusSocketIndicator status="connected" lastUpdate={new Date(2026, 11, 17, 0, 50, 43)} />);
  expect(view.host.querySelector('[data-testid="socket-indicator"]')?.textContent).toBe(line);
});
