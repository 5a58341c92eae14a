// Copies one local file to a device over SCP, SFTP, or SCP with SFTP fallback.
#pragma once

#include <filesystem>

#include "base/result.h"
#include "device/types.h"

namespace device {

// Blocking. Path checks fail the call; a failed transfer is a result with
// `success` false.
base::Result<FileUploadResult> upload_file(const FileUploadRequest& request,
                                           const std::filesystem::path& data_dir);

}  // namespace device
