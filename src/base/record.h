// The one typed reader and writer of the core: command arguments and JSON
// files are read into plain structs that declare their fields once.
//
//   struct Probe { std::string ip; int64_t port = 22; std::optional<std::string> note; };
//   TESS_RECORD(Probe, "Probe",
//       TESS_FIELD(ip),            // required
//       TESS_FIELD_DEFAULT(port),  // missing: the member's default
//       TESS_FIELD(note))          // std::optional: missing or null is nullopt
//
// Objects and arrays (fields in declared order) are accepted; unknown keys are
// ignored. Error texts follow the wording outside tools expect ("missing field
// `ip`", "invalid type: string \"a\", expected u16", ...).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace base {

// Where a read is: the JSON pointer of the value and, for files, the parsed
// document whose positions are appended to errors.
struct ReadCtx {
  const JsonDocument* doc = nullptr;
  std::string pointer;

  ReadCtx child(std::string_view key) const {
    return doc ? ReadCtx{doc, pointer_append(pointer, key)} : ReadCtx{};
  }
  ReadCtx child(size_t index) const {
    return doc ? ReadCtx{doc, pointer_append(pointer, index)} : ReadCtx{};
  }
  // "msg" or "msg at line L column C".
  Error error(std::string message) const;
  // The position just after a duplicated `key` of the object at this pointer.
  std::optional<TextPos> duplicate_of(std::string_view key) const;
};

namespace detail {
// serde's "unexpected" wording of a value: `string "a"`, `integer `5``, `map`.
std::string unexpected(const Json& v);
Error invalid_type(const ReadCtx& ctx, const Json& v, std::string_view expected);
Error invalid_value(const ReadCtx& ctx, const Json& v, std::string_view expected);
Error unknown_variant(const ReadCtx& ctx, std::string_view variant,
                      const std::vector<std::string_view>& expected);
// The double whose shortest form equals the float's shortest form.
double widen_shortest(float f);
}  // namespace detail

// JsonIo<T>: how one type is read and written. Records and enums get theirs
// from the macros below; the rest is here.
template <class T, class Enable = void>
struct JsonIo;

template <class T>
Result<T> read(const Json& v, const ReadCtx& ctx) {
  return JsonIo<T>::read(v, ctx);
}
template <class T>
Result<T> read(const Json& v) {
  return JsonIo<T>::read(v, ReadCtx{});
}
// Reads a whole file's text; errors carry "at line L column C".
template <class T>
Result<T> read_document(std::string_view text) {
  auto doc = parse_json_document(text);
  if (!doc.ok()) return std::move(doc).take_error();
  ReadCtx ctx{&doc.value(), ""};
  return JsonIo<T>::read(doc.value().value, ctx);
}
template <class T>
Json write(const T& v) {
  return JsonIo<T>::write(v);
}

template <>
struct JsonIo<std::string> {
  static constexpr std::string_view expected = "a string";
  static Result<std::string> read(const Json& v, const ReadCtx& ctx) {
    if (!v.is_string()) return detail::invalid_type(ctx, v, expected);
    return v.get<std::string>();
  }
  static Json write(const std::string& s) { return s; }
};

template <>
struct JsonIo<bool> {
  static Result<bool> read(const Json& v, const ReadCtx& ctx) {
    if (!v.is_boolean()) return detail::invalid_type(ctx, v, "a boolean");
    return v.get<bool>();
  }
  static Json write(bool b) { return b; }
};

template <>
struct JsonIo<Json> {
  static Result<Json> read(const Json& v, const ReadCtx&) { return v; }
  static Json write(const Json& v) { return v; }
};

namespace detail {
template <class T>
constexpr std::string_view int_name() {
  if constexpr (std::is_same_v<T, bool>) return "bool";
  else if constexpr (std::is_same_v<T, size_t> && !std::is_same_v<size_t, uint64_t>) return "usize";
  else if constexpr (std::is_signed_v<T>) {
    if constexpr (sizeof(T) == 1) return "i8";
    else if constexpr (sizeof(T) == 2) return "i16";
    else if constexpr (sizeof(T) == 4) return "i32";
    else return "i64";
  } else {
    if constexpr (sizeof(T) == 1) return "u8";
    else if constexpr (sizeof(T) == 2) return "u16";
    else if constexpr (sizeof(T) == 4) return "u32";
    else return "u64";
  }
}
}  // namespace detail

template <class T>
struct JsonIo<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static Result<T> read(const Json& v, const ReadCtx& ctx) {
    constexpr auto name = detail::int_name<T>();
    if (v.is_number_unsigned()) {
      uint64_t u = v.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<T>::max()))
        return detail::invalid_value(ctx, v, name);
      return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
      int64_t i = v.get<int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        if (i < 0) return detail::invalid_value(ctx, v, name);
        if (static_cast<uint64_t>(i) > static_cast<uint64_t>(std::numeric_limits<T>::max()))
          return detail::invalid_value(ctx, v, name);
      } else {
        if (i < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
            i > static_cast<int64_t>(std::numeric_limits<T>::max()))
          return detail::invalid_value(ctx, v, name);
      }
      return static_cast<T>(i);
    }
    return detail::invalid_type(ctx, v, name);
  }
  static Json write(T n) { return n; }
};

