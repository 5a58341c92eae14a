// The front end's layers: every folder of src/ stands on a floor, and a file
// imports only its own folder or folders on lower floors; no files import one
// another in a circle. Tests are left out: nothing imports them.
import { describe, expect, it } from "vitest";

// A new folder needs a floor here; an import that points up or sideways fails.
const FLOORS: Readonly<Record<string, number>> = {
  platform: 0,
  shared: 1,
  accounts: 2,
  models: 2,
  notify: 2,
  tasks: 2,
  inventory: 3,
  "device-runs": 4,
  enterprise: 4,
  netbox: 4,
  "device-jobs": 5,
  knowledge: 5,
  deploy: 6,
  "device-config": 6,
  settings: 6,
  workbench: 6,
  devices: 7,
  ipam: 8,
  topology: 8,
  // The application's assembly and what only tests use.
  shell: 9,
  "test-support": 9,
  "main.tsx": 10,
};

const SOURCE = /\.tsx?$/;
const TEST = /\.test\.tsx?$/;
// `import … from`, `export … from`, a bare `import "x"` and `import("x")`.
const IMPORT = /^[ \t]*(?:import|export)\b[^;'"]*?["']([^"']+)["']|\bimport\(\s*["']([^"']+)["']\s*\)/gm;

/** The relative module specifiers a file imports, comments left out. */
function importsOf(text: string): string[] {
  const code = text.replace(/\/\*[\s\S]*?\*\//g, "").replace(/^[ \t]*\/\/.*$/gm, "");
  return [...code.matchAll(IMPORT)].map((m) => m[1] ?? m[2]).filter((s) => s.startsWith("."));
}

/** The folder (first path part) a file under src/ belongs to; a file at the top is its own. */
function folderOf(file: string): string {
  return file.split("/")[0];
}

/** `specifier` taken from the folder of `from`, both relative to src/. */
function joinPath(from: string, specifier: string): string {
  const parts = from.split("/").slice(0, -1);
  for (const part of specifier.split("/")) {
    if (part === "..") parts.pop();
    else if (part !== "." && part !== "") parts.push(part);
  }
  return parts.join("/");
}

function resolve(files: ReadonlyMap<string, string>, from: string, specifier: string): string | null {
  const base = joinPath(from, specifier);
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`, `${base}/index.tsx`]) {
    if (SOURCE.test(candidate) && files.has(candidate)) return candidate;
  }
  return null;
}

/** One circle through `start` inside its group of files, as a path back to it. */
function circleThrough(start: string, edges: ReadonlyMap<string, string[]>, group: ReadonlySet<string>): string[] {
  const path: string[] = [];
  const seen = new Set<string>();
  const walk = (file: string): boolean => {
    path.push(file);
    seen.add(file);
    for (const next of edges.get(file) ?? []) {
      if (next === start) return true;
      if (group.has(next) && !seen.has(next) && walk(next)) return true;
    }
    path.pop();
    return false;
  };
  walk(start);
  return [...path, start];
}

/** Groups of files that reach one another (Tarjan), each of two or more files or a file importing itself. */
function circles(edges: ReadonlyMap<string, string[]>): string[][] {
  let counter = 0;
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const found: string[][] = [];
  const visit = (file: string) => {
    index.set(file, counter);
    low.set(file, counter++);
    stack.push(file);
    onStack.add(file);
    for (const next of edges.get(file) ?? []) {
      if (!index.has(next)) {
        visit(next);
        low.set(file, Math.min(low.get(file)!, low.get(next)!));
      } else if (onStack.has(next)) {
        low.set(file, Math.min(low.get(file)!, index.get(next)!));
      }
    }
    if (low.get(file) !== index.get(file)) return;
    const group: string[] = [];
    let member: string;
    do {
      member = stack.pop()!;
      onStack.delete(member);
      group.push(member);
    } while (member !== file);
    if (group.length > 1 || (edges.get(file) ?? []).includes(file)) found.push(group.sort());
  };
  for (const file of [...edges.keys()].sort()) if (!index.has(file)) visit(file);
  return found;
}

/** Every refused import and every circle among `files` (path under src/ → text). */
function layerProblems(files: ReadonlyMap<string, string>, floors: Readonly<Record<string, number>>): string[] {
  const problems: string[] = [];
  const edges = new Map<string, string[]>();
  const sources = [...files.keys()].filter((f) => SOURCE.test(f) && !TEST.test(f)).sort();
  for (const file of sources) {
    const folder = folderOf(file);
    const floor = floors[folder];
    if (floor === undefined) problems.push(`${file}: the folder ${folder}/ has no floor in the table`);
    const targets: string[] = [];
    for (const specifier of importsOf(files.get(file)!)) {
      const target = resolve(files, file, specifier);
      if (target === null) continue; // styles, or what the type check refuses
      targets.push(target);
      const to = folderOf(target);
      if (to === folder || floor === undefined) continue;
      const toFloor = floors[to];
      if (toFloor === undefined || toFloor >= floor) {
        problems.push(
          `${file} imports "${specifier}" (${to}/, floor ${toFloor ?? "none"}): ${folder}/ on floor ${floor} may import only folders below it`,
        );
      }
    }
    edges.set(file, targets);
  }
  for (const group of circles(edges)) {
    problems.push(`circle: ${circleThrough(group[0], edges, new Set(group)).join(" -> ")}`);
  }
  return problems;
}

describe("the layer check", () => {
  const floors = { platform: 0, shared: 1, inventory: 2, devices: 3, ipam: 3 };
  const cases: Array<{ name: string; files: Record<string, string>; problems: string[] }> = [
    {
      name: "an import down a floor, a package and a style pass",
      files: {
        "devices/page.tsx": 'import { a } from "../inventory/store";\nimport React from "react";\nimport "./page.css";',
        "devices/page.css": "",
        "inventory/store.ts": 'export * from "../shared/i18n";',
        "shared/i18n.ts": 'import type { X } from "../platform";',
        "platform/index.ts": "",
      },
      problems: [],
    },
    {
      name: "the shared layer importing a feature's texts",
      files: { "shared/i18n.ts": 'import { devicesZh } from "../devices/texts";', "devices/texts.ts": "" },
      problems: ['shared/i18n.ts imports "../devices/texts" (devices/, floor 3): shared/ on floor 1 may import only folders below it'],
    },
    {
      name: "a page reaching a page on its own floor, through a lazy import",
      files: { "ipam/page.tsx": 'const p = () => import("../devices/list");', "devices/list.ts": "" },
      problems: ['ipam/page.tsx imports "../devices/list" (devices/, floor 3): ipam/ on floor 3 may import only folders below it'],
    },
    {
      name: "platform reaching up through a folder's index",
      files: { "platform/a.ts": 'export { x } from "../inventory";', "inventory/index.ts": "" },
      problems: ['platform/a.ts imports "../inventory" (inventory/, floor 2): platform/ on floor 0 may import only folders below it'],
    },
    {
      name: "a folder the table does not know",
      files: { "reports/a.ts": 'import { b } from "../shared/b";', "shared/b.ts": "", "shared/c.ts": 'import "../reports/a";' },
      problems: [
        "reports/a.ts: the folder reports/ has no floor in the table",
        'shared/c.ts imports "../reports/a" (reports/, floor none): shared/ on floor 1 may import only folders below it',
      ],
    },
    {
      name: "two files importing each other, types only",
      files: { "ipam/a.ts": 'import type { B } from "./b";', "ipam/b.ts": 'import type {\n  A,\n} from "./a";' },
      problems: ["circle: ipam/a.ts -> ipam/b.ts -> ipam/a.ts"],
    },
    {
      name: "a circle of three files; an import in a comment is no import",
      files: {
        "devices/a.ts": '// import { c } from "./c";\nimport { b } from "./b";',
        "devices/b.ts": 'import { c } from "./sub/c";',
        "devices/sub/c.ts": '/* import "../x" */\nimport { a } from "../a";',
      },
      problems: ["circle: devices/a.ts -> devices/b.ts -> devices/sub/c.ts -> devices/a.ts"],
    },
    {
      name: "tests may import anything and are in no circle",
      files: { "shared/x.test.ts": 'import "../devices/a";', "devices/a.ts": 'import "../shared/x.test";' },
      problems: [],
    },
  ];
  it.each(cases)("$name", ({ files, problems }) => {
    expect(layerProblems(new Map(Object.entries(files)), floors)).toEqual(problems);
  });
});

it("keeps every import of the front end pointing down, with no circle", () => {
  const texts = import.meta.glob<string>("./**/*.{ts,tsx}", { query: "?raw", import: "default", eager: true });
  const files = new Map(Object.entries(texts).map(([path, text]) => [path.slice(2), text]));
  expect(files.size).toBeGreaterThan(100);
  expect(layerProblems(files, FLOORS)).toEqual([]);
});
