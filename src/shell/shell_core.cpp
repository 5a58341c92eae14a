#include "shell/shell_core.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <thread>

#include "command/own_thread.h"
#include "command/runtime.h"
#include "base/base64.h"
#include "base/data_dir.h"
#include "base/fs.h"
#include "base/log.h"
#include "base/record.h"
#include "base/text.h"
#include "context/app_context.h"
#include "context/capability.h"
#include "shell/store_files.h"

extern char** environ;

namespace shell {

namespace {

// The largest file the page reads through the file plug-in.
constexpr size_t kMaxPageFileBytes = size_t{512} << 20;

struct StoreArgs {
  std::string path;
  std::optional<std::string> key;
  base::Json value;
};
TESS_RECORD(StoreArgs, "StoreArgs", TESS_FIELD(path), TESS_FIELD(key), TESS_FIELD_DEFAULT(value))

struct FsArgs {
  std::string path;
  std::optional<std::string> data;
  std::optional<bool> recursive;
};
TESS_RECORD(FsArgs, "FsArgs", TESS_FIELD(path), TESS_FIELD(data), TESS_FIELD(recursive))

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};
TESS_RECORD(DialogFilter, "DialogFilter", TESS_FIELD_DEFAULT(name), TESS_FIELD_DEFAULT(extensions))

struct DialogArgs {
  std::optional<std::string> title;
  std::optional<bool> directory;
  std::optional<bool> multiple;
  std::optional<std::string> default_path;
  std::optional<std::vector<DialogFilter>> filters;
  std::optional<std::string> message;
  std::optional<std::string> kind;
};
TESS_RECORD(DialogArgs, "DialogArgs", TESS_FIELD(title), TESS_FIELD(directory), TESS_FIELD(multiple),
            TESS_FIELD_AS(default_path, "defaultPath"), TESS_FIELD(filters), TESS_FIELD(message),
            TESS_FIELD(kind))

struct EventArgs {
  std::optional<std::string> event;
  base::Json payload;
};
TESS_RECORD(EventArgs, "EventArgs", TESS_FIELD(event), TESS_FIELD_DEFAULT(payload))

struct OpenArgs {
  std::string path;
};
TESS_RECORD(OpenArgs, "OpenArgs", TESS_FIELD(path))

context::ScopeDirs scope_dirs() {
  // The page's configuration folder is the application data folder.
  auto dir = base::app_data_dir_path();
  return context::scope_dirs_for_current_user(dir.ok() ? dir->string() : std::string());
}

template <class T>
base::Result<T> read_args(const base::Json& args) {
  return base::read<T>(args.is_null() ? base::Json::object() : args);
}

command::Answer from(base::Status st) {
  if (!st.ok()) return command::Answer::failure(st.error());
  return command::Answer::success(nullptr);
}
template <class T>
command::Answer from(base::Result<T> r) {
  if (!r.ok()) return command::Answer::failure(r.error());
  return command::Answer::success(base::Json(std::move(r).value()));
}

}  // namespace

namespace {

// The path with every link resolved: the file's real path when it exists,
// else its folder's with the name; empty when it cannot be worked out.
std::string real_path_now(const std::filesystem::path& path) {
  std::error_code ec;
  auto real = std::filesystem::weakly_canonical(path, ec);
  return ec ? std::string() : real.lexically_normal().string();
}

bool holds(const std::string& dir, const std::string& path) {
  if (dir.empty() || path.empty()) return false;
  return dir == path || path.starts_with(dir == "/" ? dir : dir + "/");
}

bool writes_file(std::string_view cmd) {
  return cmd == "write_file" || cmd == "write" || cmd == "write_text_file" || cmd == "remove" || cmd == "mkdir";
}

bool reads_file(std::string_view cmd) { return cmd == "read_file" || cmd == "read" || cmd == "read_text_file"; }

// What a file's metadata tells (that it is there, its size, when it changed)
// is the core's too for a file the page may not read.
bool reads_metadata(std::string_view cmd) {
  return cmd == "exists" || cmd == "stat" || cmd == "lstat" || cmd == "read_dir";
}

}  // namespace

