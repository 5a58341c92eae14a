// Store value cipher: OpenSSL `enc` salted format (EVP_BytesToKey with MD5,
// one iteration, AES-256-CBC, PKCS#7), one-line Base64. Interoperates with
// `openssl enc -aes-256-cbc -md md5 -a -A -pass pass:...` both ways.
import { md5 } from "@noble/hashes/legacy.js";
import { loadPassphrases } from "./branding";
import { base64ToBytes, bytesToBase64, invoke, isDesktopShell } from "../platform";

const MAGIC = new TextEncoder().encode("Salted__");
export const ENCRYPTED_PREFIX = "U2FsdGVkX1";

function concat(...parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let offset = 0;
  for (const p of parts) {
    out.set(p, offset);
    offset += p.length;
  }
  return out;
}

const encoder = new TextEncoder();

// EVP_BytesToKey, MD5, one iteration: D1 = MD5(pass‖salt), Di = MD5(Di-1‖pass‖salt);
// key = D1‖D2, iv = D3. One buffer holds Di-1‖pass‖salt for every round.
function bytesToKey(pass: Uint8Array, salt: Uint8Array): { key: Uint8Array; iv: Uint8Array } {
  const input = new Uint8Array(16 + pass.length + salt.length);
  input.set(pass, 16);
  input.set(salt, 16 + pass.length);
  const derived = new Uint8Array(48);
  let block = md5(input.subarray(16));
  derived.set(block, 0);
  for (let at = 16; at < 48; at += 16) {
    input.set(block, 0);
    block = md5(input);
    derived.set(block, at);
  }
  return { key: derived.subarray(0, 32), iv: derived.subarray(32, 48) };
}

async function aesKey(raw: Uint8Array, usage: KeyUsage): Promise<CryptoKey> {
  return crypto.subtle.importKey("raw", raw as BufferSource, { name: "AES-CBC" }, false, [usage]);
}

/** Encrypts a text under a passphrase into the salted one-line Base64 form. */
export async function opensslEncrypt(plain: string, passphrase: string): Promise<string> {
  const salt = crypto.getRandomValues(new Uint8Array(8));
  const { key, iv } = bytesToKey(encoder.encode(passphrase), salt);
  const cipher = await crypto.subtle.encrypt(
    { name: "AES-CBC", iv: iv as BufferSource },
    await aesKey(key, "encrypt"),
    encoder.encode(plain) as BufferSource,
  );
  return bytesToBase64(concat(MAGIC, salt, new Uint8Array(cipher)));
}

async function decryptWith(text: string, pass: Uint8Array): Promise<string> {
  let bytes: Uint8Array;
  try {
    bytes = base64ToBytes(text.trim());
  } catch {
    throw new Error("不是有效的 Base64 文本");
  }
  if (bytes.length < 32 || (bytes.length - 16) % 16 !== 0 || !MAGIC.every((b, i) => bytes[i] === b)) {
    throw new Error("不是 OpenSSL 加盐格式");
  }
  const { key, iv } = bytesToKey(pass, bytes.subarray(8, 16));
  let plain: ArrayBuffer;
  try {
    plain = await crypto.subtle.decrypt({ name: "AES-CBC", iv: iv as BufferSource }, await aesKey(key, "decrypt"), bytes.subarray(16) as BufferSource);
  } catch {
    throw new Error("填充无效，口令可能不正确");
  }
  try {
    return new TextDecoder("utf-8", { fatal: true }).decode(plain);
  } catch {
    throw new Error("结果不是有效的 UTF-8 文本");
  }
}

/** Decrypts the salted form; throws on any format, padding or UTF-8 fault. */
export async function opensslDecrypt(text: string, passphrase: string): Promise<string> {
  return decryptWith(text, encoder.encode(passphrase));
}

/**
 * Decrypts many salted texts under one passphrase, all started together:
 * one answer per text, its plain text or null where `opensslDecrypt` throws.
 */
export async function opensslDecryptMany(texts: readonly string[], passphrase: string): Promise<(string | null)[]> {
  const pass = encoder.encode(passphrase);
  return Promise.all(texts.map((text) => decryptWith(text, pass).catch(() => null)));
}

