// Which OpenGL renderer the machine has, as far as WebKit's compositing
// cares: Mesa's software rasterisers gain nothing from it and cost the web
// process about 130 MB.
#pragma once

#include <filesystem>
#include <string>

namespace shell::gtk {

struct GlEnvironment {
  std::string always_software;  // LIBGL_ALWAYS_SOFTWARE
  std::string gallium_driver;   // GALLIUM_DRIVER
  std::filesystem::path dev = "/dev";
};

GlEnvironment current_gl_environment();

// True when OpenGL can only be rendered in software: forced by Mesa's own
// variables, or no GPU device node (DRM render node or NVIDIA's) to draw on.
bool gl_renders_in_software(const GlEnvironment& env);

}  // namespace shell::gtk
