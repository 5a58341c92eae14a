// A fake desktop IPC for unit tests: an in-memory store plug-in plus
// command handlers the test supplies; every call is recorded.
type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeCore {
  calls: Array<[string, Record<string, unknown>]>;
  files: Map<string, Record<string, unknown>>;
  saved: Map<string, Record<string, unknown>>;
  handlers: Record<string, Handler>;
  failSave: Set<string>;
  called(command: string): Array<Record<string, unknown>>;
  /** Delivers an application event to the page's listeners, as the core would. */
  emit(event: string, payload: unknown): void;
  uninstall(): void;
}

export function installFakeCore(handlers: Record<string, Handler> = {}): FakeCore {
  const files = new Map<string, Record<string, unknown>>();
  const saved = new Map<string, Record<string, unknown>>();
  const failSave = new Set<string>();
  const calls: Array<[string, Record<string, unknown>]> = [];
  const listeners = new Set<(event: string, payload: unknown) => void>();
  const file = (path: unknown) => {
    const name = String(path);
    if (!files.has(name)) files.set(name, structuredClone(saved.get(name) ?? {}));
    return files.get(name)!;
  };
  const store: Record<string, Handler> = {
    "plugin:store|load": (a) => {
      file(a.path);
      return null;
    },
    "plugin:store|get": (a) => structuredClone(file(a.path)[String(a.key)] ?? null),
    "plugin:store|set": (a) => {
      file(a.path)[String(a.key)] = structuredClone(a.value);
      return null;
    },
    "plugin:store|delete": (a) => delete file(a.path)[String(a.key)],
    "plugin:store|save": (a) => {
      if (failSave.has(String(a.path))) throw `无法写入文件 ${String(a.path)}: 磁盘已满`;
      saved.set(String(a.path), structuredClone(file(a.path)));
      return null;
    },
  };
  const core: FakeCore = {
    calls,
    files,
    saved,
    handlers,
    failSave,
    called: (command) => calls.filter(([c]) => c === command).map(([, a]) => a),
    emit: (event, payload) => {
      for (const listener of [...listeners]) listener(event, structuredClone(payload));
    },
    uninstall: () => {
      delete window.__TESSALINE_IPC__;
    },
  };
  window.__TESSALINE_IPC__ = {
    invoke: async (command, args) => {
      calls.push([command, structuredClone(args)]);
      const handler = core.handlers[command] ?? store[command];
      if (!handler) throw `Command ${command} is not available in this build`;
      return handler(args);
    },
    listen: (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
  return core;
}
