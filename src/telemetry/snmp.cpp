#include "telemetry/snmp.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/large_fd_set.h>
#include <net-snmp/library/snmpusm.h>

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <type_traits>

#include "base/text.h"
#include "telemetry/text.h"

// Exported by libnetsnmp but missing from its headers. With
// SNMP_FLAGS_DONT_PROBE set it sends nothing and only localizes the session
// user's keys for the engine learned meanwhile.
extern "C" int snmpv3_engineID_probe(struct session_list* slp, netsnmp_session* in_session);

namespace telemetry {

namespace {

// net-snmp keeps global state (user table, transports, request ids).
std::mutex& snmp_lock() {
  static std::mutex m;
  return m;
}

// Once, under the lock: no configuration files, no persistent store, no MIBs,
// no log output of the library's own.
void ensure_library() {
  static bool ready = false;
  if (ready) return;
  setenv("MIBS", "", 1);
  setenv("MIBDIRS", "", 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_LOAD_HOST_FILES, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_NO_TOKEN_WARNINGS, 1);
  netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_PERSISTENT_DIR, "/nonexistent/tessaline-snmp");
  snmp_disable_log();
  init_snmp("tessaline");
  snmp_disable_log();
  ready = true;
}

// The library's errors in the words the rest of the system shows.
std::string error_text(int snmp_errno, const char* library_text) {
  switch (snmp_errno) {
    case SNMPERR_TIMEOUT:
    case SNMPERR_BAD_RECVFROM: return "Socket receive error";
    case SNMPERR_BAD_SENDTO: return "Socket send error";
    case SNMPERR_AUTHENTICATION_FAILURE:
    case SNMPERR_USM_AUTHENTICATIONFAILURE: return "Authentication failure: HMAC signature mismatch";
    case SNMPERR_UNKNOWN_USER_NAME:
    case SNMPERR_USM_UNKNOWNSECURITYNAME: return "Authentication failure: Username mismatch";
    case SNMPERR_UNKNOWN_ENG_ID:
    case SNMPERR_USM_UNKNOWNENGINEID: return "Authentication failure: Engine ID mismatch";
    case SNMPERR_NOT_IN_TIME_WINDOW:
    case SNMPERR_USM_NOTINTIMEWINDOW: return "Authentication failure: Engine time counter mismatch";
    case SNMPERR_UNSUPPORTED_SEC_LEVEL:
    case SNMPERR_USM_UNSUPPORTEDSECURITYLEVEL: return "Authentication failure: Unsupported USM";
    case SNMPERR_DECRYPTION_ERR:
    case SNMPERR_USM_DECRYPTIONERROR: return "Cryptographic engine error: decryption failed";
    case SNMPERR_USM_ENCRYPTIONERROR: return "Cryptographic engine error: encryption failed";
    case SNMPERR_ASN_PARSE_ERR:
    case SNMPERR_USM_PARSEERROR: return "ASN.1 parsing error";
    case SNMPERR_BAD_VERSION: return "Unsupported SNMP version";
    case SNMPERR_TOO_LONG: return "Buffer overflow";
    default: break;
  }
  return library_text && *library_text ? library_text : snmp_api_errstring(snmp_errno);
}

std::string session_error(void* handle) {
  int liberr = 0, snmperr = 0;
  char* text = nullptr;
  snmp_sess_error(handle, &liberr, &snmperr, &text);
  std::string out = error_text(snmperr, text);
  std::free(text);
  return out;
}

std::string open_error(netsnmp_session* s) {
  int liberr = 0, snmperr = 0;
  char* text = nullptr;
  snmp_error(s, &liberr, &snmperr, &text);
  std::string out = error_text(snmperr, text);
  std::free(text);
  return out;
}

bool blank(const std::optional<std::string>& s) { return !s || base::trim_unicode(*s).empty(); }

std::string dotted(const oid* name, size_t len) {
  std::string out;
  for (size_t i = 0; i < len; ++i) {
    if (i) out += '.';
    out += std::to_string(name[i]);
  }
  return out;
}

SnmpValue to_snmp_value(const netsnmp_variable_list* v) {
  SnmpValue out;
  switch (v->type) {
    case ASN_INTEGER:
      out.kind = SnmpValue::Kind::Integer;
      out.integer = *v->val.integer;
      break;
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS:
    case ASN_UINTEGER:
      out.kind = SnmpValue::Kind::Unsigned;
      out.unsigned_value = static_cast<uint32_t>(*v->val.integer);
      break;
    case ASN_COUNTER64:
      out.kind = SnmpValue::Kind::Unsigned;
      out.unsigned_value = (uint64_t(v->val.counter64->high) << 32) | uint32_t(v->val.counter64->low);
      break;
    case ASN_OCTET_STR:
      out.kind = SnmpValue::Kind::Text;
      out.text = base::trim_unicode(
          base::utf8_lossy(std::string_view(reinterpret_cast<const char*>(v->val.string), v->val_len)));
      break;
    case ASN_OBJECT_ID:
      out.kind = SnmpValue::Kind::ObjectId;
      out.text = dotted(v->val.objid, v->val_len / sizeof(oid));
      break;
    case ASN_IPADDRESS:
      out.kind = SnmpValue::Kind::Text;
      if (v->val_len >= 4)
        out.text = std::to_string(v->val.string[0]) + "." + std::to_string(v->val.string[1]) + "." +
                   std::to_string(v->val.string[2]) + "." + std::to_string(v->val.string[3]);
      break;
    case ASN_NULL:
    case SNMP_NOSUCHOBJECT:
    case SNMP_NOSUCHINSTANCE:
    case SNMP_ENDOFMIBVIEW:
      out.kind = SnmpValue::Kind::Absent;
      break;
    case ASN_BOOLEAN:
      out.kind = SnmpValue::Kind::Text;
      out.text = std::string("BOOLEAN: ") + (*v->val.integer ? "true" : "false");
      break;
    default: {
      out.kind = SnmpValue::Kind::Text;
      std::string hex;
      char b[4];
      for (size_t i = 0; i < v->val_len && v->val.string; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", v->val.string[i]);
        hex += b;
      }
      out.text = std::string(v->type == ASN_OPAQUE ? "OPAQUE: " : "UNKNOWN: ") + hex;
    }
  }
  return out;
}

}  // namespace

