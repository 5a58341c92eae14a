// The write-back's pure side: reading identifiers and natural keys out of
// remote objects, the missing-field checks of NetBox creates, fingerprints
// and raw payloads, and the plan's first step over the local records.
#include <charconv>
#include <limits>

#include "base/text.h"
#include "ipam/cidr.h"
#include "ipam/queries.h"
#include "ipam/remote.h"
#include "ipam/writeback.h"

namespace ipam {

namespace {

using Kind = IpamWritebackObjectType;
using Target = IpamWritebackTarget;

const VlanGroupView* as_group(const IpamLocalObject& o) {
  auto* d = std::get_if<VlanGroupDetail>(&o);
  return d ? &d->group : nullptr;
}
const VlanView* as_vlan(const IpamLocalObject& o) {
  auto* d = std::get_if<VlanDetail>(&o);
  return d ? &d->vlan : nullptr;
}
const PrefixView* as_prefix(const IpamLocalObject& o) {
  auto* d = std::get_if<PrefixDetail>(&o);
  return d ? &d->prefix : nullptr;
}
const IpAddressView* as_address(const IpamLocalObject& o) {
  auto* d = std::get_if<IpAddressDetail>(&o);
  return d ? &d->ip : nullptr;
}

// An optional sign and digits only; overflow gives nothing.
std::optional<int64_t> strict_i64(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                  : uint64_t(std::numeric_limits<int64_t>::max());
  if (magnitude > limit) return std::nullopt;
  if (!negative) return static_cast<int64_t>(magnitude);
  return magnitude == limit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
}

// A JSON integer that fits int64 (never a float or a string).
std::optional<int64_t> json_i64(const base::Json& v) {
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  return std::nullopt;
}

std::optional<std::string> first_text(const base::Json& o, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    if (auto t = member_text(o, k)) return t;
  }
  return std::nullopt;
}

// Names of groups, domains and VLANs: trimmed, and without regard to ASCII
// letter case, as the import matches them (a local "Core" is the remote "core").
bool same_name(const std::optional<std::string>& remote, std::string_view local) {
  if (!remote) return false;
  return base::ascii_lower(base::trim_unicode(*remote)) == base::ascii_lower(base::trim_unicode(local));
}

// Walks `list` for the first object named `name` that has an id.
template <class IdOf>
std::optional<std::string> find_by_name(const std::vector<base::Json>& list, std::string_view name, IdOf id_of) {
  for (const auto& o : list) {
    if (!same_name(member_text(o, "name"), name)) continue;
    if (auto id = id_of(o)) return id;
  }
  return std::nullopt;
}

bool vlan_matches(Target target, const VlanView& v, const base::Json& o, const std::optional<std::string>& group) {
  if (target == Target::NetBox) {
    auto vid = o.is_object() && o.contains("vid") ? json_i64(o["vid"]) : std::nullopt;
    if (!vid || *vid != v.vlan_id) return false;
  } else {
    std::optional<int64_t> number;
    if (auto t = member_text(o, "number")) number = strict_i64(*t);
    if (!number && o.is_object() && o.contains("number")) number = json_i64(o["number"]);
    if (!number || *number != v.vlan_id) return false;
  }
  if (!same_name(member_text(o, "name"), v.name)) return false;
  if (!group) return true;
  std::optional<std::string> ref;
  if (target == Target::NetBox) {
    auto g = o.is_object() ? o.find("group") : o.end();
    if (o.is_object() && g != o.end() && !g->is_null()) {
      ref = member_text(*g, "id");
      if (!ref) ref = json_str_field(*g);
    }
  } else {
    ref = first_text(o, {"domainId", "domain_id"});
  }
  return ref && *ref == *group;
}

bool address_matches(const std::optional<std::string>& text, std::string_view cidr) {
  if (!text) return false;
  auto normal = normalize_address_cidr(*text);
  return normal.ok() && normal.value() == cidr;
}

base::Json text_or_null(const std::optional<std::string>& v) { return v ? base::Json(*v) : base::Json(nullptr); }

}  // namespace

std::optional<std::string> writeback_remote_id(Target target, Kind kind, const base::Json& object) {
  if (target == Target::NetBox) return member_text(object, "id");
  switch (kind) {
    case Kind::VlanGroups: return phpipam_domain_id(object);
    case Kind::Vlans: return phpipam_vlan_id(object);
    case Kind::Prefixes: return phpipam_subnet_id(object);
    case Kind::IpAddresses: break;
  }
  return member_text(object, "id");
}

bool is_synthetic_id(std::string_view id) { return id.substr(0, 10) == "synthetic:"; }

