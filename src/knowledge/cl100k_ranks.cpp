#include "knowledge/cl100k_ranks.h"

// The digest header changes with the table, so a cached compile of this unit
// is never reused for a different table.
#include "cl100k_ranks_digest.h"

// TESS_CL100K_RANKS_BIN is the absolute path of the generated table.
__asm__(
    ".section .rodata\n"
    ".balign 16\n"
    ".global tess_cl100k_ranks_begin\n"
    "tess_cl100k_ranks_begin:\n"
    ".incbin \"" TESS_CL100K_RANKS_BIN "\"\n"
    ".global tess_cl100k_ranks_end\n"
    "tess_cl100k_ranks_end:\n"
    ".byte 0\n"
    ".previous\n");

extern "C" const char tess_cl100k_ranks_begin[];
extern "C" const char tess_cl100k_ranks_end[];

namespace knowledge {

std::string_view cl100k_ranks_blob() {
  static_assert(sizeof(TESS_CL100K_RANKS_SHA256) == 65, "digest header malformed");
  return std::string_view(tess_cl100k_ranks_begin,
                          static_cast<size_t>(tess_cl100k_ranks_end - tess_cl100k_ranks_begin));
}

}  // namespace knowledge
