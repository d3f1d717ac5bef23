// The directories the log writers write into, which they do not make
// themselves: the program that starts the engine makes them.
#pragma once

#include <sys/types.h>

#include <string>

namespace bastivo {

// Which directory could not be made, and the system's reason (an errno
// value; ENAMETOOLONG for a path the configuration could not hold).
struct DirectoryFailure {
  std::string path;
  int error = 0;
};

// Creates base_dir/logfiles with its access and attack directories, where
// the configuration reader composes the log paths, with mode (less the
// umask) for those it makes. Returns 0, or -1 when a path would reach 260
// bytes or a directory cannot be made, with failure (when given) naming
// it. A path that is too long is found before anything is made.
int create_log_directories(const std::string& base_dir, mode_t mode = 0777, DirectoryFailure* failure = nullptr);

}  // namespace bastivo
