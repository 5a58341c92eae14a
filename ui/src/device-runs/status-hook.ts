// The device page's status polling as a React hook over DeviceStatusPolling.
import { useEffect, useRef } from "react";
import type { DeviceStatus } from "../inventory";
import { DeviceStatusPolling, pollingSignature, type PolledDevice, type ProbeListener } from "./status";

/** The device page's hook: polls while mounted, restarting as the list changes. */
export function pollDeviceStatuses(
  devices: Array<PolledDevice & { status?: DeviceStatus }>,
  onStatusChange: ProbeListener,
): void {
  const polling = useRef<DeviceStatusPolling | null>(null);
  if (!polling.current) polling.current = new DeviceStatusPolling(onStatusChange);
  polling.current.setListener(onStatusChange);
  const signature = devices.length === 0 ? "" : pollingSignature(devices);
  useEffect(() => {
    polling.current?.update(devices);
  }, [signature, devices.length]);
  useEffect(() => () => polling.current?.stop(), []);
}
