#include "memory/query.h"

#include "memory/records.h"

namespace memory {

std::string select_sql(std::string_view columns, std::string_view rest) {
  std::string out;
  out.reserve(columns.size() + rest.size());
  out.append(columns).append(rest);
  return out;
}

base::Status bind_single(base::Stmt& q, std::string_view value) {
  int needed = q.parameter_count();
  if (needed != 1)
    return base::err("Wrong number of parameters passed to query. Got 1, needed " +
                     std::to_string(needed));
  q.bind(1, value);
  return {};
}

float f32(base::Row& r, int i) { return narrow_to_float(r.real(i)); }

}  // namespace memory
