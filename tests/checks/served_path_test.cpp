// The file a target names, as the backend reads it: the origin-form part of
// a target, and a decoded path normalised the way servers map it to files.
#include "checks/served_path.h"

#include <gtest/gtest.h>

#include <string>

namespace bastivo {
namespace {

std::string normalised(std::string path) {
  path.resize(normalise_path(path.data(), path.size()));
  return path;
}

TEST(NormalisePath, MapsAPathAsAServerDoes) {
  struct Case {
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {"/a/b.html", "/a/b.html"},
      {"/", "/"},
      {"", ""},
      // Dot segments, never above the root.
      {"/a/./b", "/a/b"},
      {"/a/../b", "/b"},
      {"/../../b", "/b"},
      {"/a/b/..", "/a"},
      {"/a/b/../", "/a/"},
      {"/..", "/"},
      // A trailing dot segment names the file itself: "/x.bak/." is x.bak.
      {"/secret.bak/.", "/secret.bak"},
      {"/secret.bak/x/..", "/secret.bak"},
      // A trailing slash stays: the file itself is not what is asked for.
      {"/secret.bak/", "/secret.bak/"},
      {"/secret.bak/./", "/secret.bak/"},
      // Repeated slashes are one.
      {"//a///b", "/a/b"},
      {"/a//", "/a/"},
      // Path parameters end their segment, wherever they stand.
      {"/db.sql;jsessionid=1", "/db.sql"},
      {"/private;x/page.html", "/private/page.html"},
      {"/a;b;c/d;e", "/a/d"},
      {"/;x/a", "/a"},
      {"/a/..;x/b", "/b"},
      {"/a/.;x/b", "/a/b"},
      // Case and backslashes are the name's own.
      {"/Private/A\\B", "/Private/A\\B"},
      // A relative path stays relative.
      {"a/../b", "b"},
      {"a/./b/", "a/b/"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalised(c.path), c.expected) << c.path;
}

TEST(OriginForm, IsThePathAnOriginFormTargetWouldBe) {
  struct Case {
    const char* target;
    const char* expected;
  };
  const Case cases[] = {
      {"/a/b?x=1", "/a/b?x=1"},
      {"//x", "//x"},
      {"http://x/.gitignore", "/.gitignore"},
      {"HTTP://x:8080/a?b=/c", "/a?b=/c"},
      {"http://user:pw@x/a", "/a"},
      {"http://x?q=/y", "/y"},
      {"http://x", ""},
      {"http:///a", "/a"},
      {"x:80/a", "/a"},
      {"u@h/x", "/x"},
      {"http:/x", "/x"},
      {"*", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(origin_form(c.target), c.expected) << c.target;
}

}  // namespace
}  // namespace bastivo
