#include "enterprise/endpoints.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <semaphore>

#include <map>
#include <unordered_map>
#include <variant>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "accounts/session.h"
#include "base/base64.h"
#include "base/ids.h"
#include "base/record.h"
#include "base/text.h"
#include "command/app_handle.h"
#include "enterprise/config.h"
#include "enterprise/sealing.h"
#include "enterprise/throttle.h"
#include "enterprise/time.h"

namespace enterprise {

namespace {

constexpr const char* kNotMaster = "当前节点不是企业主控。";
constexpr const char* kNotApproved = "该子客户端尚未被主控批准。";
constexpr const char* kBadSecret = "子客户端凭据无效。";
constexpr const char* kTooMany = "尝试次数过多，请稍后再试。";
constexpr const char* kBadCode = "配对码无效或已过期。";
constexpr const char* kNoApproval = "该批量部署没有可用的主控批准。";
constexpr const char* kNoContent = "审批申请未附带审批内容，主控无法审批。";
constexpr const char* kNoRequester = "审批申请未注明申请人，主控无法审批。";

// ---- request bodies ----

// The password comes sealed under the node's key; a plain one is refused.
struct RemoteLoginRequest {
  std::string username;
  std::optional<std::string> password;
  std::optional<std::string> nodeName;
  std::optional<std::string> sealedPassword;
};
TESS_RECORD(RemoteLoginRequest, "RemoteLoginRequest", TESS_FIELD(username), TESS_FIELD_DEFAULT(password),
            TESS_FIELD(nodeName), TESS_FIELD_DEFAULT(sealedPassword))

// `childKey`: the child's X25519 public key (base64), from which with the
// master's answer `masterKey` both sides derive the node's keys.
struct PairingRegisterRequest {
  std::string nodeName;
  std::string pairingCode;
  std::optional<std::string> machineFingerprint;
  std::optional<std::string> childKey;
};
TESS_RECORD(PairingRegisterRequest, "PairingRegisterRequest", TESS_FIELD(nodeName), TESS_FIELD(pairingCode),
            TESS_FIELD(machineFingerprint), TESS_FIELD_DEFAULT(childKey))

// A child naming one of its approvals: to read its state, or to use it up
// when the run it approves starts.
struct BatchApprovalKey {
  std::string nodeName;
  std::string requestKey;
};
TESS_RECORD(BatchApprovalKey, "BatchApprovalKey", TESS_FIELD(nodeName), TESS_FIELD(requestKey))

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

// The snapshot as published, and made ready to be sealed for each answer.
struct Published {
  base::Json snapshot;
  SealPlan plan;
};

std::shared_ptr<const Published> make_published(const base::Json& snapshot) {
  return std::make_shared<const Published>(Published{snapshot, plan_sealing(snapshot)});
}

struct SnapshotSlot {
  std::mutex mutex;
  std::shared_ptr<const Published> value = make_published(base::Json::object());
  uint64_t serial = 0;  // counts publications
};

// A child's sealed snapshot, kept to be re-sent byte for byte to its later
// syncs of the same publication: re-sending a sealed text is not nonce reuse,
// and each answer is still bound to its request by its own signature. Kept
// by the node's sealing key (a node paired again has new keys), dropped
// whole by a new publication, first come within the budget; a child beyond
// it is sealed afresh for every answer.
constexpr size_t kSealedKeptBudget = 64u << 20;
struct SealedKept {
  std::mutex mutex;
  uint64_t serial = 0;  // the publication the kept texts belong to
  size_t bytes = 0;
  std::unordered_map<std::string, std::shared_ptr<const std::string>> by_seal_key;

  void drop_older_than(uint64_t publication) {
    if (publication <= serial) return;
    serial = publication;
    bytes = 0;
    by_seal_key.clear();
  }

  std::shared_ptr<const std::string> find(uint64_t publication, const std::string& seal_key) {
    std::lock_guard<std::mutex> lock(mutex);
    drop_older_than(publication);
    if (publication != serial) return nullptr;
    auto it = by_seal_key.find(seal_key);
    return it == by_seal_key.end() ? nullptr : it->second;
  }

  // Whether a text of that size would be kept now (a racing request of the
  // same child may still fill the entry first; only one is kept).
  bool has_room(uint64_t publication, size_t size) {
    std::lock_guard<std::mutex> lock(mutex);
    return publication >= serial && bytes + size <= kSealedKeptBudget;
  }

