#include "netbox/decode.h"

#include <span>

#include "base/record.h"

// The record reader's field tables with NetBox's own object and array rules:
// a shorter array leaves the rest of the fields unset, nothing is required,
// and alternative keys count as the field they stand for.
namespace netbox::lenient {

struct Alias {
  std::string_view alias;
  std::string_view key;
};

template <class T, class = void>
struct has_def : std::false_type {};
template <class T>
struct has_def<T, std::void_t<decltype(netbox_def(static_cast<const T*>(nullptr)))>> : std::true_type {};

template <class T>
const base::detail::RecordTable& table() {
  static const base::detail::RecordTable t = [] {
    const auto& def = netbox_def(static_cast<const T*>(nullptr));
    base::detail::RecordTable out{def.name, {}};
    std::apply([&](const auto&... f) { (out.fields.push_back(base::detail::field_entry(f)), ...); },
               def.fields);
    return out;
  }();
  return t;
}

namespace {

base::Error duplicate(const base::ReadCtx& ctx, std::string_view key) {
  return ctx.error("duplicate field `" + std::string(key) + "`");
}

}  // namespace

std::optional<base::Error> read(const base::detail::RecordTable& t, std::span<const Alias> aliases,
                                const base::Json& v, const base::ReadCtx& ctx, void* record) {
  const auto& fields = t.fields;
  if (v.is_object()) {
    std::vector<bool> seen(fields.size(), false);
    for (auto it = v.begin(); it != v.end(); ++it) {
      const std::string& key = it.key();
      std::string_view field_key = key;
      for (const auto& a : aliases)
        if (a.alias == key) field_key = a.key;
      size_t index = fields.size();
      for (size_t i = 0; i < fields.size(); ++i)
        if (fields[i].key == field_key) index = i;
      if (index == fields.size()) continue;
      // The tree keeps one value per key: the parser noted the repeats.
      if (seen[index] || ctx.duplicate_of(key)) return duplicate(ctx, fields[index].key);
      seen[index] = true;
      const auto& f = fields[index];
      if (auto failure = f.read(f.field, it.value(), ctx.child(key), record)) return failure;
    }
    return std::nullopt;
  }
  if (v.is_array()) {
    const size_t n = std::min(v.size(), fields.size());
    for (size_t i = 0; i < n; ++i) {
      const auto& f = fields[i];
      if (auto failure = f.read(f.field, v[i], ctx.child(i), record)) return failure;
    }
    if (v.size() > fields.size()) {
      return ctx.error("invalid length " + std::to_string(v.size()) + ", expected " +
                       std::to_string(fields.size()) +
                       (fields.size() == 1 ? " element in sequence" : " elements in sequence"));
    }
    return std::nullopt;
  }
  return base::detail::invalid_type(ctx, v, "struct " + std::string(t.name));
}

}  // namespace netbox::lenient

namespace netbox {
// Found by argument-dependent lookup; only the device record has any.
template <class T>
std::span<const lenient::Alias> aliases_of(const T*) {
  return {};
}
}  // namespace netbox

namespace base {

template <class T>
struct JsonIo<T, std::enable_if_t<netbox::lenient::has_def<T>::value>> {
  static Result<T> read(const Json& v, const ReadCtx& ctx) {
    T out{};
    if (auto failure = netbox::lenient::read(netbox::lenient::table<T>(),
                                             aliases_of(static_cast<const T*>(nullptr)), v, ctx, &out))
      return std::move(*failure);
    return out;
  }
  static Json write(const T& r) { return detail::write_record(netbox::lenient::table<T>(), &r); }
};

// An object form first, then a bare string; the attempts' errors are not kept.
template <class Field, class Object>
struct UntaggedIo {
  static Result<Field> read(const Json& v, const ReadCtx& ctx, std::string_view name) {
    auto object = JsonIo<Object>::read(v, ctx);
    if (object.ok()) return Field{std::move(object).value()};
    if (v.is_string()) return Field{v.get<std::string>()};
    return Error{"data did not match any variant of untagged enum " + std::string(name)};
  }
  static Json write(const Field& f) {
    if (const auto* s = std::get_if<std::string>(&f.form)) return *s;
    return JsonIo<Object>::write(std::get<Object>(f.form));
  }
};

template <>
struct JsonIo<netbox::StatusField> {
  using Io = UntaggedIo<netbox::StatusField, netbox::Status>;
  static Result<netbox::StatusField> read(const Json& v, const ReadCtx& ctx) {
    return Io::read(v, ctx, "StatusField");
  }
  static Json write(const netbox::StatusField& f) { return Io::write(f); }
};

template <>
struct JsonIo<netbox::PrimaryIpField> {
  using Io = UntaggedIo<netbox::PrimaryIpField, netbox::PrimaryIp>;
  static Result<netbox::PrimaryIpField> read(const Json& v, const ReadCtx& ctx) {
    return Io::read(v, ctx, "PrimaryIpField");
  }
  static Json write(const netbox::PrimaryIpField& f) { return Io::write(f); }
};

}  // namespace base

