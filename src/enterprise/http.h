// The master's HTTP/1.1 framing: one request per connection, answers with a
// fixed head and a compact, key-sorted JSON body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace enterprise {

struct MasterRequest {
  std::string method;
  std::string path;  // the raw request target, query included
  std::string body;
  // Besides the request line, the core keeps only what it authenticates and
  // throttles by: the bearer token and the peer's address.
  std::optional<std::string> bearer;
  std::string client;
};

inline constexpr size_t kMaxHeadBytes = 16 * 1024;
inline constexpr size_t kMaxBodyBytes = 8 * 1024 * 1024;

std::string_view reason_phrase(uint16_t status);
std::string write_master_response(uint16_t status, std::string_view reason, const base::Json& body);
// The same head around a body that is already compact, key-sorted JSON text.
std::string write_master_response_text(uint16_t status, std::string_view reason, std::string_view body);
std::string master_error_response(uint16_t status, std::string_view message);
std::string master_error_response_owned(uint16_t status, std::string message);

// Where a receive buffer stands.
struct RequestProgress {
  enum State { Incomplete, Complete, HeadTooLarge, BodyTooLarge } state = Incomplete;
};
// Complete once the blank line is in and Content-Length bytes follow it (no
// usable Content-Length: at the blank line).
RequestProgress request_progress(std::string_view received);

// The strict UTF-8 check of the whole request, with the reader's texts.
base::Status check_request_utf8(std::string_view bytes);

base::Result<MasterRequest> parse_master_request(std::string_view text);

// The form-decoded `nodeName` of the query, or "".
std::string parse_node_name_query(std::string_view path);

}  // namespace enterprise