template <class T>
struct JsonIo<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static Result<T> read(const Json& v, const ReadCtx& ctx) {
    constexpr std::string_view name = sizeof(T) == 4 ? "f32" : "f64";
    if (!v.is_number()) return detail::invalid_type(ctx, v, name);
    // A number beyond the type's range would be stored as infinity.
    T out = static_cast<T>(v.get<double>());
    if (!std::isfinite(out)) return detail::invalid_value(ctx, v, name);
    return out;
  }
  // Not-a-number and infinities have no JSON form: they are written as null.
  // A float is written with its own shortest digits (0.1f as 0.1).
  static Json write(T d) {
    if (!std::isfinite(d)) return nullptr;
    if constexpr (sizeof(T) == 4) return detail::widen_shortest(d);
    return d;
  }
};

template <class T>
struct JsonIo<std::optional<T>> {
  static Result<std::optional<T>> read(const Json& v, const ReadCtx& ctx) {
    if (v.is_null()) return std::optional<T>{};
    auto r = JsonIo<T>::read(v, ctx);
    if (!r.ok()) return std::move(r).take_error();
    return std::optional<T>(std::move(r).value());
  }
  static Json write(const std::optional<T>& o) {
    if (!o) return nullptr;
    return JsonIo<T>::write(*o);
  }
};

template <class T>
struct JsonIo<std::vector<T>> {
  static Result<std::vector<T>> read(const Json& v, const ReadCtx& ctx) {
    if (!v.is_array()) return detail::invalid_type(ctx, v, "a sequence");
    std::vector<T> out;
    out.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
      auto r = JsonIo<T>::read(v[i], ctx.child(i));
      if (!r.ok()) return std::move(r).take_error();
      out.push_back(std::move(r).value());
    }
    return out;
  }
  static Json write(const std::vector<T>& xs) {
    Json out = Json::array();
    for (const auto& x : xs) out.push_back(JsonIo<T>::write(x));
    return out;
  }
};

template <class T>
struct JsonIo<std::map<std::string, T>> {
  static Result<std::map<std::string, T>> read(const Json& v, const ReadCtx& ctx) {
    if (!v.is_object()) return detail::invalid_type(ctx, v, "a map");
    std::map<std::string, T> out;
    for (auto it = v.begin(); it != v.end(); ++it) {
      auto r = JsonIo<T>::read(it.value(), ctx.child(it.key()));
      if (!r.ok()) return std::move(r).take_error();
      out[it.key()] = std::move(r).value();
    }
    return out;
  }
  static Json write(const std::map<std::string, T>& m) {
    Json out = Json::object();
    for (const auto& [k, x] : m) out[k] = JsonIo<T>::write(x);
    return out;
  }
};

// ---- records ----

enum class FieldMode { Required, Default, Optional };

