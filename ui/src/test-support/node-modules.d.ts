// The Node APIs the unit tests use: the openssl command line and Web Crypto.
declare module "node:child_process" {
  export function execFileSync(
    file: string,
    args: string[],
    options: { input: string; stdio: Array<"pipe" | "ignore"> },
  ): { toString(): string };
}

declare module "node:crypto" {
  export const webcrypto: Crypto;
}

// Unit tests that run under a chosen time zone set it through the environment.
declare const process: { env: Record<string, string | undefined> };
