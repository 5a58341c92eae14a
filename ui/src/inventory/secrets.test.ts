import { beforeEach, expect, it, vi } from "vitest";
import { resetPassphrasesForTest } from "../shared/branding";
import { encryptDeviceSecret, opensslDecrypt, opensslEncrypt } from "../shared/cipher";
import { decryptDeviceSecrets, encryptDeviceSecrets, forgetSecretCacheForTest, readSecret, warmDeviceSecrets } from "./secrets";

// The real cipher, counted: a warm cache must spare it.
vi.mock("../shared/cipher", async (actual) => {
  const real = await actual<typeof import("../shared/cipher")>();
  return { ...real, opensslDecrypt: vi.fn(real.opensslDecrypt) };
});
import type { Device } from "./types";

beforeEach(() => {
  resetPassphrasesForTest();
  forgetSecretCacheForTest();
  vi.spyOn(console, "error").mockImplementation(() => {});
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
  vi.mocked(opensslDecrypt).mockClear();
  expect(await Promise.all(stored.map(decryptDeviceSecrets))).toEqual(expected);
  expect(await warmDeviceSecrets(stored)).toBe(0);
  expect(opensslDecrypt).not.toHaveBeenCalled();
  expect(expected[1].undecryptableSecrets).toEqual(["telnetConfig.password"]);
});
