// The write-back plan and its execution against NetBox and phpIPAM. Remote
// requests go one after another; every item of the execution fetches the
// remote lists afresh, so look-ups see the remote state of that moment.
#include "ipam/writeback.h"

#include "base/http_client.h"
#include "base/text.h"
#include "ipam/cidr.h"
#include "ipam/db.h"
#include "ipam/netbox_client.h"
#include "ipam/phpipam_client.h"
#include "ipam/queries.h"
#include "ipam/remote.h"

namespace ipam {

namespace {

using Kind = IpamWritebackObjectType;
using Target = IpamWritebackTarget;
using Status = IpamWritebackStatus;

struct KindInfo {
  const char* external_type;
  const char* phpipam_controller;
  const char* netbox_path;    // list path, also the OPTIONS path where there is one
  bool netbox_options;
  const char* netbox_noun;    // "缺少 NetBox {} 远端 ID"
  const char* phpipam_noun;
};

const KindInfo& info(Kind kind) {
  static const KindInfo table[] = {
      {"vlan_group", "l2domains/", "/api/ipam/vlan-groups/", false, "VLAN 组", "VLAN 组"},
      {"vlan", "vlan/", "/api/ipam/vlans/", false, "VLAN", "VLAN"},
      {"prefix", "subnets/", "/api/ipam/prefixes/", true, "前缀", "前缀"},
      {"ip_address", "addresses/", "/api/ipam/ip-addresses/", true, "IP 地址", "IP 地址"},
  };
  return table[static_cast<size_t>(kind)];
}

const char* target_text(Target t) { return t == Target::NetBox ? "netbox" : "phpipam"; }
const char* target_label(Target t) { return t == Target::NetBox ? "NetBox" : "phpIPAM"; }

bool blank(const std::string& s) { return base::trim_unicode(s).empty(); }

base::Result<NetBoxIpamConfig> require_netbox_source(const IpamSourceConfig& config) {
  const auto& nb = config.netbox;
  if (!nb || !nb->enabled || blank(nb->url) || blank(nb->token)) return base::err("NetBox 未启用或配置不完整");
  return *nb;
}

// The front end stores credentials in OpenSSL's salted format, Base64.
bool front_end_ciphertext(const std::string& s) { return s.rfind("U2FsdGVkX1", 0) == 0; }

// The kind's remote list and, for VLANs, the group list, of either system.
struct RemoteLists {
  std::vector<base::Json> list;
  std::vector<base::Json> groups;
};

RemoteLists pick(Kind kind, NetBoxIpamObjects&& o) {
  switch (kind) {
    case Kind::VlanGroups: return {std::move(o.vlan_groups), {}};
    case Kind::Vlans: return {std::move(o.vlans), std::move(o.vlan_groups)};
    case Kind::Prefixes: return {std::move(o.prefixes), {}};
    case Kind::IpAddresses: break;
  }
  return {std::move(o.ip_addresses), {}};
}

RemoteLists pick(Kind kind, PhpIpamObjects&& o) {
  switch (kind) {
    case Kind::VlanGroups: return {std::move(o.l2domains), {}};
    case Kind::Vlans: return {std::move(o.vlans), std::move(o.l2domains)};
    case Kind::Prefixes: return {std::move(o.subnets), {}};
    case Kind::IpAddresses: break;
  }
  return {std::move(o.addresses), {}};
}

const ExternalRefView* own_ref(const IpamLocalObject& local, Target target, Kind kind) {
  const std::vector<ExternalRefView>& refs = std::visit([](const auto& d) -> const std::vector<ExternalRefView>& { return d.external_refs; }, local);
  for (const auto& r : refs) {
    if (r.source_name == target_text(target) && r.external_type == info(kind).external_type) return &r;
  }
  return nullptr;
}

std::string count_text(const char* tmpl, size_t n) {
  std::string s(tmpl);
  auto at = s.find("{}");
  return s.replace(at, 2, std::to_string(n));
}

// What the plan knows of the remote side once it has looked.
struct RemoteView {
  RemoteLists lists;
  std::optional<base::Json> netbox_options;  // NetBox prefixes and addresses
  std::vector<base::Json> phpipam_subnets;   // for the address parent rule
  bool controller_available = true;
};

void create_rule(Target target, Kind kind, const IpamLocalObject& local, const RemoteView& remote,
                 IpamWritebackPreviewItem& item) {
  auto ready = [&] { item.status = Status::ReadyCreate; };
  auto skip = [&](std::vector<std::string> messages) {
    item.status = Status::SkipUnsupported;
    for (auto& m : messages) item.messages.push_back(std::move(m));
  };
  auto missing = [&](std::string what) {
    item.status = Status::SkipMissingDefinition;
    item.missing_definitions.push_back(std::move(what));
  };
  switch (kind) {
    case Kind::VlanGroups: return ready();
    case Kind::Vlans: {
      const auto& v = std::get<VlanDetail>(local).vlan;
      if (!v.vlan_group_name) return ready();
      auto id = target == Target::NetBox ? find_netbox_group_id(remote.lists.groups, *v.vlan_group_name)
                                         : find_phpipam_domain_id(remote.lists.groups, *v.vlan_group_name);
      if (id) return ready();
      return missing(std::string(target_label(target)) + " VLAN 组不存在: " + *v.vlan_group_name);
    }
    case Kind::Prefixes: {
      if (target == Target::PhpIpam) return skip({"phpIPAM 前缀新建需要 sectionId，本地模型未提供"});
      auto messages = netbox_prefix_missing_fields(remote.netbox_options.value_or(base::Json::object()));
      return messages.empty() ? ready() : skip(std::move(messages));
    }
    case Kind::IpAddresses: {
      const auto& a = std::get<IpAddressDetail>(local).ip;
      if (target == Target::NetBox) {
        auto messages = netbox_ip_missing_fields(a, remote.netbox_options.value_or(base::Json::object()));
        return messages.empty() ? ready() : skip(std::move(messages));
      }
      if (!a.prefix_cidr) return missing("本地 IP 记录缺少 prefix_cidr，无法在 phpIPAM 中创建");
      if (phpipam_subnet_count(remote.phpipam_subnets, *a.prefix_cidr) == 1) return ready();
      return missing("phpIPAM 父 subnet 未唯一解析: " + *a.prefix_cidr);
    }
  }
}

// The body an update of the item would send, when it can be built from what
// the plan fetched (defined with the execution's requests).
std::optional<base::Json> planned_update_body(Target target, Kind kind, const IpamLocalObject& local,
                                              const IpamWritebackPreviewItem& item, const RemoteView& remote);

void match_entry(Target target, Kind kind, bool allow_create, const RemoteView& remote, WritebackEntry& e) {
  auto& item = e.item;
  const auto& local = *e.local;
  if (!remote.controller_available) {
    item.status = Status::SkipUnsupported;
    item.messages.push_back(std::string("phpIPAM 控制器不可用: ") + info(kind).phpipam_controller);
    return;
  }
  std::optional<base::Json> matched;  // a copy: the natural-key matches are gone after their block
  auto ready_update = [&](std::optional<std::string> id, const base::Json& object, const char* source) {
    item.status = Status::ReadyUpdate;
    item.remote_id = std::move(id);
    item.remote_display = remote_display_label(object);
    item.match_source = source;
    matched = object;
  };
  if (const auto* ref = own_ref(local, target, kind)) {
    if (const auto* hit = find_remote_by_external_id(target, kind, remote.lists.list, ref->external_id)) {
      ready_update(ref->external_id, *hit, "external_ref");
    } else {
      item.messages.push_back("已保存 external_ref，但远端对象未找到，已回退到自然键匹配");
    }
  }
  if (item.status != Status::ReadyUpdate) {
    auto matches = find_remote_match(target, kind, local, remote.lists.list, remote.lists.groups);
    if (matches.size() == 1) {
      ready_update(writeback_remote_id(target, kind, matches[0]), matches[0], "natural_key");
    } else if (matches.size() > 1) {
      item.status = Status::SkipAmbiguousMatch;
      item.messages.push_back(count_text("命中 {} 个远端对象，无法唯一定位", matches.size()));
      return;
    } else if (!allow_create) {
      item.status = Status::SkipUnsupported;
      item.messages.push_back("未匹配到远端对象，且当前未启用“允许新建未绑定对象”");
      return;
    } else {
      return create_rule(target, kind, local, remote, item);
    }
  }
  // A made-up phpIPAM VLAN identifier only matches; it is never sent.
  if (item.remote_id && is_synthetic_id(*item.remote_id)) {
    item.messages.push_back("远端对象没有可写入的 ID（" + *item.remote_id + " 仅用于匹配），无法反写");
    item.status = Status::SkipUnsupported;
    item.remote_id.reset();
    item.match_source.reset();
    item.remote_display.reset();
    return;
  }
  // Nothing to send that the remote object does not already hold: no update.
  if (matched) {
    auto body = planned_update_body(target, kind, local, item, remote);
    if (body && writeback_body_unchanged(target, *body, *matched)) {
      item.status = Status::SkipUnchanged;
      item.messages.push_back("远端对象与本地记录一致，无需更新");
    }
  }
}

base::Result<RemoteView> look_netbox(const NetBoxIpamConfig& section, Kind kind) {
  RemoteView view;
  TESS_ASSIGN(auto objects, fetch_netbox_ipam(section));
  view.lists = pick(kind, std::move(objects));
  if (info(kind).netbox_options) {
    TESS_ASSIGN(view.netbox_options, netbox_options_fields(section, info(kind).netbox_path));
  }
  return view;
}

// The plan's look at phpIPAM: the lists, then the kind's OPTIONS probe on
// the address that answered, with that login's headers.
base::Result<RemoteView> look_phpipam(const PhpIpamConfig& section, Kind kind, std::string& answered_base) {
  RemoteView view;
  TESS_ASSIGN(PhpIpamSession session, open_phpipam_session(section, answered_base));
  answered_base = session.api_base;
  if (kind == Kind::IpAddresses) view.phpipam_subnets = session.objects.subnets;
  view.lists = pick(kind, std::move(session.objects));
  base::http::Request req;
  req.method = "OPTIONS";
  req.url = session.api_base + info(kind).phpipam_controller;
  req.headers = session.headers;
  req.timeout_ms = kIpamRequestTimeoutMs;
  const RemoteAnswer a = remote_exchange(req);
  if (a.outcome == RemoteAnswer::Outcome::NotSent) return context_error("phpIPAM OPTIONS 请求失败: " + req.url, a.error);
  // Only the status counts; a body that broke off changes nothing.
  view.controller_available = a.status >= 200 && a.status <= 299;
  return view;
}

}  // namespace

bool writeback_body_unchanged(Target target, const base::Json& body, const base::Json& remote) {
  if (!body.is_object() || !remote.is_object()) return false;
  // A value's text; none for null, empty text, arrays and objects.
  auto text_of = [](const base::Json& v) -> std::optional<std::string> {
    auto t = json_str_field(v);
    if (t && t->empty()) return std::nullopt;
    return t;
  };
  auto remote_value = [&](const std::string& key) -> base::Json {
    auto it = remote.find(key);
    if (it == remote.end() && target == Target::PhpIpam) {
      // phpIPAM answers some references in snake case.
      if (key == "domainId") it = remote.find("domain_id");
      if (key == "subnetId") it = remote.find("subnet_id");
    }
    if (it == remote.end()) return nullptr;
    const base::Json& v = *it;
    if (v.is_object()) {
      // NetBox nests references ({"id": …}) and choices ({"value": …}).
      if (v.contains("id")) return v["id"];
      if (v.contains("value")) return v["value"];
    }
    return v;
  };
  for (auto it = body.begin(); it != body.end(); ++it) {
    if (it.key() == "id") continue;
    auto sent = text_of(it.value());
    auto held = text_of(remote_value(it.key()));
    if (target == Target::NetBox && it.key() == "address" && sent && held) {
      auto a = normalize_address_cidr(*sent);
      auto b = normalize_address_cidr(*held);
      if (a.ok() && b.ok()) {
        sent = a.value();
        held = b.value();
      }
    }
    if (sent != held) return false;
  }
  return true;
}

base::Result<IpamSourceConfig> writeback_source_config(command::AppHandle& app,
                                                       const std::optional<IpamSourceConfig>& given,
                                                       Target target) {
  if (given) return *given;
  TESS_ASSIGN(IpamSourceConfig stored, load_ipam_sources(app));
  bool sealed = false;
  if (target == Target::NetBox && stored.netbox) sealed = front_end_ciphertext(stored.netbox->token);
  if (target == Target::PhpIpam && stored.phpipam) {
    const auto& p = *stored.phpipam;
    sealed = front_end_ciphertext(p.token) || front_end_ciphertext(p.username) || front_end_ciphertext(p.password);
  }
  if (sealed) {
    return base::err(std::string("已保存的 ") + target_label(target) +
                     " 凭据是加密内容，核心无法直接使用：请在 IP 管理页面的“数据源设置”中重新保存该数据源，并从页面发起反写");
  }
  return stored;
}

namespace {

// The plan of either command; `phpipam_base` keeps the phpIPAM address that
// answered for the steps after it.
base::Result<IpamWritebackPreviewResult> plan_writeback(command::AppHandle& app, const IpamWritebackPreviewRequest& request,
                                                        std::string& phpipam_base) {
  TESS_ASSIGN(base::Db db, open_ipam_db(app));
  TESS_ASSIGN(IpamSourceConfig config, writeback_source_config(app, request.config, request.target));
  TESS_ASSIGN(auto entries, build_writeback_entries(db, request.object_type, request.local_ids));
  RemoteView remote;
  if (request.target == Target::NetBox) {
    TESS_ASSIGN(auto section, require_netbox_source(config));
    TESS_ASSIGN(remote, look_netbox(section, request.object_type));
  } else {
    TESS_ASSIGN(auto section, phpipam_config_ready(config));
    TESS_ASSIGN(remote, look_phpipam(section, request.object_type, phpipam_base));
  }
  IpamWritebackPreviewResult result;
  result.target = request.target;
  result.object_type = request.object_type;
  for (auto& e : entries) {
    if (!e.decided) match_entry(request.target, request.object_type, request.allow_create_unmatched, remote, e);
    switch (e.item.status) {
      case Status::ReadyUpdate: ++result.ready_update; break;
      case Status::ReadyCreate: ++result.ready_create; break;
      case Status::Error: ++result.failed; break;
      default: ++result.skipped; break;
    }
    result.items.push_back(std::move(e.item));
  }
  result.total = result.items.size();
  return result;
}

}  // namespace

base::Result<IpamWritebackPreviewResult> plan_ipam_writeback(command::AppHandle& app,
                                                             const IpamWritebackPreviewRequest& request) {
  std::string phpipam_base;
  return plan_writeback(app, request, phpipam_base);
}

// ---- execution ----

namespace {

struct Outcome {
  std::string action;
  std::string remote_id;
  std::vector<std::string> messages;
};

// A write's request as built from the local record.
struct WriteRequest {
  std::string method;
  std::string path;
  base::Json body = base::Json::object();
  std::vector<std::string> messages;
};

base::Json opt_json(const std::optional<std::string>& v) { return v ? base::Json(*v) : base::Json(nullptr); }

base::Result<std::string> planned_id(const IpamWritebackPreviewItem& item, Target target, Kind kind) {
  if (!item.remote_id) {
    return base::err(std::string("缺少 ") + target_label(target) + " " +
                     (target == Target::NetBox ? info(kind).netbox_noun : info(kind).phpipam_noun) + "远端 ID");
  }
  return *item.remote_id;
}

base::Result<WriteRequest> netbox_request(Kind kind, const IpamLocalObject& local, const IpamWritebackPreviewItem& item,
                                          const NetBoxIpamObjects& remote) {
  const bool create = item.status == Status::ReadyCreate;
  WriteRequest w;
  w.method = create ? "POST" : "PATCH";
  switch (kind) {
    case Kind::VlanGroups: {
      const auto& g = std::get<VlanGroupDetail>(local).group;
      w.body["name"] = g.name;
      w.body["slug"] = opt_json(g.slug);
      w.body["description"] = opt_json(g.description);
      break;
    }
    case Kind::Vlans: {
      const auto& v = std::get<VlanDetail>(local).vlan;
      base::Json group = nullptr;
      if (v.vlan_group_name) {
        auto id = find_netbox_group_id(remote.vlan_groups, *v.vlan_group_name);
        if (!id) return base::err("NetBox VLAN 组不存在: " + *v.vlan_group_name);
        group = *id;
      }
      w.body["vid"] = v.vlan_id;
      w.body["name"] = v.name;
      w.body["group"] = group;
      w.body["description"] = opt_json(v.description);
      break;
    }
    case Kind::Prefixes: {
      const auto& p = std::get<PrefixDetail>(local).prefix;
      w.body["prefix"] = p.prefix_cidr;
      w.body["description"] = opt_json(p.description);
      break;
    }
    case Kind::IpAddresses: {
      const auto& a = std::get<IpAddressDetail>(local).ip;
      w.body["address"] = a.address_cidr;
      w.body["description"] = opt_json(a.description);
      if (auto status = netbox_ip_status(a.status)) {
        w.body["status"] = *status;
      } else if (a.status && !blank(*a.status)) {
        w.messages.push_back("NetBox 不支持当前本地状态值“" + *a.status + "”，本次已忽略 status 字段");
      }
      break;
    }
  }
  w.path = info(kind).netbox_path;
  if (!create) {
    TESS_ASSIGN(std::string id, planned_id(item, Target::NetBox, kind));
    TESS_ASSIGN(std::string segment, remote_id_path_segment(id));
    w.path += segment + "/";
  }
  return w;
}

base::Result<WriteRequest> phpipam_request(Kind kind, const IpamLocalObject& local, const IpamWritebackPreviewItem& item,
                                           const PhpIpamObjects& remote) {
  const bool create = item.status == Status::ReadyCreate;
  WriteRequest w;
  w.method = create ? "POST" : "PATCH";
  w.path = info(kind).phpipam_controller;
  switch (kind) {
    case Kind::VlanGroups: {
      const auto& g = std::get<VlanGroupDetail>(local).group;
      w.body["name"] = g.name;
      w.body["description"] = opt_json(g.description);
      if (!create) {
        TESS_ASSIGN(w.body["id"], planned_id(item, Target::PhpIpam, kind));
      }
      break;
    }
    case Kind::Vlans: {
      const auto& v = std::get<VlanDetail>(local).vlan;
      base::Json domain = nullptr;
      if (v.vlan_group_name) {
        auto id = find_phpipam_domain_id(remote.l2domains, *v.vlan_group_name);
        if (!id) return base::err("phpIPAM VLAN 组不存在: " + *v.vlan_group_name);
        domain = *id;
      }
      w.body["number"] = v.vlan_id;
      w.body["name"] = v.name;
      w.body["description"] = opt_json(v.description);
      w.body["domainId"] = domain;
      if (!create) {
        TESS_ASSIGN(w.body["id"], planned_id(item, Target::PhpIpam, kind));
      }
      break;
    }
    case Kind::Prefixes: {
      const auto& p = std::get<PrefixDetail>(local).prefix;
      auto slash = p.prefix_cidr.find('/');
      if (slash == std::string::npos) return base::err("前缀格式无效: " + p.prefix_cidr);
      TESS_ASSIGN(w.body["id"], planned_id(item, Target::PhpIpam, kind));
      w.body["subnet"] = p.prefix_cidr.substr(0, slash);
      w.body["mask"] = p.prefix_cidr.substr(slash + 1);
      w.body["description"] = opt_json(p.description);
      w.method = "PATCH";
      break;
    }
    case Kind::IpAddresses: {
      const auto& a = std::get<IpAddressDetail>(local).ip;
      std::optional<std::string> parent;
      if (a.prefix_cidr) parent = find_phpipam_parent_subnet_id(remote.subnets, *a.prefix_cidr);
      if (create && !parent) return base::err("phpIPAM 父 subnet 未找到，无法创建地址");
      w.body["ip"] = a.host_ip;
      w.body["description"] = opt_json(a.description);
      w.body["note"] = opt_json(a.description);
      if (parent) w.body["subnetId"] = *parent;
      if (auto tag = parse_status_tag_id(a.status)) {
        w.body["tag"] = *tag;
      } else if (a.status && !blank(*a.status)) {
        w.messages.push_back("phpIPAM 地址状态仅在本地 status 为数字标签 ID 时回写；当前值“" + *a.status + "”已忽略");
      }
      if (!create) {
        TESS_ASSIGN(std::string id, planned_id(item, Target::PhpIpam, kind));
        TESS_ASSIGN(std::string segment, remote_id_path_segment(id));
        w.path += segment + "/";
      }
      break;
    }
  }
  return w;
}

std::optional<base::Json> planned_update_body(Target target, Kind kind, const IpamLocalObject& local,
                                              const IpamWritebackPreviewItem& item, const RemoteView& remote) {
  if (target == Target::NetBox) {
    NetBoxIpamObjects objects;
    objects.vlan_groups = remote.lists.groups;
    auto w = netbox_request(kind, local, item, objects);
    if (!w.ok()) return std::nullopt;
    return std::move(w.value().body);
  }
  PhpIpamObjects objects;
  objects.l2domains = remote.lists.groups;
  objects.subnets = remote.phpipam_subnets;
  auto w = phpipam_request(kind, local, item, objects);
  if (!w.ok()) return std::nullopt;
  return std::move(w.value().body);
}

struct Written {
  std::string id;
  base::Json raw;
};

// The remote identifier after a write: the answer's, else the planned one,
// else a fresh look-up by natural key.
template <class Refetch>
base::Result<Written> remote_identity(Target target, Kind kind, const IpamLocalObject& local,
                                      const IpamWritebackPreviewItem& item, const base::Json& payload, Refetch refetch) {
  auto own = target == Target::NetBox ? member_text(payload, "id") : writeback_remote_id(target, kind, payload);
  if (own && !is_synthetic_id(*own)) return Written{*own, payload};
  if (item.remote_id) return Written{*item.remote_id, writeback_raw_payload(payload, *item.remote_id)};
  TESS_ASSIGN(RemoteLists lists, refetch());
  auto matches = find_remote_match(target, kind, local, lists.list, lists.groups);
  const std::string who = target_label(target);
  if (matches.empty()) return base::err(who + " 写回成功，但回查未找到远端对象");
  if (matches.size() > 1) return base::err(who + " 写回成功，但回查命中了多个远端对象");
  auto id = writeback_remote_id(target, kind, matches[0]);
  if (!id || is_synthetic_id(*id)) return base::err(who + " 写回成功，但响应和回查结果都缺少远端 ID");
  return Written{*id, matches[0]};
}

base::Result<Outcome> record_reference(command::AppHandle& app, Target target, Kind kind, const IpamLocalObject& local,
                                       const IpamWritebackPreviewItem& item, const Written& written,
                                       std::vector<std::string> messages) {
  const bool create = item.status == Status::ReadyCreate;
  const std::string who = target_label(target);
  auto recorded = [&]() -> base::Status {
    TESS_ASSIGN(base::Db db, open_ipam_db(app));
    const char* type = info(kind).external_type;
    return upsert_external_ref(db, target_text(target), type, written.id, type, item.local_id,
                               writeback_fingerprint(target, kind, local, written.id), written.raw);
  }();
  if (!recorded.ok()) {
    // The remote side has changed: say so, so nobody writes it twice blindly.
    return base::err(who + " 远端对象已" + (create ? "创建" : "更新") + "（远端 ID " + written.id +
                     "），但记录 external_ref 失败: " + recorded.error());
  }
  messages.push_back(who + " external_ref 已" + (create ? "创建并回填" : "刷新"));
  return Outcome{create ? "created" : "updated", written.id, std::move(messages)};
}

base::Result<Outcome> write_back_netbox(command::AppHandle& app, const IpamSourceConfig& config,
                                        const IpamLocalObject& local, const IpamWritebackPreviewItem& item, Kind kind) {
  TESS_ASSIGN(auto section, require_netbox_source(config));
  TESS_ASSIGN(auto objects, fetch_netbox_ipam(section));
  TESS_ASSIGN(WriteRequest w, netbox_request(kind, local, item, objects));
  std::string base = section.url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::string path = w.path;
  while (!path.empty() && path.front() == '/') path.erase(path.begin());
  base::http::Request req;
  req.method = w.method;
  req.url = base + "/" + path;
  TESS_ASSIGN(req.headers, netbox_headers(section));
  req.body = base::dump_sorted(w.body);
  req.timeout_ms = kIpamRequestTimeoutMs;
  const RemoteAnswer a = remote_exchange(req);
  if (a.outcome == RemoteAnswer::Outcome::NotSent) return context_error("NetBox 写入请求失败: " + req.url, a.error);
  // A body that broke off after the head reads as empty text: a 2xx answer
  // still means the object was written.
  const std::string& text = a.text;
  if (a.status < 200 || a.status > 299) {
    return base::err("NetBox 写入失败: " + status_with_reason(a.status) + "，URL: " + req.url + "，响应预览: " +
                     response_preview(text));
  }
  base::Json payload = base::Json::object();
  if (!blank(text)) {
    auto parsed = parse_remote_json(text);
    if (!parsed.ok()) return context_error("解析 NetBox 写入响应失败: " + req.url, parsed.error());
    payload = std::move(parsed).value();
  }
  TESS_ASSIGN(Written written, remote_identity(Target::NetBox, kind, local, item, payload, [&]() -> base::Result<RemoteLists> {
                TESS_ASSIGN(auto again, fetch_netbox_ipam(section));
                return pick(kind, std::move(again));
              }));
  return record_reference(app, Target::NetBox, kind, local, item, written, std::move(w.messages));
}

// Logs in, reads and writes on the address that answered (`answered_base`,
// learnt by the plan or an earlier item), never on a plain one phpIPAM
// refused for want of SSL.
base::Result<Outcome> write_back_phpipam(command::AppHandle& app, const IpamSourceConfig& config,
                                         const IpamLocalObject& local, const IpamWritebackPreviewItem& item, Kind kind,
                                         std::string& answered_base) {
  TESS_ASSIGN(auto section, phpipam_config_ready(config));
  TESS_ASSIGN(PhpIpamSession session, open_phpipam_session(section, answered_base));
  answered_base = session.api_base;
  TESS_ASSIGN(WriteRequest w, phpipam_request(kind, local, item, session.objects));
  std::string path = w.path;
  while (!path.empty() && path.front() == '/') path.erase(path.begin());
  base::http::Request req;
  req.method = w.method;
  req.url = session.api_base + path;
  req.headers = session.headers;
  req.body = base::dump_sorted(w.body);
  req.timeout_ms = kIpamRequestTimeoutMs;
  const RemoteAnswer a = remote_exchange(req);
  if (a.outcome == RemoteAnswer::Outcome::NotSent) return context_error("phpIPAM 写入请求失败: " + req.url, a.error);
  // A body that broke off reads as empty text (which is no JSON answer).
  const std::string& text = a.text;
  if (a.status < 200 || a.status > 299) {
    return base::err("phpIPAM 写入失败: " + status_with_reason(a.status) + "，URL: " + req.url + "，响应预览: " +
                     response_preview(text));
  }
  TESS_ASSIGN(base::Json answer, parse_phpipam_json(text, req.url, a.content_type));
  if (answer.is_object()) {
    auto success = answer.find("success");
    if (success != answer.end() && success->is_boolean() && !success->get<bool>()) {
      auto message = answer.find("message");
      if (message != answer.end() && message->is_string()) return base::err(message->get<std::string>());
      return base::err("phpIPAM API 返回失败");
    }
  }
  base::Json payload = answer.is_object() && answer.contains("data") ? answer["data"] : answer;
  TESS_ASSIGN(Written written, remote_identity(Target::PhpIpam, kind, local, item, payload, [&]() -> base::Result<RemoteLists> {
                TESS_ASSIGN(auto again, read_phpipam_objects(session.api_base, session.headers, section));
                return pick(kind, std::move(again));
              }));
  return record_reference(app, Target::PhpIpam, kind, local, item, written, std::move(w.messages));
}

}  // namespace

base::Result<IpamWritebackExecuteResult> execute_ipam_writeback(command::AppHandle& app,
                                                                const IpamWritebackExecuteRequest& request) {
  std::string phpipam_base;
  const IpamWritebackPreviewRequest planned{request.target, request.object_type, request.local_ids,
                                            request.allow_create_unmatched, request.config};
  TESS_ASSIGN(IpamWritebackPreviewResult plan, plan_writeback(app, planned, phpipam_base));
  TESS_ASSIGN(IpamSourceConfig config, writeback_source_config(app, request.config, request.target));
  IpamWritebackExecuteResult result;
  auto fail = [&](const IpamWritebackPreviewItem& item, std::optional<std::string> remote_id,
                  std::vector<std::string> messages) {
    result.items.push_back({item.local_id, item.title, "failed", std::move(remote_id), std::move(messages)});
    ++result.failed;
    result.success = false;
  };
  for (const auto& item : plan.items) {
    if (item.status == Status::Error) {
      // The preview counts a missing record as failed; so does the result.
      fail(item, item.remote_id, item.messages);
      continue;
    }
    if (item.status != Status::ReadyCreate && item.status != Status::ReadyUpdate) {
      result.items.push_back({item.local_id, item.title, "skipped", item.remote_id, item.messages});
      ++result.skipped;
      continue;
    }
    std::optional<IpamLocalObject> local;
    {
      TESS_ASSIGN(base::Db db, open_ipam_db(app));
      TESS_ASSIGN(local, load_local_object(db, request.object_type, item.local_id));
    }
    if (!local) {
      fail(item, std::nullopt, {"执行时本地记录不存在"});
      continue;
    }
    auto outcome = request.target == Target::NetBox
                       ? write_back_netbox(app, config, *local, item, request.object_type)
                       : write_back_phpipam(app, config, *local, item, request.object_type, phpipam_base);
    if (!outcome.ok()) {
      fail(item, item.status == Status::ReadyCreate ? std::nullopt : item.remote_id, {outcome.error()});
      continue;
    }
    auto& o = outcome.value();
    (o.action == "created" ? result.created : result.updated) += 1;
    result.items.push_back({item.local_id, item.title, o.action, o.remote_id, std::move(o.messages)});
  }
  return result;
}

}  // namespace ipam