namespace netbox {

#define NETBOX_RECORD(Type, Name, ...)                                        \
  inline const auto& netbox_def(const Type*) {                                \
    using Self = Type;                                                        \
    static const auto def = ::base::make_record_def<Self>(Name, __VA_ARGS__); \
    return def;                                                               \
  }

NETBOX_RECORD(Site, "Site", TESS_FIELD(id), TESS_FIELD(url), TESS_FIELD(display),
              TESS_FIELD_DEFAULT(name), TESS_FIELD(slug))
NETBOX_RECORD(Manufacturer, "Manufacturer", TESS_FIELD(id), TESS_FIELD(url), TESS_FIELD(display),
              TESS_FIELD_DEFAULT(name), TESS_FIELD(slug))
NETBOX_RECORD(Role, "Role", TESS_FIELD(id), TESS_FIELD(url), TESS_FIELD(display), TESS_FIELD(name),
              TESS_FIELD(slug))
NETBOX_RECORD(DeviceType, "DeviceType", TESS_FIELD(id), TESS_FIELD(url), TESS_FIELD(display),
              TESS_FIELD(manufacturer), TESS_FIELD_DEFAULT(model), TESS_FIELD(slug))
NETBOX_RECORD(Rack, "Rack", TESS_FIELD(id), TESS_FIELD(url), TESS_FIELD(display),
              TESS_FIELD_DEFAULT(name))

template <class Kind>
const auto& netbox_def(const NamedObject<Kind>*) {
  using Self = NamedObject<Kind>;
  static const auto def = ::base::make_record_def<Self>(Kind::name, TESS_FIELD(id), TESS_FIELD(url),
                                                        TESS_FIELD(display), TESS_FIELD(name));
  return def;
}

NETBOX_RECORD(Tag, "Tag", TESS_FIELD(id), TESS_FIELD(url), TESS_FIELD(display), TESS_FIELD(name),
              TESS_FIELD(slug), TESS_FIELD(color))

template <class Kind>
const auto& netbox_def(const Choice<Kind>*) {
  using Self = Choice<Kind>;
  static const auto def = ::base::make_record_def<Self>(Kind::name, TESS_FIELD(value), TESS_FIELD(label));
  return def;
}

NETBOX_RECORD(Status, "Status", TESS_FIELD(value), TESS_FIELD(label))
NETBOX_RECORD(PrimaryIp, "PrimaryIp", TESS_FIELD_DEFAULT(address))

NETBOX_RECORD(NetBoxDeviceRaw, "NetBoxDeviceRaw", TESS_FIELD(id), TESS_FIELD(url),
              TESS_FIELD(display), TESS_FIELD(display_url), TESS_FIELD(name),
              TESS_FIELD(device_type), TESS_FIELD(role), TESS_FIELD(tenant), TESS_FIELD(platform),
              TESS_FIELD(serial), TESS_FIELD(asset_tag), TESS_FIELD(site), TESS_FIELD(location),
              TESS_FIELD(rack), TESS_FIELD(position), TESS_FIELD(face), TESS_FIELD(latitude),
              TESS_FIELD(longitude), TESS_FIELD(parent_device), TESS_FIELD(status),
              TESS_FIELD(airflow), TESS_FIELD(primary_ip), TESS_FIELD(primary_ip4),
              TESS_FIELD(primary_ip6), TESS_FIELD(oob_ip), TESS_FIELD(cluster),
              TESS_FIELD(virtual_chassis), TESS_FIELD(vc_position), TESS_FIELD(vc_priority),
              TESS_FIELD(description), TESS_FIELD(comments), TESS_FIELD(config_template),
              TESS_FIELD(local_context_data), TESS_FIELD(tags), TESS_FIELD(custom_fields),
              TESS_FIELD(created), TESS_FIELD(last_updated))

inline std::span<const lenient::Alias> aliases_of(const NetBoxDeviceRaw*) {
  static constexpr lenient::Alias aliases[] = {{"display_name", "display"}, {"device_role", "role"}};
  return aliases;
}

NETBOX_RECORD(NetBoxApiResponse, "NetBoxApiResponse", TESS_FIELD(count), TESS_FIELD(next),
              TESS_FIELD(previous), TESS_FIELD_DEFAULT(results))
NETBOX_RECORD(NetBoxGenericApiResponse, "NetBoxGenericApiResponse", TESS_FIELD(count),
              TESS_FIELD(next), TESS_FIELD_DEFAULT(results))

#undef NETBOX_RECORD

namespace {

constexpr std::string_view kNoVariant =
    "data did not match any variant of untagged enum NetBoxApiListResponse";

}  // namespace

base::Result<NetBoxApiListResponse> parse_netbox_device_page(std::string_view body) {
  auto doc = base::parse_json_document(body);
  if (!doc.ok()) return std::move(doc).take_error();
  const base::ReadCtx ctx{&doc.value(), ""};
  const base::Json& tree = doc->value;
  auto page = base::read<NetBoxApiResponse>(tree, ctx);
  if (page.ok()) return NetBoxApiListResponse{std::move(page).value()};
  if (tree.is_array()) {
    auto list = base::read<std::vector<NetBoxDeviceRaw>>(tree, ctx);
    if (list.ok()) return NetBoxApiListResponse{std::move(list).value()};
  }
  return base::err(std::string(kNoVariant));
}

base::Result<NetBoxGenericApiResponse> parse_netbox_cable_page(std::string_view body) {
  auto doc = base::parse_json_document(body);
  if (!doc.ok()) return std::move(doc).take_error();
  return base::read<NetBoxGenericApiResponse>(doc->value, base::ReadCtx{&doc.value(), ""});
}

base::Result<NetBoxDeviceRaw> parse_netbox_device(std::string_view text) {
  auto doc = base::parse_json_document(text);
  if (!doc.ok()) return std::move(doc).take_error();
  return base::read<NetBoxDeviceRaw>(doc->value, base::ReadCtx{&doc.value(), ""});
}

}  // namespace netbox