struct SnmpSession::Impl {
  void* handle = nullptr;
  bool v3 = false;
  std::string user;
  std::string engine;  // the agent's engine id once an SNMPv3 session is open
  std::chrono::microseconds timeout{5'000'000};  // each request's whole wait
  // The end of the collection this session serves: no request waits past
  // it, and none is sent after it.
  std::optional<std::chrono::steady_clock::time_point> collection_deadline;
  std::string stopped_text;
  bool stopped = false;  // the collection reached its deadline
};

SnmpSession::SnmpSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

namespace {

// Open SNMPv3 sessions per agent engine and user name, under the lock. The
// library keeps one user entry (with its localized keys) for each such pair,
// shared by every session of that pair: it goes when the last one closes.
std::map<std::pair<std::string, std::string>, int>& users_in_use() {
  static std::map<std::pair<std::string, std::string>, int> uses;
  return uses;
}

std::string engine_of(void* handle) {
  netsnmp_session* s = snmp_sess_session(handle);
  if (!s || !s->securityEngineID) return {};
  return std::string(reinterpret_cast<const char*>(s->securityEngineID), s->securityEngineIDLen);
}

// Counts an opened SNMPv3 session's user; the caller holds the lock.
void hold_user_locked(SnmpSession::Impl& impl) {
  impl.engine = engine_of(impl.handle);
  if (!impl.engine.empty()) ++users_in_use()[{impl.engine, impl.user}];
}

// Closes the session; the caller holds the lock.
void release_locked(SnmpSession::Impl& impl) {
  if (!impl.handle) return;
  std::string engine = impl.engine.empty() && impl.v3 ? engine_of(impl.handle) : impl.engine;
  snmp_sess_close(impl.handle);
  impl.handle = nullptr;
  if (!impl.v3 || engine.empty()) return;
  auto it = users_in_use().find({engine, impl.user});
  if (it != users_in_use().end()) {
    // Another open session still uses the entry (a session that failed its
    // discovery was never counted).
    if (impl.engine.empty() || --it->second > 0) return;
    users_in_use().erase(it);
  }
  // The library caches a user's localized keys per engine; drop them, so that
  // no key outlives the call and a changed password is never answered from cache.
  auto* id = reinterpret_cast<u_char*>(engine.data());
  while (struct usmUser* u = usm_get_user(id, engine.size(), impl.user.data())) {
    usm_remove_user(u);
    usm_free_user(u);
  }
}

}  // namespace

SnmpSession::~SnmpSession() {
  if (!impl_ || !impl_->handle) return;
  std::lock_guard<std::mutex> lock(snmp_lock());
  release_locked(*impl_);
}

