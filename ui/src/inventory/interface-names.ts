// Interface names as devices and records spell them differ in case, spacing
// and a leading "interface" keyword; comparisons go through one form.
export function normalizeInterface(name: unknown): string {
  return typeof name === "string" ? name.replace(/^interface\s+/i, "").replace(/\s+/g, "").toLowerCase() : "";
}
