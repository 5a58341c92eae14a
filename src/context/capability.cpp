#include "context/capability.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "base/fs.h"

namespace context {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view kAppCommands[] = {"version", "name", "shell_version", "identifier",
                                             "bundle_type", "register_listener", "remove_listener"};
constexpr std::string_view kEventCommands[] = {"listen", "unlisten", "emit", "emit_to"};
constexpr std::string_view kEmit[] = {"emit"};
constexpr std::string_view kListen[] = {"listen"};
constexpr std::string_view kMenuCommands[] = {
    "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
    "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
    "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
    "set_checked", "set_enabled", "set_icon", "set_text", "text"};
constexpr std::string_view kTrayCommands[] = {
    "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
    "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"};
constexpr std::string_view kWindowDefault[] = {
    "available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position",
    "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
    "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
    "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
    "primary_monitor", "scale_factor", "theme", "title"};
constexpr std::string_view kShow[] = {"show"};
constexpr std::string_view kHide[] = {"hide"};
constexpr std::string_view kMinimize[] = {"minimize"};
constexpr std::string_view kUnminimize[] = {"unminimize"};
constexpr std::string_view kSetFocus[] = {"set_focus"};
constexpr std::string_view kMessage[] = {"message"};
constexpr std::string_view kOpen[] = {"open"};
constexpr std::string_view kSave[] = {"save"};
constexpr std::string_view kStoreLoad[] = {"load"};
constexpr std::string_view kStoreSet[] = {"set"};
constexpr std::string_view kStoreGet[] = {"get"};
constexpr std::string_view kStoreHas[] = {"has"};
constexpr std::string_view kStoreDelete[] = {"delete"};
constexpr std::string_view kStoreClear[] = {"clear"};
constexpr std::string_view kStoreReset[] = {"reset"};
constexpr std::string_view kStoreKeys[] = {"keys"};
constexpr std::string_view kStoreValues[] = {"values"};
constexpr std::string_view kStoreEntries[] = {"entries"};
constexpr std::string_view kStoreLength[] = {"length"};
constexpr std::string_view kStoreSave[] = {"save"};
constexpr std::string_view kFsReadAll[] = {
    "read_dir", "read_file", "read", "open", "read_text_file", "read_text_file_lines",
    "read_text_file_lines_next", "seek", "stat", "lstat", "fstat", "exists", "watch", "unwatch"};
constexpr std::string_view kFsWriteAll[] = {"mkdir", "create", "copy_file", "remove", "rename",
                                            "truncate", "ftruncate", "write", "write_file",
                                            "write_text_file"};
constexpr std::string_view kFsReadFile[] = {"read_file"};
constexpr std::string_view kFsWriteFile[] = {"write_file", "open", "write"};
constexpr std::string_view kFsExists[] = {"exists"};
constexpr std::string_view kFsStat[] = {"stat"};

constexpr PermissionGrant kGrants[] = {
    {"core:app", "default", kAppCommands},
    {"core:event", "default", kEventCommands},
    {"core:event", "allow-emit", kEmit},
    {"core:event", "allow-listen", kListen},
    {"core:menu", "default", kMenuCommands},
    {"core:tray", "default", kTrayCommands},
    {"core:window", "default", kWindowDefault},
    {"core:window", "allow-show", kShow},
    {"core:window", "allow-hide", kHide},
    {"core:window", "allow-minimize", kMinimize},
    {"core:window", "allow-unminimize", kUnminimize},
    {"core:window", "allow-set-focus", kSetFocus},
    {"dialog", "allow-message", kMessage},
    {"dialog", "allow-open", kOpen},
    {"dialog", "allow-save", kSave},
    {"shell", "allow-open", kOpen},
    {"store", "allow-load", kStoreLoad},
    {"store", "allow-set", kStoreSet},
    {"store", "allow-get", kStoreGet},
    {"store", "allow-has", kStoreHas},
    {"store", "allow-delete", kStoreDelete},
    {"store", "allow-clear", kStoreClear},
    {"store", "allow-reset", kStoreReset},
    {"store", "allow-keys", kStoreKeys},
    {"store", "allow-values", kStoreValues},
    {"store", "allow-entries", kStoreEntries},
    {"store", "allow-length", kStoreLength},
    {"store", "allow-save", kStoreSave},
    {"fs", "allow-appconfig-read", kFsReadAll},
    {"fs", "allow-appconfig-write", kFsWriteAll},
    {"fs", "allow-read-file", kFsReadFile, true},
    {"fs", "allow-write-file", kFsWriteFile, true},
    {"fs", "allow-exists", kFsExists, true},
    {"fs", "allow-stat", kFsStat, true},
};

constexpr Capability kMainCapability{"main-capability", "main", true, kGrants};

// The page calls the core namespaces by their short names.
std::string_view call_namespace(std::string_view ns) {
  if (ns.starts_with("core:")) return ns.substr(5);
  return ns;
}

struct Call {
  std::string_view ns;
  std::string_view command;
};

bool split_call(std::string_view call, Call& out) {
  constexpr std::string_view prefix = "plugin:";
  if (!call.starts_with(prefix)) return false;
  call.remove_prefix(prefix.size());
  const auto bar = call.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == call.size()) return false;
  out.ns = call.substr(0, bar);
  out.command = call.substr(bar + 1);
  return true;
}

