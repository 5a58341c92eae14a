#include "base/zip_reader.h"

#include <zip.h>
#include <zlib.h>
#include <zstd.h>

#include <string>

namespace base {
namespace {

constexpr zip_int32_t kZstdMethod = 93;

std::string zip_error_text(zip_error_t* e) {
  std::string s = zip_error_strerror(e);
  return s;
}

// The reasons users see, in the wording of the archives' other readers.
std::string open_error_text(zip_error_t* e) {
  switch (zip_error_code_zip(e)) {
    case ZIP_ER_NOZIP:
      return "invalid Zip archive: Could not find central directory end";
    case ZIP_ER_COMPNOTSUPP:
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_MULTIDISK:
      return "unsupported Zip archive: " + zip_error_text(e);
    default:
      return "invalid Zip archive: " + zip_error_text(e);
  }
}

}  // namespace

struct ZipArchive::Impl {
  std::string bytes;
  zip_t* za = nullptr;
  ~Impl() {
    if (za) zip_discard(za);
  }
};

ZipArchive::ZipArchive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipArchive::~ZipArchive() = default;

base::Result<std::unique_ptr<ZipArchive>> ZipArchive::open(std::string bytes) {
  auto impl = std::make_unique<Impl>();
  impl->bytes = std::move(bytes);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(impl->bytes.data(), impl->bytes.size(), 0, &error);
  if (!src) {
    std::string msg = zip_error_text(&error);
    zip_error_fini(&error);
    return base::err(msg);
  }
  impl->za = zip_open_from_source(src, ZIP_RDONLY, &error);
  if (!impl->za) {
    zip_source_free(src);
    std::string msg = open_error_text(&error);
    zip_error_fini(&error);
    return base::err(msg);
  }
  zip_error_fini(&error);
  return std::unique_ptr<ZipArchive>(new ZipArchive(std::move(impl)));
}

std::vector<std::string> ZipArchive::names() const {
  std::vector<std::string> out;
  zip_int64_t n = zip_get_num_entries(impl_->za, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(impl_->za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (name) out.emplace_back(name);
  }
  return out;
}

ZipEntry ZipArchive::read(std::string_view name, size_t limit) const {
  ZipEntry entry;
  std::string key(name);
  zip_int64_t idx = zip_name_locate(impl_->za, key.c_str(), ZIP_FL_ENC_RAW);
  if (idx < 0) return entry;  // missing
  zip_stat_t st;
  zip_stat_init(&st);
  auto unreadable = [&](std::string why) {
    entry.status = ZipEntry::Status::unreadable;
    entry.error = std::move(why);
    entry.data.clear();
    return entry;
  };
  auto too_large = [&] {
    entry.status = ZipEntry::Status::too_large;
    entry.data.clear();
    return entry;
  };
  if (zip_stat_index(impl_->za, static_cast<zip_uint64_t>(idx), 0, &st) != 0)
    return unreadable(zip_strerror(impl_->za));
  if ((st.valid & ZIP_STAT_SIZE) && st.size > limit) return too_large();

  const bool raw_zstd = (st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method == kZstdMethod &&
                        !zip_compression_method_supported(kZstdMethod, 0);
  zip_file_t* f = zip_fopen_index(impl_->za, static_cast<zip_uint64_t>(idx), raw_zstd ? ZIP_FL_COMPRESSED : 0);
  if (!f) return unreadable(zip_strerror(impl_->za));

  char buf[1 << 16];
  if (!raw_zstd) {
    for (;;) {
      zip_int64_t got = zip_fread(f, buf, sizeof buf);
      if (got < 0) {
        std::string why = zip_file_strerror(f);
        zip_fclose(f);
        return unreadable(why);
      }
      if (got == 0) break;
      if (entry.data.size() + static_cast<size_t>(got) > limit) {
        zip_fclose(f);
        return too_large();
      }
      entry.data.append(buf, static_cast<size_t>(got));
    }
    zip_fclose(f);
    entry.status = ZipEntry::Status::ok;
    return entry;
  }

  // zstd: read the compressed bytes and decode them here, bounded by `limit`.
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  std::string out_buf(ZSTD_DStreamOutSize(), '\0');
  uLong crc = crc32(0L, Z_NULL, 0);
  size_t last = 1;
  bool failed = false;
  std::string why;
  for (;;) {
    zip_int64_t got = zip_fread(f, buf, sizeof buf);
    if (got < 0) {
      failed = true;
      why = zip_file_strerror(f);
      break;
    }
    if (got == 0) break;
    ZSTD_inBuffer in{buf, static_cast<size_t>(got), 0};
    while (in.pos < in.size) {
      ZSTD_outBuffer out{out_buf.data(), out_buf.size(), 0};
      last = ZSTD_decompressStream(dctx, &out, &in);
      if (ZSTD_isError(last)) {
        failed = true;
        why = std::string("zstd: ") + ZSTD_getErrorName(last);
        break;
      }
      if (entry.data.size() + out.pos > limit) {
        ZSTD_freeDCtx(dctx);
        zip_fclose(f);
        return too_large();
      }
      entry.data.append(out_buf.data(), out.pos);
    }
    if (failed) break;
  }
  ZSTD_freeDCtx(dctx);
  zip_fclose(f);
  if (failed) return unreadable(why);
  if (last != 0) return unreadable("zstd: truncated frame");
  crc = crc32(crc, reinterpret_cast<const Bytef*>(entry.data.data()), static_cast<uInt>(entry.data.size()));
  if ((st.valid & ZIP_STAT_CRC) && crc != st.crc) return unreadable("CRC error");
  entry.status = ZipEntry::Status::ok;
  return entry;
}

}  // namespace base