std::optional<uint64_t> snmp_value_u64(const SnmpValue& v) {
  switch (v.kind) {
    case SnmpValue::Kind::Integer:
      if (v.integer < 0) return std::nullopt;
      return static_cast<uint64_t>(v.integer);
    case SnmpValue::Kind::Unsigned: return v.unsigned_value;
    case SnmpValue::Kind::Text:
    case SnmpValue::Kind::ObjectId: {
      std::string_view s = v.text;
      if (!s.empty() && s[0] == '+') s.remove_prefix(1);
      if (s.empty()) return std::nullopt;
      uint64_t n = 0;
      for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        uint64_t d = uint64_t(c - '0');
        if (n > (UINT64_MAX - d) / 10) return std::nullopt;
        n = n * 10 + d;
      }
      return n;
    }
    case SnmpValue::Kind::Absent: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> snmp_value_text(const SnmpValue& v) {
  switch (v.kind) {
    case SnmpValue::Kind::Integer: return std::to_string(v.integer);
    case SnmpValue::Kind::Unsigned: return std::to_string(v.unsigned_value);
    case SnmpValue::Kind::Text:
    case SnmpValue::Kind::ObjectId:
      if (v.text.empty()) return std::nullopt;
      return v.text;
    case SnmpValue::Kind::Absent: return std::nullopt;
  }
  return std::nullopt;
}

base::Status check_oid(const Oid& o) {
  if (o.size() == 1 && o[0] == 0) return {};
  if (o.size() < 2) return base::err("OID 无效: too few numbers");
  if (o[0] >= 7 || o[1] >= 40) return base::err("OID 无效: leading numbers out of range");
  return {};
}

namespace {

const oid* auth_protocol(const std::optional<std::string>& name, size_t& len) {
  std::string n = name.value_or("sha1");
  len = USM_AUTH_PROTO_SHA_LEN;
  if (n == "md5") return usmHMACMD5AuthProtocol;
  if (n == "sha224") return usmHMAC128SHA224AuthProtocol;
  if (n == "sha256") return usmHMAC192SHA256AuthProtocol;
  if (n == "sha384") return usmHMAC256SHA384AuthProtocol;
  if (n == "sha512") return usmHMAC384SHA512AuthProtocol;
  return usmHMACSHA1AuthProtocol;
}

const oid* priv_protocol(const std::optional<std::string>& name, size_t& len) {
  std::string n = name.value_or("aes128");
  if (n == "des") {
    len = OID_LENGTH(usmDESPrivProtocol);
    return usmDESPrivProtocol;
  }
  if (n == "aes192") {
    len = OID_LENGTH(usmAES192PrivProtocol);
    return usmAES192PrivProtocol;
  }
  if (n == "aes256") {
    len = OID_LENGTH(usmAES256PrivProtocol);
    return usmAES256PrivProtocol;
  }
  len = OID_LENGTH(usmAESPrivProtocol);
  return usmAESPrivProtocol;
}

std::string peer_name(const std::string& host, uint16_t port) {
  // An IPv6 literal is bracketed; names and IPv4 go as they are.
  in6_addr a6{};
  if (inet_pton(AF_INET6, host.c_str(), &a6) == 1) return "udp6:[" + host + "]:" + std::to_string(port);
  return "udp:" + host + ":" + std::to_string(port);
}

// The library sends a request again once after a "not in time window"
// report while the request's resend count is not above the session's
// retries, even with retries at 0; below 0 it never does, and a time-out
// ends the request as with 0.
void never_resend(void* handle) {
  if (netsnmp_session* s = snmp_sess_session(handle)) s->retries = -1;
}

// Seconds each request waits: 5 when absent, 1 for 0, at most an hour.
uint64_t request_timeout_seconds(const SnmpConfig& config) {
  uint64_t timeout = config.timeout.value_or(5);
  if (timeout == 0) timeout = 1;
  return std::min<uint64_t>(timeout, 3600);
}

base::Result<netsnmp_pdu*> request(SnmpSession& session, netsnmp_pdu* pdu);
base::Status discover_engine(SnmpSession& session);

}  // namespace

base::Result<std::unique_ptr<SnmpSession>> open_snmp_session(const SnmpConfig& config) {
  uint16_t port = config.port.value_or(161);
  uint64_t timeout = request_timeout_seconds(config);
  std::string host = base::trim_unicode(config.host);
  std::string peer = peer_name(host, port);
  bool v3 = config.version == "v3";

  netsnmp_session s;
  std::unique_lock<std::mutex> lock(snmp_lock());
  ensure_library();
  snmp_sess_init(&s);
  s.peername = peer.data();
  s.timeout = static_cast<long>(timeout * 1'000'000);
  s.retries = 0;  // every request is sent once

  auto impl = std::make_unique<SnmpSession::Impl>();
  impl->v3 = v3;
  impl->timeout = std::chrono::microseconds(s.timeout);
  if (!v3) {
    if (blank(config.community)) return base::err("SNMPv2c 缺少团体名");
    s.version = SNMP_VERSION_2c;
    s.community = reinterpret_cast<u_char*>(const_cast<char*>(config.community->data()));
    s.community_len = config.community->size();
    impl->handle = snmp_sess_open(&s);
    if (!impl->handle) return base::err("创建 SNMPv2c 会话失败: " + open_error(&s));
    never_resend(impl->handle);
    return std::make_unique<SnmpSession>(std::move(impl));
  }

  if (blank(config.username)) return base::err("SNMPv3 缺少用户名");
  std::string level = config.securityLevel.value_or("authNoPriv");
  std::string auth_pass = config.authPassword.value_or("");
  s.version = SNMP_VERSION_3;
  s.securityName = const_cast<char*>(config.username->data());
  s.securityNameLen = config.username->size();
  impl->user = *config.username;
  size_t auth_len = 0;
  const oid* auth = auth_protocol(config.authProtocol, auth_len);
  auto set_auth = [&]() -> base::Status {
    s.securityAuthProto = const_cast<oid*>(auth);
    s.securityAuthProtoLen = auth_len;
    s.securityAuthKeyLen = USM_AUTH_KU_LEN;
    int rc = generate_Ku(auth, auth_len, reinterpret_cast<const u_char*>(auth_pass.data()), auth_pass.size(),
                         s.securityAuthKey, &s.securityAuthKeyLen);
    if (rc != SNMPERR_SUCCESS) return base::err("创建 SNMPv3 会话失败: 认证密码无法生成密钥 (" + error_text(rc, nullptr) + ")");
    return {};
  };
  if (level == "noAuthNoPriv") {
    s.securityLevel = SNMP_SEC_LEVEL_NOAUTH;
  } else if (level == "authPriv") {
    if (blank(config.privPassword)) return base::err("SNMPv3 authPriv 缺少加密密码");
    s.securityLevel = SNMP_SEC_LEVEL_AUTHPRIV;
    TESS_TRY(set_auth());
    size_t priv_len = 0;
    const oid* priv = priv_protocol(config.privProtocol, priv_len);
    s.securityPrivProto = const_cast<oid*>(priv);
    s.securityPrivProtoLen = priv_len;
    s.securityPrivKeyLen = USM_PRIV_KU_LEN;
    const std::string& pp = *config.privPassword;
    int rc = generate_Ku(auth, auth_len, reinterpret_cast<const u_char*>(pp.data()), pp.size(),
                         s.securityPrivKey, &s.securityPrivKeyLen);
    if (rc != SNMPERR_SUCCESS) return base::err("创建 SNMPv3 会话失败: 加密密码无法生成密钥 (" + error_text(rc, nullptr) + ")");
  } else {
    if (blank(config.authPassword)) return base::err("SNMPv3 authNoPriv 缺少认证密码");
    s.securityLevel = SNMP_SEC_LEVEL_AUTHNOPRIV;
    TESS_TRY(set_auth());
  }
  // The library's own discovery waits for its answer inside the library,
  // holding the lock all along: the session is opened without it, and the
  // discovery goes out as any request does.
  s.flags |= SNMP_FLAGS_DONT_PROBE;
  impl->handle = snmp_sess_open(&s);
  // The key material was copied into the session; scrub the local copy.
  std::memset(s.securityAuthKey, 0, sizeof s.securityAuthKey);
  std::memset(s.securityPrivKey, 0, sizeof s.securityPrivKey);
  if (!impl->handle) return base::err("创建 SNMPv3 会话失败: " + open_error(&s));
  // Opening clears the flag again; unset, the first send would make the
  // library's discovery first.
  snmp_sess_session(impl->handle)->flags |= SNMP_FLAGS_DONT_PROBE;
  never_resend(impl->handle);
  lock.unlock();
  // Released (under the lock) by its destructor when the discovery fails.
  auto session = std::make_unique<SnmpSession>(std::move(impl));
  if (auto found = discover_engine(*session); !found.ok()) return base::err("初始化 SNMPv3 会话失败: " + found.error());
  return session;
}

namespace {

// What one request's answer callback leaves for the waiting loop. The library
// itself clears `state.waiting` when it drops a request after a report (it
// takes the callback's data for the synchronous client's state), so that
// state comes first and is the library's own type.
struct PendingRequest {
  synch_state state{};
  int error = SNMPERR_SUCCESS;
  netsnmp_pdu* response = nullptr;
};
static_assert(std::is_standard_layout_v<PendingRequest>);

// Called by the library from snmp_sess_read / snmp_sess_timeout, under the lock.
int on_answer(int op, netsnmp_session* session, int reqid, netsnmp_pdu* pdu, void* magic) {
  auto* p = static_cast<PendingRequest*>(magic);
  if (!p || !p->state.waiting) return 0;
  if (reqid != p->state.reqid && pdu && pdu->command != SNMP_MSG_REPORT) return 0;  // a stray answer
  if (op == NETSNMP_CALLBACK_OP_SEC_ERROR) {
    // Told ahead of the report itself, which follows as a received message;
    // its reason stands should the library drop the request meanwhile.
    p->error = pdu && pdu->command == SNMP_MSG_REPORT ? snmpv3_get_report_type(pdu) : SNMPERR_AUTHENTICATION_FAILURE;
    return 0;
  }
  p->state.waiting = 0;
  if (op == NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE && pdu) {
    if (pdu->command == SNMP_MSG_REPORT) {
      // A report ends the request with its reason; it is never sent again.
      p->state.status = STAT_ERROR;
      p->error = snmpv3_get_report_type(pdu);
    } else if (pdu->command == SNMP_MSG_RESPONSE) {
      if (p->response) snmp_free_pdu(p->response);
      p->response = snmp_clone_pdu(pdu);
      p->state.status = STAT_SUCCESS;
      p->error = SNMPERR_SUCCESS;
    } else {
      p->state.waiting = 1;
      return 0;
    }
  } else if (op == NETSNMP_CALLBACK_OP_TIMED_OUT) {
    p->state.status = STAT_TIMEOUT;
    p->error = SNMPERR_TIMEOUT;
  } else if (op == NETSNMP_CALLBACK_OP_DISCONNECT) {
    p->state.status = STAT_ERROR;
    p->error = SNMPERR_ABORT;
  } else {
    p->state.status = STAT_ERROR;
    p->error = SNMPERR_GENERR;
  }
  session->s_snmp_errno = p->error;
  return 1;
}

// One request; the response or the error text. The library is entered under
// the lock, but the wait for the answer is not: a silent agent costs only its
// own collection the time-out, and other collections go on meanwhile. The
// request waits at most the session's time-out in all, whatever arrives
// meanwhile (stray datagrams, reports), and every wait has an end.
// A collection past its deadline sends nothing more, and a request's wait
// ends at that deadline too (the request then fails with the stop's text).
base::Result<netsnmp_pdu*> request(SnmpSession& session, netsnmp_pdu* pdu) {
  using Clock = std::chrono::steady_clock;
  auto& impl = session.impl();
  void* handle = impl.handle;
  if (impl.stopped || (impl.collection_deadline && Clock::now() >= *impl.collection_deadline)) {
    impl.stopped = true;
    std::lock_guard<std::mutex> lock(snmp_lock());
    snmp_free_pdu(pdu);
    return base::err(impl.stopped_text);
  }
  PendingRequest pending;
  netsnmp_large_fd_set fds;
  netsnmp_large_fd_set_init(&fds, FD_SETSIZE);
  Clock::time_point deadline;
  bool collection_ends_first = false;
  {
    std::lock_guard<std::mutex> lock(snmp_lock());
    netsnmp_session* s = snmp_sess_session(handle);
    s->callback = on_answer;
    s->callback_magic = &pending;
    pending.state.waiting = 1;
    pending.state.status = STAT_ERROR;
    pending.state.reqid = snmp_sess_send(handle, pdu);
    if (pending.state.reqid == 0) {
      snmp_free_pdu(pdu);
      std::string why = session_error(handle);
      s->callback = nullptr;
      s->callback_magic = nullptr;
      netsnmp_large_fd_set_cleanup(&fds);
      return base::err(why);
    }
    // Measured after the send, so the library's own expiry of the request
    // (taken inside the send) has passed by then.
    deadline = Clock::now() + impl.timeout;
    if (impl.collection_deadline && *impl.collection_deadline < deadline) {
      deadline = *impl.collection_deadline;
      collection_ends_first = true;
    }
  }
  while (true) {
    int numfds = 0;
    int block = NETSNMP_SNMPBLOCK;
    timeval library_wait{};
    {
      std::lock_guard<std::mutex> lock(snmp_lock());
      if (!pending.state.waiting) break;
      const auto now = Clock::now();
      if (now >= deadline) {
        // Lets the library expire the request (and forget it); it is over
        // for us either way.
        snmp_sess_timeout(handle);
        if (pending.state.waiting) {
          pending.state.waiting = 0;
          pending.state.status = STAT_TIMEOUT;
        }
        break;
      }
      NETSNMP_LARGE_FD_ZERO(&fds);
      snmp_sess_select_info2_flags(handle, &numfds, &fds, &library_wait, &block, NETSNMP_SELECT_NOALARMS);
      if (block == 1) {
        // The library holds no request of ours any more and gave no deadline:
        // it dropped the request without an answer to us.
        pending.state.waiting = 0;
        pending.state.status = STAT_ERROR;
        if (pending.error == SNMPERR_SUCCESS) pending.error = SNMPERR_GENERR;
        break;
      }
    }
    // Never longer than what is left of this request's time-out.
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    std::chrono::microseconds wait = std::chrono::seconds(library_wait.tv_sec) +
                                     std::chrono::microseconds(library_wait.tv_usec);
    wait = std::clamp(wait, std::chrono::microseconds(0), std::max(left, std::chrono::microseconds(0)));
    timeval tv{static_cast<time_t>(wait.count() / 1'000'000), static_cast<suseconds_t>(wait.count() % 1'000'000)};
    int ready = netsnmp_large_fd_set_select(numfds, &fds, nullptr, nullptr, &tv);
    const int select_errno = errno;
    std::lock_guard<std::mutex> lock(snmp_lock());
    if (ready > 0) {
      snmp_sess_read2(handle, &fds);
    } else if (ready == 0) {
      snmp_sess_timeout(handle);
    } else if (select_errno != EINTR) {
      pending.state.status = STAT_ERROR;
      pending.state.waiting = 0;
      pending.error = SNMPERR_BAD_RECVFROM;
    }
  }
  netsnmp_large_fd_set_cleanup(&fds);
  std::lock_guard<std::mutex> lock(snmp_lock());
  netsnmp_session* s = snmp_sess_session(handle);
  s->callback = nullptr;
  s->callback_magic = nullptr;
  if (pending.state.status == STAT_SUCCESS && pending.response) return pending.response;
  if (pending.response) snmp_free_pdu(pending.response);
  if (pending.state.status == STAT_TIMEOUT && collection_ends_first) {
    impl.stopped = true;
    return base::err(impl.stopped_text);
  }
  if (pending.state.status == STAT_TIMEOUT) return base::err("Socket receive error");
  if (pending.error != SNMPERR_SUCCESS) return base::err(error_text(pending.error, nullptr));
  return base::err(session_error(handle));
}

void free_pdu(netsnmp_pdu* p) {
  std::lock_guard<std::mutex> lock(snmp_lock());
  snmp_free_pdu(p);
}

// The empty user of the discovery message, as the library keeps it for its
// own discovery; the caller holds the lock.
void ensure_discovery_user_locked() {
  if (usm_get_user(nullptr, 0, const_cast<char*>(""))) return;
  auto* user = static_cast<struct usmUser*>(std::calloc(1, sizeof(struct usmUser)));
  if (!user) return;
  user->name = strdup("");
  user->secName = strdup("");
  user->authProtocolLen = OID_LENGTH(usmNoAuthProtocol);
  user->authProtocol = snmp_duplicate_objid(usmNoAuthProtocol, user->authProtocolLen);
  user->privProtocolLen = OID_LENGTH(usmNoPrivProtocol);
  user->privProtocol = snmp_duplicate_objid(usmNoPrivProtocol, user->privProtocolLen);
  usm_add_user(user);
}

// The engine discovery: one unauthenticated get without variables, sent once
// and waited for as every request is (outside the lock, at most the
// time-out). The agent's report names its engine; then the user's keys are
// localized for it and the session counts its user.
base::Status discover_engine(SnmpSession& session) {
  auto& impl = session.impl();
  netsnmp_pdu* probe;
  {
    std::lock_guard<std::mutex> lock(snmp_lock());
    ensure_discovery_user_locked();
    probe = snmp_pdu_create(SNMP_MSG_GET);
    if (!probe) return base::err(error_text(SNMPERR_MALLOC, nullptr));
    probe->version = SNMP_VERSION_3;
    probe->securityName = strdup("");
    probe->securityNameLen = 0;
    probe->securityLevel = SNMP_SEC_LEVEL_NOAUTH;
    probe->securityModel = SNMP_SEC_MODEL_USM;
  }
  auto answer = request(session, probe);
  std::lock_guard<std::mutex> lock(snmp_lock());
  if (answer.ok()) snmp_free_pdu(answer.value());
  netsnmp_session* s = snmp_sess_session(impl.handle);
  if (!s || s->securityEngineIDLen == 0) {
    // No answer, a report without an engine, or a response in place of the report.
    if (!answer.ok()) return base::err(answer.error());
    return base::err(error_text(SNMPERR_INVALID_MSG, nullptr));
  }
  s->s_snmp_errno = SNMPERR_SUCCESS;
  if (!snmpv3_engineID_probe(static_cast<struct session_list*>(impl.handle), s))
    return base::err(session_error(impl.handle));
  hold_user_locked(impl);
  return {};
}

std::vector<oid> to_oid(const Oid& o) { return std::vector<oid>(o.begin(), o.end()); }

}  // namespace

// A walk that a collection's bound ends answers the rows read until then.
base::Result<RowMap> snmp_walk(SnmpSession& session, const Oid& base_oid, uint64_t max_rows) {
  TESS_TRY(check_oid(base_oid));
  std::string base_text;
  for (size_t i = 0; i < base_oid.size(); ++i) base_text += (i ? "." : "") + std::to_string(base_oid[i]);
  std::string prefix = base_text + ".";
  RowMap rows;
  uint64_t count = 0;
  std::vector<oid> current = to_oid(base_oid);
  while (count < max_rows) {
    netsnmp_pdu* pdu;
    {
      std::lock_guard<std::mutex> lock(snmp_lock());
      pdu = snmp_pdu_create(SNMP_MSG_GETNEXT);
      snmp_add_null_var(pdu, current.data(), current.size());
    }
    auto answer = request(session, pdu);
    if (!answer.ok()) {
      if (session.impl().stopped) return rows;
      return base::err(answer.error());
    }
    netsnmp_pdu* response = answer.value();
    netsnmp_variable_list* v = response->variables;
    if (!v || v->type == SNMP_ENDOFMIBVIEW) {
      free_pdu(response);
      return rows;
    }
    std::string name = dotted(v->name, v->name_length);
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) {
      free_pdu(response);
      return rows;
    }
    std::string key = name;
    while (key.size() > prefix.size() && key.compare(0, prefix.size(), prefix) == 0) key.erase(0, prefix.size());
    ++count;
    current.assign(v->name, v->name + v->name_length);
    rows[key] = to_snmp_value(v);
    free_pdu(response);
  }
  return rows;
}