// What the page may do with `path` if it is a file of the data folder (as
// written, or once resolved): the store plug-in's rules, and a guarded file
// is never written by the file plug-in, which cannot merge under the lock.
StoreFiles::CoreAccess ShellCore::core_access(const std::string& path) const {
  using Access = StoreFiles::CoreAccess;
  auto dir = base::app_data_dir_path();
  if (!dir.ok() || path.empty()) return Access::Page;
  const std::filesystem::path p(path);
  const std::string data = context::normalize_scope_path(dir->string()), real_data = real_path_now(dir.value());
  // Everything inside the web view's folder is as closed as the folder.
  for (const std::string* d : {&data, &real_data})
    if (!d->empty() && path.starts_with(*d + "/webview/")) return Access::Closed;
  const std::string parent = p.parent_path().string();
  if (parent != data && parent != real_data) return Access::Page;
  const std::string name = p.filename().string();
  Access access = StoreFiles::core_file_access(name);
  if (access == Access::Closed) return access;
  if (const auto* guard = dispatcher_->registry().store_file_guard(name)) {
    if (!guard->refusal.empty()) return Access::Closed;
    access = Access::ReadOnly;
  }
  // A file with rights is read as the store reads it and written only through
  // the store, which compares what a change drops.
  if (StoreFiles::store_rights(name)) return stores_->may_read(name).ok() ? Access::ReadOnly : Access::Closed;
  return access;
}

std::string ShellCore::core_refusal_at(std::string_view cmd, const std::string& path) const {
  using Access = StoreFiles::CoreAccess;
  const Access access = core_access(path);
  const std::string name = std::filesystem::path(path).filename().string();
  if (access == Access::Closed && (reads_file(cmd) || writes_file(cmd) || reads_metadata(cmd)))
    return StoreFiles::core_file_refusal(name);
  if (access == Access::ReadOnly && writes_file(cmd)) return StoreFiles::core_write_refusal(name);
  return {};
}

// The file plug-in may not go around the store plug-in's rules, whatever
// path reaches a file of the data folder: the path as written, the file a
// link leads to, and the folder entry a write or removal changes are all
// checked; the data folder (or a folder holding it) is not removed.
std::string ShellCore::core_file_refusal(std::string_view cmd, const std::string& path) const {
  auto dir = base::app_data_dir_path();
  if (!dir.ok()) return {};
  const std::string target = context::normalize_scope_path(path);
  if (target.empty()) return {};
  const std::filesystem::path lexical(target);
  const std::string real = real_path_now(lexical);
  const std::string parent = real_path_now(lexical.parent_path());
  const std::string entry = parent.empty() ? std::string() : (std::filesystem::path(parent) / lexical.filename()).string();
  if (cmd == "remove") {
    const std::string data = context::normalize_scope_path(dir->string());
    const std::string real_data = real_path_now(dir.value());
    for (const std::string* p : {&target, &entry})
      if (holds(*p, data) || holds(*p, real_data)) return StoreFiles::core_file_refusal(data);
  }
  for (const std::string* p : {&target, &real, &entry})
    if (auto refused = core_refusal_at(cmd, *p); !refused.empty()) return refused;
  return {};
}

ShellCore::ShellCore(Hooks hooks, WindowOps& window, DialogProvider& dialogs)
    : hooks_(std::move(hooks)),
      window_(window),
      dialogs_(dialogs),
      runtime_(std::make_unique<command::Runtime>(
          std::max(2u, std::thread::hardware_concurrency()), 32)) {
  command::CommandRegistry registry;
  if (hooks_.register_commands) hooks_.register_commands(registry);
  dispatcher_ = std::make_unique<command::Dispatcher>(std::move(registry));
  auto dir = base::app_data_dir_path();
  stores_ = std::make_unique<StoreFiles>(
      dir.ok() ? dir.value() : std::filesystem::path("."), *this,
      [this](std::string_view name) { return dispatcher_->registry().store_file_guard(name); },
      [this](std::string_view permission) -> base::Status {
        // The rule of a command open to that permission on a fresh installation.
        const command::AccessGuard* guard = dispatcher_->registry().access_guard();
        if (!guard) return base::err("请先登录后再操作。");
        const command::CommandEntry entry{"plugin:store", command::CommandKind::Sync, {},
                                          command::Access::SetupOrPermission, permission, "shell"};
        return (*guard)(*this, entry);
      });
}

ShellCore::~ShellCore() {
  runtime_->stop();
  command::join_own_threads(*this);
  release_state();
}

