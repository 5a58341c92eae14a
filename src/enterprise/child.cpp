#include "enterprise/child.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>

#include "accounts/offline.h"
#include "accounts/session.h"
#include "base/base64.h"
#include "base/fs.h"
#include "base/http_client.h"
#include "base/ids.h"
#include "base/json.h"
#include "base/record.h"
#include "command/app_handle.h"
#include "command/runtime.h"
#include "enterprise/master_call.h"
#include "enterprise/config.h"
#include "enterprise/sealing.h"
#include "enterprise/sync_apply.h"
#include "enterprise/time.h"

namespace enterprise {

namespace {

constexpr long kConnectMillis = 3000;
// A policy or a snapshot is small and a master on the LAN answers at once; a
// login waits out the master's delay after wrong passwords (4 s at most).
constexpr long kQuickMillis = 5000;
constexpr long kSyncMillis = 10000;
constexpr long kLoginMillis = 15000;
constexpr size_t kMaxAnswerBytes = 64u * 1024u * 1024u;

// Every request to the master holds a socket and a timer while the master
// answers, no thread; this bounds the sockets.
constexpr int kMaxPageRequestsInFlight = 64;
std::atomic<int> g_page_requests_in_flight{0};

// A turn of the road to the master, or none when its requests are all on their way.
bool take_page_turn() {
  if (g_page_requests_in_flight.fetch_add(1) < kMaxPageRequestsInFlight) return true;
  g_page_requests_in_flight.fetch_sub(1);
  return false;
}

std::string base_of(std::string address) {
  if (!address.empty() && address.back() == '/') address.pop_back();
  return address;
}

// Letters, digits and "*-._" as they are, a space as "+", every other byte
// as %XX: the form encoding the master decodes.
std::string form_encode(std::string_view s) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

base::Json answer_of(const base::http::Response& r, base::Json body) {
  return base::Json{{"body", std::move(body)}, {"status", r.status}};
}

base::Json parsed_body(const std::string& text) {
  auto parsed = base::parse_json(text);
  return parsed.ok() ? std::move(parsed).value() : base::Json(nullptr);
}

base::Status save_binding(command::AppHandle& app, const ChildBinding& b) {
  TESS_ASSIGN(auto dir, app.data_dir());
  const base::Json file{{"auth", base::base64_encode(b.auth)},
                        {"masterAddress", b.masterAddress},
                        {"nodeName", b.nodeName},
                        {"seal", base::base64_encode(b.seal)}};
  const auto path = dir / kChildKeysFileName;
  TESS_TRY(base::write_file_atomic(path, base::dump_pretty(file, 2)));
  // Keys: the owner's alone, wherever the data folder lies.
  std::error_code ec;
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace, ec);
  if (ec) return base::err("无法设置子客户端密钥文件的权限: " + ec.message());
  return {};
}

std::string new_nonce() {
  auto bytes = base::os_random_bytes(16);
  if (!bytes.ok()) return "";
  return hex(std::string(bytes->begin(), bytes->end()));
}

}  // namespace

base::Result<std::optional<ChildBinding>> load_child_binding(command::AppHandle& app) {
  TESS_ASSIGN(auto dir, app.data_dir());
  const auto path = dir / kChildKeysFileName;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::optional<ChildBinding>{};
  TESS_ASSIGN(auto text, base::read_regular_file(path, 64 * 1024, "子客户端密钥文件过大。"));
  auto parsed = base::parse_json(text);
  constexpr const char* kBad = "子客户端密钥文件已损坏，请重新绑定主控。";
  if (!parsed.ok() || !parsed->is_object()) return base::err(kBad);
  const base::Json& j = parsed.value();
  for (const char* k : {"auth", "masterAddress", "nodeName", "seal"})
    if (!j.contains(k) || !j[k].is_string()) return base::err(kBad);
  auto auth = base::base64_decode(j["auth"].get<std::string>());
  auto seal = base::base64_decode(j["seal"].get<std::string>());
  if (!auth.ok() || !seal.ok() || auth->size() != 32 || seal->size() != 32) return base::err(kBad);
  return std::optional<ChildBinding>(ChildBinding{j["masterAddress"].get<std::string>(), j["nodeName"].get<std::string>(),
                                                  std::move(auth).value(), std::move(seal).value()});
}

