#include "shell/gtk/dialogs_gtk.h"

#include <filesystem>

#include "base/log.h"

namespace shell::gtk {

namespace {

void add_filters(GtkFileChooser* chooser, const DialogProvider::Request& r) {
  for (const auto& f : r.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      std::string pattern = ext == "*" ? "*" : "*." + ext;
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating ref
  }
}

void apply_default_path(GtkFileChooser* chooser, const std::string& path, bool saving) {
  if (path.empty()) return;
  std::error_code ec;
  std::filesystem::path p(path);
  if (std::filesystem::is_directory(p, ec)) {
    gtk_file_chooser_set_current_folder(chooser, p.c_str());
    return;
  }
  if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path(), ec))
    gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
  if (saving && p.has_filename()) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
  else if (std::filesystem::exists(p, ec)) gtk_file_chooser_set_filename(chooser, p.c_str());
}

std::vector<std::string> run_chooser(GtkWindow* parent, const DialogProvider::Request& r,
                                     GtkFileChooserAction action) {
  const char* title = r.title.empty() ? nullptr : r.title.c_str();
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title, parent, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  bool saving = action == GTK_FILE_CHOOSER_ACTION_SAVE;
  if (saving) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  else gtk_file_chooser_set_select_multiple(chooser, r.multiple);
  if (action != GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER) add_filters(chooser, r);
  apply_default_path(chooser, r.default_path, saving);

  std::vector<std::string> picked;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    for (GSList* it = files; it; it = it->next) {
      picked.emplace_back(static_cast<char*>(it->data));
      g_free(it->data);
    }
    g_slist_free(files);
  }
  g_object_unref(dialog);
  return picked;
}

}  // namespace

GtkDialogs::GtkDialogs(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}

base::Status GtkDialogs::script(std::string_view json_list) {
  auto parsed = base::parse_json(json_list);
  if (!parsed.ok()) return base::err("TESSALINE_DIALOG_RESPONSES 不是有效的 JSON: " + parsed.error());
  if (!parsed->is_array()) return base::err("TESSALINE_DIALOG_RESPONSES 必须是 JSON 列表");
  std::lock_guard<std::mutex> lock(mutex_);
  scripted_ = true;
  for (auto& a : parsed.value()) answers_.push_back(std::move(a));
  return {};
}

base::Json GtkDialogs::next_scripted() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (answers_.empty()) return nullptr;
  base::Json a = std::move(answers_.front());
  answers_.pop_front();
  return a;
}

std::vector<std::string> GtkDialogs::open(const Request& r) {
  if (scripted_) {
    base::Json a = next_scripted();
    std::vector<std::string> out;
    if (a.is_string()) out.push_back(a.get<std::string>());
    if (a.is_array())
      for (const auto& p : a)
        if (p.is_string()) out.push_back(p.get<std::string>());
    if (!r.multiple && out.size() > 1) out.resize(1);
    return out;
  }
  return run_chooser(parent_ ? parent_() : nullptr, r,
                     r.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
}

std::optional<std::string> GtkDialogs::save(const Request& r) {
  if (scripted_) {
    base::Json a = next_scripted();
    if (a.is_string()) return a.get<std::string>();
    return std::nullopt;
  }
  auto picked = run_chooser(parent_ ? parent_() : nullptr, r, GTK_FILE_CHOOSER_ACTION_SAVE);
  if (picked.empty()) return std::nullopt;
  return picked.front();
}

void GtkDialogs::message(const std::string& title, const std::string& text, const std::string& kind) {
  if (scripted_) {
    base::log_line("[Dialog]", "message: " + title + ": " + text);
    return;
  }
  GtkMessageType type = GTK_MESSAGE_INFO;
  if (kind == "warning") type = GTK_MESSAGE_WARNING;
  else if (kind == "error") type = GTK_MESSAGE_ERROR;
  GtkWidget* dialog = gtk_message_dialog_new(parent_ ? parent_() : nullptr, GTK_DIALOG_MODAL, type,
                                             GTK_BUTTONS_OK, "%s", text.c_str());
  if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace shell::gtk
