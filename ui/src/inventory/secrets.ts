// Device secret fields between the file (encrypted) and the read form
// (plain). Every read decrypts and every write encrypts, so two small caches
// keep a large inventory fast: a stored text decrypts to the same value
// every time, and an unchanged plain value may keep the text it was read
// from (that is not a second encryption, it is the same one). What the cache
// lacks is decrypted for a whole list at once (by the core where it can).
import { decryptManyDeviceSecrets, ENCRYPTED_PREFIX, encryptDeviceSecret, looksEncrypted } from "../shared/cipher";
import type { Device } from "./types";

export const SECRET_FIELDS = {
  sshConfig: ["password", "privateKey", "enablePassword"],
  telnetConfig: ["password"],
  snmpConfig: ["community", "authPassword", "privPassword"],
} as const;

type SecretSection = keyof typeof SECRET_FIELDS;
const SECTIONS = Object.keys(SECRET_FIELDS) as SecretSection[];

const CACHE_LIMIT = 20000;
// stored text → plain value (null: the text does not decrypt)
const plainOf = new Map<string, string | null>();

function remember(text: string, plain: string | null): void {
  if (plainOf.size >= CACHE_LIMIT) plainOf.clear();
  plainOf.set(text, plain);
}

export function forgetSecretCacheForTest(): void {
  plainOf.clear();
}

export interface ReadSecret {
  value: string;
  /** The stored text is in the encrypted form but does not decrypt. */
  failed: boolean;
}

type Lookup = (text: string) => string | null | undefined;
const fromCache: Lookup = (text) => plainOf.get(text);

/**
 * The reading rule over known decryptions: plain values stay as they are,
 * encrypted ones (even encrypted more than once) come back plain, and a value
 * in the encrypted form that does not decrypt is reported and never handed on
 * as the secret. Answers the read, or the first step not known yet.
 */
function walk(stored: string, known: Lookup): ReadSecret | { missing: string } {
  let current = stored;
  for (let round = 0; round < 3 && looksEncrypted(current); round++) {
    const next = known(current);
    if (next === undefined) return { missing: current };
    if (next === null) {
      // A long plain value without spaces also looks encrypted: only the
      // salted form itself counts as a failure.
      if (current.startsWith(ENCRYPTED_PREFIX)) return { value: "", failed: true };
      break;
    }
    if (next === current) break;
    current = next;
  }
  return { value: current, failed: false };
}

/** Stored text → its read, for every secret of some devices. */
export type SecretReads = ReadonlyMap<string, ReadSecret>;

/**
 * Reads the stored texts (each with the first step of its reading that is
 * not known yet) into `reads`: each round decrypts, all at once, the next
 * step of every text whose reading is not complete (a text encrypted more
 * than once needs a round per layer). The decryptions also go to the cache.
 */
async function readAllOf(unread: ReadonlyMap<string, string>, reads: Map<string, ReadSecret>): Promise<void> {
  // This batch's own decryptions: the cache may be emptied while it runs.
  const mine = new Map<string, string | null>();
  const known: Lookup = (text) => (mine.has(text) ? mine.get(text) : plainOf.get(text));
  let pending = unread;
  for (let round = 0; round < 3 && pending.size > 0; round++) {
    const list = [...new Set(pending.values())];
    const plains = await decryptManyDeviceSecrets(list);
    list.forEach((text, i) => {
      const plain = plains[i] === "" ? null : plains[i];
      mine.set(text, plain);
      remember(text, plain);
    });
    const next = new Map<string, string>();
    for (const text of pending.keys()) {
      const read = walk(text, known);
      if ("missing" in read) next.set(text, read.missing);
      else reads.set(text, read);
    }
    pending = next;
  }
}

/** The stored texts of `devices` the cache reads into `reads`; the others with their first unknown step. */
function scanSecrets(devices: readonly Device[], reads: Map<string, ReadSecret>): Map<string, string> {
  const unread = new Map<string, string>();
  forEachSecret(devices, (text) => {
    if (reads.has(text) || unread.has(text)) return;
    const read = walk(text, fromCache);
    if ("missing" in read) unread.set(text, read.missing);
    else reads.set(text, read);
  });
  return unread;
}

/** Calls `each` with every stored secret text of the devices. */
function forEachSecret(devices: readonly Device[], each: (text: string) => void): void {
  for (const device of devices) {
    for (const name of SECTIONS) {
      const section = device && sectionOf(device, name);
      if (!section) continue;
      for (const field of SECRET_FIELDS[name]) {
        const value = section[field];
        if (typeof value === "string" && value !== "") each(value);
      }
    }
  }
}

