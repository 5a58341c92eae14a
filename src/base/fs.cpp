#include "base/fs.h"

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/data_dir.h"
#include "base/ids.h"

namespace base {

namespace {
// Files in the application data folder hold hashes, keys and settings: only
// the user may read them. Exports the user places elsewhere keep the usual mode.
bool inside_data_folder(const std::filesystem::path& dir) {
  auto data = app_data_dir_path();
  if (!data.ok()) return false;
  std::error_code ec;
  auto a = std::filesystem::weakly_canonical(dir.empty() ? std::filesystem::path(".") : dir, ec);
  if (ec) return false;
  auto b = std::filesystem::weakly_canonical(data.value(), ec);
  if (ec) return false;
  auto [end_b, end_a] = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
  return end_b == b.end();
}
}  // namespace

Result<std::filesystem::path> write_temp_beside(const std::filesystem::path& path, std::string_view bytes) {
  auto dir = path.parent_path();
  auto tmp = (dir.empty() ? std::filesystem::path(".") : dir) /
             ("." + path.filename().string() + "." + uuid_v4().substr(0, 8) + ".tmp");
  const mode_t mode = inside_data_folder(dir) ? 0600 : 0644;
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return err("无法写入文件 " + path.string() + ": " + std::strerror(errno));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return err("无法写入文件 " + path.string() + ": " + std::strerror(e));
    }
    done += static_cast<size_t>(w);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return err("无法写入文件 " + path.string() + ": " + std::strerror(e));
  }
  return tmp;
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  TESS_ASSIGN(auto tmp, write_temp_beside(path, bytes));
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return err("无法写入文件 " + path.string() + ": " + std::strerror(e));
  }
  return {};
}

Result<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return err("无法读取文件 " + path.string() + ": " + std::strerror(errno));
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace base