namespace {

// The master's answer to a registration: the keys are kept only when it pairs.
base::Result<base::Json> finish_pairing(command::AppHandle& app, PairingKey& own, const std::string& master_address,
                                        const std::string& node_name, const base::http::Response& r) {
  base::Json answer = parsed_body(r.body);
  if (r.status != 200) return answer_of(r, std::move(answer));
  if (!answer.is_object() || !answer.contains("masterKey") || !answer["masterKey"].is_string())
    return base::err("主控的绑定应答缺少主控公钥。");
  TESS_ASSIGN(auto master_key, base::base64_decode(answer["masterKey"].get<std::string>()));
  TESS_ASSIGN(auto keys, derive_node_keys(own, master_key, own.public_key, master_key));
  OPENSSL_cleanse(own.private_key.data(), own.private_key.size());
  // The name the master registered (it trims what it was sent).
  std::string registered = node_name;
  if (answer.contains("node") && answer["node"].is_object() && answer["node"].contains("nodeName") &&
      answer["node"]["nodeName"].is_string())
    registered = answer["node"]["nodeName"].get<std::string>();
  TESS_TRY(save_binding(app, ChildBinding{master_address, registered, keys.auth, keys.seal}));
  // Sign-ins kept under another master vouch for nothing here.
  TESS_TRY(accounts::forget_child_sessions(app));
  // Nor does another master's policy.
  if (auto dir = app.data_dir(); dir.ok()) {
    std::error_code ec;
    std::filesystem::remove(dir.value() / kChildPolicyFileName, ec);
  }
  answer.erase("masterKey");
  return answer_of(r, std::move(answer));
}

}  // namespace

void child_pair(command::AppHandle& app, const std::string& master_address, const std::string& node_name,
                const std::string& pairing_code, std::function<void(base::Result<base::Json>)> done) {
  auto key = make_pairing_key();
  if (!key.ok()) return done(std::move(key).take_error());
  auto own = std::make_shared<PairingKey>(std::move(key).value());
  const base::Json body{{"childKey", base::base64_encode(own->public_key)},
                        {"nodeName", node_name},
                        {"pairingCode", pairing_code}};
  MasterCall call;
  call.method = "POST";
  call.url = base_of(master_address) + "/api/pairing/register";
  call.headers = {{"Content-Type", "application/json"}};
  call.body = base::dump(body);
  call.connect_timeout_ms = kConnectMillis;
  call.timeout_ms = kQuickMillis;
  call.max_answer_bytes = kMaxAnswerBytes;
  if (!take_page_turn()) return done(base::err(kMasterBusy));
  call_master_async(app.runtime().io(), std::move(call),
                    [&app, own, master_address, node_name, done = std::move(done)](base::Result<base::http::Response> r) {
                      g_page_requests_in_flight.fetch_sub(1);
                      app.runtime().post_blocking([&app, own, master_address, node_name, r = std::move(r), done]() {
                        if (!r.ok()) {
                          OPENSSL_cleanse(own->private_key.data(), own->private_key.size());
                          return done(base::err("无法连接企业主控: " + r.error()));
                        }
                        done(finish_pairing(app, *own, master_address, node_name, r.value()));
                      });
                    });
}

namespace {
void signed_child_request(command::AppHandle& app, const std::string& path, const base::Json& body, bool core_paths,
                          std::function<void(base::Result<base::Json>)> done);
}  // namespace

void child_request(command::AppHandle& app, const std::string& path, const base::Json& body,
                   std::function<void(base::Result<base::Json>)> done) {
  signed_child_request(app, path, body, false, std::move(done));
}

base::Json snapshot_for_permissions(base::Json snapshot, const std::vector<std::string>& permissions) {
  static constexpr std::pair<const char*, const char*> kRights[] = {
      {"devices", "device.read"},      {"connectionTemplates", "device.read"}, {"commandTemplates", "device.read"},
      {"ipam", "ipam.read"},           {"dataSources", "ipam.sync"},          {"appSettings", "settings.manage"},
  };
  constexpr std::string_view kMask = "***";
  if (!snapshot.is_object()) {
    mask_secrets(snapshot, kMask);
    return snapshot;
  }
  for (auto it = snapshot.begin(); it != snapshot.end();) {
    const char* right = nullptr;
    for (const auto& [member, permission] : kRights)
      if (it.key() == member) right = permission;
    const bool holds = right && std::find(permissions.begin(), permissions.end(), right) != permissions.end();
    if (holds) {
      ++it;
      continue;
    }
    // The page stores the template sections as it gets them: a masked copy would
    // replace this browser's own credentials, so a reader without the right gets none.
    if (it.key() == "connectionTemplates" || it.key() == "commandTemplates") {
      it = snapshot.erase(it);
      continue;
    }
    // The member as one tree, so a secret directly under the section is found too.
    base::Json one = base::Json{{it.key(), std::move(it.value())}};
    mask_secrets(one, kMask);
    it.value() = std::move(one[it.key()]);
    ++it;
  }
  return snapshot;
}

