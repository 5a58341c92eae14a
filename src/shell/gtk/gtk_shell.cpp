#include "shell/gtk/gtk_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <iostream>
#include <thread>

#include "base/data_dir.h"
#include "base/log.h"
#include "context/app_context.h"
#include "context/assets.h"
#include "shell/gtk/dialogs_gtk.h"
#include "shell/gtk/gl_renderer.h"
#include "shell/gtk/ipc_script.h"
#include "shell/gtk/tray.h"
#include "shell/gtk/tray_desktop.h"
#include "shell/gtk/window_gtk.h"
#include "shell/shell_core.h"

namespace shell::gtk {

namespace {

constexpr std::string_view kScheme = "tessaline";
constexpr guint kSmokeSeconds = 30;         // the page's first core command, answered
constexpr guint kTrayHostCheckSeconds = 3;  // a tray host embeds the icon quickly
constexpr guint kSmokeTrayPollMs = 100;

bool env_flag(const char* name) {
  const char* v = std::getenv(name);
  return v && *v && std::string_view(v) != "0";
}

// Text types get their charset: WebKit otherwise guesses for CSS and plain text.
std::string mime_with_charset(const std::string& type) {
  if (type.starts_with("text/") || type == "application/json" || type == "application/manifest+json" ||
      type == "image/svg+xml")
    return type + "; charset=utf-8";
  return type;
}

// A job queued to the main loop; always through the queue, never run on the
// calling thread (g_main_context_invoke would, when nobody owns the loop).
void post_to_main(std::function<void()> job) {
  auto* heap = new std::function<void()>(std::move(job));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

}  // namespace

Options options_from_env() {
  Options o;
  o.smoke = env_flag("TESSALINE_SMOKE");
  o.smoke_tray = o.smoke && env_flag("TESSALINE_SMOKE_TRAY");
  if (const char* d = std::getenv("TESSALINE_DIALOG_RESPONSES")) o.dialog_responses = std::string(d);
  if (const char* f = std::getenv("TESSALINE_SMOKE_FILE_PROBE")) o.smoke_file_probe = std::string(f);
  return o;
}

void fatal(std::string_view text) {
  std::fflush(stdout);
  std::cerr << "Tessaline: " << text << std::endl;
  std::_Exit(101);
}

struct DesktopShell::Impl {
  Options options;
  std::thread::id main_thread = std::this_thread::get_id();
  DesktopTray tray{[this](const std::string& text) { smoke_log("tray: " + text); }};
  GtkWindowOps window_ops{[this] { return tray.has_host(); }};
  GtkDialogs dialogs{[this] { return window_ops.window(); }};
  std::unique_ptr<ShellCore> core;

  // Answers and events for the page, from any thread.
  std::mutex outbox_mutex;
  DeliveryQueue outbox;
  bool flush_posted = false;

  // Main thread only.
  WebKitWebView* view = nullptr;
  std::atomic<bool> loop_running{false};
  int exit_code = 0;
  bool smoke_answered = false;
  bool smoke_probed = false;

  explicit Impl(Options o) : options(std::move(o)) {
    if (options.dialog_responses) {
      auto st = dialogs.script(*options.dialog_responses);
      if (!st.ok()) std::cerr << "Tessaline: " << st.error() << "; every dialog is cancelled" << std::endl;
    }
    ShellCore::Hooks hooks;
    hooks.emit = [this](std::string_view event, const base::Json& payload) {
      std::lock_guard<std::mutex> lock(outbox_mutex);
      outbox.add_event(event, payload);
      post_flush();
    };
    hooks.run_on_main = [this](std::function<void()> job) { run_on_main(std::move(job)); };
    // The tray's quit ends the process at once: running tasks may be blocked
    // in I/O and are not waited for.
    hooks.exit = [](int code) { tray::exit_process_now(code); };
    hooks.register_commands = options.register_commands;
    core = std::make_unique<ShellCore>(std::move(hooks), window_ops, dialogs);
  }

  bool on_main() const { return std::this_thread::get_id() == main_thread; }

