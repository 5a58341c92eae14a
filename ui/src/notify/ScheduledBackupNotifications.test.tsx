import { act, useState } from "react";
import { afterEach, beforeEach, expect, it } from "vitest";
import { forgetOpenedStoresForTest } from "../shared/store-files";
import { mount, type Mounted, until } from "../test-support/dom";
import { installFakeCore, type FakeCore } from "../test-support/fake-core";
import ScheduledBackupNotifications, {
  storedTemplateOverrides,
  type TaskNotificationFields,
  toggleChannel,
} from "./ScheduledBackupNotifications";

let core: FakeCore;
let view: Mounted;

beforeEach(() => {
  localStorage.clear();
  forgetOpenedStoresForTest();
  core = installFakeCore();
  core.saved.set("app-settings.json", {
    appSettings: { language: "en-US", notificationChannels: [{ id: "webhook-default", type: "webhook", enabled: true }] },
  });
  view = mount();
});
afterEach(() => {
  view.unmount();
  core.uninstall();
});

it("keeps only non-empty overrides and toggles ids without duplicates", () => {
  expect(storedTemplateOverrides({ emailSubjectTemplate: "", emailBodyTemplate: "b", webhookBodyTemplate: undefined })).toEqual({
    emailBodyTemplate: "b",
  });
  expect(toggleChannel(["a"], "b", true)).toEqual(["a", "b"]);
  expect(toggleChannel(["a", "b"], "a", true)).toEqual(["b", "a"]);
  expect(toggleChannel(["a", "b"], "a", false)).toEqual(["b"]);
});

it("lists both channels with their state and edits the task's fields", async () => {
  let latest: TaskNotificationFields | null = null;
  function Host() {
    const [value, setValue] = useState<TaskNotificationFields>({ notifyChannelIds: [], templateOverrides: {} });
    latest = value;
    return <ScheduledBackupNotifications value={value} onChange={setValue} language="en-US" />;
  }
  await view.render(<Host />);
  await until(() => view.host.querySelectorAll("li").length === 2, "the channels");
  const items = [...view.host.querySelectorAll("li")].map((li) => li.textContent);
  expect(items).toEqual(["Email notificationDisabled and skipped at runtime", "Webhook notificationEnabled in Settings"]);
  await act(async () => view.host.querySelector<HTMLInputElement>('[name="notify-webhook-default"]')!.click());
  expect(latest!.notifyChannelIds).toEqual(["webhook-default"]);
  expect(view.host.querySelector<HTMLInputElement>('[name="emailSubjectOverride"]')!.placeholder).toBe(
    "Leave blank to use the global default template");
});