void child_consume_approval(command::AppHandle& app, const std::string& request_key,
                            std::function<void(base::Result<base::Json>)> done) {
  signed_child_request(app, "/api/batch-approvals/consume", base::Json{{"requestKey", request_key}}, true,
                       std::move(done));
}

base::Result<std::optional<EnterpriseApprovalPolicy>> kept_master_policy(command::AppHandle& app) {
  TESS_ASSIGN(auto dir, app.data_dir());
  const auto path = dir / kChildPolicyFileName;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::optional<EnterpriseApprovalPolicy>{};
  TESS_ASSIGN(auto text, base::read_regular_file(path, 64 * 1024, "主控策略文件过大。"));
  auto policy = base::read_document<EnterpriseApprovalPolicy>(text);
  if (!policy.ok()) return base::err("主控策略文件已损坏，请重新同步主控策略: " + policy.error());
  return std::optional<EnterpriseApprovalPolicy>(policy.value());
}

namespace {

// The approval policy of a signed answer of the master, kept for when it
// cannot be asked. A failure to keep it is not the request's failure.
void keep_master_policy(command::AppHandle& app, const base::Json& answer) {
  if (!answer.is_object() || !answer.contains("approvalPolicy")) return;
  auto policy = base::read<EnterpriseApprovalPolicy>(answer["approvalPolicy"]);
  auto dir = app.data_dir();
  if (!policy.ok() || !dir.ok()) return;
  (void)base::write_file_atomic(dir.value() / kChildPolicyFileName, base::dump(base::write(policy.value())));
}

// Only an approved node gets a verified answer, and the policy of one is
// kept until the binding changes.
bool was_approved(command::AppHandle& app) {
  auto dir = app.data_dir();
  std::error_code ec;
  return dir.ok() && std::filesystem::is_regular_file(dir.value() / kChildPolicyFileName, ec);
}

// A signed request made ready to send, with what its answer is checked by.
struct Prepared {
  std::string path;
  std::string method;
  std::string url;
  std::string text;
  std::string password;
  std::string nonce;
  std::vector<base::http::Header> headers;
  long timeout_ms = kQuickMillis;
  ChildBinding binding;
};

base::Result<Prepared> prepare(command::AppHandle& app, const std::string& path, const base::Json& body,
                               bool core_paths) {
  TESS_ASSIGN(auto bound, load_child_binding(app));
  if (!bound) return base::err("本机尚未绑定企业主控。");
  Prepared p;
  p.binding = std::move(*bound);
  const ChildBinding& b = p.binding;
  p.path = path;
  std::string target;
  if (path == "/api/sync/data" || path == "/api/sync/policy") {
    p.method = "GET";
    if (path == "/api/sync/data") p.timeout_ms = kSyncMillis;
    target = path + "?nodeName=" + form_encode(b.nodeName);
  } else if (path == "/api/auth/login" || path == "/api/batch-approvals/request" ||
             path == "/api/batch-approvals/status" || (core_paths && path == "/api/batch-approvals/consume")) {
    if (!body.is_object()) return base::err("主控请求的内容必须是对象。");
    base::Json sent = body;
    sent["nodeName"] = b.nodeName;
    if (path == "/api/auth/login") {
      p.timeout_ms = kLoginMillis;
      p.password = sent.contains("password") && sent["password"].is_string() ? sent["password"].get<std::string>()
                                                                                : std::string();
      TESS_ASSIGN(auto sealed, seal_text(b.seal, p.password));
      sent.erase("password");
      sent["sealedPassword"] = std::move(sealed);
    } else {
      // The master records who asked; the page does not say who that is.
      if (auto who = accounts::current_session()) sent["username"] = who->username;
      else sent.erase("username");
    }
    p.method = "POST";
    target = path;
    p.text = base::dump(sent);
  } else {
    return base::err("不支持的主控接口: " + path);
  }
  p.nonce = new_nonce();
  if (p.nonce.empty()) return base::err("无法生成随机数。");
  const int64_t now = now_unix_nanos() / 1000000000;
  p.url = base_of(b.masterAddress) + target;
  p.headers = {{"Authorization", sign_request(b.auth, p.method, target, now, p.nonce, p.text)}};
  return p;
}

// The master's answer checked and made the page's: {status, body}.
base::Result<base::Json> finish(command::AppHandle& app, const Prepared& p, const base::http::Response& r) {
  const ChildBinding& b = p.binding;
  const std::string& path = p.path;
  const std::string* mac = r.header("x-tessaline-signature");
  const bool genuine =
      mac && equal_in_constant_time(*mac, answer_mac(b.auth, p.nonce, static_cast<int>(r.status), r.body));
  // Refusals before the master knew the node carry no signature and no data.
  if (!genuine && r.status == 200) return base::err("主控的应答未通过校验，已忽略。");
  base::Json answer = parsed_body(r.body);
  // An unsigned refusal is the peer's to word: its message may be anything.
  if (r.status == 403 && answer.is_object() && answer.contains("message") && answer["message"].is_string() &&
      answer["message"].get<std::string>() == kNotApprovedText && was_approved(app))
    answer["message"] = kRevokedText;
  if (genuine && r.status == 200 && path == "/api/sync/data" && answer.is_object() && answer.contains("snapshot")) {
    TESS_ASSIGN(auto opened, open_snapshot(answer["snapshot"], b.seal));
    answer["snapshot"] = std::move(opened);
  }
  if (genuine && r.status == 200) keep_master_policy(app, answer);
  if (genuine && r.status == 200 && path == "/api/auth/login") {
    // The master vouched for this session under the node's key: the core
    // installs it itself, so the page never hands a session in.
    auto session = answer.is_object() && answer.contains("session")
                       ? base::read<accounts::AuthSession>(answer["session"])
                       : base::Result<accounts::AuthSession>(base::err("missing field `session`"));
    if (!session.ok()) return base::err("主控的登录应答中的会话无效: " + session.error());
    TESS_TRY(accounts::install_master_session(app, session.value(), p.password));
  }
  return answer_of(r, std::move(answer));
}

// Sends a prepared request on the runtime; `done` gets the checked answer.
void send_prepared(command::AppHandle& app, Prepared prepared, std::function<void(base::Result<base::Json>)> done) {
  if (!take_page_turn()) return done(base::err(kMasterBusy));
  auto p = std::make_shared<Prepared>(std::move(prepared));
  MasterCall call;
  call.method = p->method;
  call.url = p->url;
  call.headers = p->headers;
  if (p->method == "POST") call.headers.push_back({"Content-Type", "application/json"});
  call.body = p->text;
  call.connect_timeout_ms = kConnectMillis;
  call.timeout_ms = p->timeout_ms;
  call.max_answer_bytes = kMaxAnswerBytes;
  call_master_async(app.runtime().io(), std::move(call),
                    [&app, p, done = std::move(done)](base::Result<base::http::Response> r) {
                      g_page_requests_in_flight.fetch_sub(1);
                      // Checking the answer, opening its secrets and installing a session take
                      // CPU and files: the pool's work, not the io workers'.
                      app.runtime().post_blocking([&app, p, r = std::move(r), done]() {
                        if (!r.ok()) return done(base::err("无法连接企业主控: " + r.error()));
                        // Whatever the master sent, the call is answered once and the pool lives on.
                        base::Result<base::Json> answer = base::err("主控的应答无法处理。");
                        try {
                          answer = finish(app, *p, r.value());
                        } catch (const std::exception& e) {
                          answer = base::err(std::string("主控的应答无法处理: ") + e.what());
                        }
                        done(std::move(answer));
                      });
                    });
}

void signed_child_request(command::AppHandle& app, const std::string& path, const base::Json& body, bool core_paths,
                          std::function<void(base::Result<base::Json>)> done) {
  auto prepared = prepare(app, path, body, core_paths);
  if (!prepared.ok()) return done(std::move(prepared).take_error());
  send_prepared(app, std::move(prepared).value(), std::move(done));
}

// Signed out, or signed in otherwise than through the master, only the
// sign-in goes to the master.
base::Status page_may_ask(command::AppHandle& app, const std::string& path) {
  if (path == "/api/auth/login") return {};
  TESS_ASSIGN(bool installed, accounts::session_installed_for_child(app));
  if (installed) return {};
  // Not bound at all reads as before.
  TESS_ASSIGN(auto bound, load_child_binding(app));
  if (!bound) return base::err("本机尚未绑定企业主控。");
  return base::err(kChildSignInFirst);
}

// The master's verified snapshot goes into the stores the core keeps before
// the page sees it masked; the page writes only its own browser storage.
// Signed out (or otherwise) while the master answered, nothing is written.
base::Status apply_synced_data(command::AppHandle& app, const std::string& path, base::Json& answer) {
  if (path != "/api/sync/data" || answer.value("status", 0) != 200) return {};
  base::Json& reply = answer["body"];
  if (!reply.is_object() || !reply.contains("snapshot")) return {};
  TESS_ASSIGN(bool installed, accounts::session_installed_for_child(app));
  if (!installed) return base::err(kChildSignInFirst);
  reply["applied"] = applied_json(apply_synced_sections(app, reply));
  return {};
}

base::Json shown_to_page(const std::string& path, base::Json answer) {
  if (path != "/api/sync/data") return answer;
  base::Json& reply = answer["body"];
  if (!reply.is_object() || !reply.contains("snapshot")) return answer;
  // By the session signed in now (it may have changed while the master answered).
  auto who = accounts::current_session();
  reply["snapshot"] =
      snapshot_for_permissions(std::move(reply["snapshot"]), who ? who->permissions : std::vector<std::string>{});
  return answer;
}

}  // namespace

