// A small loopback enterprise master: the remote-login and sync-data
// endpoints as a master serves them to its children, with permissive
// cross-origin headers (the child's page calls it directly).
import http from "node:http";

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
  const answer = (res, status, body) => {
    res.writeHead(status, { ...cors, "Content-Type": "application/json; charset=utf-8" });
    res.end(JSON.stringify(body));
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
        if (!account || account.password !== request.password) return refuse(res, 401, "用户名或密码错误");
        const t = Math.floor(Date.now() / 1000);
        return answer(res, 200, {
          ok: true,
          session: { ...account.session, login_at: t, expires_at: t + 43200 },
          syncPolicy: policy,
          approvalPolicy,
          policyVersion: "master-1765800000000",
          lastSyncAt: now,
        });
      }
      if (req.method === "POST" && url.pathname === "/api/pairing/register") {
        const request = JSON.parse(body || "{}");
        if (request.pairingCode !== options.pairingCode) return refuse(res, 403, "配对码无效或已过期。");
        return answer(res, 200, {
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
        });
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
