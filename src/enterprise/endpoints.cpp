#include "enterprise/endpoints.h"

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <semaphore>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "accounts/session.h"
#include "base/ids.h"
#include "base/record.h"
#include "base/text.h"
#include "command/app_handle.h"
#include "enterprise/config.h"
#include "enterprise/time.h"

namespace enterprise {

namespace {

constexpr const char* kNotMaster = "当前节点不是企业主控。";
constexpr const char* kNotApproved = "该子客户端尚未被主控批准。";
constexpr const char* kBadSecret = "子客户端凭据无效。";
constexpr const char* kTooMany = "尝试次数过多，请稍后再试。";
constexpr const char* kBadCode = "配对码无效或已过期。";

// ---- request bodies ----

struct RemoteLoginRequest {
  std::string username;
  std::string password;
  std::optional<std::string> nodeName;
};
TESS_RECORD(RemoteLoginRequest, "RemoteLoginRequest", TESS_FIELD(username), TESS_FIELD(password),
            TESS_FIELD(nodeName))

struct PairingRegisterRequest {
  std::string nodeName;
  std::string pairingCode;
  std::optional<std::string> machineFingerprint;
};
TESS_RECORD(PairingRegisterRequest, "PairingRegisterRequest", TESS_FIELD(nodeName), TESS_FIELD(pairingCode),
            TESS_FIELD(machineFingerprint))

struct BatchDeploymentApprovalInput {
  std::string requestKey;
  std::string nodeName;
  std::optional<std::string> username;
  std::string operation;
  uint64_t targetCount = 0;
  std::string summary;
  std::optional<std::string> content;
};
TESS_RECORD(BatchDeploymentApprovalInput, "BatchDeploymentApprovalInput", TESS_FIELD(requestKey),
            TESS_FIELD(nodeName), TESS_FIELD(username), TESS_FIELD(operation), TESS_FIELD(targetCount),
            TESS_FIELD(summary), TESS_FIELD_DEFAULT(content))

// ---- process-wide values of one application ----

struct SnapshotSlot {
  std::mutex mutex;
  std::shared_ptr<const std::string> text = std::make_shared<const std::string>("{}");
};

// Failures by key ("login-addr:…", "pair-code:…") within the window.
struct Throttle {
  std::mutex mutex;
  std::map<std::string, std::deque<std::chrono::steady_clock::time_point>> failures;

  void prune(std::deque<std::chrono::steady_clock::time_point>& q, std::chrono::steady_clock::time_point now) {
    while (!q.empty() && now - q.front() >= std::chrono::seconds(kFailureWindowSeconds)) q.pop_front();
  }
  bool blocked(std::initializer_list<std::string> keys) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto now = std::chrono::steady_clock::now();
    for (const auto& k : keys) {
      auto it = failures.find(k);
      if (it == failures.end()) continue;
      prune(it->second, now);
      if (it->second.size() >= static_cast<size_t>(kMaxFailures)) return true;
    }
    return false;
  }
  void fail(std::initializer_list<std::string> keys) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto now = std::chrono::steady_clock::now();
    if (failures.size() > 4096) {
      for (auto it = failures.begin(); it != failures.end();) {
        prune(it->second, now);
        it = it->second.empty() ? failures.erase(it) : std::next(it);
      }
    }
    for (const auto& k : keys) failures[k].push_back(now);
  }
};

// Password checks are deliberately slow; a burst of logins waits its turn.
struct LoginGate {
  std::counting_semaphore<kMaxConcurrentLogins> slots{kMaxConcurrentLogins};
};

// ---- helpers ----