base::Result<std::vector<std::pair<std::string, SnmpValue>>> snmp_get(SnmpSession& session,
                                                                      const std::vector<Oid>& oids) {
  for (const auto& o : oids) TESS_TRY(check_oid(o));
  netsnmp_pdu* pdu;
  {
    std::lock_guard<std::mutex> lock(snmp_lock());
    pdu = snmp_pdu_create(SNMP_MSG_GET);
    for (const auto& o : oids) {
      auto n = to_oid(o);
      snmp_add_null_var(pdu, n.data(), n.size());
    }
  }
  TESS_ASSIGN(netsnmp_pdu * response, request(session, pdu));
  std::vector<std::pair<std::string, SnmpValue>> out;
  for (auto* v = response->variables; v; v = v->next_variable)
    out.emplace_back(dotted(v->name, v->name_length), to_snmp_value(v));
  free_pdu(response);
  return out;
}

std::optional<std::string> if_status_name(const SnmpValue& v) {
  auto n = snmp_value_u64(v);
  if (!n) return std::nullopt;
  static const char* const names[] = {"up", "down", "testing", "unknown", "dormant", "notPresent",
                                      "lowerLayerDown"};
  if (*n >= 1 && *n <= 7) return std::string(names[*n - 1]);
  return std::to_string(*n);
}

