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
  // throttles by: the Authorization value (a child's signature) and the
  // peer's address.
  std::optional<std::string> authorization;
  std::string client;
};

inline constexpr size_t kMaxHeadBytes = 16 * 1024;
// The largest body any endpoint takes (an approval's content is far less).
inline constexpr size_t kMaxBodyBytes = 2 * 1024 * 1024;

std::string_view reason_phrase(uint16_t status);
std::string write_master_response(uint16_t status, std::string_view reason, const base::Json& body);
// The same head around a body that is already compact, key-sorted JSON text;
// `extra_header` ("Name: value"), when given, comes right after the status line.
std::string write_master_response_text(uint16_t status, std::string_view reason, std::string_view body,
                                       std::string_view extra_header = {});
std::string master_error_response(uint16_t status, std::string_view message);
std::string master_error_response_owned(uint16_t status, std::string message);
// The answer with one more header line after the status line.
std::string with_header(std::string_view response, std::string_view name, std::string_view value);
// The status and the body of an answer text.
int status_of_response(std::string_view response);
std::string_view body_of_response(std::string_view response);

// Where a receive buffer stands.
struct RequestProgress {
  enum State { Incomplete, Complete, HeadTooLarge, BodyTooLarge, BadFraming } state = Incomplete;
  size_t head_bytes = 0;     // through the blank line, once it is in
  uint64_t body_bytes = 0;   // the declared length, once the head is in
  std::string_view refusal;  // why, for BadFraming
};
// Complete once the blank line is in and Content-Length bytes follow it (no
// Content-Length: at the blank line). A length that is repeated, signed, not
// plain digits, or sent with a Transfer-Encoding is bad framing: a proxy in
// front could read the body by another rule than this server.
RequestProgress request_progress(std::string_view received);

// The strict UTF-8 check of the whole request, with the reader's texts.
base::Status check_request_utf8(std::string_view bytes);

base::Result<MasterRequest> parse_master_request(std::string_view text);

// The form-decoded `nodeName` of the query, or "".
std::string parse_node_name_query(std::string_view path);

}  // namespace enterprise
