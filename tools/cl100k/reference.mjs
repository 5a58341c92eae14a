// Reference cl100k_base encoders for the core's tests and benchmark.
//
//   node reference.mjs encode <texts.json>     -> {"tiktoken":[[ids..]..], "js-tiktoken":..., "gpt-tokenizer":...}
//   node reference.mjs bench <file> [seconds]   -> {"<name>":{"tokens":N,"mbPerSec":X},...}
//
// Special tokens are allowed everywhere, as the core counts them.
import { readFileSync } from "node:fs";
import { get_encoding } from "tiktoken";
import { getEncoding } from "js-tiktoken";
import * as gpt from "gpt-tokenizer/encoding/cl100k_base";

const wasm = get_encoding("cl100k_base");
const jsTik = getEncoding("cl100k_base");

export const encoders = {
  "tiktoken": (t) => Array.from(wasm.encode(t, "all")),
  "js-tiktoken": (t) => jsTik.encode(t, "all"),
  "gpt-tokenizer": (t) => gpt.encode(t, { allowedSpecial: gpt.ALL_SPECIAL_TOKENS }),
};
// Counting only: the fastest path each library offers. gpt-tokenizer keeps a
// cache of merged pieces; it is emptied before each pass so that repeating the
// same text measures encoding, not cache look-ups.
const counters = {
  "tiktoken": (t) => wasm.encode(t, "all").length,
  "js-tiktoken": (t) => jsTik.encode(t, "all").length,
  "gpt-tokenizer": (t) => {
    gpt.clearMergeCache();
    return gpt.countTokens(t, { allowedSpecial: gpt.ALL_SPECIAL_TOKENS });
  },
};

const [mode, file, secondsArg] = process.argv.slice(2);
if (mode === "encode") {
  const texts = JSON.parse(readFileSync(file, "utf8"));
  const out = {};
  for (const [name, enc] of Object.entries(encoders)) out[name] = texts.map((t) => enc(t));
  process.stdout.write(JSON.stringify(out));
} else if (mode === "bench") {
  const text = readFileSync(file, "utf8");
  const bytes = Buffer.byteLength(text, "utf8");
  const budgetMs = Math.max(0.2, Number(secondsArg ?? 2)) * 1000;
  const out = {};
  for (const [name, count] of Object.entries(counters)) {
    count(text); // warm up (JIT, WASM instantiation)
    let runs = 0, tokens = 0;
    const start = process.hrtime.bigint();
    let elapsed = 0;
    while (runs < 1000 && (runs < 3 || elapsed < budgetMs)) {
      tokens = count(text);
      runs++;
      elapsed = Number(process.hrtime.bigint() - start) / 1e6;
    }
    out[name] = { tokens, mbPerSec: (bytes * runs) / (1024 * 1024) / (elapsed / 1000) };
  }
  process.stdout.write(JSON.stringify(out));
} else {
  console.error("usage: node reference.mjs encode <texts.json> | bench <file> [seconds]");
  process.exit(2);
}
wasm.free();
