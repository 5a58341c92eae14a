import { beforeEach, expect, it, vi } from "vitest";
import { resetPassphrasesForTest } from "../shared/branding";
import { encryptDeviceSecret, opensslEncrypt } from "../shared/cipher";
import { decryptDeviceSecrets, encryptDeviceSecrets, forgetSecretCacheForTest, readSecret } from "./secrets";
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
