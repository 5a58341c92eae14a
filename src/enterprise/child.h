// A child's side of its master: pairing (the key agreement and the keys kept
// in a file only the core writes) and the signed requests whose answers it
// checks and whose sealed texts it opens. The page never holds the keys.
#pragma once

#include <string>

#include "base/json.h"
#include "base/result.h"

namespace command {
class AppHandle;
}

namespace enterprise {

inline constexpr const char* kChildKeysFileName = "enterprise-child-keys.json";

struct ChildBinding {
  std::string masterAddress;
  std::string nodeName;
  std::string auth;  // raw key bytes
  std::string seal;
};
// Nothing when this installation has not paired.
base::Result<std::optional<ChildBinding>> load_child_binding(command::AppHandle& app);

// The master's answer: {status, body}. Keys are kept only when it pairs.
// A master that cannot be reached fails with "无法连接企业主控: …".
base::Result<base::Json> child_pair(command::AppHandle& app, const std::string& master_address,
                                    const std::string& node_name, const std::string& pairing_code);

// One signed request of the bound child: POST "/api/auth/login" and
// "/api/batch-approvals/request" with a JSON object, GET "/api/sync/data"
// and "/api/sync/policy". The core fills in the node name, seals the
// password, checks the master's signature and opens the snapshot's sealed
// texts. The answer: {status, body}.
base::Result<base::Json> child_request(command::AppHandle& app, const std::string& path, const base::Json& body);

}  // namespace enterprise
