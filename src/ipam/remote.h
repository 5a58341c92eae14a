// Pure helpers shared by the NetBox and phpIPAM clients, their imports and
// the write-back: reading texts out of remote JSON objects, answer previews,
// the phpIPAM answer recognisers (the NetBox Authorization value is
// netbox/auth.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "ipam/sources.h"

namespace base::http {
struct Request;
struct Response;
}

namespace ipam {

// A string as it is, a number in decimal (never exponent form), a boolean
// as "true"/"false"; null, arrays and objects give nothing.
std::optional<std::string> json_str_field(const base::Json& v);
// json_str_field of member `key` of an object; nothing for other values.
std::optional<std::string> member_text(const base::Json& object, std::string_view key);

// Non-empty trimmed lines joined by one space, cut at 200 characters with
// "..." after a longer text; "空响应" when nothing is left.
std::string response_preview(std::string_view body);
// The Content-Type header when it is visible ASCII and tabs only, else "unknown".
std::string response_content_type(const base::http::Response& r);
// The body as UTF-8: a byte order mark decides, else the header's charset,
// else UTF-8; undecodable bytes become U+FFFD.
std::string response_text(const base::http::Response& r);
// "404 Not Found": the code and its standard reason phrase; the code alone
// when it has none.
std::string status_with_reason(long status);
// Leading U+FEFF and surrounding white space removed, then one JSON value.
base::Result<base::Json> parse_remote_json(std::string_view text);

// A text of ours wrapped around the lower layer's error (the HTTP client's
// or the JSON reader's): the user sees the text alone, the cause is logged
// with it for diagnostics.
base::Error context_error(std::string text, std::string_view cause);

// One request to NetBox or phpIPAM, told apart as their texts need it: not
// sent or no answer, an answer whose body broke off after its head (or was
// refused for its size), or a whole answer.
struct RemoteAnswer {
  enum class Outcome { NotSent, BodyUnreadable, Answered };
  Outcome outcome = Outcome::NotSent;
  long status = 0;                       // once the head has arrived
  std::string content_type = "unknown";  // response_content_type of a whole answer
  std::string text;                      // response_text of a whole answer
  std::string error;                     // the HTTP client's text otherwise
  std::optional<std::string> token_header;  // phpIPAM's `token`, else `phpipam-token`
};
RemoteAnswer remote_exchange(const base::http::Request& request);

// A phpIPAM answer body as one JSON value; otherwise the non-JSON text with
// the URL, the content type and the body's preview (the reader's error as
// its cause).
base::Result<base::Json> parse_phpipam_json(std::string_view body, std::string_view url,
                                            std::string_view content_type);

// "{url}/api/{app}/" by the rules for URLs that already name the API.
std::string build_api_url(std::string_view url, std::string_view app_id);
// "http://" in any letter case becomes "https://"; the rest is kept.
std::string to_https_url(std::string_view url);

bool phpipam_requires_ssl(std::string_view url, std::string_view message);
bool phpipam_controller_missing(std::string_view message);
std::string phpipam_unauthorized_hint(const PhpIpamConfig& config, std::string message);
std::string phpipam_https_retry_message(std::string_view https_base, std::string_view message);

// Remote object readers.
std::optional<std::string> netbox_choice_value(const base::Json& v);
std::optional<std::string> remote_display_label(const base::Json& object);
std::optional<std::string> remote_object_id(const base::Json& object);
std::optional<std::string> phpipam_domain_id(const base::Json& object);
std::optional<std::string> phpipam_subnet_id(const base::Json& object);
// id, vlanId, vlan_id, else an id made from number, domain and name that
// stays the same between runs.
std::optional<std::string> phpipam_vlan_id(const base::Json& object);
bool phpipam_is_folder(const base::Json& subnet);
// Subnets (not folders) whose subnet/mask normalise to exactly `cidr`, in
// list order, and their number.
std::vector<const base::Json*> phpipam_subnets_for(const std::vector<base::Json>& subnets, std::string_view cidr);
size_t phpipam_subnet_count(const std::vector<base::Json>& subnets, std::string_view cidr);
// Required, writable POST fields of an OPTIONS answer not in `provided`.
std::vector<std::string> netbox_post_field_rules(const base::Json& options,
                                                 const std::vector<std::string>& provided);

}  // namespace ipam
