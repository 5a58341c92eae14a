import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

type ShellModule = typeof import("./index");

// A shell whose dialogs are left to the page; it records every call.
function browserShell(files: Record<string, string> = {}) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  window.__TESSALINE_IPC__ = {
    invoke: async (cmd, args) => {
      calls.push([cmd, args]);
      if (cmd === "get_dialog_kind") return "browser";
      if (cmd === "get_data_folder") return "/data/app/";
      if (cmd === "plugin:fs|read_file") return files[String(args.path)] ?? btoa("core wrote this");
      return null;
    },
    listen: () => () => {},
  };
  return calls;
}

async function shell(): Promise<ShellModule> {
  vi.resetModules();
  return import("./index");
}

/** Waits for the page's hidden picker and "chooses" these files in it. */
async function choose(files: File[]) {
  await vi.waitFor(() => expect(document.querySelector('input[type="file"]')).not.toBeNull());
  const input = document.querySelector<HTMLInputElement>('input[type="file"]')!;
  Object.defineProperty(input, "files", { value: files });
  input.dispatchEvent(new Event("change"));
  return input;
}

let downloads: Array<{ name: string; blob: Blob }> = [];
beforeEach(() => {
  downloads = [];
  const blobs = new Map<string, Blob>();
  vi.stubGlobal("URL", Object.assign(URL, {
    createObjectURL: (blob: Blob) => {
      const url = `blob:${blobs.size}`;
      blobs.set(url, blob);
      return url;
    },
    revokeObjectURL: () => {},
  }));
  vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
    downloads.push({ name: this.download, blob: blobs.get(this.href)! });
  });
});
afterEach(() => {
  delete window.__TESSALINE_IPC__;
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe("dialogs in a browser tab", () => {
  it("an open dialog is the file picker; the picked file reads, stats and decodes in the page", async () => {
    const calls = browserShell();
    const s = await shell();
    const opened = s.openDialog({ filters: [{ name: "CSV", extensions: ["csv", "txt"] }] });
    const input = await choose([new File(["名称,IP\n"], "设备.csv", { lastModified: 7 })]);
    expect(input.accept).toBe(".csv,.txt");
    const path = (await opened) as string;
    expect(path).toMatch(/^browser-file:\d+\/设备\.csv$/);
    expect(new TextDecoder().decode(await s.readFile(path))).toBe("名称,IP\n");
    expect(await s.readTextFile(path)).toBe("名称,IP\n");
    expect(await s.stat(path)).toEqual({ isFile: true, isDirectory: false, size: 10, mtime: 7 });
    expect(await s.exists(path)).toBe(true);
    expect(s.shownPath(path)).toBe("设备.csv");
    expect(document.querySelector('input[type="file"]')).toBeNull();
    // Nothing but the question reached the shell: no dialog, no file call.
    expect(calls.map(([c]) => c)).toEqual(["get_dialog_kind"]);
  });

  it.each([
    [{ multiple: true }, 2, "list"],
    [{}, 0, "cancel"],
  ])("%j with %i files answers a %s", async (options, count, kind) => {
    browserShell();
    const s = await shell();
    const opened = s.openDialog(options);
    await choose(Array.from({ length: count }, (_, i) => new File(["x"], `f${i}.txt`)));
    const answer = await opened;
    if (kind === "list") expect((answer as string[]).map(s.shownPath)).toEqual(["f0.txt", "f1.txt"]);
    else expect(answer).toBeNull();
  });

  it("the picker's cancel answers null", async () => {
    browserShell();
    const s = await shell();
    const opened = s.openDialog();
    await vi.waitFor(() => expect(document.querySelector('input[type="file"]')).not.toBeNull());
    document.querySelector('input[type="file"]')!.dispatchEvent(new Event("cancel"));
    expect(await opened).toBeNull();
  });

  it("refuses a folder, and a download path or a forgotten one cannot be read", async () => {
    browserShell();
    const s = await shell();
    await expect(s.openDialog({ directory: true })).rejects.toThrow(s.BROWSER_FILE_TEXTS.noFolders);
    const save = (await s.saveDialog({ defaultPath: "/home/u/a.csv" }))!;
    await expect(s.readFile(save)).rejects.toThrow(s.BROWSER_FILE_TEXTS.downloadOnly);
    await expect(s.readFile("browser-file:999/x.csv")).rejects.toThrow(s.BROWSER_FILE_TEXTS.gone);
  });

  it.each([
    [{ defaultPath: "/home/u/devices 2026.csv" }, "devices 2026.csv"],
    [{ defaultPath: "C:\\\\exports\\\\audit.csv" }, "audit.csv"],
    [{}, "download"],
  ])("a save dialog %j downloads %j through writeFile and writeTextFile", async (options, name) => {
    const calls = browserShell();
    const s = await shell();
    const path = (await s.saveDialog(options))!;
    await s.writeTextFile(path, "a,b\n");
    await s.writeFile(path, new Uint8Array([1, 2]));
    expect(downloads.map((d) => d.name)).toEqual([name, name]);
    expect(await downloads[0].blob.text()).toBe("a,b\n");
    expect([...new Uint8Array(await downloads[1].blob.arrayBuffer())]).toEqual([1, 2]);
    expect(calls.map(([c]) => c)).toEqual(["get_dialog_kind"]);
  });

  it("a core command writing a download path writes into the data folder, then downloads and removes it", async () => {
    const calls = browserShell();
    const s = await shell();
    const path = (await s.saveDialog({ defaultPath: "备份.zip" }))!;
    const result = await s.writeThroughCore(path, async (real) => ({ real }));
    expect(result.real).toMatch(/^\/data\/app\/\.browser-transfer-[0-9a-z]+-[0-9a-z]+-__\.zip$/);
    expect(downloads.map((d) => d.name)).toEqual(["备份.zip"]);
    expect(await downloads[0].blob.text()).toBe("core wrote this");
    expect(calls.slice(-2)).toEqual([
      ["plugin:fs|read_file", { path: result.real }],
      ["plugin:fs|remove", { path: result.real }],
    ]);
  });

  it("a core command reading a picked file gets a copy in the data folder, removed after the call also when it fails", async () => {
    const calls = browserShell();
    const s = await shell();
    const opened = s.openDialog();
    await choose([new File([new Uint8Array([0, 255])], "b.zip")]);
    const path = (await opened) as string;
    let seen = "";
    await expect(
      s.readThroughCore(path, async (real) => {
        seen = real;
        throw new Error("密码错误");
      }),
    ).rejects.toThrow("密码错误");
    expect(calls.filter(([c]) => c.startsWith("plugin:fs"))).toEqual([
      ["plugin:fs|write_file", { path: seen, data: "AP8=" }],
      ["plugin:fs|remove", { path: seen }],
    ]);
  });

  it("paths of the shell's own dialogs go to the core unchanged", async () => {
    const calls: string[] = [];
    window.__TESSALINE_IPC__ = {
      invoke: async (cmd) => {
        calls.push(cmd);
        return cmd === "get_dialog_kind" ? "scripted" : cmd === "plugin:dialog|save" ? "/tmp/out.csv" : null;
      },
      listen: () => () => {},
    };
    const s = await shell();
    const path = (await s.saveDialog({ defaultPath: "out.csv" }))!;
    expect(path).toBe("/tmp/out.csv");
    expect(await s.writeThroughCore(path, async (p) => p)).toBe("/tmp/out.csv");
    await s.writeTextFile(path, "x");
    expect(calls).toEqual(["get_dialog_kind", "plugin:dialog|save", "plugin:fs|write_text_file"]);
    expect(downloads).toEqual([]);
  });
});

describe("acceptOf", () => {
  it.each([
    [[{ name: "CSV", extensions: ["csv"] }], ".csv"],
    [[{ name: "a", extensions: ["txt", ".cfg"] }, { name: "b", extensions: ["txt"] }], ".txt,.cfg"],
    [[{ name: "any", extensions: ["bin", "*"] }], ""],
    [[], ""],
  ])("%j gives %j", async (filters, accept) => {
    const { acceptOf } = await import("./browser-files");
    expect(acceptOf(filters)).toBe(accept);
  });
});
