// The byte classes against the C library's in the C locale, over every byte
// value: the parsers rely on both meaning the same bytes, whatever locale
// the process runs in.
#include "base/ascii.h"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstdlib>

namespace bastivo {
namespace {

TEST(Ascii, EveryByteIsClassedAsTheCLocaleClassesIt) {
  ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr);
  for (int c = 0; c < 256; ++c) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_EQ(is_c_space(byte), std::isspace(c) != 0) << c;
    EXPECT_EQ(is_blank(byte), std::isspace(c) != 0 && c != '\n') << c;
    EXPECT_EQ(ascii_lower(byte), std::tolower(c)) << c;
    if (std::isxdigit(c)) {
      const char digit[2] = {static_cast<char>(c), '\0'};
      EXPECT_EQ(hex_value(byte), std::strtol(digit, nullptr, 16)) << c;
    } else {
      EXPECT_EQ(hex_value(byte), -1) << c;
    }
  }
}

TEST(Ascii, EqualsLowerFoldsOnlyTheTextsAsciiLetters) {
  const struct {
    const char* text;
    const char* lower;
    bool equal;
  } cases[] = {
      {"Content-Length", "content-length", true},
      {"CONTENT-LENGTH", "content-length", true},
      {"content-length", "content-length", true},
      {"Content-Lengt", "content-length", false},
      {"Content_Length", "content-length", false},
      // The lower word is taken as it is: an upper-case letter in it never
      // matches.
      {"chunked", "Chunked", false},
      // Bytes beyond ASCII are compared as they are (no locale folds them).
      {"\xC3\x89t\xC3\xA9", "\xC3\x89t\xC3\xA9", true},
      {"\xC3\x89", "\xC3\xA9", false},
      {"", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(equals_lower(c.text, c.lower), c.equal) << c.text << " / " << c.lower;
}

}  // namespace
}  // namespace bastivo