  void keep(uint64_t publication, const std::string& seal_key, std::string sealed) {
    std::lock_guard<std::mutex> lock(mutex);
    drop_older_than(publication);
    if (publication != serial || bytes + sealed.size() > kSealedKeptBudget) return;
    const size_t size = sealed.size();
    if (by_seal_key.try_emplace(seal_key, std::make_shared<const std::string>(std::move(sealed))).second)
      bytes += size;
  }
};

// Password checks are deliberately slow; a burst of logins waits its turn.
struct LoginGate {
  std::counting_semaphore<kMaxConcurrentLogins> slots{kMaxConcurrentLogins};
};

// Nonces of signed requests seen within the time window, per node: a
// request replayed from the wire is refused.
constexpr int64_t kSignatureWindowSeconds = 300;
constexpr size_t kMaxNoncesPerNode = 4096;
struct SeenNonces {
  std::mutex mutex;
  std::map<std::string, std::map<std::string, int64_t>> by_node;

  // False when the nonce was seen (or the node's list is full of fresh ones).
  bool first_use(const std::string& node_id, const std::string& nonce, int64_t now) {
    std::lock_guard<std::mutex> lock(mutex);
    auto& seen = by_node[node_id];
    std::erase_if(seen, [&](const auto& e) { return e.second < now - kSignatureWindowSeconds; });
    if (seen.size() >= kMaxNoncesPerNode) return false;
    return seen.emplace(nonce, now).second;
  }
};

// ---- helpers ----

// A node's verified request: its keys, and the nonce its answer is signed with.
struct Verified {
  NodeSecrets::Keys keys;
  std::string nonce;
};

// The request carries a fresh signature by the keys of an approved entry of
// that name.
std::optional<Verified> verify_node(command::AppHandle& app, const EnterpriseModeConfig& config,
                                    const std::string& node_name, const MasterRequest& request) {
  if (!request.authorization) return std::nullopt;
  auto sig = read_signature(*request.authorization);
  if (!sig.ok()) return std::nullopt;
  const int64_t now = now_unix_nanos() / 1000000000;
  if (sig->unix_seconds < now - kSignatureWindowSeconds || sig->unix_seconds > now + kSignatureWindowSeconds)
    return std::nullopt;
  auto secrets = load_node_secrets_shared(app);
  if (!secrets.ok()) return std::nullopt;
  const auto& keys_by_node_id = secrets.value()->keys_by_node_id;
  for (const auto& n : config.childNodes) {
    if (n.nodeName != node_name || n.status != "approved") continue;
    auto it = keys_by_node_id.find(n.id);
    if (it == keys_by_node_id.end()) continue;
    const std::string mac =
        request_mac(it->second.auth, request.method, request.path, sig->unix_seconds, sig->nonce, request.body);
    if (!equal_in_constant_time(mac, sig->signature)) continue;
    if (!app.state<SeenNonces>().first_use(n.id, sig->nonce, now)) return std::nullopt;
    return Verified{it->second, sig->nonce};
  }
  return std::nullopt;
}

// The answer with the master's signature over it, for the child to check.
std::string signed_reply(const Verified& v, const std::string& response) {
  return with_header(response, kAnswerMacHeader,
                     answer_mac(v.keys.auth, v.nonce, status_of_response(response), body_of_response(response)));
}

std::string ok_response(const base::Json& body) { return write_master_response(200, "OK", body); }

base::Json policies_answer(const EnterpriseModeConfig& config, const std::string& time) {
  return base::Json{{"approvalPolicy", base::write(config.approvalPolicy)},
                    {"lastSyncAt", time},
                    {"ok", true},
                    {"policyVersion", base::write(config.policyVersion)},
                    {"syncPolicy", base::write(config.syncPolicy)}};
}

// ---- budgets ----

constexpr std::string_view kPairAddress = "pair-address";
constexpr std::string_view kPairCode = "pair-code";
constexpr std::string_view kPairAll = "pair-all";
constexpr std::string_view kSecretAddress = "secret-address";
constexpr std::string_view kPasswordNode = "password-node";
constexpr std::string_view kPasswordAccount = "password-account";

std::string too_many() { return master_error_response(429, kTooMany); }

// Checks the node's signature within the budget of the caller's address:
// the verified request, or the answer to send.
std::variant<Verified, std::string> check_node(command::AppHandle& app, const EnterpriseModeConfig& config,
                                               const std::string& node_name, const MasterRequest& request) {
  auto& throttle = throttle_of(app);
  if (throttle.exhausted(kSecretAddress, request.client, kSecretPerAddress)) return too_many();
  if (auto verified = verify_node(app, config, node_name, request)) return std::move(*verified);
  throttle.fail(kSecretAddress, request.client);
  return master_error_response(401, kBadSecret);
}

// The approved child's verified request (inside a locked change of the
// configuration where the answer changes it), or nothing with `answer` set to
// the refusal to send.
std::optional<Verified> verified_child(command::AppHandle& app, const EnterpriseModeConfig& c,
                                       const std::string& node_name, const MasterRequest& request,
                                       std::string& answer) {
  if (!is_master(c)) {
    answer = master_error_response(403, kNotMaster);
    return std::nullopt;
  }
  if (!is_approved_child(c, node_name)) {
    answer = master_error_response(403, kNotApproved);
    return std::nullopt;
  }
  auto checked = check_node(app, c, node_name, request);
  if (auto* refused = std::get_if<std::string>(&checked)) {
    answer = std::move(*refused);
    return std::nullopt;
  }
  return std::get<Verified>(std::move(checked));
}

// ---- GET endpoints ----

std::string handle_sync(command::AppHandle& app, const MasterRequest& request, bool with_data) {
  const std::string node_name = parse_node_name_query(request.path);
  auto loaded = load_enterprise_config_shared(app);
  if (!loaded.ok()) return master_error_response_owned(500, loaded.error());
  const EnterpriseModeConfig& config = *loaded.value();
  if (!is_master(config)) return master_error_response(403, kNotMaster);
  if (!is_approved_child(config, node_name)) return master_error_response(403, kNotApproved);
  auto checked = check_node(app, config, node_name, request);
  if (auto* refused = std::get_if<std::string>(&checked)) return *refused;
  const Verified& node = std::get<Verified>(checked);
  const base::Json answer = policies_answer(config, rfc3339_now_text());
  if (!with_data) return signed_reply(node, ok_response(answer));
  std::shared_ptr<const Published> published;
  uint64_t publication = 0;
  {
    auto& slot = app.state<SnapshotSlot>();
    std::lock_guard<std::mutex> lock(slot.mutex);
    published = slot.value;
    publication = slot.serial;
  }
  // Sealed for this child alone: nothing secret crosses the wire readable.
  // The answer is the sorted compact text of the policies with the sealed
  // snapshot, written from the pieces its publication was cut into (or as
  // kept for this child): its member goes where the placeholder sorts (a
  // key: inside a string the quotes would be escaped).
  base::Json head = answer;
  head["snapshot"] = nullptr;
  const std::string head_text = base::dump_sorted(head);
  constexpr std::string_view kPlaceholder = "\"snapshot\":null";
  const size_t at = head_text.find(kPlaceholder);
  std::string body;
  body.reserve(head_text.size() + published->plan.sealed_bytes);
  body.append(head_text, 0, at + kPlaceholder.size() - 4);
  auto& kept = app.state<SealedKept>();
  if (auto sealed = kept.find(publication, node.keys.seal)) {
    body += *sealed;
  } else {
    // Sealed outside every lock: children sealing at once never wait on each other.
    const size_t from = body.size();
    auto status = append_sealed(body, published->plan, node.keys.seal);
    if (!status.ok()) return signed_reply(node, master_error_response_owned(500, status.error()));
    if (kept.has_room(publication, body.size() - from))
      kept.keep(publication, node.keys.seal, body.substr(from));
  }
  body.append(head_text, at + kPlaceholder.size(), std::string::npos);
  const std::string mac = answer_mac(node.keys.auth, node.nonce, 200, body);
  return write_master_response_text(200, "OK", body, std::string(kAnswerMacHeader) + ": " + mac);
}

// ---- POST endpoints ----

std::string account_key(const std::string& username) { return base::trim_unicode(username); }

std::string handle_remote_login(command::AppHandle& app, const MasterRequest& request) {
  auto input = base::read_document<RemoteLoginRequest>(request.body);
  if (!input.ok()) return master_error_response_owned(400, "登录请求格式错误: " + input.error());
  const std::string node_name = base::trim_unicode(input->nodeName.value_or(""));
  if (node_name.empty()) return master_error_response(400, "缺少子客户端节点名称。");
  auto& throttle = throttle_of(app);
  const std::string node_key = node_name + '\n' + request.client;
  if (throttle.exhausted(kPasswordNode, node_key, kPasswordPerNode)) return too_many();
  auto loaded = load_enterprise_config_shared(app);
  if (!loaded.ok()) return master_error_response_owned(500, loaded.error());
  const EnterpriseModeConfig& config = *loaded.value();
  if (!is_master(config)) return master_error_response(403, kNotMaster);
  if (!is_approved_child(config, node_name)) return master_error_response(403, kNotApproved);
  auto checked = check_node(app, config, node_name, request);
  if (auto* refused = std::get_if<std::string>(&checked)) return *refused;
  const Verified& node = std::get<Verified>(checked);
  if (!input->sealedPassword) {
    if (!input->password) return signed_reply(node, master_error_response(400, "登录请求格式错误: missing field `password`"));
    return signed_reply(node, master_error_response(400, "登录请求中的密码必须加密发送，请升级子客户端。"));
  }
  auto password = open_text(node.keys.seal, *input->sealedPassword);
  if (!password.ok()) return signed_reply(node, master_error_response_owned(400, password.error()));
  base::Result<accounts::AuthSession> session = base::err("");
  {
    auto& gate = app.state<LoginGate>();
    gate.slots.acquire();
    session = accounts::login_with_password(app, input->username, password.value(), false);
    gate.slots.release();
  }
  OPENSSL_cleanse(password->data(), password->size());
  if (!session.ok()) {
    throttle.fail(kPasswordNode, node_key);
    throttle.fail(kPasswordAccount, account_key(input->username));
    return signed_reply(node, master_error_response_owned(401, session.error()));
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
  base::Json answer = policies_answer(config, now);
  answer["session"] = base::write(session.value());
  return signed_reply(node, ok_response(answer));
}

std::string handle_pairing_register(command::AppHandle& app, const MasterRequest& request) {
  auto input = base::read_document<PairingRegisterRequest>(request.body);
  if (!input.ok()) return master_error_response_owned(400, "绑定请求格式错误: " + input.error());
  const std::string node_name = base::trim_unicode(input->nodeName);
  if (node_name.empty()) return master_error_response(400, "节点名称不能为空。");
  if (node_name.size() > kMaxNodeNameBytes) return master_error_response(400, "节点名称过长。");
  auto child_key = base::base64_decode(input->childKey.value_or(""));
  if (!child_key.ok() || child_key->size() != 32)
    return master_error_response(400, "绑定请求缺少有效的子客户端公钥，请升级子客户端。");
  const std::string code = base::trim_unicode(input->pairingCode);
  auto& throttle = throttle_of(app);
  // A text longer than any code is wrong without being looked up or kept.
  const bool code_fits = code.size() <= kMaxPairingCodeBytes;
  if (throttle.exhausted(kPairAll, "", kPairingInAll) ||
      throttle.exhausted(kPairAddress, request.client, kPairingPerAddress) ||
      (code_fits && throttle.exhausted(kPairCode, code, kPairingPerCode)))
    return too_many();
  const auto wrong_code = [&] {
    throttle.fail(kPairAll, "");
    throttle.fail(kPairAddress, request.client);
    if (code_fits) throttle.fail(kPairCode, code);
    return master_error_response(403, kBadCode);
  };

  std::string answer;
  auto saved = update_enterprise_config(app, [&](EnterpriseModeConfig& c, NodeSecrets& secrets) {
    if (!is_master(c)) {
      answer = master_error_response(403, kNotMaster);
      return false;
    }
    const int64_t now_ns = now_unix_nanos();
    EnterprisePairingCode* chosen = nullptr;
    for (auto& p : c.pairingCodes) {
      if (!code_fits) break;
      if (!equal_in_constant_time(p.code, code) || p.usedByNodeId) continue;
      auto expires = parse_rfc3339(p.expiresAt);
      if (!expires || now_ns >= *expires) continue;
      chosen = &p;
      break;
    }
    if (!chosen) {
      answer = wrong_code();
      return false;
    }
    // An approved name stays with its node and secret: a new installation
    // under that name pairs once the administrator has rejected the old one.
    if (is_approved_child(c, node_name)) {
      answer = master_error_response(409, "该节点名称已属于一个已批准的子客户端。请换一个节点名称，或先在主控拒绝该节点后再绑定。");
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
    auto own = make_pairing_key();
    auto keys = own.ok() ? derive_node_keys(own.value(), child_key.value(), child_key.value(), own->public_key)
                         : base::Result<NodeKeys>(base::err(own.error()));
    if (!keys.ok()) {
      answer = master_error_response_owned(400, keys.error());
      return false;
    }
    secrets.keys_by_node_id[node->id] = {keys->auth, keys->seal};
    secrets.changed = true;
    chosen->usedByNodeId = node->id;
    stamp_policy_version(c);
    answer = ok_response(base::Json{{"masterKey", base::base64_encode(own->public_key)},
                                    {"message", "绑定申请已提交，请等待主控批准。"},
                                    {"node", base::write(*node)},
                                    {"ok", true},
                                    {"status", node->status}});
    return true;
  });
  if (!saved.ok()) return master_error_response_owned(500, saved.error());
  return answer;
}

// The bounds of one approval request's texts; an empty text when it fits.
std::string approval_too_large(const BatchDeploymentApprovalInput& in) {
  if (in.content && in.content->size() > kMaxApprovalContentBytes)
    return "审批内容超过 " + std::to_string(kMaxApprovalContentBytes / 1024) + " KiB，无法提交审批。";
  if (in.summary.size() > kMaxApprovalSummaryBytes || in.requestKey.size() > 128 || in.operation.size() > 64 ||
      in.nodeName.size() > kMaxNodeNameBytes || (in.username && in.username->size() > 256))
    return "审批申请的字段过长。";
  return "";
}

// Drops approvals decided and left unchanged for the retention time.
void prune_decided(std::vector<BatchDeploymentApproval>& list, int64_t now_ns) {
  const int64_t keep_after = now_ns - int64_t(kDecidedApprovalDays) * 86400 * 1000000000;
  std::erase_if(list, [&](const BatchDeploymentApproval& a) {
    if (a.status != "approved" && a.status != "rejected" && a.status != kConsumed) return false;
    auto at = parse_rfc3339(a.updatedAt);
    return at && *at < keep_after;
  });
}

std::string handle_batch_approval_request(command::AppHandle& app, const MasterRequest& request) {
  auto input = base::read_document<BatchDeploymentApprovalInput>(request.body);
  if (!input.ok()) return master_error_response_owned(400, "审批请求格式错误: " + input.error());
  if (base::trim_unicode(input->nodeName).empty() || base::trim_unicode(input->requestKey).empty())
    return master_error_response(400, "节点名称和申请标识不能为空。");
  if (auto large = approval_too_large(input.value()); !large.empty()) return master_error_response_owned(413, large);
  // The master approves only what its console shows: the whole run, and who asked.
  if (!input->content || input->content->empty()) return master_error_response(400, kNoContent);
  if (sha256_hex(*input->content) != input->requestKey) return master_error_response(400, "审批内容与申请标识不符。");
  if (!input->username || base::trim_unicode(*input->username).empty()) return master_error_response(400, kNoRequester);

  std::string answer;
  bool inserted = false;
  std::optional<Verified> node;
  auto saved = update_enterprise_config(app, [&](EnterpriseModeConfig& c, NodeSecrets&) {
    node = verified_child(app, c, input->nodeName, request, answer);
    if (!node) return false;
    const int64_t now_ns = now_unix_nanos();
    const std::string now = rfc3339_text(now_ns);
    for (auto& a : c.batchDeploymentApprovals) {
      // A used approval ran its one run: the same deployment asks anew.
      if (a.nodeName != input->nodeName || a.requestKey != input->requestKey || a.status == kConsumed) continue;
      if (a.status != "approved") {
        a.username = input->username;
        a.operation = input->operation;
        a.targetCount = input->targetCount;
        a.summary = input->summary;
        a.content = input->content;
        a.updatedAt = now;
      }
      answer = ok_response(base::Json{{"approval", base::write(a)}, {"ok", true}});
      return a.status != "approved";
    }
    const auto pending = std::count_if(c.batchDeploymentApprovals.begin(), c.batchDeploymentApprovals.end(),
                                       [&](const BatchDeploymentApproval& a) {
                                         return a.nodeName == input->nodeName && a.status == "pending";
                                       });
    if (static_cast<size_t>(pending) >= kMaxPendingApprovalsPerNode) {
      answer = master_error_response_owned(
          429, "该子客户端已有 " + std::to_string(kMaxPendingApprovalsPerNode) +
                   " 条批量部署申请待审批，请等主控处理后再提交。");
      return false;
    }
    prune_decided(c.batchDeploymentApprovals, now_ns);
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
  if (!saved.ok() && (inserted || answer.empty())) answer = master_error_response_owned(500, saved.error());
  return node ? signed_reply(*node, answer) : answer;
}

// The newest approval of the node for the key, whatever its state (null when
// there is none): what the child's page shows while it waits. Reads only.
std::string handle_batch_approval_status(command::AppHandle& app, const MasterRequest& request) {
  auto input = base::read_document<BatchApprovalKey>(request.body);
  if (!input.ok()) return master_error_response_owned(400, "审批请求格式错误: " + input.error());
  auto config = load_enterprise_config(app);
  if (!config.ok()) return master_error_response_owned(500, config.error());
  std::string refused;
  auto node = verified_child(app, config.value(), input->nodeName, request, refused);
  if (!node) return refused;
  base::Json approval = nullptr;
  for (const auto& a : config->batchDeploymentApprovals)
    if (a.nodeName == input->nodeName && a.requestKey == input->requestKey) {
      approval = base::write(a);
      break;
    }
  return signed_reply(*node, ok_response(base::Json{{"approval", approval}, {"ok", true}}));
}

// The run an approval covers starts: the approval is used up, under the
// configuration's lock, so it starts exactly one run.
std::string handle_batch_approval_consume(command::AppHandle& app, const MasterRequest& request) {
  auto input = base::read_document<BatchApprovalKey>(request.body);
  if (!input.ok()) return master_error_response_owned(400, "审批请求格式错误: " + input.error());
  std::string answer;
  std::optional<Verified> node;
  auto saved = update_enterprise_config(app, [&](EnterpriseModeConfig& c, NodeSecrets&) {
    node = verified_child(app, c, input->nodeName, request, answer);
    if (!node) return false;
    for (auto& a : c.batchDeploymentApprovals) {
      if (a.nodeName != input->nodeName || a.requestKey != input->requestKey || a.status != "approved") continue;
      a.status = kConsumed;
      a.updatedAt = rfc3339_now_text();
      answer = ok_response(base::Json{{"approval", base::write(a)}, {"ok", true}});
      return true;
    }
    answer = master_error_response(409, kNoApproval);
    return false;
  });
  // Not saved: not used up, and the run does not start.
  if (!saved.ok()) answer = master_error_response_owned(500, saved.error());
  return node ? signed_reply(*node, answer) : answer;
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

std::chrono::milliseconds delay_before(command::AppHandle& app, const MasterRequest& request) {
  if (request.method != "POST" || request.path.substr(0, request.path.find('?')) != "/api/auth/login")
    return std::chrono::milliseconds(0);
  auto input = base::read_document<RemoteLoginRequest>(request.body);
  if (!input.ok()) return std::chrono::milliseconds(0);
  return password_delay(throttle_of(app).recent(kPasswordAccount, account_key(input->username), kAccountWindow));
}

base::Status publish_sync_snapshot(command::AppHandle& app, const base::Json& snapshot) {
  auto value = make_published(snapshot);
  auto& slot = app.state<SnapshotSlot>();
  uint64_t publication = 0;
  {
    std::lock_guard<std::mutex> lock(slot.mutex);
    slot.value = std::move(value);
    publication = ++slot.serial;
  }
  auto& kept = app.state<SealedKept>();
  std::lock_guard<std::mutex> lock(kept.mutex);
  kept.drop_older_than(publication);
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
    if (path == "/api/batch-approvals/status") return handle_batch_approval_status(app, request);
    if (path == "/api/batch-approvals/consume") return handle_batch_approval_consume(app, request);
  }
  return master_error_response(404, "接口不存在。");
}

}  // namespace enterprise
