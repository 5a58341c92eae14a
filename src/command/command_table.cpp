// The command table, built from the one list in commands.def.
#include "command/command_table.h"

#include <algorithm>

namespace command {

namespace {

#define TESS_ARG(k) ArgKey{#k, false}
#define TESS_OPT(k) ArgKey{#k, true}
#define TESS_NONE Access::None, ""
#define TESS_SESSION Access::Session, ""
#define TESS_PERMISSION(p) Access::Permission, p
#define TESS_SETUP_OR_PERMISSION(p) Access::SetupOrPermission, p

// One key array per command; a leading placeholder keeps key-less commands
// valid C++ and is skipped below.
#define TESS_COMMAND(name, kind, area, access, ...) \
  constexpr ArgKey keys_##name[] = {ArgKey{"", false} __VA_OPT__(, ) __VA_ARGS__};
#include "command/commands.def"
#undef TESS_COMMAND

#define TESS_COMMAND(name, kind, area, access, ...) \
  CommandEntry{#name, CommandKind::kind, std::span<const ArgKey>(keys_##name).subspan(1), access, #area},
constexpr CommandEntry kTable[] = {
#include "command/commands.def"
};
#undef TESS_COMMAND

#undef TESS_ARG
#undef TESS_OPT
#undef TESS_NONE
#undef TESS_SESSION
#undef TESS_PERMISSION
#undef TESS_SETUP_OR_PERMISSION

// find_command searches by halving: the list must stay sorted and unique.
static_assert(std::is_sorted(std::begin(kTable), std::end(kTable),
                             [](const CommandEntry& a, const CommandEntry& b) { return a.name < b.name; }));
static_assert(std::adjacent_find(std::begin(kTable), std::end(kTable),
                                 [](const CommandEntry& a, const CommandEntry& b) { return a.name == b.name; }) ==
              std::end(kTable));
static_assert(std::size(kTable) == 148);
static_assert(std::all_of(std::begin(kTable), std::end(kTable), [](const CommandEntry& s) {
  return (s.access == Access::Permission || s.access == Access::SetupOrPermission) == !s.permission.empty();
}));

}  // namespace

std::span<const CommandEntry> command_table() { return kTable; }

}  // namespace command
