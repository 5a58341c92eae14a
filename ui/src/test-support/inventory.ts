// A clean slate for tests over the device inventory, and the fake core's
// answers for a user who may read and change devices.
import { forgetSecretCacheForTest } from "../inventory/secrets";
import { resetDeviceStoreForTest } from "../inventory/store";
import { resetPassphrasesForTest } from "../shared/branding";
import { forgetOpenedStoresForTest } from "../shared/store-files";

/** Clears browser storage and every cache the inventory keeps between calls. */
export function resetInventoryForTest(): void {
  localStorage.clear();
  forgetOpenedStoresForTest();
  resetPassphrasesForTest();
  forgetSecretCacheForTest();
  resetDeviceStoreForTest();
}

/** Fake-core handlers: signed in as "olga" with device.read and device.write; audit rows accepted. */
export const DEVICE_EDITOR = {
  commercial_current_session: () => ({ username: "olga", permissions: ["device.read", "device.write"] }),
  commercial_record_audit: () => null,
};
