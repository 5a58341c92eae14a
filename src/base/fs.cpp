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

Status check_path_bytes(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return err("无效的路径（含有 NUL 字节）");
  return {};
}

Result<std::filesystem::path> write_temp_beside(const std::filesystem::path& path, std::string_view bytes) {
  TESS_TRY(check_path_bytes(path.native()));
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
  TESS_TRY(check_path_bytes(path.native()));
  std::ifstream in(path, std::ios::binary);
  if (!in) return err("无法读取文件 " + path.string() + ": " + std::strerror(errno));
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

Result<std::string> read_regular_file(const std::filesystem::path& path, size_t limit, std::string_view too_large) {
  TESS_TRY(check_path_bytes(path.native()));
  // Without O_NONBLOCK, opening a FIFO would wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return err("无法读取文件 " + path.string() + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return err("不是普通文件: " + path.string());
  }
  if (static_cast<uint64_t>(st.st_size) > limit) {
    ::close(fd);
    return err(std::string(too_large));
  }
  std::string out;
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[64 * 1024];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return err("无法读取文件 " + path.string() + ": " + std::strerror(e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > limit) {  // it grew while being read
      ::close(fd);
      return err(std::string(too_large));
    }
  }
  ::close(fd);
  return out;
}

void FileFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {
Result<FileFd> open_with(const std::filesystem::path& path, int flags, int* error_number) {
  TESS_TRY(check_path_bytes(path.native()));
  int fd = ::open(path.c_str(), flags);
  if (error_number) *error_number = fd < 0 ? errno : 0;
  if (fd < 0) return err(std::strerror(errno));
  return FileFd(fd);
}
}  // namespace

Result<FileFd> open_for_reading(const std::filesystem::path& path, int* error_number) {
  return open_with(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, error_number);
}

Result<FileFd> open_folder(const std::filesystem::path& path, int* error_number) {
  return open_with(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, error_number);
}

Result<std::string> descriptor_path(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string out(256, '\0');
  while (true) {
    ssize_t n = ::readlink(link.c_str(), out.data(), out.size());
    if (n < 0) return err(std::string("无法确定已打开文件的位置: ") + std::strerror(errno));
    if (static_cast<size_t>(n) < out.size()) {
      out.resize(static_cast<size_t>(n));
      break;
    }
    out.resize(out.size() * 2);
  }
  // A file removed since it was opened has no path any more.
  if (out.empty() || out.front() != '/' || out.ends_with(" (deleted)"))
    return err("无法确定已打开文件的位置: " + out);
  return out;
}

Result<std::string> read_descriptor(int fd, size_t limit, std::string_view too_large, std::string_view shown) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return err("不是普通文件: " + std::string(shown));
  if (static_cast<uint64_t>(st.st_size) > limit) return err(std::string(too_large));
  std::string out;
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[64 * 1024];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err("无法读取文件 " + std::string(shown) + ": " + std::strerror(errno));
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > limit) return err(std::string(too_large));
  }
  return out;
}

Status write_file_atomic_at(int dir_fd, const std::string& name, std::string_view bytes, mode_t mode,
                            std::string_view shown) {
  const std::string where(shown);
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return err("无法写入文件 " + where + ": 无效的文件名");
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    tmp = "." + name + "." + uuid_v4().substr(0, 8) + ".tmp";
    fd = ::openat(dir_fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return err("无法写入文件 " + where + ": " + std::strerror(errno));
  auto fail = [&](int e) {
    if (fd >= 0) ::close(fd);
    ::unlinkat(dir_fd, tmp.c_str(), 0);
    return err("无法写入文件 " + where + ": " + std::strerror(e));
  };
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<size_t>(w);
  }
  if (::fsync(fd) != 0) return fail(errno);
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail(errno);
  if (::renameat(dir_fd, tmp.c_str(), dir_fd, name.c_str()) != 0) return fail(errno);
  return {};
}

}  // namespace base