/** The reading rule for one stored text. */
export async function readSecret(stored: string): Promise<ReadSecret> {
  const read = walk(stored, fromCache);
  if (!("missing" in read)) return read;
  const reads = new Map<string, ReadSecret>();
  await readAllOf(new Map([[stored, read.missing]]), reads);
  return reads.get(stored)!;
}

/** Every secret of `devices` read: from the cache, and the others decrypted in one batch. */
export async function readDeviceSecrets(devices: readonly Device[]): Promise<SecretReads> {
  const reads = new Map<string, ReadSecret>();
  const unread = scanSecrets(devices, reads);
  if (unread.size > 0) await readAllOf(unread, reads);
  return reads;
}

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/**
 * Reads every secret of `devices` that the cache does not hold yet into it,
 * `slice` at a time with the page's other work between slices, so the first
 * list after it decrypts nothing. Answers how many stored texts it read.
 */
export async function warmDeviceSecrets(devices: readonly Device[], slice = 256, pause: () => Promise<void> = nextTask): Promise<number> {
  const unread = [...scanSecrets(devices, new Map())];
  for (let at = 0; at < unread.length; at += slice) {
    if (at > 0) await pause();
    await readAllOf(new Map(unread.slice(at, at + slice)), new Map());
  }
  return unread.length;
}

async function writeSecret(plain: string): Promise<string> {
  const text = await encryptDeviceSecret(plain);
  remember(text, plain);
  return text;
}

type Section = Record<string, unknown>;

function sectionOf(device: Device, name: SecretSection): Section | null {
  const value = device[name];
  return value && typeof value === "object" && !Array.isArray(value) ? (value as Section) : null;
}

/** The device with its secret fields in plain text; the fields that failed are listed. */
export async function decryptDeviceSecrets(stored: Device): Promise<Device> {
  return withPlainSecrets(stored, await readDeviceSecrets([stored]));
}

/** The device with its secret fields read from `reads` (which holds every one of them). */
export function withPlainSecrets(stored: Device, reads: SecretReads): Device {
  let device = stored;
  const failedPaths: string[] = [];
  for (const name of SECTIONS) {
    const section = sectionOf(stored, name);
    if (!section) continue;
    let copy: Section | null = null;
    for (const field of SECRET_FIELDS[name]) {
      const value = section[field];
      if (typeof value !== "string" || value === "") continue;
      const read = reads.get(value)!;
      if (read.failed) {
        failedPaths.push(`${name}.${field}`);
        console.error("解密失败:", `${name}.${field}`, `(${value.length} 字符)`);
      }
      if (read.value !== value) {
        copy ??= { ...section };
        copy[field] = read.value;
      }
    }
    if (copy) {
      if (device === stored) device = { ...stored };
      device[name] = copy;
    }
  }
  if (failedPaths.length > 0) {
    if (device === stored) device = { ...stored };
    device.undecryptableSecrets = failedPaths;
  } else if (device.undecryptableSecrets !== undefined) {
    if (device === stored) device = { ...stored };
    delete device.undecryptableSecrets;
  }
  return device;
}

/**
 * The device as the file holds it: each secret encrypted once from its plain
 * value, empty secrets left out, and a secret that could not be decrypted
 * (still empty in the read form) kept as `previous` stored it.
 */
export async function encryptDeviceSecrets(device: Device, previous?: Device): Promise<Device> {
  const out: Device = { ...device };
  delete out.undecryptableSecrets;
  const kept = new Set(device.undecryptableSecrets ?? []);
  for (const name of SECTIONS) {
    const section = sectionOf(device, name);
    if (!section) continue;
    const copy: Section = { ...section };
    const before = previous ? sectionOf(previous, name) : null;
    for (const field of SECRET_FIELDS[name]) {
      const value = copy[field];
      const storedBefore = before?.[field];
      if (typeof value === "string" && value !== "") {
        // The text it was read from still holds this value.
        copy[field] =
          typeof storedBefore === "string" && storedBefore.startsWith(ENCRYPTED_PREFIX) && plainOf.get(storedBefore) === value
            ? storedBefore
            : await writeSecret(value);
      } else if (kept.has(`${name}.${field}`) && typeof storedBefore === "string" && storedBefore !== "") {
        copy[field] = storedBefore;
      } else {
        delete copy[field];
      }
    }
    out[name] = copy;
  }
  return out;
}
