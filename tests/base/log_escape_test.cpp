// The log fields' escaping and its inverse: every byte value written and
// read back, what is escaped, and what the reader keeps as text.
#include "base/log_escape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bastivo {
namespace {

TEST(LogEscape, EveryByteValueReadsBackAsItself) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte) {
    const std::string one(1, static_cast<char>(byte));
    const std::string escaped = log_escaped(one);
    // A field is one word of printable ASCII.
    for (const char c : escaped) {
      EXPECT_TRUE(c > 0x20 && c < 0x7f && c != '"') << "byte " << byte << " written as " << escaped;
    }
    EXPECT_EQ(escaped.size(), log_plain_byte(static_cast<unsigned char>(byte)) ? 1u : 4u) << byte;
    std::string back;
    log_unescape(escaped, back);
    EXPECT_EQ(back, one) << "byte " << byte << " written as " << escaped;
    all += one;
  }
  // All of them at once, and a text that looks like an escape already.
  for (const std::string& text : {all, std::string("/a\\x41b\\x0a"), std::string("\\\\xx\\x")}) {
    std::string back;
    log_unescape(log_escaped(text), back);
    EXPECT_EQ(back, text);
  }
}

TEST(LogEscape, WritesRunsAndEscapes) {
  const struct {
    std::string text;
    const char* written;
  } cases[] = {
      {"/plain?a=1&b=%20", "/plain?a=1&b=%20"},
      {"/a b", "/a\\x20b"},
      {"/\"q\"", "/\\x22q\\x22"},
      {"C:\\x", "C:\\x5cx"},
      {"\r\n\x1b[31m", "\\x0d\\x0a\\x1b[31m"},
      {std::string("\0\x7f\xff", 3), "\\x00\\x7f\\xff"},
      {"caf\xc3\xa9", "caf\\xc3\\xa9"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(log_escaped(c.text), c.written) << c.written;
  // What the writer is handed: runs of plain bytes, and escapes whole.
  std::vector<std::string> pieces;
  const std::size_t total = log_escape("ab c\"", [&](const char* bytes, std::size_t count) {
    pieces.emplace_back(bytes, count);
    return count;
  });
  EXPECT_EQ(pieces, (std::vector<std::string>{"ab", "\\x20", "c", "\\x22"}));
  EXPECT_EQ(total, 11u);
}

TEST(LogUnescape, KeepsWhatTheWriterDoesNotWrite) {
  const struct {
    const char* logged;
    std::string bytes;
  } cases[] = {
      {"/a\\x0d\\x0ab", "/a\r\nb"},
      {"/\\x00\\x1f\\x7f\\xff\\xC3\\xA9", std::string("/\0\x1f\x7f\xff\xc3\xa9", 7)},
      {"/\\x20\\x22\\x5c", "/ \"\\"},
      // The writer escapes the backslash, so a \xHH of a plain byte is text a
      // log written before that holds; so is what is no escape at all.
      {"/\\x41", "/\\x41"},
      {"/\\x4", "/\\x4"},
      {"/\\xzz\\", "/\\xzz\\"},
      {"\\X0a", "\\X0a"},
  };
  for (const auto& c : cases) {
    std::string out = "left over";
    log_unescape(c.logged, out);
    EXPECT_EQ(out, c.bytes) << c.logged;
  }
}

}  // namespace
}  // namespace bastivo