bool equal_in_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string new_node_secret() {
  auto bytes = base::os_random_bytes(32);
  if (!bytes.ok()) return "";
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes.value()) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// The bearer matches the secret of an approved entry of that name.
bool secret_matches(command::AppHandle& app, const EnterpriseModeConfig& config, const std::string& node_name,
                    const std::optional<std::string>& bearer) {
  if (!bearer || bearer->empty()) return false;
  auto secrets = load_node_secrets(app);
  if (!secrets.ok()) return false;
  const std::string presented = sha256_hex(*bearer);
  bool match = false;
  for (const auto& n : config.childNodes) {
    if (n.nodeName != node_name || n.status != "approved") continue;
    auto it = secrets.value().hash_by_node_id.find(n.id);
    if (it != secrets.value().hash_by_node_id.end() && equal_in_constant_time(it->second, presented)) match = true;
  }
  return match;
}

std::string ok_response(const base::Json& body) { return write_master_response(200, "OK", body); }

base::Json policies_answer(const EnterpriseModeConfig& config, const std::string& time) {
  return base::Json{{"approvalPolicy", base::write(config.approvalPolicy)},
                    {"lastSyncAt", time},
                    {"ok", true},
                    {"policyVersion", base::write(config.policyVersion)},
                    {"syncPolicy", base::write(config.syncPolicy)}};
}

// ---- GET endpoints ----

std::string handle_sync(command::AppHandle& app, const MasterRequest& request, bool with_data) {
  const std::string node_name = parse_node_name_query(request.path);
  auto config = load_enterprise_config(app);
  if (!config.ok()) return master_error_response_owned(500, config.error());
  if (!is_master(config.value())) return master_error_response(403, kNotMaster);
  if (!is_approved_child(config.value(), node_name)) return master_error_response(403, kNotApproved);
  if (!secret_matches(app, config.value(), node_name, request.bearer)) return master_error_response(401, kBadSecret);
  std::shared_ptr<const std::string> snapshot;
  if (with_data) {
    auto& slot = app.state<SnapshotSlot>();
    std::lock_guard<std::mutex> lock(slot.mutex);
    snapshot = slot.text;
  }
  const base::Json answer = policies_answer(config.value(), rfc3339_now_text());
  if (!snapshot) return ok_response(answer);
  // The snapshot is kept as text: splice it in as the member "snapshot",
  // between "policyVersion" and "syncPolicy" in key order.
  std::string body = "{\"approvalPolicy\":" + base::dump_sorted(answer["approvalPolicy"]) +
                     ",\"lastSyncAt\":" + base::dump(answer["lastSyncAt"]) + ",\"ok\":true,\"policyVersion\":" +
                     base::dump(answer["policyVersion"]) + ",\"snapshot\":";
  body.reserve(body.size() + snapshot->size() + 256);
  body += *snapshot;
  body += ",\"syncPolicy\":" + base::dump_sorted(answer["syncPolicy"]) + "}";
  return write_master_response_text(200, "OK", body);
}

// ---- POST endpoints ----

std::string handle_remote_login(command::AppHandle& app, const MasterRequest& request) {
  auto input = base::read_document<RemoteLoginRequest>(request.body);
  if (!input.ok()) return master_error_response_owned(400, "登录请求格式错误: " + input.error());
  const std::string node_name = base::trim_unicode(input->nodeName.value_or(""));
  if (node_name.empty()) return master_error_response(400, "缺少子客户端节点名称。");
  auto& throttle = app.state<Throttle>();
  const std::string by_addr = "login-addr:" + request.client;
  const std::string by_user = "login-user:" + base::trim_unicode(input->username);
  if (throttle.blocked({by_addr, by_user})) return master_error_response(429, kTooMany);
  auto config = load_enterprise_config(app);
  if (!config.ok()) return master_error_response_owned(500, config.error());
  if (!is_master(config.value())) return master_error_response(403, kNotMaster);
  if (!is_approved_child(config.value(), node_name)) return master_error_response(403, kNotApproved);
  if (!secret_matches(app, config.value(), node_name, request.bearer)) {
    throttle.fail({by_addr});
    return master_error_response(401, kBadSecret);
  }
  base::Result<accounts::AuthSession> session = base::err("");
  {
    auto& gate = app.state<LoginGate>();
    gate.slots.acquire();
    session = accounts::login_with_password(app, input->username, input->password, false);
    gate.slots.release();
  }
  if (!session.ok()) {
    throttle.fail({by_addr, by_user});
    return master_error_response_owned(401, session.error());
  }
  const std::string now = rfc3339_now_text();
  // The last-seen time is a courtesy: a failed save is not reported.
  (void)update_enterprise_config(app, [&](EnterpriseModeConfig& c, NodeSecrets&) {
    bool changed = false;
    for (auto& n : c.childNodes) {
      if (n.nodeName != node_name) continue;
      n.lastSeenAt = now;
      n.updatedAt = now;
      changed = true;
    }
    return changed;
  });
  base::Json answer = policies_answer(config.value(), now);
  answer["session"] = base::write(session.value());
  return ok_response(answer);
}