void page_child_request(command::AppHandle& app, const std::string& path, const base::Json& body,
                        std::function<void(base::Result<base::Json>)> done) {
  if (auto may = page_may_ask(app, path); !may.ok()) return done(std::move(may).take_error());
  // The answer arrives on the pool (send_prepared), where writing the stores belongs.
  signed_child_request(app, path, body, false, [&app, path, done = std::move(done)](base::Result<base::Json> answer) {
    if (!answer.ok()) return done(std::move(answer).take_error());
    if (auto applied = apply_synced_data(app, path, answer.value()); !applied.ok())
      return done(std::move(applied).take_error());
    done(shown_to_page(path, std::move(answer).value()));
  });
}

base::Result<base::Json> set_enterprise_mode(command::AppHandle& app, const std::optional<std::string>& customer_mode,
                                             const std::optional<std::string>& node_role) {
  if (customer_mode && *customer_mode != "personal" && *customer_mode != "enterprise")
    return base::err("无效的使用模式: " + *customer_mode);
  if (node_role && *node_role != "master" && *node_role != "child")
    return base::err("无效的节点角色: " + *node_role);
  if (node_role && customer_mode != std::optional<std::string>("enterprise"))
    return base::err("只有企业模式才有节点角色。");
  const bool stays_child = customer_mode == std::optional<std::string>("enterprise") &&
                           node_role == std::optional<std::string>("child");
  TESS_ASSIGN(bool bound, accounts::is_bound_child(app));
  if (bound && !stays_child) {
    TESS_ASSIGN(auto dir, app.data_dir());
    std::error_code ec;
    std::filesystem::remove(dir / kChildKeysFileName, ec);
    if (ec) return base::err("无法解除主控绑定: " + ec.message());
    std::filesystem::remove(dir / kChildPolicyFileName, ec);
    TESS_TRY(accounts::forget_child_sessions(app));
    TESS_TRY(accounts::set_current_session(std::nullopt));
  }
  TESS_TRY(update_enterprise_config(app, [&](EnterpriseModeConfig& c, NodeSecrets&) {
    c.customerMode = customer_mode;
    c.nodeRole = node_role;
    return true;
  }));
  return base::Json{{"customerMode", customer_mode ? base::Json(*customer_mode) : base::Json(nullptr)},
                    {"nodeRole", node_role ? base::Json(*node_role) : base::Json(nullptr)}};
}

}  // namespace enterprise
