// A test file's VM context gets jsdom's window, whose crypto has no subtle
// (digest, encrypt): give it Node's, as the browser and the web view have one.
import { webcrypto } from "node:crypto";

if (!globalThis.crypto?.subtle) {
  Object.defineProperty(globalThis, "crypto", { value: webcrypto, configurable: true, writable: true });
}
