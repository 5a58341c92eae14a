import { afterEach, expect, it, vi } from "vitest";
import { installFakeCore, type FakeCore } from "../test-support/fake-core";
import { ProxyFetch } from "./proxy-fetch";

let core: FakeCore | undefined;
afterEach(() => {
  core?.uninstall();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

it("builds the proxy request and the response", async () => {
  const answers = [
    { status: 201, statusText: "Created", headers: { "x-a": "1" }, body: "ok" },
    { status: 404, headers: {}, body: "{}" },
  ];
  core = installFakeCore({ proxy_http_request: () => answers.shift() });
  const first = await ProxyFetch("http://127.0.0.1:9/x", { body: new Uint8Array([1]), headers: [["A", "b"]] }, 1000);
  expect(core.called("proxy_http_request")[0]).toEqual({
    request: { url: "http://127.0.0.1:9/x", method: "GET", headers: { A: "b" }, timeout_ms: 1000 },
  });
  expect([first.status, first.statusText, first.headers.get("x-a"), await first.text()]).toEqual([201, "Created", "1", "ok"]);
  const second = await ProxyFetch("http://h/", { method: "POST", body: "{}", headers: new Headers({ "Content-Type": "application/json" }) });
  expect(core.called("proxy_http_request")[1]).toMatchObject({
    request: { method: "POST", body: "{}", headers: { "content-type": "application/json" }, timeout_ms: 30000 },
  });
  expect([second.status, second.statusText]).toEqual([404, ""]);
});

it("times out a proxied call after timeoutMs + 5000 and a direct fetch after timeoutMs", async () => {
  vi.useFakeTimers();
  core = installFakeCore({ proxy_http_request: () => new Promise(() => {}) });
  const proxied = ProxyFetch("http://127.0.0.1:9/", {}, 1000).catch((e: Error) => e);
  await vi.advanceTimersByTimeAsync(5999);
  await vi.advanceTimersByTimeAsync(1);
  expect(((await proxied) as Error).message).toBe("请求超时 (6000ms)");

  core.uninstall();
  vi.stubGlobal(
    "fetch",
    (_url: string, init: RequestInit) =>
      new Promise((_, reject) => init.signal!.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")))),
  );
  const direct = ProxyFetch("http://127.0.0.1:9/", {}, 1000).catch((e: Error) => e);
  await vi.advanceTimersByTimeAsync(1000);
  expect(((await direct) as Error).message).toBe("请求超时 (1000ms)");
});