RowMap overlay_snmp_rows(RowMap base, const RowMap& over) {
  for (const auto& [k, v] : over) base[k] = v;
  return base;
}

std::optional<uint8_t> netmask_prefix(const std::string& netmask) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = netmask.find('.', start);
    parts.push_back(netmask.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 4) return std::nullopt;
  uint32_t bits = 0;
  for (auto& p : parts) {
    std::string_view s = p;
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty() || s.size() > 3) return std::nullopt;
    unsigned n = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + unsigned(c - '0');
    }
    if (n > 255) return std::nullopt;
    bits = (bits << 8) | n;
  }
  uint8_t ones = 0;
  while (ones < 32 && (bits & (0x80000000u >> ones))) ++ones;
  uint32_t expected = ones == 0 ? 0 : (0xFFFFFFFFu << (32 - ones));
  if (bits != expected) return std::nullopt;
  return ones;
}

namespace {

// Numeric order of dotted row keys ("2" before "10").
bool key_less(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    size_t ie = a.find('.', i), je = b.find('.', j);
    if (ie == std::string::npos) ie = a.size();
    if (je == std::string::npos) je = b.size();
    std::string_view x(a.data() + i, ie - i), y(b.data() + j, je - j);
    if (x.size() != y.size()) return x.size() < y.size();
    if (x != y) return x < y;
    i = ie + 1;
    j = je + 1;
  }
  return a.size() - std::min(i, a.size()) < b.size() - std::min(j, b.size());
}

