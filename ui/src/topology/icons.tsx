// Our own icons for the kinds of device the topology draws: line drawings
// for every kind, and for the outside vendors' product kinds the PNGs that
// scripts/draw-topology-icons draws, loaded relative to this module.
import type { ReactNode } from "react";
import type { DeviceKind } from "./graph";

const frame = (children: ReactNode, size: number) => (
  <svg width={size} height={size} viewBox="0 0 40 40" fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
    {children}
  </svg>
);

const shapes: Record<DeviceKind, ReactNode> = {
  router: (
    <>
      <circle cx="20" cy="20" r="14" />
      <path d="M13 17h10l-3-3M27 23H17l3 3M17 13v-3M23 27v3" />
    </>
  ),
  switch: (
    <>
      <rect x="5" y="12" width="30" height="16" rx="3" />
      <path d="M10 17h20l-3-3M30 23H10l3 3" />
    </>
  ),
  firewall: (
    <>
      <rect x="6" y="8" width="28" height="24" rx="2" />
      <path d="M6 16h28M6 24h28M15 8v8M25 16v8M15 24v8" />
    </>
  ),
  wireless: (
    <>
      <path d="M20 30v-6" />
      <circle cx="20" cy="22" r="2" />
      <path d="M14 17a8 8 0 0 1 12 0M10 13a14 14 0 0 1 20 0" />
      <path d="M12 34h16" />
    </>
  ),
  server: (
    <>
      <rect x="9" y="6" width="22" height="12" rx="2" />
      <rect x="9" y="22" width="22" height="12" rx="2" />
      <path d="M14 12h2M14 28h2M22 12h5M22 28h5" />
    </>
  ),
  cloud: <path d="M12 30h17a7 7 0 0 0 0-14 9 9 0 0 0-17-1 7.5 7.5 0 0 0 0 15z" />,
  waf: (
    <>
      <path d="M20 5l13 5v9c0 8-5.5 13-13 16-7.5-3-13-8-13-16v-9z" />
      <path d="M13 17l2.5 8 2.5-6 2 6 2.5-8M27 17v8" />
    </>
  ),
  ac: (
    <>
      <rect x="6" y="20" width="28" height="12" rx="2" />
      <path d="M11 26h2M17 26h2M20 20v-5" />
      <path d="M15 12a7 7 0 0 1 10 0M12 8a11 11 0 0 1 16 0" />
    </>
  ),
  linux: (
    <>
      <rect x="5" y="7" width="30" height="20" rx="2" />
      <path d="M11 14l4 3-4 3M18 21h7M14 33h12M20 27v6" />
    </>
  ),
};

/** The address of a vendor icon ("ruijie-switch"). */
export const vendorIconUrl = (name: string) => new URL(`./icons/${name}.png`, import.meta.url).href;

export function DeviceKindIcon({ kind, icon = "", size = 36 }: { kind: DeviceKind; icon?: string; size?: number }) {
  if (icon) return <img className="topo-vendor-icon" src={vendorIconUrl(icon)} width={size} height={size} alt="" draggable={false} />;
  return frame(shapes[kind] ?? shapes.switch, size);
}