bool grant_covers(const PermissionGrant& g, const Call& c) {
  if (call_namespace(g.ns) != c.ns) return false;
  return std::find(g.commands.begin(), g.commands.end(), c.command) != g.commands.end();
}

// Kinds of path pattern: the folder itself, its direct children ("/*"), or
// anything below it at any depth ("/**").
enum class Reach { Self, Children, Descendants };

bool under(std::string_view path, std::string_view base, Reach reach) {
  if (base.empty()) return false;
  if (reach == Reach::Self) return path == base;
  std::string prefix(base);
  if (prefix.back() != '/') prefix += '/';
  if (!path.starts_with(prefix) || path.size() == prefix.size()) return false;
  const std::string_view rest = path.substr(prefix.size());
  return reach == Reach::Descendants || rest.find('/') == std::string_view::npos;
}

}  // namespace

const Capability& main_capability() { return kMainCapability; }

std::vector<std::string> allowed_calls() {
  std::vector<std::string> calls;
  for (const auto& g : kGrants) {
    for (std::string_view c : g.commands) {
      calls.push_back("plugin:" + std::string(call_namespace(g.ns)) + "|" + std::string(c));
    }
  }
  std::sort(calls.begin(), calls.end());
  calls.erase(std::unique(calls.begin(), calls.end()), calls.end());
  return calls;
}

bool capability_allows(std::string_view plugin_call, std::string_view window_label) {
  if (window_label != kMainCapability.window) return false;
  Call call;
  if (!split_call(plugin_call, call)) return false;
  for (const auto& g : kGrants) {
    if (grant_covers(g, call)) return true;
  }
  return false;
}

std::string capability_refusal(std::string_view call) {
  return std::string(call) + " not allowed by the capability " + std::string(kMainCapability.identifier);
}

std::string normalize_scope_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return {};
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    const std::size_t start = i;
    while (i < path.size() && path[i] != '/') ++i;
    const std::string_view part = path.substr(start, i - start);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (std::string_view p : parts) {
    out += '/';
    out += p;
  }
  return out.empty() ? "/" : out;
}

bool fs_path_allowed(std::string_view fs_command, std::string_view path, const ScopeDirs& dirs,
                     const std::set<std::string>& dialog_picked) {
  if (fs_command.starts_with("plugin:")) {
    Call call;
    if (!split_call(fs_command, call) || call.ns != "fs") return false;
    fs_command = call.command;
  }
  // The file call would stop at a NUL byte, so the text checked here would
  // not be the path opened.
  if (path.find('\0') != std::string_view::npos) return false;
  const std::string target = normalize_scope_path(path);
  if (target.empty()) return false;

  bool granted = false;
  bool scoped = false;
  for (const auto& g : kGrants) {
    if (g.ns != "fs" || std::find(g.commands.begin(), g.commands.end(), fs_command) == g.commands.end()) continue;
    granted = true;
    scoped = scoped || g.scoped;
  }
  if (!granted) return false;

  const std::string appconfig = normalize_scope_path(dirs.appconfig);
  if (under(target, appconfig, Reach::Self) || under(target, appconfig, Reach::Children)) return true;

  if (scoped) {
    for (const std::string* dir : {&dirs.home, &dirs.desktop, &dirs.document, &dirs.download}) {
      if (under(target, normalize_scope_path(*dir), Reach::Descendants)) return true;
    }
  }

  for (const std::string& picked : dialog_picked) {
    if (normalize_scope_path(picked) == target) return true;
  }
  return false;
}