void ShellCore::handle(std::string_view name, std::shared_ptr<const base::Json> args,
                       command::Reply reply) {
  if (name.rfind("plugin:", 0) == 0) {
    static const base::Json empty = base::Json::object();
    reply(plugin_call(name, args ? *args : empty));
    return;
  }
  if (!dispatcher_->invoke(*this, name, std::move(args), reply))
    reply(command::Answer::failure(command::command_not_found(name)));
}

bool ShellCore::callable_anywhere(std::string_view name) {
  // Not the Telnet input: its writes may wait seconds on a stalled device.
  return name == "send_ssh_session_input" || name == "ack_ssh_session_output" || name == "ack_telnet_session_output";
}

void ShellCore::handle_here(std::string_view name, const base::Json& args, command::Reply reply) {
  if (!callable_anywhere(name)) {
    reply(command::Answer::failure("Command " + std::string(name) + " cannot be called over the event connection"));
    return;
  }
  if (!dispatcher_->invoke_here(*this, name, args, reply))
    reply(command::Answer::failure(command::command_not_found(name)));
}

base::Result<std::filesystem::path> ShellCore::data_dir() { return base::app_data_dir(); }

void ShellCore::emit(std::string_view event, const base::Json& payload) {
  if (hooks_.emit) hooks_.emit(event, payload);
}

base::Status ShellCore::focus_main_window() {
  base::Status result;
  hooks_.run_on_main([&] { result = shell::focus_main_window(window_); });
  return result;
}

command::Runtime& ShellCore::runtime() { return *runtime_; }

void ShellCore::exit(int code) {
  if (hooks_.exit) hooks_.exit(code);
}

base::Status ShellCore::check_user_path(std::string_view path, command::PathUse use) {
  std::lock_guard<std::mutex> lock(picked_mutex_);
  return context::check_user_path(path, use, scope_dirs(), dialog_picked_);
}

void ShellCore::store_files_replaced(const std::vector<std::string>& names) {
  for (const auto& name : names) stores_->forget(name);
}

