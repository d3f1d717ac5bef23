// Replacing config.xml and the profile by a complete new file: through
// symbolic links to the file they name, keeping what an administrator set
// on it.
#include "config/xml_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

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

namespace bastivo {
namespace {

// A save's temporary file carries the saves' own mark; a start removes
// those that no living save holds and only names files of the shape older
// versions used, which an administrator's config.xml.backup shares. Nothing
// else is touched: not another file's leftovers, not a name that only
// resembles the mark, not a link, not the file a link leads to.
TEST(SaveLeftovers, OnlyMarkedFilesNoSaveHoldsAreRemovedAndOlderShapesAreNamed) {
  TempDir dir;
  ASSERT_TRUE(dir.write("etc/config.xml", "<site/>"));
  ASSERT_EQ(symlink("etc/config.xml", dir.file("config.xml").c_str()), 0);
  for (const char* name : {".config.xml.saving-Ab3dE1", ".config.xml.saving-zz99ZZ", ".config.xml.saving-LIVE01",
                           ".config.xml.saving-short", ".config.xml.saving-Ab3dE1.txt", ".profile.xml.saving-Ab3dE1",
                           "config.xml.backup", "config.xml.Qw12Er", "config.xml.bak", "config.xml.1234567",
                           "target"}) {
    ASSERT_TRUE(dir.write(std::string("etc/") + name, "x"));
  }
  ASSERT_EQ(symlink("target", dir.file("etc/.config.xml.saving-LINK01").c_str()), 0);
  // A save in progress in another process holds its file locked.
  const int held = ::open(dir.file("etc/.config.xml.saving-LIVE01").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  const SaveLeftovers leftovers = sweep_save_leftovers(dir.file("config.xml"));
  ::close(held);
  EXPECT_EQ(leftovers.directory, dir.file("etc"));
  EXPECT_EQ(leftovers.removed, (std::vector<std::string>{".config.xml.saving-Ab3dE1", ".config.xml.saving-zz99ZZ"}));
  EXPECT_EQ(leftovers.kept, (std::vector<std::string>{"config.xml.Qw12Er", "config.xml.backup"}));
  EXPECT_EQ(test::list_dir(dir.file("etc")),
            (std::vector<std::string>{".config.xml.saving-Ab3dE1.txt", ".config.xml.saving-LINK01",
                                      ".config.xml.saving-LIVE01", ".config.xml.saving-short",
                                      ".profile.xml.saving-Ab3dE1", "config.xml", "config.xml.1234567",
                                      "config.xml.Qw12Er", "config.xml.backup", "config.xml.bak", "target"}));
  EXPECT_EQ(dir.read("etc/target"), "x");
  EXPECT_EQ(save_leftover_lines(leftovers),
            (std::vector<std::string>{
                dir.file("etc") + ": removed what saves that were interrupted left behind: .config.xml.saving-Ab3dE1 "
                                  ".config.xml.saving-zz99ZZ",
                dir.file("etc") + ": kept config.xml.Qw12Er, config.xml.backup: files of these names may be left from "
                                  "saves interrupted before this version; remove what is not yours"}));

  // Once the save has ended its file goes with the next sweep; then there
  // is nothing to remove, and what is kept is named again.
  const SaveLeftovers again = sweep_save_leftovers(dir.file("config.xml"));
  EXPECT_EQ(again.removed, std::vector<std::string>{".config.xml.saving-LIVE01"});
  EXPECT_EQ(sweep_save_leftovers(dir.file("config.xml")).removed, std::vector<std::string>{});
  EXPECT_EQ(save_leftover_lines(SaveLeftovers{}), std::vector<std::string>{});
}

// The temporary file of a save lies beside the file saved (beside the file
// a link names), under the mark, and is gone once the save is done.
TEST(SaveLeftovers, ASaveWritesUnderTheMarkAndLeavesNothing) {
  TempDir dir;
  ASSERT_TRUE(dir.write("etc/real.xml", "old"));
  ASSERT_EQ(symlink("etc/real.xml", dir.file("config.xml").c_str()), 0);
  EXPECT_EQ(saving_prefix("real.xml"), ".real.xml.saving-");
  ASSERT_EQ(replace_file(dir.file("config.xml").c_str(), "new", 3), 0);
  EXPECT_EQ(test::list_dir(dir.file("etc")), std::vector<std::string>{"real.xml"});
  EXPECT_EQ(test::list_dir(dir.path()), (std::vector<std::string>{"config.xml", "etc"}));
}

}  // namespace
}  // namespace bastivo
