// Names with numbers in them (interfaces, ports, slots) in the order a
// person reads them: GE0/0/2 before GE0/0/10.
const collator = new Intl.Collator("en", { numeric: true, sensitivity: "base" });

export function naturalCompare(a: string, b: string): number {
  return collator.compare(a, b) || (a < b ? -1 : a > b ? 1 : 0);
}

export function naturalSort(names: Iterable<string>): string[] {
  return [...names].sort(naturalCompare);
}