std::vector<std::string> sorted_keys_of(const RowMap& rows) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : rows) keys.push_back(k);
  std::sort(keys.begin(), keys.end(), key_less);
  return keys;
}

RowMap walk_or_empty(SnmpSession& s, const Oid& o, uint64_t max_rows) {
  auto r = snmp_walk(s, o, max_rows);
  return r.ok() ? std::move(r).value() : RowMap{};
}

template <class T>
std::optional<T> number_at(const RowMap& rows, const std::string& key) {
  auto it = rows.find(key);
  if (it == rows.end()) return std::nullopt;
  return snmp_value_u64(it->second);
}

}  // namespace

base::Result<std::vector<SnmpInterface>> snmp_walk_interfaces(SnmpSession& s, bool with_addresses) {
  constexpr uint64_t kRows = 512;
  TESS_ASSIGN(RowMap descr, snmp_walk(s, {1, 3, 6, 1, 2, 1, 2, 2, 1, 2}, kRows));
  TESS_ASSIGN(RowMap admin, snmp_walk(s, {1, 3, 6, 1, 2, 1, 2, 2, 1, 7}, kRows));
  TESS_ASSIGN(RowMap oper, snmp_walk(s, {1, 3, 6, 1, 2, 1, 2, 2, 1, 8}, kRows));
  RowMap in32 = walk_or_empty(s, {1, 3, 6, 1, 2, 1, 2, 2, 1, 10}, kRows);
  RowMap in64 = walk_or_empty(s, {1, 3, 6, 1, 2, 1, 31, 1, 1, 1, 6}, kRows);
  RowMap out32 = walk_or_empty(s, {1, 3, 6, 1, 2, 1, 2, 2, 1, 16}, kRows);
  RowMap out64 = walk_or_empty(s, {1, 3, 6, 1, 2, 1, 31, 1, 1, 1, 10}, kRows);
  RowMap in_err = walk_or_empty(s, {1, 3, 6, 1, 2, 1, 2, 2, 1, 14}, kRows);
  RowMap out_err = walk_or_empty(s, {1, 3, 6, 1, 2, 1, 2, 2, 1, 20}, kRows);
  RowMap speed = walk_or_empty(s, {1, 3, 6, 1, 2, 1, 2, 2, 1, 5}, kRows);
  RowMap high_speed = walk_or_empty(s, {1, 3, 6, 1, 2, 1, 31, 1, 1, 1, 15}, kRows);
  RowMap in_oct = overlay_snmp_rows(std::move(in32), in64);
  RowMap out_oct = overlay_snmp_rows(std::move(out32), out64);

  std::map<std::string, std::vector<SnmpIpAddress>> addresses;
  if (with_addresses) {
    RowMap if_index = walk_or_empty(s, {1, 3, 6, 1, 2, 1, 4, 20, 1, 2}, kRows);
    RowMap masks = walk_or_empty(s, {1, 3, 6, 1, 2, 1, 4, 20, 1, 3}, kRows);
    for (const auto& address : sorted_keys_of(if_index)) {
      auto index = snmp_value_u64(if_index.at(address));
      if (!index) continue;
      std::string mask = "255.255.255.255";
      if (auto it = masks.find(address); it != masks.end())
        if (auto t = snmp_value_text(it->second)) mask = *t;
      auto prefix = netmask_prefix(mask);
      if (!prefix) continue;
      addresses[std::to_string(*index)].push_back({address, mask, *prefix});
    }
  }

  std::vector<SnmpInterface> out;
  for (const auto& key : sorted_keys_of(descr)) {
    SnmpInterface itf;
    itf.index = key;
    itf.name = snmp_value_text(descr.at(key)).value_or(key);
    if (auto it = admin.find(key); it != admin.end()) itf.adminStatus = if_status_name(it->second);
    if (auto it = oper.find(key); it != oper.end()) itf.operStatus = if_status_name(it->second);
    itf.inOctets = number_at<uint64_t>(in_oct, key);
    itf.outOctets = number_at<uint64_t>(out_oct, key);
    itf.inErrors = number_at<uint64_t>(in_err, key);
    itf.outErrors = number_at<uint64_t>(out_err, key);
    // ifSpeed tops out at 4.29 Gbit/s; faster lines report ifHighSpeed in Mbit/s.
    auto mbits = number_at<uint64_t>(high_speed, key);
    auto bits = number_at<uint64_t>(speed, key);
    if (mbits && *mbits > 0) itf.speed = *mbits * 1000000;
    else if (bits && *bits > 0) itf.speed = *bits;
    if (auto it = addresses.find(key); it != addresses.end()) itf.ipAddresses = it->second;
    out.push_back(std::move(itf));
  }
  return out;
}