template <class S, class M>
struct Field {
  std::string_view key;
  M S::*member;
  FieldMode mode;
  // Read only from an object: the array form ends before it (such fields
  // come last), so adding one keeps every array caller's length.
  bool object_only = false;
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class S, class M>
constexpr Field<S, M> make_field(std::string_view key, M S::*member, bool defaulted) {
  FieldMode mode = defaulted ? FieldMode::Default
                             : (is_optional<M>::value ? FieldMode::Optional : FieldMode::Required);
  return Field<S, M>{key, member, mode};
}

template <class S, class M>
constexpr Field<S, M> make_object_only_field(std::string_view key, M S::*member, bool defaulted) {
  Field<S, M> f = make_field(key, member, defaulted);
  f.object_only = true;
  return f;
}

template <class S, class... F>
struct RecordDef {
  std::string_view name;
  std::tuple<F...> fields;
};

template <class S, class... F>
RecordDef<S, F...> make_record_def(std::string_view name, F... fields) {
  return RecordDef<S, F...>{name, std::tuple<F...>(fields...)};
}

namespace detail {
Error missing_field(const ReadCtx& ctx, std::string_view key);
Error duplicate_field(const ReadCtx& ctx, std::string_view key, TextPos at);
Error invalid_length(const ReadCtx& ctx, size_t got, std::string_view name, size_t count);
Error too_many_elements(const ReadCtx& ctx, size_t got);

template <class T>
auto record_def_of() -> decltype(tess_record_def(static_cast<const T*>(nullptr))) {
  return tess_record_def(static_cast<const T*>(nullptr));
}
template <class T, class = void>
struct has_record_def : std::false_type {};
template <class T>
struct has_record_def<T, std::void_t<decltype(tess_record_def(static_cast<const T*>(nullptr)))>>
    : std::true_type {};

// A record's fields as a table: the object and array readers and the writer
// are plain functions over it (record.cpp), and each field adds only two
// small functions that read and write its member. That keeps the cost of a
// record type to its fields, however many units read or write it.
struct FieldEntry {
  std::string_view key;
  FieldMode mode;
  bool object_only;
  const void* field;  // the Field<S, M> in the record's definition
  // Reads `v` into the member of `*record`: the error, or nullopt.
  std::optional<Error> (*read)(const void* field, const Json& v, const ReadCtx& ctx, void* record);
  Json (*write)(const void* field, const void* record);
};

struct RecordTable {
  std::string_view name;
  std::vector<FieldEntry> fields;
};

// The error when `v` does not fit the record; `record` is a default-built one.
std::optional<Error> read_record(const RecordTable& table, const Json& v, const ReadCtx& ctx,
                                 void* record);
Json write_record(const RecordTable& table, const void* record);

template <class S, class M>
std::optional<Error> read_field(const void* field, const Json& v, const ReadCtx& ctx, void* record) {
  auto r = JsonIo<M>::read(v, ctx);
  if (!r.ok()) return std::move(r).take_error();
  static_cast<S*>(record)->*(static_cast<const Field<S, M>*>(field)->member) = std::move(r).value();
  return std::nullopt;
}

template <class S, class M>
Json write_field(const void* field, const void* record) {
  return JsonIo<M>::write(static_cast<const S*>(record)->*(static_cast<const Field<S, M>*>(field)->member));
}

template <class S, class M>
FieldEntry field_entry(const Field<S, M>& f) {
  return FieldEntry{f.key, f.mode, f.object_only, &f, &read_field<S, M>, &write_field<S, M>};
}

template <class T>
const RecordTable& record_table() {
  static const RecordTable table = [] {
    const auto& def = record_def_of<T>();
    RecordTable t{def.name, {}};
    std::apply([&](const auto&... f) { (t.fields.push_back(field_entry(f)), ...); }, def.fields);
    return t;
  }();
  return table;
}
}  // namespace detail

template <class T>
struct JsonIo<T, std::enable_if_t<detail::has_record_def<T>::value>> {
  static Result<T> read(const Json& v, const ReadCtx& ctx) {
    T out{};
    if (auto failure = detail::read_record(detail::record_table<T>(), v, ctx, &out))
      return std::move(*failure);
    return out;
  }
  static Json write(const T& r) { return detail::write_record(detail::record_table<T>(), &r); }
};

// ---- enums written as strings ----

template <class E>
struct EnumDef {
  std::string_view name;
  std::vector<std::pair<E, std::string_view>> variants;
};

namespace detail {
template <class E, class = void>
struct has_enum_def : std::false_type {};
template <class E>
struct has_enum_def<E, std::void_t<decltype(tess_enum_def(static_cast<const E*>(nullptr)))>>
    : std::true_type {};
}  // namespace detail

template <class E>
struct JsonIo<E, std::enable_if_t<std::is_enum_v<E> && detail::has_enum_def<E>::value>> {
  static Result<E> read(const Json& v, const ReadCtx& ctx) {
    const auto& def = tess_enum_def(static_cast<const E*>(nullptr));
    if (!v.is_string())
      return detail::invalid_type(ctx, v, std::string("enum ") + std::string(def.name));
    const auto& s = v.get_ref<const std::string&>();
    std::vector<std::string_view> names;
    for (const auto& [e, n] : def.variants) {
      if (n == s) return e;
      names.push_back(n);
    }
    return detail::unknown_variant(ctx, s, names);
  }
  static Json write(E e) {
    const auto& def = tess_enum_def(static_cast<const E*>(nullptr));
    for (const auto& [x, n] : def.variants)
      if (x == e) return std::string(n);
    return nullptr;
  }
};

}  // namespace base

#define TESS_FIELD(m) ::base::make_field<Self>(#m, &Self::m, false)
#define TESS_FIELD_AS(m, key) ::base::make_field<Self>(key, &Self::m, false)
#define TESS_FIELD_DEFAULT(m) ::base::make_field<Self>(#m, &Self::m, true)
#define TESS_FIELD_DEFAULT_AS(m, key) ::base::make_field<Self>(key, &Self::m, true)
#define TESS_FIELD_OBJECT_ONLY(m) ::base::make_object_only_field<Self>(#m, &Self::m, true)
#define TESS_FIELD_OBJECT_ONLY_AS(m, key) ::base::make_object_only_field<Self>(key, &Self::m, true)

// Declares the fields of a record; use it in the namespace of the type.
#define TESS_RECORD(Type, Name, ...)                                              \
  inline const auto& tess_record_def(const Type*) {                               \
    using Self = Type;                                                            \
    static const auto def = ::base::make_record_def<Self>(Name, __VA_ARGS__);     \
    return def;                                                                   \
  }

// Declares the string form of an enum: TESS_ENUM(Mode, "Mode", {Mode::A, "a"}, {Mode::B, "b"})
#define TESS_ENUM(Type, Name, ...)                                                \
  inline const ::base::EnumDef<Type>& tess_enum_def(const Type*) {                \
    static const ::base::EnumDef<Type> def{Name, {__VA_ARGS__}};                  \
    return def;                                                                   \
  }