const base::Json* find_remote_by_external_id(Target target, Kind kind, const std::vector<base::Json>& list,
                                             std::string_view id) {
  for (const auto& o : list) {
    auto rid = writeback_remote_id(target, kind, o);
    if (rid && *rid == id) return &o;
  }
  return nullptr;
}

std::optional<std::string> find_netbox_group_id(const std::vector<base::Json>& groups, std::string_view name) {
  return find_by_name(groups, name, [](const base::Json& o) { return member_text(o, "id"); });
}

std::optional<std::string> find_phpipam_domain_id(const std::vector<base::Json>& domains, std::string_view name) {
  return find_by_name(domains, name, [](const base::Json& o) { return phpipam_domain_id(o); });
}

std::optional<std::string> find_phpipam_parent_subnet_id(const std::vector<base::Json>& subnets,
                                                         std::string_view cidr) {
  for (const base::Json* s : phpipam_subnets_for(subnets, cidr)) {
    if (auto id = phpipam_subnet_id(*s)) return id;
  }
  return std::nullopt;
}

std::vector<base::Json> find_remote_match(Target target, Kind kind, const IpamLocalObject& local,
                                          const std::vector<base::Json>& list, const std::vector<base::Json>& groups) {
  std::vector<base::Json> out;
  if (local.index() != static_cast<size_t>(kind)) return out;
  auto keep_if = [&](auto pred) {
    for (const auto& o : list) {
      if (pred(o)) out.push_back(o);
    }
  };
  switch (kind) {
    case Kind::VlanGroups: {
      const auto& g = *as_group(local);
      keep_if([&](const base::Json& o) { return same_name(member_text(o, "name"), g.name); });
      break;
    }
    case Kind::Vlans: {
      const auto& v = *as_vlan(local);
      std::optional<std::string> group;
      if (v.vlan_group_name) {
        group = target == Target::NetBox ? find_netbox_group_id(groups, *v.vlan_group_name)
                                         : find_phpipam_domain_id(groups, *v.vlan_group_name);
      }
      keep_if([&](const base::Json& o) { return vlan_matches(target, v, o, group); });
      break;
    }
    case Kind::Prefixes: {
      const auto& p = *as_prefix(local);
      if (target == Target::NetBox) {
        keep_if([&](const base::Json& o) {
          auto t = member_text(o, "prefix");
          return t && *t == p.prefix_cidr;
        });
      } else {
        for (const base::Json* s : phpipam_subnets_for(list, p.prefix_cidr)) out.push_back(*s);
      }
      break;
    }
    case Kind::IpAddresses: {
      const auto& a = *as_address(local);
      const char* key = target == Target::NetBox ? "address" : "ip";
      keep_if([&](const base::Json& o) { return address_matches(member_text(o, key), a.address_cidr); });
      break;
    }
  }
  return out;
}

namespace {
std::vector<std::string> missing_message(const char* head, const std::vector<std::string>& missing) {
  if (missing.empty()) return {};
  std::string joined;
  for (const auto& m : missing) joined += (joined.empty() ? "" : ", ") + m;
  return {std::string(head) + joined};
}
}  // namespace

std::vector<std::string> netbox_prefix_missing_fields(const base::Json& options) {
  return missing_message("NetBox prefix 创建缺少必填字段: ", netbox_post_field_rules(options, {"prefix", "description"}));
}

std::vector<std::string> netbox_ip_missing_fields(const IpAddressView& address, const base::Json& options) {
  std::vector<std::string> provided = {"address", "description"};
  if (address.status) provided.push_back("status");
  return missing_message("NetBox IP 创建缺少必填字段: ", netbox_post_field_rules(options, provided));
}

std::optional<std::string> writeback_fingerprint(Target target, Kind kind, const IpamLocalObject& local,
                                                 std::string_view remote_id) {
  if (local.index() != static_cast<size_t>(kind)) return std::nullopt;
  base::Json fp = base::Json::object();
  fp["remote_id"] = std::string(remote_id);
  switch (kind) {
    case Kind::VlanGroups: {
      const auto& g = *as_group(local);
      fp["name"] = g.name;
      fp["description"] = text_or_null(g.description);
      if (target == Target::NetBox) fp["slug"] = text_or_null(g.slug);
      break;
    }
    case Kind::Vlans: {
      const auto& v = *as_vlan(local);
      fp["vlan_id"] = v.vlan_id;
      fp["name"] = v.name;
      fp["vlan_group_name"] = text_or_null(v.vlan_group_name);
      break;
    }
    case Kind::Prefixes: {
      const auto& p = *as_prefix(local);
      fp["prefix"] = p.prefix_cidr;
      fp["description"] = text_or_null(p.description);
      break;
    }
    case Kind::IpAddresses: {
      const auto& a = *as_address(local);
      fp["address"] = a.address_cidr;
      fp["description"] = text_or_null(a.description);
      fp["status"] = text_or_null(a.status);
      break;
    }
  }
  return base::dump_sorted(fp);
}