command::Answer ShellCore::plugin_call(std::string_view name, const base::Json& args) {
  // The shell's own close policy: the page turns hide-on-close on while
  // scheduled backups need the application to keep running.
  if (name == "plugin:window|set_hide_on_close") {
    bool enabled = args.is_object() && args.value("enabled", false);
    hooks_.run_on_main([&] { window_.set_hide_on_close(enabled); });
    return command::Answer::success(nullptr);
  }
  if (!context::capability_allows(name)) return command::Answer::failure(context::capability_refusal(name));
  auto bar = name.find('|');
  std::string_view ns = name.substr(7, bar - 7);
  std::string_view cmd = name.substr(bar + 1);

  if (ns == "app") {
    if (cmd == "version") return command::Answer::success(std::string(context::build_app_context().identity.version));
    if (cmd == "name") return command::Answer::success("Tessaline");
    if (cmd == "identifier") return command::Answer::success(base::kAppIdentifier);
    if (cmd == "tauri_version" || cmd == "shell_version") return command::Answer::success("1.0.0");
    if (cmd == "bundle_type") return command::Answer::success(nullptr);
    return command::Answer::success(nullptr);
  }

  if (ns == "event") {
    auto a = read_args<EventArgs>(args);
    if (!a.ok()) return command::Answer::failure(a.error());
    if (cmd == "listen") return command::Answer::success(next_listener_++);
    if ((cmd == "emit" || cmd == "emit_to") && a->event) emit(*a->event, a->payload);
    return command::Answer::success(nullptr);
  }

  if (ns == "store") {
    auto a = read_args<StoreArgs>(args);
    if (!a.ok()) return command::Answer::failure(a.error());
    const std::string& p = a->path;
    std::string key = a->key.value_or("");
    if (cmd == "load") return from(stores_->load(p));
    if (cmd == "get") return from(stores_->get(p, key));
    if (cmd == "set") return from(stores_->set(p, key, a->value));
    if (cmd == "has") return from(stores_->has(p, key));
    if (cmd == "delete") return from(stores_->remove(p, key));
    if (cmd == "clear" || cmd == "reset") return from(stores_->clear(p));
    if (cmd == "save") return from(stores_->save(p));
    auto snap = stores_->snapshot(p);
    if (!snap.ok()) return command::Answer::failure(snap.error());
    base::Json out = base::Json::array();
    for (auto it = snap->begin(); it != snap->end(); ++it) {
      if (cmd == "keys") out.push_back(it.key());
      else if (cmd == "values") out.push_back(it.value());
      else if (cmd == "entries") out.push_back(base::Json::array({it.key(), it.value()}));
    }
    if (cmd == "length") return command::Answer::success(snap->size());
    return command::Answer::success(std::move(out));
  }

  if (ns == "dialog") {
    auto a = read_args<DialogArgs>(args);
    if (!a.ok()) return command::Answer::failure(a.error());
    DialogProvider::Request req;
    req.title = a->title.value_or("");
    req.directory = a->directory.value_or(false);
    req.multiple = a->multiple.value_or(false);
    req.default_path = a->default_path.value_or("");
    for (const auto& f : a->filters.value_or(std::vector<DialogFilter>{}))
      req.filters.push_back({f.name, f.extensions});
    if (cmd == "message") {
      dialogs_.message(req.title, a->message.value_or(""), a->kind.value_or("info"));
      return command::Answer::success(nullptr);
    }
    std::vector<std::string> picked;
    if (cmd == "save") {
      if (auto p = dialogs_.save(req)) picked.push_back(*p);
    } else {
      picked = dialogs_.open(req);
    }
    {
      std::lock_guard<std::mutex> lock(picked_mutex_);
      for (const auto& p : picked) dialog_picked_.insert(p);
    }
    if (picked.empty()) return command::Answer::success(nullptr);
    if (cmd == "open" && req.multiple) return command::Answer::success(base::Json(picked));
    return command::Answer::success(picked.front());
  }

  if (ns == "fs") {
    auto a = read_args<FsArgs>(args);
    if (!a.ok()) return command::Answer::failure(a.error());
    const std::string& path = a->path;
    bool allowed;
    {
      std::lock_guard<std::mutex> lock(picked_mutex_);
      allowed = context::fs_path_allowed(cmd, path, scope_dirs(), dialog_picked_);
    }
    if (!allowed) return command::Answer::failure(context::fs_scope_refusal(cmd, path));
    if (auto refused = core_file_refusal(cmd, path); !refused.empty()) return command::Answer::failure(refused);
    std::error_code ec;
    if (cmd == "read_file" || cmd == "read" || cmd == "read_text_file") {
      // Read from what was opened, checked by its real path: a path swapped
      // for a link after the check above reads nothing of the core's.
      auto fd = base::open_for_reading(path);
      if (!fd.ok()) return command::Answer::failure("无法读取文件 " + path + ": " + fd.error());
      auto real = base::descriptor_path(fd->get());
      if (!real.ok()) return command::Answer::failure(real.error());
      if (auto refused = core_refusal_at(cmd, real.value()); !refused.empty()) return command::Answer::failure(refused);
      auto read = base::read_descriptor(fd->get(), kMaxPageFileBytes, "文件过大: " + path, path);
      if (!read.ok()) return command::Answer::failure(read.error());
      // As the store plug-in shows the same file to this session.
      auto bytes = stores_->shown_text(real.value(), std::move(read).value());
      if (!bytes.ok()) return command::Answer::failure(bytes.error());
      if (cmd == "read_text_file") return command::Answer::success(base::utf8_lossy(bytes.value()));
      return command::Answer::success(base::base64_encode(bytes.value()));
    }
    if (cmd == "write_file" || cmd == "write" || cmd == "write_text_file") {
      std::string data = a->data.value_or("");
      if (cmd != "write_text_file") {
        auto decoded = base::base64_decode(data);
        if (!decoded.ok()) return command::Answer::failure("无效的文件数据: " + decoded.error());
        data = std::move(decoded).value();
      }
      // Written by rename inside the folder as opened, checked by its real path.
      const std::filesystem::path target(path);
      auto folder = base::open_folder(target.parent_path());
      if (!folder.ok()) return command::Answer::failure("无法写入文件 " + path + ": " + folder.error());
      auto real_dir = base::descriptor_path(folder->get());
      if (!real_dir.ok()) return command::Answer::failure(real_dir.error());
      const std::string entry = (std::filesystem::path(real_dir.value()) / target.filename()).string();
      if (auto refused = core_refusal_at(cmd, entry); !refused.empty()) return command::Answer::failure(refused);
      // Files of the data folder are the user's alone.
      auto data_dir = base::app_data_dir_path();
      const bool in_data = data_dir.ok() && holds(real_path_now(data_dir.value()), entry);
      return from(base::write_file_atomic_at(folder->get(), target.filename().string(), data, in_data ? 0600 : 0644, path));
    }
    if (cmd == "exists") return command::Answer::success(std::filesystem::exists(path, ec));
    if (cmd == "stat" || cmd == "lstat") {
      struct stat st {};
      int rc = cmd == "stat" ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
      if (rc != 0) return command::Answer::failure("无法读取文件信息: " + path);
      base::Json out = base::Json::object();
      out["isFile"] = S_ISREG(st.st_mode);
      out["isDirectory"] = S_ISDIR(st.st_mode);
      out["isSymlink"] = S_ISLNK(st.st_mode);
      out["size"] = static_cast<uint64_t>(st.st_size);
      out["mtime"] = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
      return command::Answer::success(std::move(out));
    }
    if (cmd == "mkdir") {
      if (a->recursive.value_or(false)) std::filesystem::create_directories(path, ec);
      else std::filesystem::create_directory(path, ec);
      if (ec) return command::Answer::failure("无法创建目录 " + path + ": " + ec.message());
      return command::Answer::success(nullptr);
    }
    if (cmd == "remove") {
      if (a->recursive.value_or(false)) std::filesystem::remove_all(path, ec);
      else std::filesystem::remove(path, ec);
      if (ec) return command::Answer::failure("无法删除 " + path + ": " + ec.message());
      return command::Answer::success(nullptr);
    }
    if (cmd == "read_dir") {
      base::Json out = base::Json::array();
      for (const auto& e : std::filesystem::directory_iterator(path, ec)) {
        // A listing of the data folder leaves out what the page may not read.
        if (!core_file_refusal("read_dir", e.path().string()).empty()) continue;
        base::Json entry = base::Json::object();
        entry["name"] = e.path().filename().string();
        entry["isFile"] = e.is_regular_file(ec);
        entry["isDirectory"] = e.is_directory(ec);
        out.push_back(std::move(entry));
      }
      if (ec) return command::Answer::failure("无法读取目录 " + path + ": " + ec.message());
      return command::Answer::success(std::move(out));
    }
    return command::Answer::failure("不支持的文件操作: " + std::string(cmd));
  }

  if (ns == "shell") {
    auto a = read_args<OpenArgs>(args);
    if (!a.ok()) return command::Answer::failure(a.error());
    // The path goes to xdg-open as one argument, never through a shell.
    std::string target = a->path;
    std::thread([target] {
      pid_t pid = 0;
      char* argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(target.c_str()), nullptr};
      if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) == 0)
        waitpid(pid, nullptr, 0);
    }).detach();
    return command::Answer::success(nullptr);
  }

  if (ns == "window") {
    base::Result<base::Json> result = base::Json(nullptr);
    hooks_.run_on_main([&] {
      if (!window_.exists()) {
        result = base::err("主窗口不存在");
        return;
      }
      auto status = [&](base::Status st) -> base::Result<base::Json> {
        if (!st.ok()) return std::move(st).take_error();
        return base::Json(nullptr);
      };
      auto flag = [&](base::Result<bool> r) -> base::Result<base::Json> {
        if (!r.ok()) return std::move(r).take_error();
        return base::Json(r.value());
      };
      if (cmd == "show") result = status(window_.show());
      else if (cmd == "hide") result = status(window_.hide());
      else if (cmd == "set_focus") result = status(window_.set_focus());
      else if (cmd == "minimize") result = status(window_.minimize());
      else if (cmd == "unminimize") result = status(window_.unminimize());
      else if (cmd == "is_minimized") result = flag(window_.is_minimized());
      else if (cmd == "is_visible") result = flag(window_.is_visible());
      else if (cmd == "title") result = base::Json(window_.title());
      else result = base::Json(nullptr);
    });
    if (!result.ok()) return command::Answer::failure(result.error());
    return command::Answer::success(std::move(result).value());
  }

  return command::Answer::success(nullptr);
}

base::Status focus_main_window(WindowOps& window) {
  if (!window.exists()) return base::err("主窗口不存在");
  TESS_ASSIGN(bool minimized, window.is_minimized());
  if (minimized) TESS_TRY(window.unminimize());
  TESS_TRY(window.show());
  TESS_TRY(window.set_focus());
  return {};
}

}  // namespace shell