std::chrono::milliseconds snmp_collection_bound(const SnmpConfig& config) {
  const std::chrono::milliseconds six_timeouts = std::chrono::seconds(6 * request_timeout_seconds(config));
  return std::max<std::chrono::milliseconds>(kSnmpCollectionBound, six_timeouts);
}

std::string snmp_collection_stopped_text(std::chrono::milliseconds max_time) {
  const auto ms = max_time.count();
  std::string span;
  if (ms >= 60000 && ms % 60000 == 0) span = std::to_string(ms / 60000) + " 分钟";
  else if (ms % 1000 == 0) span = std::to_string(ms / 1000) + " 秒";
  else span = std::to_string(ms) + " 毫秒";
  return "SNMP 采集超过 " + span + "，已停止（已读取的数据保留）";
}

namespace {

// From here on the session serves a collection that ends at `deadline`.
void bound_collection(SnmpSession& session, std::chrono::steady_clock::time_point deadline,
                      std::chrono::milliseconds max_time) {
  session.impl().collection_deadline = deadline;
  session.impl().stopped_text = snmp_collection_stopped_text(max_time);
}

bool collection_stopped(SnmpSession& session) { return session.impl().stopped; }

}  // namespace

base::Result<SnmpInterfacesResult> collect_snmp_interfaces(const SnmpConfig& config) {
  return collect_snmp_interfaces(config, snmp_collection_bound(config));
}

base::Result<SnmpInterfacesResult> collect_snmp_interfaces(const SnmpConfig& config,
                                                           std::chrono::milliseconds max_time) {
  const auto deadline = std::chrono::steady_clock::now() + max_time;
  TESS_ASSIGN(auto session, open_snmp_session(config));
  bound_collection(*session, deadline, max_time);
  SnmpInterfacesResult r;
  r.host = config.host;
  auto walked = snmp_walk_interfaces(*session, false);
  if (walked.ok()) r.interfaces = std::move(walked).value();
  else if (!collection_stopped(*session)) r.errors.push_back("接口信息采集失败: " + walked.error());
  if (collection_stopped(*session)) r.errors.push_back(session->impl().stopped_text);
  r.success = !r.interfaces.empty();
  r.timestamp = rfc3339_local_now();
  return r;
}