ScopeDirs scope_dirs_from(std::string_view home, std::string_view user_dirs_text, std::string_view appconfig) {
  std::string h(home);
  while (h.size() > 1 && h.back() == '/') h.pop_back();
  ScopeDirs dirs{h, h + "/Desktop", h + "/Documents", h + "/Downloads", std::string(appconfig)};
  std::istringstream in{std::string(user_dirs_text)};
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (line.empty() || line.front() == '#' || eq == std::string::npos) continue;
    const std::string name = line.substr(0, eq);
    std::string value = line.substr(eq + 1);
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    if (value.starts_with("$HOME")) {
      value = h + value.substr(5);
    } else if (value.empty() || value.front() != '/') {
      continue;  // the file allows only $HOME-relative or absolute paths
    }
    if (name == "XDG_DESKTOP_DIR") dirs.desktop = value;
    else if (name == "XDG_DOCUMENTS_DIR") dirs.document = value;
    else if (name == "XDG_DOWNLOAD_DIR") dirs.download = value;
  }
  return dirs;
}

ScopeDirs scope_dirs_for_current_user(std::string_view appconfig) {
  const char* home = std::getenv("HOME");
  const std::string h = home ? home : "";
  if (h.empty()) return ScopeDirs{"", "", "", "", std::string(appconfig)};
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const std::string file = (config && *config ? std::string(config) : h + "/.config") + "/user-dirs.dirs";
  // A missing or unreadable file leaves the default folders.
  auto text = base::read_file(file);
  return scope_dirs_from(h, text.ok() ? text.value() : std::string(), appconfig);
}

namespace {

// The path with every link resolved (the missing tail kept as written);
// empty when it cannot be worked out.
std::string resolved(const std::string& path) {
  std::error_code ec;
  auto real = std::filesystem::weakly_canonical(path, ec);
  if (ec) return {};
  return normalize_scope_path(real.string());
}

bool inside(const std::string& target, const std::string& dir) {
  return under(target, dir, Reach::Self) || under(target, dir, Reach::Descendants);
}

// `target` and what it resolves to both lie inside `dir` (itself resolved).
bool inside_resolved(const std::string& target, const std::string& dir) {
  if (dir.empty() || !inside(target, dir)) return false;
  const std::string real_dir = resolved(dir);
  const std::string real = resolved(target);
  return !real.empty() && !real_dir.empty() && inside(real, real_dir);
}

std::string user_path_refusal(std::string_view path, command::PathUse use) {
  return std::string(use == command::PathUse::Write ? "不允许写入该路径：" : "不允许读取该路径：") +
         std::string(path) + "（请通过文件对话框选择，或使用用户主目录中的文件）";
}

}  // namespace

base::Status check_user_path(std::string_view path, command::PathUse use, const ScopeDirs& dirs,
                             const std::set<std::string>& dialog_picked) {
  // The file call would stop at the NUL byte: refused, shown up to it.
  if (const auto nul = path.find('\0'); nul != std::string_view::npos)
    return base::err(user_path_refusal(path.substr(0, nul), use));
  const std::string target = normalize_scope_path(path);
  if (target.empty()) return base::err(user_path_refusal(path, use));

  for (const std::string& picked : dialog_picked) {
    const std::string chosen = normalize_scope_path(picked);
    if (chosen.empty()) continue;
    if (chosen == target) return {};
    std::error_code ec;
    if (under(target, chosen, Reach::Descendants) && std::filesystem::is_directory(chosen, ec) &&
        inside_resolved(target, chosen))
      return {};
  }

  const std::string data = normalize_scope_path(dirs.appconfig);
  const bool in_data = !data.empty() && (inside(target, data) || inside(resolved(target), resolved(data)));
  if (in_data) {
    // Only the page's own transfer file, never a link to something else.
    const std::string name = std::filesystem::path(target).filename().string();
    std::error_code ec;
    const bool link = std::filesystem::is_symlink(target, ec);
    if (under(target, data, Reach::Children) && name.starts_with(kTransferFilePrefix) && !link &&
        resolved(target) == normalize_scope_path(resolved(data) + "/" + name))
      return {};
    return base::err(user_path_refusal(path, use));
  }

  for (const std::string* dir : {&dirs.home, &dirs.desktop, &dirs.document, &dirs.download}) {
    const std::string scope = normalize_scope_path(*dir);
    if (scope.empty() || scope == "/") continue;
    if (under(target, scope, Reach::Descendants) && inside_resolved(target, scope)) return {};
  }
  return base::err(user_path_refusal(path, use));
}

std::string fs_scope_refusal(std::string_view fs_command, std::string_view path) {
  return "forbidden path: " + std::string(path) + " is outside the scopes of " + std::string(fs_command) +
         " in the capability " + std::string(kMainCapability.identifier);
}

}  // namespace context
