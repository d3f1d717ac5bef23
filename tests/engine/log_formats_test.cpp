// The combined and JSON lines, to the byte, for what a client may send.
#include "engine/log_formats.h"

#include <gtest/gtest.h>

#include <string>

namespace bastivo {
namespace {

// The expected lines spell out only these fields, so the weekday and day of year stay zero. Years
// count from 1900 and months from 0.
std::tm noon() {
  std::tm t{};
  t.tm_year = 127;  // 2027
  t.tm_mon = 0;
  t.tm_mday = 3;
  t.tm_hour = 19;
  t.tm_min = 5;
  t.tm_sec = 3;
  return t;
}

TEST(LogFormats, CombinedAndJsonLines) {
  const std::tm when = noon();
  LoggedRequest r;
  // One byte per part, the highest first: C0 00 02 01 is 192.0.2.1.
  r.address = IpAddress::v4(0xC0000201);
  r.method = "GET";
  r.target = "/a b\x01\"\\\xff";
  r.version = "HTTP/1.1";
  r.referer = "";
  r.user_agent = "Agent 1.0 (\"x\")";
  char combined_time[kLogTimeText];
  char json_time[kLogTimeText];
  // The offset is in seconds east of UTC: -19800 comes out as -0530.
  log_times(when, -(5 * 3600 + 30 * 60), combined_time, json_time);
  r.combined_time = combined_time;
  r.json_time = json_time;
  LoggedAnswer a;
  a.status = 404;
  a.bytes = 13;
  a.duration_us = 1234;

  std::string combined;
  // The three calls append to one string and must keep this order, since the referer and user
  // agent follow the status and size.
  combined_head(r, combined);
  combined_answer(a, combined);
  combined_tail(r, combined);
  EXPECT_EQ(combined,
            "192.0.2.1 - - [03/Jan/2027:19:05:03 -0530] \"GET /a\\x20b\\x01\\x22\\x5c\\xff HTTP/1.1\" 404 13 \"-\" "
            "\"Agent 1.0 (\\x22x\\x22)\"\n");
  // No body is "-", as Apache writes it.
  std::string empty;
  combined_answer(LoggedAnswer{304, 0, 0}, empty);
  EXPECT_EQ(empty, " 304 -");

  std::string json;
  r.user = "bob";
  // r.json_time is not set again: it still refers to this buffer, so the JSON line shows the new
  // offset, +01:00.
  log_times(when, 3600, combined_time, json_time);
  json_head(r, json);
  // Closes the object and ends the line, so JSON needs no tail call; 1234 microseconds become
  // 1.234 ms.
  json_answer(a, json);
  EXPECT_EQ(json,
            "{\"time\":\"2027-01-03T19:05:03+01:00\",\"address\":\"192.0.2.1\",\"user\":\"bob\",\"method\":\"GET\","
            "\"target\":\"/a b\\u0001\\\"\\\\\\u00ff\",\"version\":\"HTTP/1.1\",\"referer\":\"\","
            "\"user_agent\":\"Agent 1.0 (\\\"x\\\")\",\"status\":404,\"bytes\":13,\"duration_ms\":1.234}\n");
  std::string refusal;
  // Starts with a comma and closes the object, as json_answer does.
  json_refusal(403, {"BASIC:union select", "union select", "target"}, refusal);
  EXPECT_EQ(refusal, ",\"status\":403,\"reason\":\"BASIC:union select\",\"rule\":\"union select\",\"place\":\"target\"}\n");
}

// An IPv6 client in its standard form, and an IPv4 one of a dual-stack
// socket as plain IPv4, in both formats.
TEST(LogFormats, AddressesOfBothFamilies) {
  const std::tm when = noon();
  char combined_time[kLogTimeText];
  char json_time[kLogTimeText];
  log_times(when, 0, combined_time, json_time);
  const std::pair<const char*, const char*> cases[] = {
      {"2001:DB8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"::ffff:198.51.100.9", "198.51.100.9"},
  };
  for (const auto& [given, written] : cases) {
    SCOPED_TRACE(given);
    LoggedRequest r;
    ASSERT_TRUE(parse_ip(given, r.address));
    r.method = "GET";
    r.target = "/";
    r.version = "HTTP/1.1";
    r.combined_time = combined_time;
    r.json_time = json_time;
    std::string combined;
    combined_head(r, combined);
    EXPECT_TRUE(combined.starts_with(std::string(written) + " - - [03/Jan/2027:19:05:03 +0000] ")) << combined;
    std::string json;
    json_head(r, json);
    EXPECT_NE(json.find(",\"address\":\"" + std::string(written) + "\","), std::string::npos) << json;
  }
}

}  // namespace
}  // namespace bastivo
