// Temporary directories for tests that need real files: a firewall's base
// directory, log directories, certificate and password files.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bastivo::test {

// A fresh directory made with mkdtemp under $TMPDIR (or /tmp), removed with
// everything in it when the object is destroyed. With the environment
// variable BASTIVO_KEEP_TEMP set, the directory is kept and its path printed
// on standard error, so that a failed run can be inspected.
class TempDir {
 public:
  // prefix starts the directory's name. If the directory cannot be made the
  // test fails (non-fatally) and path() is empty.
  explicit TempDir(std::string_view prefix = "bastivo");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory's absolute path, without a trailing slash.
  const std::string& path() const { return path_; }

  // path() + "/" + relative.
  std::string file(std::string_view relative) const;

  // Writes content to the file at relative (parent directories are made).
  // Returns true on success; on failure the test fails and false is returned.
  bool write(std::string_view relative, std::string_view content) const;

  // Whole content of the file at relative; the test fails and the result is
  // empty when it cannot be read.
  std::string read(std::string_view relative) const;

  // Makes the directory at relative and its parents. Returns true on success
  // (also when it exists already); the test fails otherwise.
  bool make_dir(std::string_view relative) const;

 private:
  std::string path_;
};

// Writes content to path, replacing the file; parent directories must exist.
// Returns true on success, false (with no test failure) otherwise.
bool write_file(const std::string& path, std::string_view content);

// Whole content of path, or nothing when it cannot be opened or read.
std::optional<std::string> read_file(const std::string& path);

// Whether path names an existing file or directory.
bool path_exists(const std::string& path);

// Names of the entries of a directory (not "." or ".."), sorted; empty when
// the directory cannot be read.
std::vector<std::string> list_dir(const std::string& path);

// Makes path and its missing parents. Returns true on success.
bool make_dirs(const std::string& path);

// Removes path and everything below it. Returns true when nothing is left.
bool remove_tree(const std::string& path);

}  // namespace bastivo::test
