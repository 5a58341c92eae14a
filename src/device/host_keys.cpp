#include "device/host_keys.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <openssl/evp.h>

#include "base/base64.h"
#include "base/fs.h"
#include "base/json.h"

namespace device {
namespace {

std::string entry_name(const std::string& ip, uint16_t port) { return ip + ":" + std::to_string(port); }

// Serialises look-ups and inserts across threads and processes: an exclusive
// lock on a lock file next to the store (flock locks conflict between open
// file descriptions, also inside one process).
class StoreLock {
 public:
  explicit StoreLock(const std::filesystem::path& dir) {
    auto path = dir / "ssh_known_hosts.lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      error_ = std::strerror(errno);
      return;
    }
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        error_ = std::strerror(errno);
        break;
      }
    }
  }
  ~StoreLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  std::string error_;
};

base::Result<base::Json> load(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return base::Json::object();
  auto text = base::read_file(file);
  if (!text.ok()) return std::move(text).take_error();
  auto parsed = base::parse_json(text.value());
  if (!parsed.ok() || !parsed.value().is_object())
    return base::err("主机密钥记录文件已损坏: " + file.string());
  return std::move(parsed).value();
}

std::optional<HostKey> record_of(const base::Json& store, const std::string& name) {
  auto it = store.find(name);
  if (it == store.end() || !it->is_object()) return std::nullopt;
  return HostKey{it->value("type", ""), it->value("key", "")};
}

HostKeyVerdict judge(const base::Json& store, const std::string& name, const HostKey& k) {
  auto it = store.find(name);
  if (it == store.end() || !it->is_object()) return HostKeyVerdict::Unknown;
  std::string type = it->value("type", "");
  std::string key = it->value("key", "");
  return (type == k.type && key == k.key) ? HostKeyVerdict::Match : HostKeyVerdict::Mismatch;
}

}  // namespace

base::Result<HostKeyVerdict> check_host_key(const std::filesystem::path& data_dir,
                                            const std::string& ip, uint16_t port,
                                            const HostKey& presented) {
  StoreLock lock(data_dir);
  if (!lock.error().empty()) return base::err("无法读取主机密钥记录: " + lock.error());
  TESS_ASSIGN(base::Json store, load(data_dir / kHostKeyFile));
  return judge(store, entry_name(ip, port), presented);
}

std::string host_key_fingerprint(const HostKey& key) {
  auto blob = base::base64_decode(key.key);
  if (!blob.ok()) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(blob.value().data(), blob.value().size(), digest, &size, EVP_sha256(), nullptr) != 1) return {};
  std::string b64 = base::base64_encode(std::string_view(reinterpret_cast<const char*>(digest), size));
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  return "SHA256:" + b64;
}

base::Result<std::optional<HostKey>> remembered_host_key(const std::filesystem::path& data_dir,
                                                         const std::string& ip, uint16_t port) {
  StoreLock lock(data_dir);
  if (!lock.error().empty()) return base::err("无法读取主机密钥记录: " + lock.error());
  TESS_ASSIGN(base::Json store, load(data_dir / kHostKeyFile));
  return record_of(store, entry_name(ip, port));
}

base::Result<std::optional<HostKey>> replace_host_key(const std::filesystem::path& data_dir,
                                                      const std::string& ip, uint16_t port,
                                                      const std::string& seen, const HostKey& next) {
  StoreLock lock(data_dir);
  if (!lock.error().empty()) return base::err("无法写入主机密钥记录: " + lock.error());
  auto file = data_dir / kHostKeyFile;
  TESS_ASSIGN(base::Json store, load(file));
  std::string name = entry_name(ip, port);
  auto old = record_of(store, name);
  const std::string old_print = old ? host_key_fingerprint(*old) : std::string();
  if (old_print != seen)
    return base::err("记录的主机密钥在确认期间已改变（现为 " + (old ? old_print : std::string("无记录")) +
                     "），未作更改；请重新连接后再确认");
  store[name] = base::Json{{"type", next.type}, {"key", next.key}};
  TESS_TRY(base::write_file_atomic(file, base::dump_pretty(store)));
  return old;
}

base::Result<HostKeyVerdict> remember_host_key(const std::filesystem::path& data_dir,
                                               const std::string& ip, uint16_t port,
                                               const HostKey& presented) {
  StoreLock lock(data_dir);
  if (!lock.error().empty()) return base::err("无法写入主机密钥记录: " + lock.error());
  auto file = data_dir / kHostKeyFile;
  TESS_ASSIGN(base::Json store, load(file));
  std::string name = entry_name(ip, port);
  HostKeyVerdict v = judge(store, name, presented);
  if (v != HostKeyVerdict::Unknown) return v;
  store[name] = base::Json{{"type", presented.type}, {"key", presented.key}};
  TESS_TRY(base::write_file_atomic(file, base::dump_pretty(store)));
  return HostKeyVerdict::Unknown;
}

}  // namespace device