async function devicePassphrase(): Promise<string> {
  return (await loadPassphrases()).defaultEncryptionKey;
}

async function modelPassphrase(): Promise<string> {
  return (await loadPassphrases()).encryptionKey;
}

// ---- DeviceSecretCipher ----------------------------------------------------

export async function encryptDeviceSecret(value: string | null | undefined): Promise<string> {
  if (!value) return "";
  return opensslEncrypt(value, await devicePassphrase());
}

export async function decryptDeviceSecret(text: string | null | undefined): Promise<string> {
  if (!text) return "";
  try {
    const plain = await opensslDecrypt(text, await devicePassphrase());
    if (plain === "") throw new Error("解密失败：密钥可能不正确");
    return plain;
  } catch (error) {
    console.error("解密错误:", error instanceof Error ? error.message : error);
    throw new Error("解密失败");
  }
}

// Texts per call of the core's batch decryption (it takes up to 20,000):
// one call serves a large inventory, and a larger one is split into parts
// that the core decrypts side by side.
const CORE_BATCH = 10000;

function isAnswerFor(answer: unknown, count: number): answer is (string | null)[] {
  if (!Array.isArray(answer) || answer.length !== count) return false;
  for (let i = 0; i < count; i++) if (answer[i] !== null && typeof answer[i] !== "string") return false;
  return true;
}

/**
 * Many texts under the device passphrase: one answer per text, its plain
 * text or null where `opensslDecrypt` throws. The core decrypts a list in one
 * call; a list it does not take (no shell, not signed in, an older core) is
 * decrypted here. The core reads a text as `opensslDecrypt` does, after the
 * same trim.
 */
export async function decryptManyDeviceSecrets(texts: readonly string[]): Promise<(string | null)[]> {
  if (texts.length === 0) return [];
  const passphrase = await devicePassphrase();
  // Parts of equal size, which the core decrypts side by side.
  const size = Math.ceil(texts.length / Math.ceil(texts.length / CORE_BATCH));
  const parts: string[][] = [];
  for (let at = 0; at < texts.length; at += size) parts.push(texts.slice(at, at + size));
  const answers = await Promise.all(
    parts.map(async (part) => {
      if (isDesktopShell()) {
        try {
          const answer = await invoke<unknown>("decrypt_device_secrets", { passphrase, texts: part.map((t) => t.trim()) });
          if (isAnswerFor(answer, part.length)) return answer;
        } catch {
          // The page's own cipher reads the same.
        }
      }
      return opensslDecryptMany(part, passphrase);
    }),
  );
  return answers.flat();
}

export function looksEncrypted(value: string | null | undefined): boolean {
  if (!value) return false;
  return value.startsWith(ENCRYPTED_PREFIX) || (value.length > 20 && !value.includes(" "));
}

/** Device-store reading rule: plain stays plain, encrypted (even repeatedly) comes back plain. */
export async function decryptIfEncrypted<T extends string | null | undefined>(value: T): Promise<T | string> {
  if (!value) return value;
  let current: string = value;
  for (let round = 0; round < 3 && looksEncrypted(current); round++) {
    let next: string;
    try {
      next = await opensslDecrypt(current, await devicePassphrase());
    } catch {
      break;
    }
    if (next === "" || next === current) break;
    current = next;
  }
  return current;
}

/** Settings reading rule: a value that does not decrypt is kept as stored. */
export async function decryptOrKeep(value: string | null | undefined): Promise<string> {
  if (!value) return "";
  try {
    const plain = await opensslDecrypt(value, await devicePassphrase());
    return plain === "" ? value : plain;
  } catch {
    return value;
  }
}

// ---- ModelKeyCipher ----------------------------------------------------------

export async function encryptModelKey(value: string | null | undefined): Promise<string> {
  if (!value) return "";
  return opensslEncrypt(value, await modelPassphrase());
}

export async function decryptModelKey(text: string | null | undefined): Promise<string> {
  if (!text) return "";
  try {
    return await opensslDecrypt(text, await modelPassphrase());
  } catch {
    throw new Error("解密失败，配置文件可能已损坏");
  }
}
