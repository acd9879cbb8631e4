#pragma once
// Opening a file that is to be read whole.
#include <sys/stat.h>

#include <string>

namespace yarra::fsio {

// Opens `path` (relative to the directory `dir_fd`, or AT_FDCWD) for
// reading and gives its descriptor. Only a regular file is accepted, and
// the open never waits: a FIFO or a device in the place of a settings file
// would otherwise hang the run. `out`, when given, receives the file's
// status. Throws std::system_error naming `shown`.
int open_regular(int dir_fd, const char* path, const std::string& shown, struct stat* out = nullptr);

// The same, but a file that is not there (ENOENT) gives -1 instead of an
// exception: for files that are usually missing.
int open_regular_if_present(int dir_fd, const char* path, const std::string& shown, struct stat* out = nullptr);

}  // namespace yarra::fsio
