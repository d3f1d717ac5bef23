// Detector rules end to end: the real program refuses what only a detector
// recognises and passes the ordinary values that look like it, says DETECT:
// for the same requests in detection-only operation, and --replay gives
// for the logged traffic the verdicts the engine gave.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/origin.h"
#include "tests/support/process.h"

namespace bastivo::test {
namespace {

const char kBasicRules[] =
    "  <filter type=\"basic\">\n"
    "   <rule name=\"script_tag\" keyword=\"(?i)&lt;script\" status=\"valid\" group=\"5\" view=\"decoded\"/>\n"
    "   <rule name=\"cmd\" status=\"valid\" group=\"1\" detector=\"shell\"/>\n"
    "   <rule name=\"sqli\" status=\"valid\" group=\"2\" detector=\"sql\"/>\n"
    "   <rule name=\"xss\" status=\"valid\" group=\"5\" detector=\"html\"/>\n"
    "   <rule name=\"paths\" status=\"valid\" group=\"6\" detector=\"path\"/>\n"
    "  </filter>\n";

struct Case {
  std::string target;
  const char* rule;  // the refusing rule, or null for an ordinary request
};

// Techniques no pattern here lists, and the ordinary values that look most
// like them.
const std::vector<Case> kCases = {
    {"/item?id=1%27%20or%201%3C%3D%3E1%23", "sqli"},
    {"/item?id=1%20AND%201%20BETWEEN%200%20AND%202", "sqli"},
    {"/ping?host=x%26%26w%22h%22o%22a%22m%22i", "cmd"},
    {"/ping?host=x%3B%2F%3F%3F%3F%2Fc%3Ft%20%2Fetc%2Fpasswd", "cmd"},
    {"/page?name=%27-confirm%601%60-%27", "xss"},
    {"/page?name=%3Csvg%2Fonload%3Dalert(1)%3E", "xss"},
    {"/.cursor/mcp.json", "paths"},
    {"/view?file=..%5C..%5Cwindows%5Cwin.ini", "paths"},
    {"/search?q=O%27Brien%27s%20union%20of%20workers", nullptr},
    {"/search?q=salt%20%26%20pepper%3B%20cat%20food", nullptr},
    {"/search?q=%3Cb%3Ebold%3C%2Fb%3E%20and%20%26lt%3Bscript%26gt%3B", nullptr},
    {"/download?file=C%3A%5CUsers%5Calice%5Creport.docx", nullptr},
    {"/.well-known/security.txt", nullptr},
};

// The rules above, GET and POST allowed, in front of origin.
FirewallOptions detector_options(const Origin& origin, bool detect_only) {
  FirewallOptions options;
  options.backend_port = origin.port();
  options.static_filters = default_method_filter() + kBasicRules;
  options.detect_only = detect_only;
  return options;
}

TEST(Detectors, RefuseWhatOnlyTheyRecogniseAndPassItsLookAlikes) {
  Origin origin;
  Firewall firewall(detector_options(origin, false));
  ASSERT_TRUE(firewall.start());
  std::size_t passed = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.target);
    RawClient client(firewall.port());
    ASSERT_TRUE(client.send_all("GET " + c.target + " HTTP/1.1\r\nHost: a\r\n\r\n"));
    if (c.rule == nullptr) {
      EXPECT_EQ(client.read_response().status, 200);
      ++passed;
      continue;
    }
    EXPECT_EQ(client.read_response().status, 403);
    EXPECT_TRUE(firewall.wait_for_attack_log("\"GET " + c.target + " HTTP/1.1 \" 403 BASIC:" + c.rule + "\n"))
        << firewall.attack_log();
  }
  EXPECT_EQ(origin.requests_served(), passed);
}

TEST(Detectors, DetectionOnlyAndReplayGiveTheVerdictsOfTheEngine) {
  Origin origin;
  Firewall firewall(detector_options(origin, true));
  ASSERT_TRUE(firewall.start());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.target);
    RawClient client(firewall.port());
    ASSERT_TRUE(client.send_all("GET " + c.target + " HTTP/1.1\r\nHost: a\r\n\r\n"));
    EXPECT_EQ(client.read_response().status, 200);
    if (c.rule != nullptr) {
      EXPECT_TRUE(firewall.wait_for_attack_log("\"GET " + c.target + " HTTP/1.1 \" 200 DETECT:BASIC:" + c.rule + "\n"))
          << firewall.attack_log();
    }
  }
  ASSERT_TRUE(firewall.wait_for_access_log(kCases.back().target));
  EXPECT_EQ(origin.requests_served(), kCases.size());
  ASSERT_EQ(firewall.stop(), 0);
  const std::vector<std::string> files = firewall.access_log_files();
  ASSERT_EQ(files.size(), 1u);

  const CommandResult r = run_command(
      {std::string(BASTIVO_BINARY_DIR) + "/service/bastivod", "--base-dir", firewall.base_dir(), "--replay", files[0]});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* rule : {"sqli", "cmd", "xss", "paths"}) {
    EXPECT_NE(r.out.find(std::string("2  BASIC:") + rule + "\n"), std::string::npos) << rule << "\n" << r.out;
  }
  EXPECT_NE(r.out.find("13 lines, 13 requests: 8 would be refused, 5 would pass\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace bastivo::test
