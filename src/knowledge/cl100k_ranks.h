// The cl100k_base rank table, embedded in the executable at build time.
#pragma once

#include <string_view>

namespace knowledge {

// The raw table written by tools/cl100k/gen-ranks.mjs.
std::string_view cl100k_ranks_blob();

}  // namespace knowledge
