import { execFileSync } from "node:child_process";
import { afterEach, beforeEach, expect, it } from "vitest";
import { DEFAULT_PASSPHRASES, resetPassphrasesForTest } from "./branding";
import {
  decryptDeviceSecret,
  decryptIfEncrypted,
  decryptModelKey,
  decryptOrKeep,
  encryptDeviceSecret,
  encryptModelKey,
  opensslDecrypt,
  opensslDecryptMany,
  opensslEncrypt,
} from "./cipher";
import { installFakeCore } from "../test-support/fake-core";
import saltedTexts from "../../../tests/device/salted_texts.json";

const DEVICE = DEFAULT_PASSPHRASES.defaultEncryptionKey;

function openssl(args: string[], input: string): string {
  return execFileSync("openssl", ["enc", "-aes-256-cbc", "-md", "md5", "-a", "-A", ...args], { input, stdio: ["pipe", "pipe", "ignore"] }).toString();
}

beforeEach(() => resetPassphrasesForTest());
afterEach(() => {
  delete window.__TESSALINE_IPC__;
  resetPassphrasesForTest();
});

it("uses the passphrase forms of the installation settings", () => {
  expect(DEFAULT_PASSPHRASES.defaultEncryptionKey).toMatch(/^([a-z]+-)+\d{4}$/);
  expect(DEFAULT_PASSPHRASES.defaultEncryptionKey).toHaveLength(31);
  expect(DEFAULT_PASSPHRASES.encryptionKey).toMatch(/^([a-z]+-)+\d{4}$/);
  expect(DEFAULT_PASSPHRASES.encryptionKey).toHaveLength(30);
});

it("writes what the openssl command decrypts, and reads what it encrypts", async () => {
  const text = await encryptDeviceSecret("s3cret");
  expect(text.startsWith("U2FsdGVkX1")).toBe(true);
  expect(text).not.toContain("\n");
  expect(openssl(["-d", "-pass", `pass:${DEVICE}`], text)).toBe("s3cret");
  expect(await encryptDeviceSecret("s3cret")).not.toBe(text); // fresh salt

  const fromCli = openssl(["-pass", `pass:${DEVICE}`], "交换机 密码 ✓");
  expect(await decryptDeviceSecret(fromCli)).toBe("交换机 密码 ✓");
  // Model keys use the other passphrase.
  const key = await encryptModelKey("sk-abc");
  expect(openssl(["-d", "-pass", `pass:${DEFAULT_PASSPHRASES.encryptionKey}`], key)).toBe("sk-abc");
  expect(await decryptModelKey(key)).toBe("sk-abc");
  await expect(decryptModelKey(await encryptDeviceSecret("sk-abc"))).rejects.toThrow("解密失败，配置文件可能已损坏");
});

it("applies the reading rules", async () => {
  expect(await encryptDeviceSecret("")).toBe("");
  expect(await decryptDeviceSecret("")).toBe("");
  const twice = await encryptDeviceSecret(await encryptDeviceSecret("plain pw"));
  expect(await decryptIfEncrypted(twice)).toBe("plain pw");
  expect(await decryptIfEncrypted("abcdefgh")).toBe("abcdefgh");
  expect(await decryptIfEncrypted("abcdefghijklmnopqrstuvwxy")).toBe("abcdefghijklmnopqrstuvwxy");
  const foreign = await opensslEncrypt("x", "another-passphrase-2020");
  expect(await decryptOrKeep(foreign)).toBe(foreign);
  expect(await decryptOrKeep("plain")).toBe("plain");
  await expect(decryptDeviceSecret(foreign)).rejects.toThrow(/^解密失败$/);
});

it("takes the passphrases from branding.json when the installation has one", async () => {
  const core = installFakeCore();
  core.saved.set("branding.json", { defaultEncryptionKey: "site-device-key-2031" });
  const text = await encryptDeviceSecret("s3cret");
  expect(openssl(["-d", "-pass", "pass:site-device-key-2031"], text)).toBe("s3cret");
  // The other passphrase keeps its default.
  const key = await encryptModelKey("k");
  expect(openssl(["-d", "-pass", `pass:${DEFAULT_PASSPHRASES.encryptionKey}`], key)).toBe("k");
});

it("asks for branding.json again after the core refused it (signed out), never keeping the defaults", async () => {
  const core = installFakeCore();
  core.saved.set("branding.json", { defaultEncryptionKey: "site-device-key-2031" });
  core.handlers["plugin:store|load"] = () => {
    throw "请先登录后再操作。";
  };
  const early = await encryptDeviceSecret("s3cret");
  expect(openssl(["-d", "-pass", `pass:${DEVICE}`], early)).toBe("s3cret");
  // Signed in: the installation's passphrase is read and used from then on.
  delete core.handlers["plugin:store|load"];
  const later = await encryptDeviceSecret("s3cret");
  expect(openssl(["-d", "-pass", "pass:site-device-key-2031"], later)).toBe("s3cret");
});

// The table the core's batch decryption is also held to, so both read every text alike.
const salted = saltedTexts as { passphrase: string; cases: Array<{ why: string; text: string; plain: string | null }> };

it.each(salted.cases)("reads $why as the core does", async ({ text, plain }) => {
  const one = opensslDecrypt(text, salted.passphrase);
  if (plain === null) await expect(one).rejects.toThrow();
  else await expect(one).resolves.toBe(plain);
});

it("decrypts many texts at once as it decrypts each", async () => {
  const texts = salted.cases.map((c) => c.text);
  expect(await opensslDecryptMany(texts, salted.passphrase)).toEqual(salted.cases.map((c) => c.plain));
});
