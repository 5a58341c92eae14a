import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { DEFAULT_PASSPHRASES, resetPassphrasesForTest } from "../shared/branding";
import { decryptManyDeviceSecrets, encryptDeviceSecret, opensslDecryptMany, opensslEncrypt } from "../shared/cipher";
import { installFakeCore } from "../test-support/fake-core";
import {
  decryptDeviceSecrets,
  encryptDeviceSecrets,
  forgetSecretCacheForTest,
  readDeviceSecrets,
  readSecret,
  warmDeviceSecrets,
  withPlainSecrets,
} from "./secrets";

// The real cipher, counted: a warm cache must spare it.
vi.mock("../shared/cipher", async (actual) => {
  const real = await actual<typeof import("../shared/cipher")>();
  return { ...real, decryptManyDeviceSecrets: vi.fn(real.decryptManyDeviceSecrets) };
});
import type { Device } from "./types";

beforeEach(() => {
  resetPassphrasesForTest();
  forgetSecretCacheForTest();
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  delete window.__TESSALINE_IPC__;
  vi.restoreAllMocks();
});

const device = (ssh: Record<string, string>): Device => ({ id: "d", name: "d", ip: "10.0.0.1", vendor: "华为", sshConfig: ssh });

it.each([
  ["a short plain value", async () => "password", "password", false],
  ["a long plain value without spaces", async () => "x".repeat(25), "x".repeat(25), false],
  ["an encrypted value", () => encryptDeviceSecret("pw"), "pw", false],
  ["a value encrypted twice", async () => encryptDeviceSecret(await encryptDeviceSecret("pw")), "pw", false],
  ["a value under another passphrase", () => opensslEncrypt("pw", "other"), "", true],
  ["a broken encrypted text", async () => "U2FsdGVkX1garbage", "", true],
])("reads %s the same with a cold and a warm cache", async (_label, make, value, failed) => {
  const stored = await make();
  const cold = await decryptDeviceSecrets(device({ password: stored }));
  const warm = await decryptDeviceSecrets(device({ password: stored }));
  expect(await readSecret(stored)).toEqual({ value, failed });
  for (const read of [cold, warm]) {
    expect(read.sshConfig?.password).toBe(value);
    expect(read.undecryptableSecrets).toEqual(failed ? ["sshConfig.password"] : undefined);
  }
});

it("encrypts each changed secret afresh and keeps the text of an unchanged one", async () => {
  const stored = device({ password: await encryptDeviceSecret("same"), enablePassword: await encryptDeviceSecret("old") });
  const read = await decryptDeviceSecrets(stored);
  const written = await encryptDeviceSecrets({ ...read, sshConfig: { ...read.sshConfig, enablePassword: "new" } }, stored);
  expect(written.sshConfig?.password).toBe(stored.sshConfig?.password);
  expect(written.sshConfig?.enablePassword).not.toBe(stored.sshConfig?.enablePassword);
  expect((await decryptDeviceSecrets(written)).sshConfig).toEqual({ password: "same", enablePassword: "new" });
});

it("reads every secret once in slices, after which a list decrypts nothing and reads the same", async () => {
  const twice = await encryptDeviceSecret(await encryptDeviceSecret("pw-2"));
  const stored: Device[] = [
    { ...device({ password: await encryptDeviceSecret("pw-1"), enablePassword: "plain-en" }), snmpConfig: { community: await encryptDeviceSecret("public") } },
    { ...device({ password: twice }), id: "e", telnetConfig: { password: await opensslEncrypt("pw", "other") } },
    { ...device({}), id: "f" },
  ];
  const expected = await Promise.all(stored.map(decryptDeviceSecrets));
  forgetSecretCacheForTest();
  const pause = vi.fn(async () => {});
  // Four stored texts that do not read from the cache; the plain one needs no read.
  expect(await warmDeviceSecrets(stored, 3, pause)).toBe(4);
  expect(pause).toHaveBeenCalledTimes(1);
  vi.mocked(decryptManyDeviceSecrets).mockClear();
  expect(await Promise.all(stored.map(decryptDeviceSecrets))).toEqual(expected);
  expect(await warmDeviceSecrets(stored)).toBe(0);
  expect(decryptManyDeviceSecrets).not.toHaveBeenCalled();
  expect(expected[1].undecryptableSecrets).toEqual(["telnetConfig.password"]);
});