  void run_on_main(std::function<void()> job) {
    if (on_main()) {
      job();
      return;
    }
    struct Done {
      std::mutex m;
      std::condition_variable cv;
      bool finished = false;
      bool abandoned = false;
    };
    auto done = std::make_shared<Done>();
    post_to_main([job = std::move(job), done] {
      std::lock_guard<std::mutex> lock(done->m);
      if (done->abandoned) return;  // its caller has gone: the job's references are dead
      job();
      done->finished = true;
      done->cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(done->m);
    // Once the loop has ended the job would never run; the process is ending.
    while (!done->cv.wait_for(lock, std::chrono::milliseconds(200), [&] { return done->finished; })) {
      if (!loop_running.load()) {
        done->abandoned = true;
        return;
      }
    }
  }

  // Queues a delivery script (an answer) behind the events emitted before it.
  void deliver(std::string script) {
    std::lock_guard<std::mutex> lock(outbox_mutex);
    outbox.add_script(std::move(script));
    post_flush();
  }

  // Under outbox_mutex: one flush on its way at a time; what is queued
  // meanwhile goes with it.
  void post_flush() {
    if (flush_posted) return;
    flush_posted = true;
    post_to_main([this] { flush_outbox(); });
  }

  // On the main thread: everything queued, in order, in as few evaluations as it takes.
  void flush_outbox() {
    std::vector<std::string> scripts;
    {
      std::lock_guard<std::mutex> lock(outbox_mutex);
      flush_posted = false;
      scripts = outbox.take();
    }
    if (!view) return;
    for (const auto& script : scripts)
      webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
  }

  void smoke_log(const std::string& text) {
    if (options.smoke) base::log_line("[Smoke]", text);
  }

  void quit_loop(int code) {
    exit_code = code;
    if (loop_running.load()) gtk_main_quit();
  }

  // ---- the custom scheme: the asset table under one origin ----------------

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* s = static_cast<Impl*>(self);
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    std::string origin(kOrigin);
    if (uri != origin && !uri.starts_with(origin + "/")) {
      GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED,
                                      "only tessaline://localhost is served");
      webkit_uri_scheme_request_finish_error(request, e);
      g_error_free(e);
      return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto served = context::serve_asset(path && *path ? path : "/");
    if (!served) {
      GError* e = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset %s not found", path ? path : "/");
      webkit_uri_scheme_request_finish_error(request, e);
      g_error_free(e);
      s->smoke_log(std::string("asset not found: ") + (path ? path : "/"));
      return;
    }
    s->smoke_log("served " + std::string(path ? path : "/") + " from " + served->key + " (" +
                 served->content_type + ")");
    auto* body = new std::string(std::move(served->body));
    gsize size = body->size();
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), size,
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_content_type(response, mime_with_charset(served->content_type).c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    // Module scripts are fetched in CORS mode even from their own origin.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kOrigin).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // ---- the page's calls ------------------------------------------------------

  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
    auto* s = static_cast<Impl*>(self);
    if (!s->view) return;
    // Only the page of our own origin may call the core.
    const char* page = webkit_web_view_get_uri(s->view);
    std::string origin(kOrigin);
    if (!page || !std::string_view(page).starts_with(origin + "/")) {
      std::cerr << "Tessaline: refused a call from a page outside " << origin << std::endl;
      return;
    }
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!value || !jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    auto call = parse_ipc_call(text ? text : "");
    g_free(text);
    if (!call.ok()) {
      std::cerr << "Tessaline: " << call.error() << std::endl;
      return;
    }
    int64_t id = call->id;
    std::string cmd = call->cmd;
    s->core->handle(call->cmd, call->args, [s, id, cmd](command::Answer answer) {
      if (!s->options.smoke) {
        s->deliver(reply_script(id, answer));
        return;
      }
      s->smoke_log("answered " + cmd + ": " + (answer.ok ? std::string("ok") : "error: " + answer.error));
      if (cmd.starts_with("plugin:")) s->deliver(reply_script(id, answer));
      else s->smoke_deliver(cmd, reply_script(id, answer));
    });
  }

  // ---- smoke mode: the page's first core command answered, then end --------

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* s = static_cast<Impl*>(self);
    if (event != WEBKIT_LOAD_FINISHED || !s->options.smoke) return;
    s->smoke_log("page loaded: " + std::string(s->view ? webkit_web_view_get_uri(s->view) : ""));
    g_timeout_add_seconds(kSmokeSeconds, &Impl::smoke_timeout, s);
    if (s->options.smoke_file_probe) s->smoke_probe_file(*s->options.smoke_file_probe);
    else s->smoke_probed = true;
  }

  // The page must not be able to load local files by URL.
  void smoke_probe_file(const std::string& path) {
    base::Json p(path);
    std::string body =
        "return await new Promise(function (done) { var i = new Image();"
        " i.onload = function () { done('loaded'); }; i.onerror = function () { done('refused'); };"
        " i.src = 'file://' + " + js_literal(p) + "; });";
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer self) {
          auto* s = static_cast<Impl*>(self);
          GError* error = nullptr;
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
          std::string outcome = "failed";
          if (v && jsc_value_is_string(v)) {
            char* t = jsc_value_to_string(v);
            outcome = t ? t : "";
            g_free(t);
          }
          if (v) g_object_unref(v);
          if (error) g_error_free(error);
          s->smoke_log("file:// image: " + outcome);
          s->smoke_probed = true;
          s->smoke_finish_if_done();
        },
        this);
  }

