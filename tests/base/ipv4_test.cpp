// The IPv4 grammars side by side: one text, what each reader makes of it.
#include "base/ipv4.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace bastivo {
namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

TEST(Ipv4, EachGrammarReadsWhatItShould) {
  struct Case {
    const char* text;
    std::optional<uint32_t> dotted_quad;  // nothing: refused
    uint32_t classic;
  };
  const Case cases[] = {
      {"192.168.1.10", 0xC0A8010A, 0xC0A8010A},
      {"0.0.0.0", 0, 0},
      {"255.255.255.255", 0xFFFFFFFF, kNone},
      // The console reads leading zeros as decimal; inet_addr as octal, and 9
      // is no octal digit.
      {"010.001.000.009", 0x0A010009, kNone},
      {"010.001.000.007", 0x0A010007, 0x08010007},
      // Fewer parts: the last fills the bytes the others leave.
      {"1.2.3", std::nullopt, 0x01020003},
      {"1.2", std::nullopt, 0x01000002},
      {"16909060", std::nullopt, 0x01020304},
      {"0x7f.1", std::nullopt, 0x7F000001},
      {"192.168.1.256", std::nullopt, kNone},
      {"192.168..10", std::nullopt, kNone},
      {"1.2.3.4.5", std::nullopt, kNone},
      {"192.168.1.1a", std::nullopt, kNone},
      {"localhost", std::nullopt, kNone},
      // inet_addr stops at white space; the console takes nothing after the
      // fourth number.
      {"1.2.3.4 ", std::nullopt, 0x01020304},
      {" 1.2.3.4", std::nullopt, kNone},
      {"1.2.3.", std::nullopt, kNone},
      {".1.2.3", std::nullopt, kNone},
      {"192.168.100.1000", std::nullopt, kNone},  // 16 characters
      {"", std::nullopt, kNone},
  };
  for (const Case& c : cases) {
    uint32_t address = 77;
    EXPECT_EQ(parse_ipv4_dotted_quad(c.text, address), c.dotted_quad.has_value()) << c.text;
    EXPECT_EQ(address, c.dotted_quad.value_or(77)) << c.text;
    EXPECT_EQ(parse_ipv4_classic(c.text), c.classic) << c.text;
  }
}

// What format_ipv4 writes, every reader reads back as the same address.
TEST(Ipv4, TheWrittenFormReadsBackInEveryGrammar) {
  for (const uint32_t address : {0u, 1u, 0x7F000001u, 0x0A00FF09u, 0xC0A80114u, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
    char text[16];
    format_ipv4(address, text);
    uint32_t read = 0;
    EXPECT_TRUE(parse_ipv4_dotted_quad(text, read)) << text;
    EXPECT_EQ(read, address) << text;
    EXPECT_EQ(parse_ipv4_classic(text), address) << text;
  }
  char text[16];
  format_ipv4(0xFFFFFFFF, text);
  EXPECT_STREQ(text, "255.255.255.255");
  format_ipv4(0x0A000009, text);
  EXPECT_STREQ(text, "10.0.0.9");
}

}  // namespace
}  // namespace bastivo
