#include "device/upload.h"

#include "device/login_fields.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "base/fs.h"
#include "base/ids.h"
#include "base/log.h"
#include "base/text.h"
#include "device/ssh_internal.h"

namespace device {
namespace {

enum class Method { Scp, Sftp };

const char* mode_text(FileTransferMode m) {
  switch (m) {
    case FileTransferMode::Scp: return "scp";
    case FileTransferMode::Sftp: return "sftp";
    default: return "auto";
  }
}

std::string library_error(LIBSSH2_SESSION* s) {
  return "[Session(" + std::to_string(ssh_last_errno(s)) + ")] " + ssh_last_error(s);
}

base::Status check_remote_path(const std::string& trimmed) {
  if (trimmed.empty()) return base::err("Remote path cannot be empty");
  if (trimmed.find_first_of(std::string("\0\n\r", 3)) != std::string::npos)
    return base::err("Remote path contains invalid characters");
  char last = trimmed.back();
  if (last == '/' || last == '\\') return base::err("Remote path must include a file name");
  size_t sep = trimmed.find_last_of("/\\");
  std::string name = sep == std::string::npos ? trimmed : trimmed.substr(sep + 1);
  // A drive prefix such as "C:" is not a file name.
  if (sep == std::string::npos && name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
    name = name.substr(2);
  if (name.empty() || name == "." || name == "..") return base::err("Remote path must include a valid file name");
  return {};
}

class LocalFile {
 public:
  // An attempt reads the file opened by the command from its start, else
  // opens it by its path.
  LocalFile(const std::string& path, const std::optional<OpenedLocalFile>& opened)
      : fd_(opened ? ::fcntl(opened->fd, F_DUPFD_CLOEXEC, 0) : ::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ >= 0 && opened && ::lseek(fd_, 0, SEEK_SET) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~LocalFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Streams the file in 8 KiB chunks through `write` (which answers the bytes
// it took, or <= 0 on failure).
template <class WriteFn>
bool copy_chunks(int fd, WriteFn write) {
  char buf[8192];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    size_t off = 0;
    while (off < static_cast<size_t>(n)) {
      ssize_t w = write(buf + off, static_cast<size_t>(n) - off);
      if (w == LIBSSH2_ERROR_EAGAIN) continue;
      if (w <= 0) return false;
      off += static_cast<size_t>(w);
    }
  }
}

base::Result<Method> transfer(const FileUploadRequest& req, const std::string& remote, Method method,
                              const std::filesystem::path& data_dir, const std::optional<OpenedLocalFile>& local) {
  const auto& c = req.sshConfig;
  SshLoginFields fields{c.ip, c.port, c.username, c.password, c.private_key, c.timeout};
  TESS_ASSIGN(auto conn, connect_ssh_executor(fields, "SSH Upload", data_dir));
  LIBSSH2_SESSION* s = conn->session;
  if (method == Method::Scp) {
    LocalFile file(req.localPath, local);
    if (file.fd() < 0) return base::err("Failed to open local file: " + req.localPath);
    struct stat st{};
    if (fstat(file.fd(), &st) != 0) return base::err("Failed to read local file metadata: " + req.localPath);
    conn->channel = libssh2_scp_send64(s, remote.c_str(), 0644, st.st_size, 0, 0);
    if (!conn->channel) return base::err("Failed to open remote SCP target: " + req.remotePath);
    LIBSSH2_CHANNEL* ch = conn->channel;
    if (!copy_chunks(file.fd(), [&](const char* p, size_t n) { return libssh2_channel_write(ch, p, n); }))
      return base::err("Failed to copy file to remote path: " + req.remotePath);
    // The source ends a file with a NUL and the sink acknowledges it with one:
    // only that acknowledgement proves the file arrived whole.
    char ack = 1;
    if (!ssh_write_all(ch, std::string_view("\0", 1)) || libssh2_channel_read(ch, &ack, 1) != 1 || ack != 0)
      return base::err("Failed to copy file to remote path: " + req.remotePath);
    if (libssh2_channel_send_eof(ch) != 0 || libssh2_channel_wait_eof(ch) != 0 ||
        libssh2_channel_close(ch) != 0 || libssh2_channel_wait_closed(ch) != 0)
      return base::err(library_error(s));
    // libssh2 takes an end of stream for scp's first acknowledgement, so a
    // remote side that refused the transfer also shows in its exit status.
    int status = libssh2_channel_get_exit_status(ch);
    if (status != 0) return base::err("Remote SCP exited with status " + std::to_string(status));
    return Method::Scp;
  }
  LIBSSH2_SFTP* sftp = libssh2_sftp_init(s);
  if (!sftp) return base::err("Failed to create SFTP session");
  struct SftpGuard {
    LIBSSH2_SFTP* p;
    ~SftpGuard() { libssh2_sftp_shutdown(p); }
  } guard{sftp};
  LocalFile file(req.localPath, local);
  if (file.fd() < 0) return base::err("Failed to open local file: " + req.localPath);
  LIBSSH2_SFTP_HANDLE* h = libssh2_sftp_open_ex(sftp, remote.c_str(), static_cast<unsigned>(remote.size()),
                                                LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC,
                                                0644, LIBSSH2_SFTP_OPENFILE);
  if (!h) return base::err("Failed to create remote SFTP file: " + req.remotePath);
  bool copied = copy_chunks(file.fd(), [&](const char* p, size_t n) { return libssh2_sftp_write(h, p, n); });
  // The close completes the write on the server: its failure is a failed upload.
  int closed = libssh2_sftp_close_handle(h);
  if (!copied) return base::err("Failed to copy file to remote path: " + req.remotePath);
  if (closed != 0) return base::err("Failed to close remote SFTP file: " + req.remotePath);
  return Method::Sftp;
}

}  // namespace

base::Result<FileUploadResult> upload_file(const FileUploadRequest& req, const std::filesystem::path& data_dir,
                                           std::optional<OpenedLocalFile> local) {
  TESS_TRY(check_login_fields(req.sshConfig));
  std::string remote = base::trim_unicode(req.remotePath);
  TESS_TRY(check_remote_path(remote));
  TESS_TRY(base::check_path_bytes(req.localPath));
  struct stat st{};
  const int got = local ? (local->error != 0 ? -1 : ::fstat(local->fd, &st)) : ::stat(req.localPath.c_str(), &st);
  if (got != 0) return base::err("Failed to read local file metadata: " + req.localPath);
  if (!S_ISREG(st.st_mode)) return base::err("Local path is not a file: " + req.localPath);

  FileUploadResult r;
  r.ip = req.sshConfig.ip;
  r.local_path = req.localPath;
  r.remote_path = req.remotePath;
  r.bytes = static_cast<uint64_t>(st.st_size);
  auto start = std::chrono::steady_clock::now();
  base::Result<Method> outcome = base::err("");
  switch (req.transferMode) {
    case FileTransferMode::Scp: outcome = transfer(req, remote, Method::Scp, data_dir, local); break;
    case FileTransferMode::Sftp: outcome = transfer(req, remote, Method::Sftp, data_dir, local); break;
    case FileTransferMode::Auto: {
      outcome = transfer(req, remote, Method::Scp, data_dir, local);
      if (!outcome.ok()) {
        std::string scp_error = outcome.error();
        base::log_line("[SSH Upload]", "SCP 上传失败，尝试 SFTP: " + scp_error);
        outcome = transfer(req, remote, Method::Sftp, data_dir, local);
        if (!outcome.ok()) outcome = base::err("SCP failed: " + scp_error + "; SFTP failed: " + outcome.error());
      }
      break;
    }
  }
  r.duration_ms = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  r.timestamp = base::local_time_text();
  if (outcome.ok()) {
    r.success = true;
    r.transfer_mode = outcome.value() == Method::Scp ? "scp" : "sftp";
  } else {
    r.transfer_mode = mode_text(req.transferMode);
    r.error = outcome.error();
  }
  return r;
}

}  // namespace device
