// bastivod --replay: the current rules over a recorded access log, with the
// exact report a known log gives, and the same verdicts as the engine's own
// for traffic it logged.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/origin.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace bastivo::test {
namespace {

// Runs the bastivod program with --replay and compares its report with what the rules below must
// yield. One test feeds it a handwritten log and expects the whole output word for word, another
// gives it a log that is not there. The last lets a live firewall in detect-only mode write both
// its access log and its attack log, replays the first and checks the counts against the second.
// The handwritten log and the live traffic meet the same rules, so a changed rule shifts the
// expected numbers in both.
const char kRules[] =
    "  <filter type=\"method\">\n"
    "   <rule keyword=\"GET\" status=\"valid\"/>\n"
    "   <rule keyword=\"POST\" status=\"valid\"/>\n"
    "  </filter>\n"
    "  <filter type=\"buffer\">\n"
    "   <rule name=\"Url\" status=\"valid\" length=\"40\"/>\n"
    "   <rule name=\"Cookie\" status=\"valid\" length=\"1\"/>\n"
    "  </filter>\n"
    "  <filter type=\"file\" enable=\"1\">\n"
    "   <rule name=\".bak\" keyword=\"\\.bak$\" status=\"valid\" view=\"decoded\"/>\n"
    "  </filter>\n"
    "  <filter type=\"basic\">\n"
    "   <rule name=\"back_dots\" keyword=\"\\\\\\.\\.\\\\\" status=\"valid\" group=\"6\"/>\n"
    "   <rule name=\"dot_dot_slash\" keyword=\"\\.\\./\" status=\"valid\" group=\"6\" view=\"decoded\"/>\n"
    "   <rule name=\"line_break\" keyword=\"[\\r\\n]\" status=\"valid\" group=\"6\"/>\n"
    "   <rule name=\"capital_a\" keyword=\"^/A$\" status=\"valid\" group=\"6\"/>\n"
    "   <rule name=\"quote_close\" keyword=\"&quot;&gt;\" status=\"valid\" group=\"5\"/>\n"
    "  </filter>\n";

// Resolves links and relative parts. When realpath fails, for instance because the path does not
// exist, the path comes back unchanged.
std::string real_path(const std::string& path) {
  char full[PATH_MAX];
  return realpath(path.c_str(), full) != nullptr ? full : path;
}

std::string bastivod() { return std::string(BASTIVO_BINARY_DIR) + "/service/bastivod"; }

// Builds one access log record. The space before the closing quote is part of the format, and the
// status is 200 even for requests the rules refuse, so the verdicts in the report cannot come from
// the recorded status.
std::string line(const std::string& request) {
  return "127.0.0.1 - - [17/Dec/2026 09:05:03 ] \"" + request + " \" 200\n";
}

TEST(Replay, ReportsPerRuleWhatTheRulesWouldRefuseOfALog) {
  TempDir dir("replay");
  FirewallOptions options;
  options.backend_port = 8080;
  options.listen_port = 8000;
  options.static_filters = kRules;
  dir.write("config.xml", firewall_config_xml(options));
  const std::string log = line("GET / HTTP/1.1") +                        // 1 passes
                          line("GET /a/..%2f..%2fetc HTTP/1.1") +         // 2 dot_dot_slash, decoded
                          line("PUT /x HTTP/1.1") +                       // 3 method
                          line("GET /old/site.ba%6b?v=1 HTTP/1.1") +      // 4 .bak, decoded path
                          "a line that is no record\n" +                  // 5 skipped
                          line("GET /x\\x0d\\x0aSet-Cookie:%20a HTTP/1.1") +  // 6 the log's escapes undone
                          line("GET /\\x41 HTTP/1.1") +                   // 7 text, not an escape: passes
                          line("GET /" + std::string(40, 'a') + " HTTP/1.1") +  // 8 Url limit
                          line("GET /../1 HTTP/1.1") + line("GET /../2 HTTP/1.1") +
                          line("GET /../3 HTTP/1.1") +                    // 9-11 dot_dot_slash
                          line("DELETE /y HTTP/1.0") +                    // 12 method
                          line("POST /../post HTTP/1.1");                 // 13 dot_dot_slash, as for GET
  dir.write("ac261217_090503.log", log);

  const CommandResult r =
      run_command({bastivod(), "--base-dir", dir.path(), "--replay", dir.file("ac261217_090503.log")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");  // no progress line: standard error is no terminal here
  // The report names resolved paths although the program is given dir.path() as it stands.
  const std::string base = real_path(dir.path());
  EXPECT_EQ(r.out,
            "Replaying " + base + "/ac261217_090503.log against the rules of " + base + "/config.xml\n"
            "Checks: method, length, file type and keyword; not DoS protection, the trusted address or learning\n"
            "Header length limits (Authorization, Cookie, Referer, User-Agent) are skipped: the access log records "
            "no headers\n"
            "13 lines, 12 requests: 10 would be refused, 2 would pass\n"
            "1 lines skipped: they hold no request the engine checked\n"
            "         5  BASIC:dot_dot_slash\n"
            "            line 2: GET /a/..%2f..%2fetc HTTP/1.1\n"
            "            line 9: GET /../1 HTTP/1.1\n"
            "            line 10: GET /../2 HTTP/1.1\n"
            "         2  METHOD\n"
            "            line 3: PUT /x HTTP/1.1\n"
            "            line 12: DELETE /y HTTP/1.0\n"
            "         1  FILE_TYPE (rule .bak)\n"
            "            line 4: GET /old/site.ba%6b?v=1 HTTP/1.1\n"
            "         1  BASIC:line_break\n"
            "            line 6: GET /x\\x0d\\x0aSet-Cookie:%20a HTTP/1.1\n"
            "         1  BUFFER_LIMIT (rule Url)\n"
            "            line 8: GET /" + std::string(40, 'a') + " HTTP/1.1\n");
}

TEST(Replay, IsDocumentedAndSaysWhenTheLogCannotBeRead) {
  const CommandResult help = run_command({bastivod(), "--help"});
  EXPECT_NE(help.out.find("--replay FILE"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("The access log must be on"), std::string::npos) << help.out;

  TempDir dir("replay");
  FirewallOptions options;
  options.backend_port = 8080;
  options.listen_port = 8000;
  // The configuration is written so that the missing log is what makes the run fail.
  dir.write("config.xml", firewall_config_xml(options));
  const CommandResult r = run_command({bastivod(), "--base-dir", dir.path(), "--replay", dir.file("none.log")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("bastivod: cannot read the access log " + dir.file("none.log") + ": No such file"),
            std::string::npos)
      << r.err;
}

// What the engine logged while it only detected, replayed against the same
// rules, is refused exactly where the engine said DETECT.
TEST(Replay, GivesTheEnginesOwnVerdictsForTheTrafficItLogged) {
  Origin origin;
  FirewallOptions options;
  options.backend_port = origin.port();
  options.static_filters = kRules;
  options.detect_only = true;
  Firewall firewall(options);
  ASSERT_TRUE(firewall.start());
  // Six of the nine are refused: two by dot_dot_slash and one each by FILE_TYPE, BUFFER_LIMIT,
  // quote_close and back_dots. /x%0d%0ay passes because line_break has no decoded view and sees
  // only the percent signs.
  const std::vector<std::string> targets = {"/",          "/a/..%2f..%2fetc", "/old/site.ba%6b?v=1", "/x%0d%0ay",
                                            "/\x01\x7f/../", "/shop?q=a+b",      "/" + std::string(41, 'b'),
                                            // Written escaped, read back as sent.
                                            "/q?x=\">",    "/a\\..\\b"};
  for (const std::string& target : targets) {
    RawClient client(firewall.port());
    ASSERT_TRUE(client.send_all("GET " + target + " HTTP/1.1\r\nHost: a\r\n\r\n"));
    // Detection only records a verdict, so even a target that breaks a rule reaches the backend
    // and gets its 200.
    EXPECT_EQ(client.read_response().status, 200) << target;
  }
  // The requests go out one after another, so the record to wait for is the last one's. Its
  // backslashes stand in the log as \x5c.
  ASSERT_TRUE(firewall.wait_for_access_log("/a\\x5c..\\x5cb"));
  ASSERT_EQ(firewall.stop(), 0);
  const std::vector<std::string> files = firewall.access_log_files();
  // Replay is given a single file, and the totals below need all nine records in it.
  ASSERT_EQ(files.size(), 1u);

  const CommandResult r = run_command({bastivod(), "--base-dir", firewall.base_dir(), "--replay", files[0]});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string attack = firewall.attack_log();
  for (const char* reason : {"BASIC:dot_dot_slash", "FILE_TYPE", "BUFFER_LIMIT", "BASIC:quote_close", "BASIC:back_dots"}) {
    std::size_t detected = 0;
    // Stepping at past each hit keeps find from returning the same one forever. The line end in
    // the search text makes the reason match to its last character.
    for (std::size_t at = 0; (at = attack.find(std::string("DETECT:") + reason + "\n", at)) != std::string::npos; ++at) {
      ++detected;
    }
    // Without this, a reason that the engine never logged would be compared as a count of 0.
    EXPECT_GT(detected, 0u) << reason;
    EXPECT_NE(r.out.find(std::to_string(detected) + "  " + reason), std::string::npos)
        << reason << "\n" << r.out << attack;
  }
  EXPECT_NE(r.out.find("9 lines, 9 requests: 6 would be refused, 3 would pass\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace bastivo::test
