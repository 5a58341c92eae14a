// The hand-over that opens a device's configuration management on the
// device page from another page: the device id waits in browser storage
// until the device page reads it once.
export const OPEN_CONFIG_DEVICE_KEY = "openConfigDeviceId";

export function requestConfigManagement(deviceId: string): void {
  try {
    localStorage.setItem(OPEN_CONFIG_DEVICE_KEY, deviceId);
  } catch {
    // Without storage the device page opens without the dialog.
  }
}
