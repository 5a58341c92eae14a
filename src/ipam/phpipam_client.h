// phpIPAM's REST API, read side: L2 domains, VLANs, subnets and addresses,
// in the app-code and user-token modes, with one retry over HTTPS when the
// server demands it. Requests go one after another.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/http_client.h"
#include "base/json.h"
#include "base/result.h"
#include "ipam/sources.h"

namespace ipam {

struct PhpIpamObjects {
  std::vector<base::Json> l2domains;
  std::vector<base::Json> vlans;
  std::vector<base::Json> subnets;
  std::vector<base::Json> addresses;
};

// token, phpipam-token, Accept and Content-Type for a (trimmed) token.
base::Result<std::vector<base::http::Header>> phpipam_headers(std::string_view token);
// The app code's headers, or a login at "{base}user/" with Basic auth of
// the trimmed user name and password.
base::Result<std::vector<base::http::Header>> phpipam_user_token(const std::string& api_base,
                                                                 const PhpIpamConfig& config);
// GET with the envelope read: `success` false fails with its message.
base::Result<std::vector<base::Json>> phpipam_get(const std::string& url,
                                                  const std::vector<base::http::Header>& headers);
// The four listings with headers already made (no login).
base::Result<PhpIpamObjects> read_phpipam_objects(const std::string& api_base,
                                                  const std::vector<base::http::Header>& headers,
                                                  const PhpIpamConfig& config);
// The login (user-token modes) and then the four listings.
base::Result<PhpIpamObjects> fetch_phpipam_objects(const std::string& api_base,
                                                   const PhpIpamConfig& config);
base::Result<PhpIpamObjects> fetch_phpipam_ipam(const PhpIpamConfig& config);
// Runs `attempt` against the API base of the configured URL and, when
// phpIPAM refused that plain-HTTP address for want of SSL, once more against
// the HTTPS one; answers the base that answered. A second failure names the
// address tried.
base::Result<std::string> phpipam_with_https_retry(
    const PhpIpamConfig& config, const std::function<base::Status(const std::string& api_base)>& attempt);

// What a write-back works with: the API base that answered (the HTTPS one
// after the retry), the headers its login gave, and the lists read there.
// Probes and writes go to that base with those headers, so credentials and
// tokens never go back to a plain address phpIPAM refused.
struct PhpIpamSession {
  std::string api_base;
  std::vector<base::http::Header> headers;
  PhpIpamObjects objects;
};
// Login and listings with the HTTPS retry; with `answered_base` given (a
// base an earlier step of the same command reached) only there, no retry.
base::Result<PhpIpamSession> open_phpipam_session(const PhpIpamConfig& config, std::string_view answered_base = {});

}  // namespace ipam
