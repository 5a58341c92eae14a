// Line comparison of two configurations: lines are trimmed and compared as
// sets; a changed line is told from an added one by its key (the first one
// or two blank-separated words), so "ip address A" → "ip address B" is one
// modification while "interface GE0/0/3" beside "interface GE0/0/1" is new.

export interface ConfigModification {
  old: string;
  new: string;
}

export interface ConfigDiff {
  added: string[];
  removed: string[];
  modified: ConfigModification[];
}

export const NO_CONFIG_CHANGE = "配置无变化";

function configLines(text: string): string[] {
  return text
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line !== "");
}

// A word runs to the next blank ("GigabitEthernet0/0/1", "ip-prefix"); the line starts with a letter, digit or "_".
const KEY = /^(\w\S*)(?:\s+(\S+))?/;

/** The first word, or the first two; none for comments ("!", "#") and lines that do not start with a word. */
export function configLineKey(line: string): string | null {
  if (line === "" || line.startsWith("!") || line.startsWith("#")) return null;
  const m = KEY.exec(line);
  if (!m) return null;
  return m[2] ? `${m[1]} ${m[2]}` : m[1];
}

export function diffConfigurations(oldText: string, newText: string): ConfigDiff {
  const oldLines = configLines(oldText);
  const newLines = configLines(newText);
  const oldSet = new Set(oldLines);
  const newSet = new Set(newLines);
  const oldKeys = oldLines.map(configLineKey);
  const diff: ConfigDiff = { added: [], removed: [], modified: [] };
  const modifiedOld = new Set<string>();
  for (const line of newLines) {
    if (oldSet.has(line)) continue;
    const key = configLineKey(line);
    const at = key === null ? -1 : oldLines.findIndex((old, i) => oldKeys[i] === key && old !== line);
    if (at >= 0) {
      diff.modified.push({ old: oldLines[at], new: line });
      modifiedOld.add(oldLines[at]);
    } else {
      diff.added.push(line);
    }
  }
  for (const line of oldLines) {
    if (!newSet.has(line) && !modifiedOld.has(line)) diff.removed.push(line);
  }
  return diff;
}

export function formatConfigDiff(diff: ConfigDiff): string {
  let out = "";
  if (diff.added.length > 0) {
    out += "=== 新增配置 ===\n" + diff.added.map((l) => `+ ${l}\n`).join("") + "\n";
  }
  if (diff.removed.length > 0) {
    out += "=== 删除配置 ===\n" + diff.removed.map((l) => `- ${l}\n`).join("") + "\n";
  }
  if (diff.modified.length > 0) {
    out += "=== 修改配置 ===\n" + diff.modified.map((m) => `- ${m.old}\n+ ${m.new}\n`).join("") + "\n";
  }
  return out === "" ? NO_CONFIG_CHANGE : out;
}
