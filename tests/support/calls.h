// A command called as the page calls it, expecting it to answer or to refuse;
// the unexpected outcome is a test failure naming the command.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "app/test_dispatch.h"
#include "base/json.h"

namespace test_support {

// The answer of a command that should succeed.
inline base::Json call_ok(app::TestApp& app, std::string_view name,
                          const base::Json& args = base::Json::object()) {
  auto a = app.call(name, args);
  EXPECT_TRUE(a.ok) << name << ": " << a.error;
  return a.value;
}

// The error text of a command that should refuse.
inline std::string call_fails(app::TestApp& app, std::string_view name,
                              const base::Json& args = base::Json::object()) {
  auto a = app.call(name, args);
  EXPECT_FALSE(a.ok) << name << " answered " << base::dump(a.value);
  return a.error;
}

}  // namespace test_support
