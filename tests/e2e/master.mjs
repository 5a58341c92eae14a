// A small loopback enterprise master: the pairing, remote-login and
// sync-data endpoints as a master serves them to its children's cores: the
// X25519 agreement at pairing, the password sealed under the node's key and
// the answers signed for the child to check.
import crypto from "node:crypto";
import http from "node:http";

// The node's keys by name, kept across restarts of the master in one run.
const nodeKeys = new Map();
const X25519_SPKI = Buffer.from("302a300506032b656e032100", "hex");

function agree(childKeyBase64) {
  const childPublic = Buffer.from(childKeyBase64, "base64");
  const own = crypto.generateKeyPairSync("x25519");
  const masterPublic = own.publicKey.export({ type: "spki", format: "der" }).subarray(-32);
  const shared = crypto.diffieHellman({
    privateKey: own.privateKey,
    publicKey: crypto.createPublicKey({ key: Buffer.concat([X25519_SPKI, childPublic]), format: "der", type: "spki" }),
  });
  const okm = Buffer.from(crypto.hkdfSync("sha256", shared, Buffer.concat([childPublic, masterPublic]), "tessaline node keys v1", 64));
  return { masterKey: masterPublic.toString("base64"), keys: { auth: okm.subarray(0, 32), seal: okm.subarray(32) } };
}

function openSealed(seal, text) {
  const raw = Buffer.from(String(text).slice(3), "base64");
  const decipher = crypto.createDecipheriv("aes-256-gcm", seal, raw.subarray(0, 12));
  decipher.setAuthTag(raw.subarray(raw.length - 16));
  return Buffer.concat([decipher.update(raw.subarray(12, raw.length - 16)), decipher.final()]).toString("utf8");
}

const nonceOf = (req) => /(?:^|[ ,])n=([0-9a-f]+)/.exec(req.headers.authorization ?? "")?.[1] ?? "";

/**
 * options: {approved: Set<nodeName>, accounts: {name: {password, session}},
 * pairingCode, syncPolicy, snapshot, port}. Answers {url, requests, stop(), close()}.
 */
export async function startMaster(options) {
  const requests = [];
  const cors = {
    "Access-Control-Allow-Origin": "*",
    "Access-Control-Allow-Methods": "GET, POST, OPTIONS",
    "Access-Control-Allow-Headers": "Content-Type",
  };
  // Signed for the node when its keys are known, as the master signs a verified request's answer.
  const answer = (res, status, body, req, node) => {
    const text = JSON.stringify(body);
    const headers = { ...cors, "Content-Type": "application/json; charset=utf-8" };
    const keys = node && nodeKeys.get(node);
    if (keys && req) {
      const digest = crypto.createHash("sha256").update(text).digest("hex");
      headers["X-Tessaline-Signature"] = crypto.createHmac("sha256", keys.auth).update(`${nonceOf(req)}\n${status}\n${digest}`).digest("hex");
    }
    res.writeHead(status, headers);
    res.end(text);
  };
  const refuse = (res, status, message) => answer(res, status, { ok: false, message });
  const policy = options.syncPolicy ?? { devices: false, connectionTemplates: false, commandTemplates: false, ipam: false, ipamSources: false, appSettings: false };
  const approvalPolicy = { batchDeploymentRequiresMasterApproval: false };
  const server = http.createServer((req, res) => {
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", () => {
      const url = new URL(req.url, "http://master");
      requests.push({ method: req.method, path: url.pathname, query: url.search, body });
      if (req.method === "OPTIONS") return answer(res, 204, {});
      const now = new Date().toISOString().replace("Z", "+00:00");
      if (req.method === "POST" && url.pathname === "/api/auth/login") {
        let request;
        try {
          request = JSON.parse(body);
        } catch (e) {
          return refuse(res, 400, `登录请求格式错误: ${e.message}`);
        }
        const node = String(request.nodeName ?? "").trim();
        if (!node) return refuse(res, 400, "缺少子客户端节点名称。");
        if (!options.approved.has(node)) return refuse(res, 403, "该子客户端尚未被主控批准。");
        const account = options.accounts[String(request.username).trim()];
        const keys = nodeKeys.get(node);
        if (!keys) return refuse(res, 401, "子客户端凭据无效。");
        const password = openSealed(keys.seal, request.sealedPassword ?? "");
        if (!account || account.password !== password) return answer(res, 401, { ok: false, message: "用户名或密码错误" }, req, node);
        const t = Math.floor(Date.now() / 1000);
        return answer(res, 200, {
          ok: true,
          session: { ...account.session, login_at: t, expires_at: t + 43200 },
          syncPolicy: policy,
          approvalPolicy,
          policyVersion: "master-1765800000000",
          lastSyncAt: now,
        }, req, node);
      }
      if (req.method === "POST" && url.pathname === "/api/pairing/register") {
        const request = JSON.parse(body || "{}");
        if (request.pairingCode !== options.pairingCode) return refuse(res, 403, "配对码无效或已过期。");
        const agreed = agree(request.childKey);
        nodeKeys.set(String(request.nodeName).trim(), agreed.keys);
        return answer(res, 200, {
          masterKey: agreed.masterKey,
          ok: true,
          status: "pending",
          message: "已提交绑定申请，请等待主控批准。",
          node: { id: "node-1", nodeName: request.nodeName, status: "pending", createdAt: now, updatedAt: now },
        });
      }
      if (req.method === "GET" && url.pathname === "/api/sync/data") {
        const node = url.searchParams.get("nodeName") ?? "";
        if (!options.approved.has(node)) return refuse(res, 403, "该子客户端尚未被主控批准。");
        return answer(res, 200, {
          ok: true,
          policyVersion: "master-1765800000000",
          syncPolicy: policy,
          approvalPolicy,
          snapshot: options.snapshot ?? {},
          lastSyncAt: now,
        }, req, node);
      }
      refuse(res, 404, "接口不存在。");
    });
  });
  await new Promise((resolve, reject) => server.once("error", reject).listen(options.port ?? 0, "127.0.0.1", resolve));
  const { port } = server.address();
  let stopped = false;
  const stop = () =>
    new Promise((resolve) => {
      if (stopped) return resolve();
      stopped = true;
      server.closeAllConnections();
      server.close(() => resolve());
    });
  return { url: `http://127.0.0.1:${port}`, port, requests, stop };
}