  void smoke_finish_if_done() {
    if (!smoke_answered || !smoke_probed) return;
    if (!options.smoke_tray) {
      quit_loop(0);
      return;
    }
    // The tray run goes on: once the tray is shown the window hides, and the
    // tray's own calls bring it back and end the process.
    smoke_log("waiting for the tray");
    g_timeout_add(kSmokeTrayPollMs, &Impl::smoke_hide_when_tray_shown, this);
  }

  static gboolean smoke_hide_when_tray_shown(gpointer self) {
    auto* s = static_cast<Impl*>(self);
    if (!s->tray.has_host()) return G_SOURCE_CONTINUE;
    auto st = s->window_ops.hide();
    if (!st.ok()) {
      s->smoke_log("hiding the window failed: " + st.error());
      s->quit_loop(1);
    }
    return G_SOURCE_REMOVE;
  }

  static void on_window_shown(GtkWidget*, gpointer self) { static_cast<Impl*>(self)->smoke_log("window shown"); }
  static void on_window_hidden(GtkWidget*, gpointer self) { static_cast<Impl*>(self)->smoke_log("window hidden"); }

  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self) {
    auto* s = static_cast<Impl*>(self);
    std::cerr << "Tessaline: loading " << (uri ? uri : "") << " failed: " << (error ? error->message : "")
              << std::endl;
    if (s->options.smoke) s->quit_loop(1);
    return FALSE;
  }

  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer self) {
    auto* s = static_cast<Impl*>(self);
    std::cerr << "Tessaline: the web view's process ended ("
              << (reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "terminated") << ")" << std::endl;
    if (s->options.smoke) s->quit_loop(1);
  }

  static gboolean smoke_timeout(gpointer self) {
    auto* s = static_cast<Impl*>(self);
    if (!s->smoke_answered || !s->smoke_probed) {
      s->smoke_log("the page received no answer of a core command in time");
      s->quit_loop(1);
    }
    return G_SOURCE_REMOVE;
  }

  // Evaluates a core command's reply and reports whether the page ran it.
  void smoke_deliver(std::string cmd, std::string script) {
    if (!on_main()) {
      post_to_main([this, cmd = std::move(cmd), script = std::move(script)]() mutable {
        smoke_deliver(std::move(cmd), std::move(script));
      });
      return;
    }
    if (!view) return;
    auto* name = new std::string(std::move(cmd));
    webkit_web_view_evaluate_javascript(
        view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          std::unique_ptr<std::string> cmd(static_cast<std::string*>(data));
          auto* s = static_cast<Impl*>(g_object_get_data(source, "tessaline-shell"));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
          if (value) g_object_unref(value);
          if (error) {
            s->smoke_log("delivering the answer of " + *cmd + " failed: " + error->message);
            g_error_free(error);
            return;
          }
          if (s->smoke_answered) return;
          s->smoke_answered = true;
          s->smoke_log("page received the answer of " + *cmd);
          s->smoke_finish_if_done();
        },
        name);
  }

  // ---- building the window ---------------------------------------------------

  GdkPixbuf* icon_pixbuf(const context::WindowIcon& icon) {
    if (icon.rgba.empty() || icon.width == 0 || icon.height == 0 ||
        icon.rgba.size() != static_cast<size_t>(icon.width) * icon.height * 4)
      return nullptr;
    // The context's pixels are constant data that outlive the pixbuf.
    GBytes* bytes = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                  static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
    g_bytes_unref(bytes);
    return pixbuf;
  }

  WebKitWebContext* make_web_context() {
    // The page's local storage lives with the application's data.
    auto data = base::app_data_dir_path();
    std::string data_dir = data.ok() ? (data.value() / "webview").string() : std::string();
    std::string cache_dir =
        (std::filesystem::path(g_get_user_cache_dir()) / "com.tessaline.app" / "webview").string();
    WebKitWebsiteDataManager* manager =
        data_dir.empty() ? webkit_website_data_manager_new("base-cache-directory", cache_dir.c_str(), nullptr)
                         : webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                           "base-cache-directory", cache_dir.c_str(), nullptr);
    WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);

    std::string scheme(kScheme);
    webkit_web_context_register_uri_scheme(web, scheme.c_str(), &Impl::on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    // Secure and CORS-enabled so module scripts (crossorigin) load. Not
    // "local": that would let the page load file:// resources, and the page
    // gets files only through the file commands.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    return web;
  }

  WebKitUserContentManager* make_content_manager() {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string handler(kMessageHandler);
    g_signal_connect(content, ("script-message-received::" + handler).c_str(),
                     G_CALLBACK(&Impl::on_script_message), this);
    if (!webkit_user_content_manager_register_script_message_handler(content, handler.c_str()))
      fatal("error while running the application: the page's message channel cannot be registered");
    std::string allowed = std::string(kOrigin) + "/*";
    const gchar* allow_list[] = {allowed.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(ipc_bootstrap_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    return content;
  }

  static void on_window_destroy(GtkWidget*, gpointer self) {
    auto* s = static_cast<Impl*>(self);
    s->view = nullptr;
    if (s->loop_running.load()) gtk_main_quit();
  }

  static gboolean check_tray_host(gpointer self) {
    auto* s = static_cast<Impl*>(self);
    if (!s->tray.has_host())
      std::cerr << "Tessaline: 桌面没有系统托盘，托盘图标不会显示；隐藏窗口时改为最小化，窗口始终可以找回"
                << std::endl;
    return G_SOURCE_REMOVE;
  }

  int run(const context::AppContext& ctx) {
    if (!gtk_init_check(nullptr, nullptr))
      fatal("error while running the application: cannot open the display (is DISPLAY set?)");
    const context::WindowConfig& wc = context::main_window(ctx);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* win = GTK_WINDOW(window);
    gtk_window_set_title(win, std::string(wc.title).c_str());
    gtk_window_set_default_size(win, static_cast<int>(wc.width), static_cast<int>(wc.height));
    gtk_window_set_resizable(win, wc.resizable);
    gtk_window_set_decorated(win, wc.decorations);
    gtk_window_set_position(win, wc.center ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
    gtk_window_set_keep_above(win, wc.always_on_top);
    gtk_window_set_skip_taskbar_hint(win, wc.skip_taskbar);
    if (wc.maximized) gtk_window_maximize(win);
    if (wc.fullscreen) gtk_window_fullscreen(win);
    if (GdkPixbuf* icon = icon_pixbuf(ctx.default_window_icon)) {
      gtk_window_set_icon(win, icon);
      gtk_window_set_default_icon(icon);
      g_object_unref(icon);
    }
    g_signal_connect(window, "destroy", G_CALLBACK(&Impl::on_window_destroy), this);
    if (options.smoke) {
      g_signal_connect(window, "show", G_CALLBACK(&Impl::on_window_shown), this);
      g_signal_connect(window, "hide", G_CALLBACK(&Impl::on_window_hidden), this);
    }
    window_ops.attach(win);

    WebKitWebContext* web = make_web_context();
    WebKitUserContentManager* content = make_content_manager();
    GtkWidget* view_widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web,
                                                     "user-content-manager", content, nullptr));
    g_object_unref(content);
    g_object_unref(web);
    view = WEBKIT_WEB_VIEW(view_widget);
    g_object_set_data(G_OBJECT(view), "tessaline-shell", this);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, wc.devtools.value_or(false));
    webkit_settings_set_enable_javascript(settings, wc.javascript_enabled);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    if (options.smoke) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    // A software renderer composites no faster than WebKit's own drawing and
    // doubles the web process; a GPU keeps WebKit's default.
    if (gl_renders_in_software(current_gl_environment()))
      webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // WebKitGTK binds no zoom keys of its own; the level stays at 1.
    webkit_web_view_set_zoom_level(view, 1.0);
    g_signal_connect(view, "load-changed", G_CALLBACK(&Impl::on_load_changed), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(&Impl::on_load_failed), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&Impl::on_web_process_terminated), this);
    gtk_container_add(GTK_CONTAINER(window), view_widget);

    std::string url = std::string(kOrigin) + "/" + std::string(wc.url);
    webkit_web_view_load_uri(view, url.c_str());
    if (wc.visible) gtk_widget_show_all(window);
    else gtk_widget_show(view_widget);

    // The setup step: there is no start without a tray icon.
    const auto& icon = ctx.default_window_icon;
    auto st = tray::setup_tray(tray, *core, icon.rgba, icon.width, icon.height);
    if (!st.ok()) fatal("error while setting up the application: " + st.error());
    g_timeout_add_seconds(kTrayHostCheckSeconds, &Impl::check_tray_host, this);

    loop_running = true;
    gtk_main();
    loop_running = false;
    return exit_code;
  }
};

DesktopShell::DesktopShell(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

DesktopShell::~DesktopShell() = default;

ShellCore& DesktopShell::core() { return *impl_->core; }

int DesktopShell::run(const context::AppContext& ctx) { return impl_->run(ctx); }

}  // namespace shell::gtk
