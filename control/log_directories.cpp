#include "control/log_directories.h"

#include <errno.h>
#include <sys/stat.h>

namespace bastivo {

namespace {

// The longest path the configuration's text fields hold is 259 bytes.
constexpr std::size_t kPathLimit = 260;

bool is_directory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

int failed(DirectoryFailure* failure, const std::string& path, int error) {
  if (failure != nullptr) *failure = {path, error};
  return -1;
}

// Makes path unless it is a directory already.
int make(const std::string& path, mode_t mode, DirectoryFailure* failure) {
  if (is_directory(path) || mkdir(path.c_str(), mode) == 0) return 0;
  // A file where the directory belongs says EEXIST, which reads as though
  // all were well.
  return failed(failure, path, errno == EEXIST ? ENOTDIR : errno);
}

}  // namespace

int create_log_directories(const std::string& base_dir, mode_t mode, DirectoryFailure* failure) {
  const std::string top = base_dir.empty() ? std::string("logfiles") : base_dir + "/logfiles";
  const std::string subs[] = {top + "/access", top + "/attack"};
  // Checked before anything is made, so that a path too long for the
  // configuration leaves no half-made tree behind.
  for (const std::string& path : {top, subs[0], subs[1]}) {
    if (path.size() >= kPathLimit) return failed(failure, path, ENAMETOOLONG);
  }
  if (make(top, mode, failure) != 0) return -1;
  for (const std::string& sub : subs) {
    if (make(sub, mode, failure) != 0) return -1;
  }
  return 0;
}

}  // namespace bastivo
