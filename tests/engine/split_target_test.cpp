/*
 * Checks how split_target cuts a request target into scheme, user, password, host, port and path.
 * A table of targets drives one parameterized test, which compares the return value, then the text
 * of the parts, then where they lie in memory. Two separate tests look at null data pointers,
 * which the table's empty strings cannot tell from parts that are merely empty.
 */
#include "engine/split_target.h"

#include <gtest/gtest.h>

#include <string>

#include "checks/served_path.h"

namespace bastivo {
namespace {

struct SplitCase {
  const char* target;
  // The full length of the target when it splits, -1 when it is refused.
  int result;
  const char* scheme;
  const char* user;
  const char* password;
  const char* host;
  const char* port;
  const char* path;
};

// GoogleTest finds this by argument lookup and shows the target in failure messages instead of the
// raw bytes of the struct.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << '"' << c.target << '"'; }

class SplitTargetTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTargetTest, SplitsIntoParts) {
  const SplitCase& c = GetParam();
  // One string for the whole test: the parts point into it, and the address checks below hold only
  // if both functions read the same buffer.
  const std::string target = c.target;
  UrlParts parts;
  ASSERT_EQ(split_target(target, parts), c.result);
  // The parts of a refused target are not checked, so the empty strings in the -1 rows are mere
  // filler.
  if (c.result < 0) return;
  EXPECT_EQ(parts.scheme, c.scheme);
  EXPECT_EQ(parts.user, c.user);
  EXPECT_EQ(parts.password, c.password);
  EXPECT_EQ(parts.host, c.host);
  EXPECT_EQ(parts.port, c.port);
  EXPECT_EQ(parts.path, c.path);
  // The rules read an absolute-form target as the origin-form one it
  // stands for: the path this split finds, at the same bytes.
  if (!parts.path.empty()) {
    // Compares addresses, not text: an equal path copied elsewhere would fail.
    EXPECT_EQ(origin_form(target).data(), parts.path.data());
    EXPECT_EQ(origin_form(target).size(), parts.path.size());
  }
  // Every part lies in the target itself.
  for (Span part : {parts.scheme, parts.user, parts.password, parts.host, parts.port, parts.path}) {
    // An empty part may have a null data pointer, which the lower bound would reject.
    if (part.empty()) continue;
    EXPECT_GE(part.data(), target.data());
    // A part may end exactly where the target does, as the path of "/a/b" does.
    EXPECT_LE(part.data() + part.size(), target.data() + target.size());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, SplitTargetTest,
    ::testing::Values(
        SplitCase{"http://user:pw@example.org:8080/a/b?x=1", 39, "http", "user", "pw", "example.org", "8080",
                  "/a/b?x=1"},
        SplitCase{"/a/b", 4, "", "", "", "", "", "/a/b"},
        SplitCase{"example.org:8080", 16, "", "", "", "example.org", "8080", ""},
        SplitCase{"http://h/a", 10, "http", "", "", "h", "", "/a"},
        SplitCase{"http://h", 8, "http", "", "", "h", "", ""},
        SplitCase{"http://h:80", 11, "http", "", "", "h", "80", ""},
        SplitCase{"http://u@h/x", 12, "http", "u", "", "h", "", "/x"},
        SplitCase{"http://u:p@h", 12, "http", "u", "p", "h", "", ""},
        SplitCase{"http://h:80/", 12, "http", "", "", "h", "80", "/"},
        SplitCase{"http://", 7, "http", "", "", "", "", ""},
        SplitCase{"http:///a", 9, "http", "", "", "", "", "/a"},
        SplitCase{"*", 1, "", "", "", "*", "", ""},
        SplitCase{"h", 1, "", "", "", "h", "", ""},
        SplitCase{"h:80/x", 6, "", "", "", "h", "80", "/x"},
        SplitCase{"u@h/x", 5, "", "u", "", "h", "", "/x"},
        SplitCase{"u@h:1/x", 7, "", "u", "", "h", "1", "/x"},
        SplitCase{"u:p@h", 5, "", "u", "p", "h", "", ""},
        SplitCase{"http://h:1@x", 12, "http", "h", "1", "x", "", ""},
        // Only "//" after the first colon marks a scheme.
        SplitCase{"http:/x", 7, "", "", "", "http", "", "/x"},
        SplitCase{"http:", 5, "", "", "", "http", "", ""},
        // Delimiters inside the path are the path's.
        SplitCase{"/a:b@c//d", 9, "", "", "", "", "", "/a:b@c//d"},
        SplitCase{"//x", 3, "", "", "", "", "", "//x"},
        SplitCase{"", 0, "", "", "", "", "", ""},
        // A scheme that is followed by "/" is no scheme, nor a path.
        SplitCase{"a/b", -1, "", "", "", "", "", ""},
        SplitCase{"index.html/", -1, "", "", "", "", "", ""},
        // A second delimiter where it cannot be.
        SplitCase{"http://h:1:2", -1, "", "", "", "", "", ""},
        SplitCase{"http://u:p:q@h", -1, "", "", "", "", "", ""},
        SplitCase{"http://a@b@c", -1, "", "", "", "", "", ""},
        SplitCase{"http://u@h:1@x", -1, "", "", "", "", "", ""},
        SplitCase{"h:1:2", -1, "", "", "", "", "", ""}));

TEST(SplitTarget, AsteriskHasNoPath) {
  UrlParts parts;
  ASSERT_EQ(split_target("*", parts), 1);
  EXPECT_EQ(parts.path.data(), nullptr);
}

TEST(SplitTarget, ClearsPartsOfAnEarlierSplit) {
  UrlParts parts;
  // Fills all six parts, so that each one the next split lacks has an old value to lose.
  ASSERT_GT(split_target("http://u:p@h:1/x", parts), 0);
  ASSERT_EQ(split_target("/y", parts), 2);
  EXPECT_EQ(parts.scheme.data(), nullptr);
  EXPECT_EQ(parts.user.data(), nullptr);
  EXPECT_EQ(parts.password.data(), nullptr);
  EXPECT_EQ(parts.host.data(), nullptr);
  EXPECT_EQ(parts.port.data(), nullptr);
  EXPECT_EQ(parts.path, "/y");
}

}  // namespace
}  // namespace bastivo
