#include "shell/gtk/gl_renderer.h"

#include <cstdlib>
#include <system_error>

namespace shell::gtk {

namespace {

bool flag_set(const std::string& v) { return !v.empty() && v != "0" && v != "false"; }

bool has_gpu_node(const std::filesystem::path& dev) {
  std::error_code ec;
  if (std::filesystem::exists(dev / "nvidiactl", ec)) return true;
  for (const auto& entry : std::filesystem::directory_iterator(dev / "dri", ec)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

}  // namespace

GlEnvironment current_gl_environment() {
  GlEnvironment env;
  if (const char* v = std::getenv("LIBGL_ALWAYS_SOFTWARE")) env.always_software = v;
  if (const char* v = std::getenv("GALLIUM_DRIVER")) env.gallium_driver = v;
  return env;
}

bool gl_renders_in_software(const GlEnvironment& env) {
  if (flag_set(env.always_software)) return true;
  if (env.gallium_driver == "llvmpipe" || env.gallium_driver == "softpipe" || env.gallium_driver == "swr")
    return true;
  // Without a render node Mesa falls back to llvmpipe.
  return !has_gpu_node(env.dev);
}

}  // namespace shell::gtk
