import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { resetPassphrasesForTest } from "../shared/branding";
import { decryptDeviceSecret, encryptDeviceSecret } from "../shared/cipher";
import {
  choiceReady,
  defaultSourceForm,
  deviceLinksOf,
  fromStoredSourceConfig,
  normalizePhpIpamAuthMode,
  type SourceForm,
  sourcesOf,
  toRequestSourceConfig,
  toStoredSourceConfig,
} from "./sources";

beforeEach(() => resetPassphrasesForTest());
afterEach(() => resetPassphrasesForTest());

const form = (patch: { netbox?: Partial<SourceForm["netbox"]>; phpipam?: Partial<SourceForm["phpipam"]> }): SourceForm => {
  const f = defaultSourceForm();
  return { netbox: { ...f.netbox, ...patch.netbox }, phpipam: { ...f.phpipam, ...patch.phpipam } };
};

describe("readiness", () => {
  const php = { enabled: true, url: "http://p", appId: "app1" };
  it.each([
    ["netbox complete", form({ netbox: { enabled: true, url: "http://n", token: "t" } }), [true, false, true]],
    ["netbox off", form({ netbox: { enabled: false, url: "http://n", token: "t" } }), [false, false, false]],
    ["netbox blank token", form({ netbox: { enabled: true, url: "http://n", token: "   " } }), [false, false, false]],
    ["app code with token", form({ phpipam: { ...php, token: "code" } }), [false, true, true]],
    ["app code with only a user", form({ phpipam: { ...php, username: "u", password: "p" } }), [false, false, false]],
    ["user token without password", form({ phpipam: { ...php, authMode: "user_token", username: "u", token: "code" } }), [false, false, false]],
    ["ssl user token complete", form({ phpipam: { ...php, authMode: "ssl_user_token", username: "u", password: "p" } }), [false, true, true]],
    ["url of spaces", form({ phpipam: { ...php, url: "  ", token: "code" } }), [false, false, false]],
  ] as const)("%s", (_name, f, [nb, pi, all]) => {
    expect([choiceReady(f, "netbox"), choiceReady(f, "phpipam"), choiceReady(f, "all")]).toEqual([nb, pi, all]);
  });
});

it.each([
  ["user_token", "user_token"],
  ["ssl_user_token", "ssl_user_token"],
  ["static_token", "ssl_app_code_token"],
  [undefined, "ssl_app_code_token"],
  ["SSL_USER_TOKEN", "ssl_app_code_token"],
])("auth mode %s reads as %s", (given, want) => {
  expect(normalizePhpIpamAuthMode(given)).toBe(want);
});

it("stores the four credentials encrypted and reads them back; plain text stays as it is", async () => {
  const edited = form({
    netbox: { enabled: true, url: "http://n", token: "nb-secret" },
    phpipam: { enabled: true, url: "http://p", appId: "app1", token: "code", username: "admin", password: "", authMode: "user_token" },
  });
  const stored = await toStoredSourceConfig(edited);
  expect(stored.netbox!.token).toMatch(/^U2FsdGVkX1/);
  expect(await decryptDeviceSecret(stored.netbox!.token)).toBe("nb-secret");
  expect(await decryptDeviceSecret(stored.phpipam!.username)).toBe("admin");
  expect(stored.phpipam).toMatchObject({ url: "http://p", app_id: "app1", password: "", auth_mode: "user_token", enabled: true });
  expect(await fromStoredSourceConfig(stored)).toEqual(edited);

  const handWritten = { netbox: { url: "u", token: "plain-token", enabled: true }, phpipam: { url: "p", app_id: "a", token: await encryptDeviceSecret("c"), auth_mode: "static_token", enabled: "yes" } };
  expect(await fromStoredSourceConfig(handWritten)).toEqual(
    form({ netbox: { url: "u", token: "plain-token", enabled: true }, phpipam: { url: "p", appId: "a", token: "c", authMode: "ssl_app_code_token", enabled: false } }),
  );
  expect(await fromStoredSourceConfig({ netbox: null, phpipam: null })).toEqual(defaultSourceForm());
});

it("sends the request config in plain text and all-sources without a list", () => {
  const f = form({ netbox: { enabled: true, url: "http://n", token: "tok" }, phpipam: { authMode: "ssl_user_token", password: "pw" } });
  expect(toRequestSourceConfig(f)).toEqual({
    netbox: { url: "http://n", token: "tok", enabled: true },
    phpipam: { url: "", app_id: "", token: "", username: "", password: "pw", auth_mode: "ssl_user_token", enabled: false },
  });
  expect([sourcesOf("netbox"), sourcesOf("phpipam"), sourcesOf("all")]).toEqual([["netbox"], ["phpipam"], undefined]);
  expect(deviceLinksOf([{ id: "d1", ip: "10.0.0.1" }, { id: "d2", ip: "" }, { id: "d3" }])).toEqual([{ id: "d1", ip: "10.0.0.1" }]);
});