base::Json writeback_raw_payload(const base::Json& answer, std::string_view remote_id) {
  if (answer.is_object()) {
    if (answer.contains("id")) return answer;
    base::Json copy = answer;
    copy["id"] = std::string(remote_id);
    return copy;
  }
  base::Json wrapped = base::Json::object();
  wrapped["id"] = std::string(remote_id);
  wrapped["payload"] = answer;
  return wrapped;
}

std::optional<std::string> netbox_ip_status(const std::optional<std::string>& status) {
  if (!status) return std::nullopt;
  std::string s = base::ascii_lower(base::trim_unicode(*status));
  if (s == "active" || s == "alive") return std::string("active");
  if (s == "reserved" || s == "deprecated" || s == "dhcp" || s == "slaac") return s;
  return std::nullopt;
}

std::optional<int64_t> parse_status_tag_id(const std::optional<std::string>& status) {
  if (!status) return std::nullopt;
  return strict_i64(base::trim_unicode(*status));
}

base::Result<std::string> remote_id_path_segment(std::string_view id) {
  bool ok = !id.empty();
  for (unsigned char c : id) {
    if (!(std::isalnum(c) || c == '_' || c == '-')) ok = false;
  }
  if (!ok) return base::err("远端 ID 不是有效的路径段，已拒绝发送: " + std::string(id));
  return std::string(id);
}

// ---- the plan's first step ----

namespace {

std::pair<std::string, std::string> display_label(const IpamLocalObject& local) {
  switch (local.index()) {
    case 0: {
      const auto& g = *as_group(local);
      return {g.name, "name=" + g.name};
    }
    case 1: {
      const auto& v = *as_vlan(local);
      std::string title = "VLAN " + std::to_string(v.vlan_id) + " · " + v.name;
      std::string group = v.vlan_group_name ? base::trim_unicode(*v.vlan_group_name) : std::string();
      if (!group.empty()) return {title, "vid=" + std::to_string(v.vlan_id) + " group=" + group};
      return {title, "vid=" + std::to_string(v.vlan_id) + " name=" + v.name};
    }
    case 2: {
      const auto& p = *as_prefix(local);
      return {p.prefix_cidr, "prefix=" + p.prefix_cidr};
    }
    default: {
      const auto& a = *as_address(local);
      return {a.address_cidr, "address=" + a.address_cidr};
    }
  }
}

std::pair<std::string, std::string> review_of(const IpamLocalObject& local) {
  return std::visit(
      [](const auto& d) -> std::pair<std::string, std::string> {
        if constexpr (std::is_same_v<std::decay_t<decltype(d)>, VlanGroupDetail>) return {d.group.review_status, d.group.source_status};
        else if constexpr (std::is_same_v<std::decay_t<decltype(d)>, VlanDetail>) return {d.vlan.review_status, d.vlan.source_status};
        else if constexpr (std::is_same_v<std::decay_t<decltype(d)>, PrefixDetail>) return {d.prefix.review_status, d.prefix.source_status};
        else return {d.ip.review_status, d.ip.source_status};
      },
      local);
}

}  // namespace

base::Result<std::vector<WritebackEntry>> build_writeback_entries(base::Db& db, Kind kind,
                                                                  const std::vector<std::string>& local_ids) {
  std::vector<WritebackEntry> out;
  out.reserve(local_ids.size());
  for (const auto& id : local_ids) {
    TESS_ASSIGN(auto local, load_local_object(db, kind, id));
    WritebackEntry e;
    e.item.local_id = id;
    if (!local) {
      e.item.title = "缺失记录 " + id;
      e.item.natural_key = "-";
      e.item.status = IpamWritebackStatus::Error;
      e.item.messages.push_back("本地记录不存在或已被删除");
      e.decided = true;
      out.push_back(std::move(e));
      continue;
    }
    std::tie(e.item.title, e.item.natural_key) = display_label(*local);
    auto [review, source] = review_of(*local);
    if (review != "approved") {
      e.item.status = IpamWritebackStatus::SkipUnsupported;
      e.item.messages.push_back("仅允许 review_status = approved 的记录参与反写");
      e.decided = true;
    } else if (source == "conflict") {
      e.item.status = IpamWritebackStatus::SkipUnsupported;
      e.item.messages.push_back("source_status = conflict 的记录不能参与反写，请先处理冲突");
      e.decided = true;
    }
    e.local = std::move(*local);
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace ipam
