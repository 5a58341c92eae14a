// The capability "main-capability": which of the shell's own commands
// ("plugin:<namespace>|<command>") the page may call, and the path scopes of
// the file commands. The system's own commands are not subject to it.
#pragma once

#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "command/app_handle.h"

namespace context {

// One granted permission: a namespace ("core:window", "fs", ...), its
// identifier and the commands it allows.
struct PermissionGrant {
  std::string_view ns;
  std::string_view identifier;
  std::span<const std::string_view> commands;
  bool scoped = false;  // carries a path scope of its own
};

struct Capability {
  std::string_view identifier;  // "main-capability"
  std::string_view window;      // window label pattern "main"
  bool local_only = true;       // pages served by the shell, no remote origins
  std::span<const PermissionGrant> grants;
};

const Capability& main_capability();

// Every call name the capability allows, "plugin:<ns>|<command>", sorted.
std::vector<std::string> allowed_calls();

// True when `plugin_call` ("plugin:window|show") may be called from the
// window `window_label`. File commands still need fs_path_allowed().
bool capability_allows(std::string_view plugin_call, std::string_view window_label = "main");

// Refusal text of a call the capability does not allow.
std::string capability_refusal(std::string_view call);

// The folders that the scope variables stand for.
struct ScopeDirs {
  std::string home;       // $HOME
  std::string desktop;    // $DESKTOP
  std::string document;   // $DOCUMENT
  std::string download;   // $DOWNLOAD
  std::string appconfig;  // $APPCONFIG
};

// The scope folders from the text of a user-dirs.dirs file (lines such as
// XDG_DOCUMENTS_DIR="$HOME/Documents"); folders it does not name fall back to
// $HOME/Desktop, $HOME/Documents and $HOME/Downloads. $APPCONFIG is the
// application data folder, where the page keeps its store files.
ScopeDirs scope_dirs_from(std::string_view home, std::string_view user_dirs_text, std::string_view appconfig);

// The same for the current user: $HOME and $XDG_CONFIG_HOME/user-dirs.dirs
// (default ~/.config/user-dirs.dirs).
ScopeDirs scope_dirs_for_current_user(std::string_view appconfig);

// Whether the file command `fs_command` ("read_file" or "plugin:fs|read_file")
// may touch `path`: the global scope ($APPCONFIG and its direct children),
// the command's own scope, or a path picked in a dialog during this run.
// The path is normalised first, so ".." cannot climb out of a scope.
bool fs_path_allowed(std::string_view fs_command, std::string_view path, const ScopeDirs& dirs,
                     const std::set<std::string>& dialog_picked);

// Whether a command may read or write the user's file at `path`:
//  - a path `dialog_picked` holds (the core's dialogs answered it this run),
//    or one inside a picked folder;
//  - inside the scopes of the file plug-in's path-scoped grants ($HOME and
//    the desktop, documents and download folders), outside the data folder;
//  - in the data folder ($APPCONFIG) only the page's transfer files, direct
//    children named ".browser-transfer-*": a command never reads or replaces
//    the core's own files there.
// The path is normalised first, and outside a dialog's answer links are
// resolved, so neither ".." nor a link leads out of a scope. Nothing when
// allowed, else the refusal's text.
base::Status check_user_path(std::string_view path, command::PathUse use, const ScopeDirs& dirs,
                             const std::set<std::string>& dialog_picked);

// The prefix of the page's transfer files in the data folder.
inline constexpr std::string_view kTransferFilePrefix = ".browser-transfer-";

// Refusal text of a file command on a path outside every scope.
std::string fs_scope_refusal(std::string_view fs_command, std::string_view path);

// Lexically normalised absolute path ("/a/./b/../c" -> "/a/c"); empty for a
// relative path.
std::string normalize_scope_path(std::string_view path);

}  // namespace context
