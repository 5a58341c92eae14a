// Opening and writing the files a user named, without a race between the
// check and the use: what is opened is checked again by its real path, and
// a write lands by rename inside the folder that was checked.
#pragma once

#include <string>
#include <string_view>

#include "base/fs.h"
#include "base/result.h"
#include "command/app_handle.h"

namespace command {

struct OpenedUserFile {
  base::FileFd fd;        // open for reading when `error` is 0
  int error = 0;          // errno of a failed open (the path passed the check)
  std::string real_path;  // what was opened
};

// Checks `path` for reading, opens it (links followed) and checks the real
// path of what was opened: a path swapped meanwhile for a link elsewhere
// is refused, never read. A refusal is the error; a failed open is `error`.
base::Result<OpenedUserFile> open_user_file(AppHandle& app, std::string_view path);

// Checks `path` for writing and writes `bytes` there atomically: a temporary
// file in the folder as opened (its real path checked again), renamed over
// the file. Nothing is left behind on any failure.
base::Status write_user_file(AppHandle& app, std::string_view path, std::string_view bytes);

}  // namespace command
