// Builds a bundle of tests/e2e/bundles/ as one classic script that sets
// window.<global>; answers its text. Each build writes into a folder of its
// own under build/e2e-bundles/ (test files run side by side build the same
// bundle at once) and removes it once read.
import { mkdir, mkdtemp, readFile, rm } from "node:fs/promises";
import { createRequire } from "node:module";
import path from "node:path";

export async function buildBundle(root, name, global) {
  const require = createRequire(path.join(root, "ui", "package.json"));
  const { build } = require("vite");
  const parent = path.join(root, "build", "e2e-bundles");
  await mkdir(parent, { recursive: true });
  const outDir = await mkdtemp(path.join(parent, `${name}-`));
  try {
    return await buildInto(outDir, build, root, name, global);
  } finally {
    await rm(outDir, { recursive: true, force: true });
  }
}

async function buildInto(outDir, build, root, name, global) {
  await build({
    root: path.join(root, "ui"),
    configFile: false,
    logLevel: "warn",
    // A bundle that reaches React through a shared module needs what Vite sets for the product build.
    define: { "process.env.NODE_ENV": JSON.stringify("production") },
    build: {
      outDir,
      emptyOutDir: false,
      target: "es2022",
      minify: false,
      lib: { entry: path.join(root, "tests", "e2e", "bundles", `${name}.ts`), formats: ["iife"], name: global, fileName: () => `${name}.js` },
    },
  });
  return readFile(path.join(outDir, `${name}.js`), "utf8");
}
