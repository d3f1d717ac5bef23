// Replay's parts: a log cut into pieces for several threads giving the
// report one thread gives.
#include "control/replay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace bastivo {
namespace {

// A configuration for replay in dir, allowing GET and POST, with filters.
void write_config(test::TempDir& dir, const std::string& filters) {
  test::FirewallOptions options;
  options.backend_port = 8080;
  options.listen_port = 8000;
  // The method filter goes in front of the caller's filters; it is what refuses the PUT lines with
  // METHOD.
  options.static_filters = test::default_method_filter() + filters;
  dir.write("config.xml", test::firewall_config_xml(options));
}

// Replays one log twice, with one thread and with three. The one-thread report is first checked
// against figures worked out from the loop below, then serves as the reference for the other, so
// an error common to both runs is still caught.
TEST(Replay, PiecesForSeveralThreadsGiveTheOneThreadReport) {
  test::TempDir dir("replay-pieces");
  write_config(dir,
               "  <filter type=\"basic\">\n"
               "   <rule name=\"script\" keyword=\"(?i)&lt;script\" status=\"valid\" group=\"2\" view=\"decoded\"/>\n"
               "   <rule name=\"dots\" keyword=\"\\.\\./\" status=\"valid\" group=\"6\"/>\n"
               // A detector on every thread: each has its own record of values.
               "   <rule name=\"sqli\" status=\"valid\" group=\"2\" detector=\"sql\"/>\n"
               "  </filter>\n");
  // About 13 MB: three pieces of more than 4 MB each.
  std::string log;
  for (int i = 0; i < 120000; ++i) {
    // The padding is there for size: shortening it or lowering the line count shrinks the pieces,
    // and the log has to stay large enough to be cut in three.
    std::string target = "/shop/item?id=" + std::to_string(i) + "&q=blue%20widgets&page=2&padding=" + std::string(20, 'p');
    // The order of these cases matters, as a later one overwrites the target of an earlier one. i
    // = 0 meets the first three and ends as /put, so the first script line is i = 997, the 998th
    // of the log.
    if (i % 997 == 0) target = "/s?q=%3Cscript%3E" + std::to_string(i);
    if (i % 1499 == 0) target = "/a/../" + std::to_string(i);
    if (i % 5003 == 0) target = "/put";
    // Decodes to 1' or 1<=>1# followed by i. Being last, this case keeps all its lines, and no i
    // below 120000 is also a multiple of 5003, which would make it a PUT.
    if (i % 2003 == 1000) target = "/item?id=1%27%20or%201%3C%3D%3E1%23" + std::to_string(i);
    log += "10.0.0.1 - - [17/Dec/2026 09:05:03 ] \"" + std::string(i % 5003 == 0 ? "PUT" : "GET") + " " + target +
           " HTTP/1.1 \" 200\n";
  }
  dir.write("access.log", log);

  ReplayResult one;
  ReplayResult three;
  ASSERT_EQ(replay_access_log(dir.file("access.log"), dir.path(), one, 5, nullptr, 1), 0);
  ASSERT_EQ(replay_access_log(dir.file("access.log"), dir.path(), three, 5, nullptr, 3), 0);
  EXPECT_EQ(one.lines, 120000u);
  EXPECT_EQ(one.requests, 120000u);
  // METHOD and the three rules: script, dots and sqli. Fatal, because the entries are indexed
  // below.
  ASSERT_EQ(one.refusals.size(), 4u);
  EXPECT_EQ(one.refusals[0].reason, "METHOD");  // line 1 (i = 0) is the PUT
  EXPECT_EQ(one.refusals[0].examples.front().first, 1u);
  EXPECT_EQ(one.refusals[1].reason, "BASIC:script");
  // Examples carry the line number counted from 1 and the request as logged, still escaped. The
  // extra parentheses keep the macro from splitting its arguments at the commas.
  EXPECT_EQ(one.refusals[1].examples.front(), (std::pair<uint64_t, std::string>{998, "GET /s?q=%3Cscript%3E997 HTTP/1.1"}));
  const auto detected = std::find_if(one.refusals.begin(), one.refusals.end(),
                                     [](const auto& refusal) { return refusal.reason == "BASIC:sqli"; });
  // Must stop the test here, as the next line would otherwise dereference the end iterator.
  ASSERT_NE(detected, one.refusals.end());
  // 1000 + 2003 * 59 = 119177 is the last such i below 120000, so k runs from 0 to 59.
  EXPECT_EQ(detected->count, 60u);  // i = 1000, 3003, ... 119177

  EXPECT_EQ(three.lines, one.lines);
  EXPECT_EQ(three.requests, one.requests);
  EXPECT_EQ(three.refused, one.refused);
  ASSERT_EQ(three.refusals.size(), one.refusals.size());
  for (std::size_t i = 0; i < one.refusals.size(); ++i) {
    SCOPED_TRACE(one.refusals[i].reason);
    EXPECT_EQ(three.refusals[i].reason, one.refusals[i].reason);
    EXPECT_EQ(three.refusals[i].rule, one.refusals[i].rule);
    EXPECT_EQ(three.refusals[i].count, one.refusals[i].count);
    // Equal examples mean that line numbers found in the later pieces count from the start of the
    // whole log, not of the piece, and that merging keeps the same examples in the same order.
    EXPECT_EQ(three.refusals[i].examples, one.refusals[i].examples);
  }
}

// The access log records the method and target alone: rules that read only
// bodies, cookies, headers or uploads are skipped, and said to be; rules
// that read the target too are replayed over it, and a rule of the query's
// names reads the logged target's names.
TEST(Replay, RulesOfPlacesTheLogDoesNotRecordAreSkippedAndSaidToBe) {
  test::TempDir dir("replay-places");
  write_config(dir,
               "  <filter type=\"file\" enable=\"1\">\n"
               "   <rule name=\".php\" keyword=\"\\.php$\" status=\"valid\" in=\"uploads\"/>\n"
               "  </filter>\n"
               "  <filter type=\"basic\">\n"
               "   <rule name=\"agents\" keyword=\"sqlmap\" status=\"valid\" group=\"7\" in=\"headers\"/>\n"
               "   <rule name=\"cookie_sql\" keyword=\"union\" status=\"valid\" group=\"2\" in=\"cookies body\"/>\n"
               "   <rule name=\"sql\" keyword=\"select\" status=\"valid\" group=\"2\" in=\"target body cookies\"/>\n"
               "   <rule name=\"operators\" keyword=\"^\\$\" status=\"valid\" group=\"5\" view=\"decoded\" in=\"names\"/>\n"
               "   <rule name=\"off\" keyword=\"x\" status=\"invalid\" group=\"5\" in=\"cookies\"/>\n"
               "  </filter>\n");
  // The first line holds .php, union and sqlmap in its target, so each skipped rule would find its
  // keyword there if it were wrongly run over the target. The second is for sql, the third for
  // operators: %24where decodes to $where.
  dir.write("access.log",
            "10.0.0.1 - - [17/Dec/2026 09:05:03 ] \"GET /a.php?union=sqlmap HTTP/1.1 \" 200\n"
            "10.0.0.1 - - [17/Dec/2026 09:05:04 ] \"GET /find?q=select HTTP/1.1 \" 200\n"
            "10.0.0.1 - - [17/Dec/2026 09:05:05 ] \"GET /users?%24where=1 HTTP/1.1 \" 200\n");
  ReplayResult result;
  ASSERT_EQ(replay_access_log(dir.file("access.log"), dir.path(), result, 3, nullptr, 1), 0);
  // The rule named off also reads cookies alone, but its status is invalid, so it is not listed as
  // skipped.
  EXPECT_EQ(result.skipped_rules, (std::vector<std::string>{".php", "agents", "cookie_sql"}));
  // This is sql, which reads the target besides body and cookies. The operators rule counts
  // neither as skipped nor as partly replayed, since the logged target holds the names it reads.
  EXPECT_EQ(result.partly_replayed, 1u);
  // Two refusals from three lines: the request for /a.php passes.
  ASSERT_EQ(result.refusals.size(), 2u);
  EXPECT_EQ(result.refusals[0].reason, "BASIC:sql");
  EXPECT_EQ(result.refusals[1].reason, "BASIC:operators name:%24where");

  char* text = nullptr;
  std::size_t size = 0;
  // Collects the printed report in memory. The buffer and its size can be relied on only after a
  // flush or the fclose below, so the string is built after closing; the buffer then belongs to
  // the caller and is freed once copied.
  std::FILE* out = open_memstream(&text, &size);
  print_replay(result, out);
  std::fclose(out);
  const std::string printed(text, size);
  std::free(text);
  // Fixes the wording for both numbers, "3 rules read" and "1 reads", along with the names in the
  // order of skipped_rules.
  EXPECT_NE(printed.find("rules of bodies, cookies and headers are skipped: the access log records none of them; "
                         "3 rules read nothing else (.php, agents, cookie_sql); 1 reads the target too, and is "
                         "replayed over it\n"),
            std::string::npos)
      << printed;
}

}  // namespace
}  // namespace bastivo
