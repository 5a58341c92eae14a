// Shared pieces of the embedding and reranking clients: status texts and
// URLs made fit for error messages.
#pragma once

#include <string>
#include <string_view>

namespace knowledge {

// "401 Unauthorized"; "<unknown status code>" in place of a phrase the
// standard does not name.
std::string status_with_reason(long status);
// The URL without user-info, query and fragment, for texts users see.
std::string redact_url(std::string_view url);
// `text` with every occurrence of `url` replaced by its redacted form.
std::string scrub_url(std::string text, std::string_view url);

}  // namespace knowledge
