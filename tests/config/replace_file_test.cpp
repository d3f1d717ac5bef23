// Replacing config.xml and the profile by a complete new file: through
// symbolic links to the file they name, keeping what an administrator set
// on it.
#include "config/xml_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "config/config_xml.h"
#include "config/site_config.h"
#include "tests/support/temp_dir.h"

namespace bastivo {
namespace {

using test::TempDir;

TEST(ReplaceFile, FollowsLinksToTheFileTheyName) {
  struct Case {
    const char* name;
    const char* links[2][2];  // (link, points to), in the order made; null ends
    const char* through;      // the path written
    const char* lands;        // the file that must hold the new text
  };
  const Case cases[] = {
      {"relative link", {{"config.xml", "etc/real.xml"}, {nullptr, nullptr}}, "config.xml", "etc/real.xml"},
      {"chain of two", {{"etc/middle.xml", "real.xml"}, {"config.xml", "etc/middle.xml"}}, "config.xml", "etc/real.xml"},
      {"link to a file not there yet", {{"config.xml", "etc/new.xml"}, {nullptr, nullptr}}, "config.xml", "etc/new.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_TRUE(dir.write("etc/real.xml", "old"));
    for (const auto& link : c.links) {
      if (link[0] == nullptr) continue;
      ASSERT_EQ(symlink(link[1], dir.file(link[0]).c_str()), 0);
    }
    ASSERT_EQ(replace_file(dir.file(c.through).c_str(), "new", 3), 0);
    EXPECT_EQ(dir.read(c.lands), "new");
    for (const auto& link : c.links) {
      if (link[0] == nullptr) continue;
      struct stat st {};
      EXPECT_TRUE(lstat(dir.file(link[0]).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) << link[0];
    }
  }
  // A loop of links names no file: nothing is written.
  TempDir dir;
  ASSERT_EQ(symlink("b", dir.file("a").c_str()), 0);
  ASSERT_EQ(symlink("a", dir.file("b").c_str()), 0);
  EXPECT_EQ(replace_file(dir.file("a").c_str(), "new", 3), -1);
}

// config_save keeps the mode and group of the file it replaces (a group the
// console and the service share), and its owner when run as root.
TEST(ReplaceFile, ConfigSaveKeepsOwnerGroupAndMode) {
  TempDir dir;
  ASSERT_TRUE(dir.write("config.xml", "<?xml version=\"1.0\"?>\n<site name=\"x\"/>\n"));
  const std::string path = dir.file("config.xml");
  const bool root = geteuid() == 0;
  ASSERT_EQ(chmod(path.c_str(), 0660), 0);
  if (root) {
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  }
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);

  SiteConfig config;
  config_init(&config, dir.path().c_str());
  config.site_name = "saved";
  ASSERT_GE(config_save(path.c_str(), config), 0);
  config_free(&config);

  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0660u);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_NE(dir.read("config.xml").find("name=\"saved\""), std::string::npos);
}

}  // namespace
}  // namespace bastivo