// Devices whose secrets take every road of the reading rule, and what the
// core answers for each text it may be asked (worked out beforehand).
async function mixedDevices(): Promise<{ stored: Device[]; core: Map<string, string | null> }> {
  const inner = await encryptDeviceSecret("pw-2");
  const stored: Device[] = [
    { ...device({ password: await encryptDeviceSecret("pw-1"), enablePassword: "plain-en" }), snmpConfig: { community: `${await encryptDeviceSecret("public")}\n` } },
    { ...device({ password: await encryptDeviceSecret(inner) }), id: "e", telnetConfig: { password: await opensslEncrypt("pw", "other") } },
    { ...device({ privateKey: "x".repeat(25), password: "U2FsdGVkX1garbage" }), id: "f" },
  ];
  const texts = [inner, ...stored.flatMap((d) => [d.sshConfig, d.telnetConfig, d.snmpConfig].flatMap((c) => Object.values(c ?? {})))].map((t) => String(t).trim());
  const plains = await opensslDecryptMany(texts, DEFAULT_PASSPHRASES.defaultEncryptionKey);
  return { stored, core: new Map(texts.map((t, i) => [t, plains[i]])) };
}

it("reads a list through the core's batch, a round per layer, as the page's own cipher reads it", async () => {
  const { stored, core } = await mixedDevices();
  const expected = await Promise.all(stored.map(decryptDeviceSecrets)); // no shell: the page's cipher
  forgetSecretCacheForTest();
  const asked: Array<{ passphrase: unknown; texts: string[] }> = [];
  installFakeCore({
    decrypt_device_secrets: (a) => {
      asked.push({ passphrase: a.passphrase, texts: a.texts as string[] });
      return (a.texts as string[]).map((t) => core.get(t));
    },
  });
  const pageDecrypts = vi.spyOn(crypto.subtle, "decrypt");
  const reads = await readDeviceSecrets(stored);
  expect(stored.map((d) => withPlainSecrets(d, reads))).toEqual(expected);
  expect(pageDecrypts).not.toHaveBeenCalled();
  // Every stored text that looks encrypted (trimmed), then the inner layer of the one encrypted twice.
  const key = DEFAULT_PASSPHRASES.defaultEncryptionKey;
  expect(asked.map((a) => a.passphrase)).toEqual([key, key]);
  expect(asked[0].texts).toHaveLength(6);
  expect(asked[0].texts).toContain(stored[0].snmpConfig!.community!.trim());
  expect(asked[1].texts).toHaveLength(1);
  expect(expected[0].snmpConfig?.community).toBe("public");
  expect(expected[1].sshConfig?.password).toBe("pw-2");
  expect(expected[1].undecryptableSecrets).toEqual(["telnetConfig.password"]);
  expect(expected[2].sshConfig).toEqual({ privateKey: "x".repeat(25), password: "" });
});

it.each([
  ["refuses the call", () => {
    throw "请先登录后再操作。";
  }],
  ["is an older core without the command", undefined],
  ["answers no list", () => "pw-1"],
  ["answers a list of something else", (a: Record<string, unknown>) => (a.texts as string[]).map(() => 7)],
])("reads the same with the page's own cipher when the core %s", async (_label, answer) => {
  const { stored } = await mixedDevices();
  const expected = await Promise.all(stored.map(decryptDeviceSecrets));
  forgetSecretCacheForTest();
  installFakeCore(answer ? { decrypt_device_secrets: answer } : {});
  const reads = await readDeviceSecrets(stored);
  expect(stored.map((d) => withPlainSecrets(d, reads))).toEqual(expected);
  expect(expected.map((d) => d.sshConfig?.password)).toEqual(["pw-1", "pw-2", ""]);
});
