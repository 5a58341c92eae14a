// The status text of the import's error and log lines.
#include <gtest/gtest.h>

#include "netbox/http.h"

namespace {

TEST(NetBoxHttp, StatusText) {
  const std::pair<long, const char*> cases[] = {
      {404, "404 Not Found"},
      {422, "422 Unprocessable Entity"},
      {203, "203 Non Authoritative Information"},
      {451, "451 Unavailable For Legal Reasons"},
      {599, "599 <unknown status code>"},
      {103, "103 <unknown status code>"},
  };
  for (const auto& [status, want] : cases) EXPECT_EQ(netbox::status_text(status), want) << status;
}

}  // namespace
