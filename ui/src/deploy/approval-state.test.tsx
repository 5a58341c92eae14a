import { afterEach, expect, it } from "vitest";
import { mount, type Mounted } from "../test-support/dom";
import { SessionContext } from "../shared/session";
import { ApprovalStateBox } from "./approval-state";

let page: Mounted | null = null;
afterEach(() => {
  page?.unmount();
  page = null;
});

// A granted approval offers its run, which is the Start button's run: it
// needs the same right.
it.each<[string, string[], boolean]>([
  ["with batch.execute", ["batch.execute"], false],
  ["without it", ["device.read"], true],
])("the granted approval's run button %s", async (_what, permissions, disabled) => {
  page = mount();
  await page.render(
    <SessionContext.Provider value={{ permissions }}>
      <ApprovalStateBox view={{ key: "k".repeat(64), kind: "approved" }} disabled={false} onRun={() => {}} />
    </SessionContext.Provider>,
  );
  const button = page.host.querySelector<HTMLButtonElement>("[data-testid=deploy-approval-state] button");
  expect(button?.disabled).toBe(disabled);
  expect(button?.getAttribute("data-needs")).toBe(disabled ? "batch.execute" : null);
});
