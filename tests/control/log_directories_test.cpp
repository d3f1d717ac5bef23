// The log directories on a real file system: made fresh, kept, refused
// where a file stands or a path would not fit the configuration.
#include "control/log_directories.h"

#include <gtest/gtest.h>
#include <errno.h>
#include <sys/stat.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace bastivo {
namespace {

using test::TempDir;

bool is_dir(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

TEST(LogDirectories, MadeFreshAndKeptWhenPresent) {
  TempDir base;
  ASSERT_EQ(create_log_directories(base.path()), 0);
  EXPECT_TRUE(is_dir(base.file("logfiles/access")));
  EXPECT_TRUE(is_dir(base.file("logfiles/attack")));

  // Again over the existing tree: nothing is lost.
  ASSERT_TRUE(base.write("logfiles/access/ac2026121800.log", "line\n"));
  EXPECT_EQ(create_log_directories(base.path()), 0);
  EXPECT_EQ(base.read("logfiles/access/ac2026121800.log"), "line\n");

  // A missing sub-directory of an existing tree is made.
  ASSERT_TRUE(test::remove_tree(base.file("logfiles/attack")));
  EXPECT_EQ(create_log_directories(base.path()), 0);
  EXPECT_TRUE(is_dir(base.file("logfiles/attack")));
}

TEST(LogDirectories, FilesWhereDirectoriesBelongFail) {
  TempDir top_is_file;
  ASSERT_TRUE(top_is_file.write("logfiles", "x"));
  EXPECT_EQ(create_log_directories(top_is_file.path()), -1);

  TempDir access_is_file;
  ASSERT_TRUE(access_is_file.write("logfiles/access", "x"));
  EXPECT_EQ(create_log_directories(access_is_file.path()), -1);
  // access comes first: attack is not reached.
  EXPECT_FALSE(test::path_exists(access_is_file.file("logfiles/attack")));

  TempDir attack_is_file;
  ASSERT_TRUE(attack_is_file.write("logfiles/attack", "x"));
  EXPECT_EQ(create_log_directories(attack_is_file.path()), -1);

  TempDir parent;
  EXPECT_EQ(create_log_directories(parent.file("missing")), -1);
}

TEST(LogDirectories, PathsReachingTheTextLimitFail) {
  TempDir base;
  // A base directory whose name makes base/logfiles/access exactly n bytes.
  auto base_for = [&](std::size_t n) {
    const std::size_t fixed = base.path().size() + std::string("/d/").size() + std::string("/logfiles/access").size();
    std::string dir = base.path() + "/d" + std::to_string(n) + "/";
    dir += std::string(n - fixed - std::to_string(n).size(), 'x');
    EXPECT_TRUE(test::make_dirs(dir));
    return dir;
  };
  const std::string fits = base_for(259);
  EXPECT_EQ(create_log_directories(fits), 0);
  EXPECT_TRUE(is_dir(fits + "/logfiles/attack"));

  const std::string too_long = base_for(260);
  EXPECT_EQ(create_log_directories(too_long), -1);
  // Refused before anything was made.
  EXPECT_FALSE(test::path_exists(too_long + "/logfiles"));

  const std::string existing = base_for(262);
  ASSERT_TRUE(test::make_dirs(existing + "/logfiles"));
  EXPECT_EQ(create_log_directories(existing), -1);
  EXPECT_FALSE(test::path_exists(existing + "/logfiles/access"));
}

// What failed is named, with the system's reason, and the mode asked for is
// the one the directories get (less the umask).
TEST(LogDirectories, AFailureNamesTheDirectoryAndTheModeIsKept) {
  TempDir base;
  ASSERT_TRUE(base.write("logfiles/attack", "x"));
  DirectoryFailure failure;
  EXPECT_EQ(create_log_directories(base.path(), 0777, &failure), -1);
  EXPECT_EQ(failure.path, base.file("logfiles/attack"));
  EXPECT_EQ(failure.error, ENOTDIR);

  TempDir fresh;
  const mode_t umask_was = umask(022);
  EXPECT_EQ(create_log_directories(fresh.path(), 0750), 0);
  umask(umask_was);
  for (const char* dir : {"logfiles", "logfiles/access", "logfiles/attack"}) {
    struct stat info;
    ASSERT_EQ(stat(fresh.file(dir).c_str(), &info), 0) << dir;
    EXPECT_EQ(info.st_mode & 0777, 0750u) << dir;
  }

  const std::string too_long = fresh.path() + "/" + std::string(300, 'x');
  EXPECT_EQ(create_log_directories(too_long, 0777, &failure), -1);
  EXPECT_EQ(failure.error, ENAMETOOLONG);
  EXPECT_EQ(failure.path, too_long + "/logfiles");
}

}  // namespace
}  // namespace bastivo