std::string handle_pairing_register(command::AppHandle& app, const MasterRequest& request) {
  auto input = base::read_document<PairingRegisterRequest>(request.body);
  if (!input.ok()) return master_error_response_owned(400, "绑定请求格式错误: " + input.error());
  const std::string node_name = base::trim_unicode(input->nodeName);
  if (node_name.empty()) return master_error_response(400, "节点名称不能为空。");
  const std::string code = base::trim_unicode(input->pairingCode);
  auto& throttle = app.state<Throttle>();
  const std::string by_addr = "pair-addr:" + request.client;
  const std::string by_code = "pair-code:" + code;
  if (throttle.blocked({by_addr, by_code})) return master_error_response(429, kTooMany);

  std::string answer;
  auto saved = update_enterprise_config(app, [&](EnterpriseModeConfig& c, NodeSecrets& secrets) {
    if (!is_master(c)) {
      answer = master_error_response(403, kNotMaster);
      return false;
    }
    const int64_t now_ns = now_unix_nanos();
    EnterprisePairingCode* chosen = nullptr;
    for (auto& p : c.pairingCodes) {
      if (!equal_in_constant_time(p.code, code) || p.usedByNodeId) continue;
      auto expires = parse_rfc3339(p.expiresAt);
      if (!expires || now_ns >= *expires) continue;
      chosen = &p;
      break;
    }
    if (!chosen) {
      throttle.fail({by_addr, by_code});
      answer = master_error_response(403, kBadCode);
      return false;
    }
    const std::string now = rfc3339_text(now_ns);
    EnterpriseChildNode* node = nullptr;
    for (auto& n : c.childNodes)
      if (n.nodeName == node_name) {
        node = &n;
        break;
      }
    if (node) {
      node->machineFingerprint = input->machineFingerprint;
      node->status = "pending";
      node->updatedAt = now;
    } else {
      EnterpriseChildNode fresh;
      fresh.id = "node-" + base::uuid_v4();
      fresh.nodeName = node_name;
      fresh.machineFingerprint = input->machineFingerprint;
      fresh.status = "pending";
      fresh.createdAt = now;
      fresh.updatedAt = now;
      c.childNodes.insert(c.childNodes.begin(), std::move(fresh));
      node = &c.childNodes.front();
    }
    const std::string secret = new_node_secret();
    if (secret.empty()) {
      answer = master_error_response(500, "无法生成子客户端凭据。");
      return false;
    }
    secrets.hash_by_node_id[node->id] = sha256_hex(secret);
    secrets.changed = true;
    chosen->usedByNodeId = node->id;
    stamp_policy_version(c);
    answer = ok_response(base::Json{{"message", "绑定申请已提交，请等待主控批准。"},
                                    {"node", base::write(*node)},
                                    {"nodeSecret", secret},
                                    {"ok", true},
                                    {"status", node->status}});
    return true;
  });
  if (!saved.ok()) return master_error_response_owned(500, saved.error());
  return answer;
}