namespace {

std::optional<SnmpMemoryInfo> memory_from(SnmpSession& s, std::vector<std::string>& errors) {
  constexpr uint64_t kRows = 256;
  auto types = snmp_walk(s, {1, 3, 6, 1, 2, 1, 25, 2, 3, 1, 2}, kRows);
  if (!types.ok()) {
    if (!collection_stopped(s)) errors.push_back("内存信息采集失败: " + types.error());
    return std::nullopt;
  }
  RowMap descr = walk_or_empty(s, {1, 3, 6, 1, 2, 1, 25, 2, 3, 1, 3}, kRows);
  RowMap units = walk_or_empty(s, {1, 3, 6, 1, 2, 1, 25, 2, 3, 1, 4}, kRows);
  RowMap size = walk_or_empty(s, {1, 3, 6, 1, 2, 1, 25, 2, 3, 1, 5}, kRows);
  RowMap used = walk_or_empty(s, {1, 3, 6, 1, 2, 1, 25, 2, 3, 1, 6}, kRows);
  auto description = [&](const std::string& key) {
    auto it = descr.find(key);
    return it == descr.end() ? std::string() : snmp_value_text(it->second).value_or("");
  };
  // An hrStorageRam row wins; else a row described as memory, else as RAM;
  // among equals the lowest index.
  std::optional<std::string> chosen;
  auto keys = sorted_keys_of(types.value());
  for (const auto& k : keys) {
    auto t = snmp_value_text(types.value().at(k)).value_or("");
    if (t.size() >= 8 && t.compare(t.size() - 8, 8, "25.2.1.2") == 0) {
      chosen = k;
      break;
    }
  }
  for (const char* word : {"memory", "ram"}) {
    if (chosen) break;
    for (const auto& k : keys)
      if (base::ascii_lower(description(k)).find(word) != std::string::npos) {
        chosen = k;
        break;
      }
  }
  if (!chosen) return std::nullopt;
  uint64_t u = number_at<uint64_t>(units, *chosen).value_or(1);
  uint64_t sz = number_at<uint64_t>(size, *chosen).value_or(0);
  uint64_t us = number_at<uint64_t>(used, *chosen).value_or(0);
  if (sz == 0) return std::nullopt;
  auto times = [](uint64_t a, uint64_t b) {
    unsigned __int128 p = (unsigned __int128)a * b;
    return p > UINT64_MAX ? UINT64_MAX : uint64_t(p);
  };
  SnmpMemoryInfo m;
  m.total = times(sz, u);
  m.used = times(us, u);
  m.free = m.used > m.total ? 0 : m.total - m.used;
  m.usage = double(m.used) / double(m.total) * 100.0;
  auto d = description(*chosen);
  if (!d.empty()) m.description = d;
  return m;
}

}  // namespace

base::Result<SnmpDeviceResult> collect_snmp_device_info(const SnmpConfig& config) {
  return collect_snmp_device_info(config, snmp_collection_bound(config));
}

// A part that the bound ends adds no message of its own: the stop's message
// comes last, once, after what was read.
base::Result<SnmpDeviceResult> collect_snmp_device_info(const SnmpConfig& config,
                                                        std::chrono::milliseconds max_time) {
  const auto deadline = std::chrono::steady_clock::now() + max_time;
  TESS_ASSIGN(auto session, open_snmp_session(config));
  bound_collection(*session, deadline, max_time);
  SnmpDeviceResult r;
  r.host = config.host;
  auto failed = [&](std::string message) {
    if (!collection_stopped(*session)) r.errors.push_back(std::move(message));
  };
  const std::string descr_oid = "1.3.6.1.2.1.1.1.0", uptime_oid = "1.3.6.1.2.1.1.3.0",
                    name_oid = "1.3.6.1.2.1.1.5.0";
  auto sys = snmp_get(*session, {{1, 3, 6, 1, 2, 1, 1, 1, 0}, {1, 3, 6, 1, 2, 1, 1, 3, 0}, {1, 3, 6, 1, 2, 1, 1, 5, 0}});
  if (sys.ok()) {
    for (const auto& [name, value] : sys.value()) {
      if (name == descr_oid) r.system.sysDescr = snmp_value_text(value);
      else if (name == uptime_oid) r.system.sysUptime = snmp_value_text(value);
      else if (name == name_oid) r.system.sysName = snmp_value_text(value);
    }
  } else {
    failed("系统信息采集失败: " + sys.error());
  }
  auto itfs = snmp_walk_interfaces(*session, true);
  if (itfs.ok()) r.interfaces = std::move(itfs).value();
  else failed("接口信息采集失败: " + itfs.error());

  auto cpu = snmp_walk(*session, {1, 3, 6, 1, 2, 1, 25, 3, 3, 1, 2}, 256);
  if (!cpu.ok()) {
    failed("CPU 信息采集失败: " + cpu.error());
  } else {
    SnmpCpuInfo info;
    for (const auto& k : sorted_keys_of(cpu.value()))
      if (auto n = snmp_value_u64(cpu.value().at(k))) info.samples.push_back(double(*n));
    if (!info.samples.empty()) {
      double sum = 0;
      for (double x : info.samples) sum += x;
      info.current = sum / double(info.samples.size());
      r.cpu = info;
    }
  }
  r.memory = memory_from(*session, r.errors);
  if (collection_stopped(*session)) r.errors.push_back(session->impl().stopped_text);
  r.success = r.system.sysDescr || r.system.sysName || r.system.sysUptime || !r.interfaces.empty();
  r.timestamp = rfc3339_local_now();
  return r;
}

}  // namespace telemetry
