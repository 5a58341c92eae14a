// The one Node API the unit tests use (runs the openssl command line).
declare module "node:child_process" {
  export function execFileSync(
    file: string,
    args: string[],
    options: { input: string; stdio: Array<"pipe" | "ignore"> },
  ): { toString(): string };
}

// Unit tests that run under a chosen time zone set it through the environment.
declare const process: { env: Record<string, string | undefined> };