std::string handle_batch_approval_request(command::AppHandle& app, const MasterRequest& request) {
  auto input = base::read_document<BatchDeploymentApprovalInput>(request.body);
  if (!input.ok()) return master_error_response_owned(400, "审批请求格式错误: " + input.error());
  if (base::trim_unicode(input->nodeName).empty() || base::trim_unicode(input->requestKey).empty())
    return master_error_response(400, "节点名称和申请标识不能为空。");
  if (input->content && sha256_hex(*input->content) != input->requestKey)
    return master_error_response(400, "审批内容与申请标识不符。");

  std::string answer;
  bool inserted = false;
  auto saved = update_enterprise_config(app, [&](EnterpriseModeConfig& c, NodeSecrets&) {
    if (!is_master(c)) {
      answer = master_error_response(403, kNotMaster);
      return false;
    }
    if (!is_approved_child(c, input->nodeName)) {
      answer = master_error_response(403, kNotApproved);
      return false;
    }
    if (!secret_matches(app, c, input->nodeName, request.bearer)) {
      answer = master_error_response(401, kBadSecret);
      return false;
    }
    const std::string now = rfc3339_now_text();
    for (auto& a : c.batchDeploymentApprovals) {
      if (a.nodeName != input->nodeName || a.requestKey != input->requestKey) continue;
      if (a.status != "approved") {
        a.username = input->username;
        a.operation = input->operation;
        a.targetCount = input->targetCount;
        a.summary = input->summary;
        if (input->content) a.content = input->content;
        a.updatedAt = now;
      }
      answer = ok_response(base::Json{{"approval", base::write(a)}, {"ok", true}});
      return a.status != "approved";
    }
    BatchDeploymentApproval fresh;
    fresh.id = "approval-" + base::uuid_v4();
    fresh.requestKey = input->requestKey;
    fresh.nodeName = input->nodeName;
    fresh.username = input->username;
    fresh.operation = input->operation;
    fresh.targetCount = input->targetCount;
    fresh.summary = input->summary;
    fresh.content = input->content;
    fresh.status = "pending";
    fresh.createdAt = now;
    fresh.updatedAt = now;
    answer = ok_response(base::Json{{"approval", base::write(fresh)}, {"ok", true}});
    c.batchDeploymentApprovals.insert(c.batchDeploymentApprovals.begin(), std::move(fresh));
    stamp_policy_version(c);
    inserted = true;
    return true;
  });
  // A refreshed approval is answered even when its save failed; a new one is not.
  if (!saved.ok() && (inserted || answer.empty())) return master_error_response_owned(500, saved.error());
  return answer;
}

}  // namespace

std::string sha256_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

base::Status publish_sync_snapshot(command::AppHandle& app, const base::Json& snapshot) {
  auto text = std::make_shared<const std::string>(base::dump_sorted(snapshot));
  auto& slot = app.state<SnapshotSlot>();
  std::lock_guard<std::mutex> lock(slot.mutex);
  slot.text = std::move(text);
  return {};
}

std::string route_master_request(command::AppHandle& app, const MasterRequest& request) {
  if (request.method == "OPTIONS") return write_master_response(204, "No Content", base::Json::object());
  const std::string_view target = request.path;
  const std::string_view path = target.substr(0, target.find('?'));
  if (request.method == "GET") {
    if (path == "/api/health") return ok_response(base::Json{{"ok", true}, {"role", "master"}});
    if (path == "/api/sync/policy") return handle_sync(app, request, false);
    if (path == "/api/sync/data") return handle_sync(app, request, true);
  } else if (request.method == "POST") {
    if (path == "/api/auth/login") return handle_remote_login(app, request);
    if (path == "/api/pairing/register") return handle_pairing_register(app, request);
    if (path == "/api/batch-approvals/request") return handle_batch_approval_request(app, request);
  }
  return master_error_response(404, "接口不存在。");
}

}  // namespace enterprise
