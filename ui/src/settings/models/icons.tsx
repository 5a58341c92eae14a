// The four category icons of the provider list.
import type { ReactNode } from "react";
type P = { size?: number };
const svg = (size: number | undefined, children: ReactNode) => (
  <svg width={size ?? 16} height={size ?? 16} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2}
    strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
    {children}
  </svg>
);
export const CloudIcon = (p: P) => svg(p.size, <path d="M17.5 19H9a7 7 0 1 1 6.71-9h1.79a4.5 4.5 0 1 1 0 9Z" />);
export const CodeIcon = (p: P) => svg(p.size, <><path d="m16 18 6-6-6-6" /><path d="m8 6-6 6 6 6" /></>);
export const ChipIcon = (p: P) =>
  svg(p.size, <><rect x="5" y="5" width="14" height="14" rx="2" /><path d="M9 1v4M15 1v4M9 19v4M15 19v4M1 9h4M1 15h4M19 9h4M19 15h4" /></>);
export const RouteIcon = (p: P) =>
  svg(p.size, <><circle cx="6" cy="19" r="3" /><circle cx="18" cy="5" r="3" /><path d="M9 19h8.5a3.5 3.5 0 0 0 0-7h-11a3.5 3.5 0 0 1 0-7H15" /></>);
export const RefreshIcon = (p: P) =>
  svg(p.size, <><path d="M21 12a9 9 0 1 1-3-6.7L21 8" /><path d="M21 3v5h-5" /></>);
