// Software rendering is recognised from Mesa's variables and from the GPU
// device nodes present.
#include "shell/gtk/gl_renderer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

struct Case {
  const char* name;
  const char* always_software;
  const char* gallium;
  std::vector<const char*> nodes;  // under the fake /dev
  bool software;
};

TEST(GlRenderer, SoftwareFromVariablesAndDeviceNodes) {
  const std::vector<Case> cases = {
      {"no device nodes", "", "", {}, true},
      {"only a display card node", "", "", {"dri/card0"}, true},
      {"a render node", "", "", {"dri/card0", "dri/renderD128"}, false},
      {"an NVIDIA device", "", "", {"nvidiactl"}, false},
      {"render node, software forced", "1", "", {"dri/renderD128"}, true},
      {"render node, software flag off", "0", "", {"dri/renderD128"}, false},
      {"render node, llvmpipe chosen", "", "llvmpipe", {"dri/renderD128"}, true},
      {"render node, a GPU gallium driver", "", "radeonsi", {"dri/renderD128"}, false},
  };
  fs::path root = fs::temp_directory_path() / ("tess-gl-renderer-" + std::to_string(::getpid()));
  int n = 0;
  for (const auto& c : cases) {
    fs::path dev = root / std::to_string(n++);
    fs::create_directories(dev);
    for (const char* node : c.nodes) {
      fs::create_directories((dev / node).parent_path());
      std::ofstream(dev / node).put('\0');
    }
    shell::gtk::GlEnvironment env{c.always_software, c.gallium, dev};
    EXPECT_EQ(shell::gtk::gl_renders_in_software(env), c.software) << c.name;
  }
  fs::remove_all(root);
}

}  // namespace
