// Copies one local file to a device over SCP, SFTP, or SCP with SFTP fallback.
#pragma once

#include <filesystem>
#include <optional>

#include "base/result.h"
#include "device/types.h"

namespace device {

// Blocking. Path checks fail the call; a failed transfer is a result with
// `success` false.
// The local file as the command opened it after checking its path: its
// descriptor, or the errno of the open that failed. Without it the file is
// opened by its path.
struct OpenedLocalFile {
  int fd = -1;
  int error = 0;
};

base::Result<FileUploadResult> upload_file(const FileUploadRequest& request,
                                           const std::filesystem::path& data_dir,
                                           std::optional<OpenedLocalFile> local = std::nullopt);

}  // namespace device
