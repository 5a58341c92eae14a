// The models tab against the bridge and the loopback AI peer: connection
// tests through the core's proxy (retries, error answers, the Ollama
// fallback, literal answers), saved keys encrypted, and a screenshot with
// two providers.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import net from "node:net";
import { after, before, test } from "node:test";
import { startAiPeer } from "../peers/ai_peers.mjs";
import { screenshot, seedDataFile, startPageTest, stopAll } from "./harness.mjs";

let app;
let bridge;
let page;
let problems = [];
let peer;
let closedPort;
const proxied = [];

/** A port that was free a moment ago and has nothing listening now. */
async function freeClosedPort() {
  const server = net.createServer();
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const { port } = server.address();
  await new Promise((r) => server.close(r));
  return port;
}

before(async () => {
  peer = await startAiPeer();
  closedPort = await freeClosedPort();
  app = await startPageTest({
    beforeSignIn: async ({ bridge, page }) => {
      // A keyless custom record that retries twice, stored before the page opens the file.
      await seedDataFile(bridge, "model-config.json", {
        providers: {
          custom: {
            provider: "custom", apiKey: "", baseUrl: `http://127.0.0.1:${closedPort}/v1`, modelName: "m", is_default: false,
            temperature: 0.7, maxTokens: 2000, topP: 1, enabled: true,
            testSettings: { timeout: 1000, retryCount: 2, testMessage: "Hello", autoTestOnSave: false },
          },
        },
      });
      page.on("request", (r) => {
        if (r.url().includes("/invoke/proxy_http_request")) proxied.push({ at: Date.now(), body: r.postDataJSON() });
      });
    },
    route: "#/settings?tab=models",
    ready: (page) => [page.getByRole("heading", { name: "模型设置" })],
  });
  ({ bridge, page, problems } = app);
});

after(() => stopAll(app, peer));

const form = () => page.getByTestId("provider-form");
const chooseProvider = (id) => page.locator(`button[data-provider="${id}"]`).click();
const resultMessage = () => page.getByTestId("test-message");
async function fill(name, value) {
  await form().locator(`input[name="${name}"]`).fill(value);
}
async function runTest() {
  await form().getByRole("button", { name: "测试连接" }).click();
  await page.getByTestId("test-result").waitFor({ timeout: 20000 });
  return (await resultMessage().textContent()) ?? "";
}

test("a closed port is tried three times, 1 s and 2 s apart", async () => {
  await chooseProvider("custom");
  assert.equal(await form().locator('input[name="baseUrl"]').inputValue(), `http://127.0.0.1:${closedPort}/v1`);
  // The stored 2000 reads as the default, shown as the field's hint rather than a typed value.
  const maxTokens = form().locator('input[name="maxTokens"]');
  assert.equal(await maxTokens.inputValue(), "");
  assert.equal(await maxTokens.getAttribute("placeholder"), "留空使用默认值 262144");
  proxied.length = 0;
  const message = await runTest();
  assert.match(message, /^连接失败: Failed to send HTTP request: /);
  assert.equal(proxied.length, 3);
  const gaps = [proxied[1].at - proxied[0].at, proxied[2].at - proxied[1].at];
  assert.ok(gaps[0] >= 900 && gaps[0] < 1800, `first gap ${gaps[0]}`);
  assert.ok(gaps[1] >= 1900 && gaps[1] < 2900, `second gap ${gaps[1]}`);
  assert.equal(proxied[0].body.request.timeout_ms, 1000);
});

test("a 401 answer is not retried and is worded with the service's message", async () => {
  await peer.reset();
  await peer.config({ require_key: "sk-right" });
  await chooseProvider("openai");
  await fill("apiKey", "sk-wrong");
  await fill("baseUrl", peer.url("/v1"));
  await fill("modelName", "gpt-peer");
  const message = await runTest();
  assert.equal(message, "连接失败: 401 Unauthorized - Incorrect API key provided");
  const sent = await peer.requests();
  assert.equal(sent.length, 1);
  assert.equal(sent[0].path, "/v1/chat/completions");
  assert.ok(sent[0].headers.some(([n, v]) => n === "Authorization" && v === "Bearer sk-wrong"));
  await peer.config({ require_key: null });
});

test("an Ollama model whose chat route answers 404 is tried on /api/generate", async () => {
  await peer.reset();
  await peer.script("/v1/chat/completions", [{ status: 404, json: { error: "model not found" } }]);
  await chooseProvider("ollama");
  await fill("baseUrl", peer.url());
  await fill("modelName", "m");
  const message = await runTest();
  assert.equal(message, '连接成功！模型 "m" 响应正常');
  // Focusing the model field listed the models first (/api/tags); then the test's two posts.
  const posts = (await peer.requests()).filter((r) => r.method === "POST").map((r) => r.path);
  assert.deepEqual(posts, ["/v1/chat/completions", "/api/generate"]);
});

test("markup in an answer is shown as text", async () => {
  await peer.reset();
  await peer.script("/v1/chat/completions", [{ chat: { content: "<b>x</b>" } }]);
  await chooseProvider("custom");
  await fill("baseUrl", peer.url("/v1"));
  const message = await runTest();
  assert.equal(message, '连接成功！模型 "m" 响应正常');
  const response = page.getByTestId("api-response");
  assert.match(await response.textContent(), /"<b>x<\/b>"/);
  assert.equal(await response.locator("b").count(), 0);
});

test("two saved providers keep their keys encrypted; the tab's screenshot", async () => {
  await peer.reset();
  await chooseProvider("custom");
  await fill("baseUrl", peer.url("/v1"));
  await form().getByRole("button", { name: "保存配置" }).click();
  await page.locator('button[data-provider="custom"] .status-dot[data-status="success"]').waitFor();

  await chooseProvider("deepseek");
  await fill("apiKey", "sk-deepseek-secret");
  await fill("baseUrl", peer.url("/v1"));
  await fill("modelName", "deepseek-chat");
  await form().getByRole("button", { name: "设为默认模型" }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByText("默认模型已更新").waitFor();
  await dialog.getByRole("button", { name: "确定" }).click();
  await page.locator('button[data-provider="deepseek"] .badge').waitFor();

  const file = await readFile(bridge.dataFile("model-config.json"), "utf8");
  assert.ok(!file.includes("sk-deepseek-secret"), "a key is stored in clear");
  const stored = JSON.parse(file).providers;
  assert.deepEqual(Object.keys(stored).sort(), ["custom", "deepseek"]);
  assert.match(stored.deepseek.apiKey, /^U2FsdGVkX1/);
  assert.equal(stored.deepseek.is_default, true);
  assert.equal(stored.custom.is_default, false);

  await page.evaluate(() => document.querySelectorAll("*").forEach((el) => (el.scrollTop = 0)));
  await screenshot(page, "models-tab");

  // The batch check tests both stored records through the proxy.
  await page.getByRole("button", { name: "一键检查所有" }).click();
  const batch = page.getByRole("dialog", { name: "批量检查结果" });
  await batch.waitFor({ timeout: 20000 });
  assert.equal(await batch.locator("li").count(), 2);
  await batch.getByRole("button", { name: "确定" }).click();
  assert.deepEqual(problems, []);
});
