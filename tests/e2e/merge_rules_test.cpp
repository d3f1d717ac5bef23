// bastivod --merge-rules: an installation made from an older shipped
// configuration gets the rules the new one ships, keeps its own rules and
// their states, says what it did, and starts with the result.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace bastivo::test {
namespace {

std::string bastivod() { return std::string(BASTIVO_BINARY_DIR) + "/service/bastivod"; }
const std::string kShipped = std::string(BASTIVO_SOURCE_DIR) + "/data/config.xml";

std::string read(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Cuts the line of the rule named name out of document; returns it.
std::string cut_rule(std::string& document, const std::string& name) {
  const std::size_t at = document.find("name=\"" + name + "\"");
  EXPECT_NE(at, std::string::npos) << name;
  const std::size_t start = document.rfind('\n', at) + 1;
  const std::size_t end = document.find('\n', at) + 1;
  const std::string line = document.substr(start, end - start);
  document.erase(start, end - start);
  return line;
}

std::string real_path(const std::string& path) {
  char full[PATH_MAX];
  return realpath(path.c_str(), full) != nullptr ? full : path;
}

TEST(MergeRules, AnOlderInstallationGetsTheNewRulesAndKeepsItsOwn) {
  TempDir dir("merge-rules");
  std::string installed = read(kShipped);
  ASSERT_FALSE(installed.empty());
  // As an older version shipped it, and as the administrator changed it:
  // two rules it did not have, one rule switched off and changed, one rule
  // of its own, its own port.
  cut_rule(installed, "sqli_union_select");
  cut_rule(installed, ".phps");
  const std::string tautology = cut_rule(installed, "sqli_tautology");
  std::string off = std::regex_replace(tautology, std::regex("status=\"valid\""), "status=\"invalid\"");
  off = std::regex_replace(off, std::regex(" in=\"[^\"]*\""), "");
  off = std::regex_replace(off, std::regex(" keyword=\"[^\"]*\""), " keyword=\"(?i)\\bor\\s+1=1\"");
  const std::size_t basic = installed.find("<filter type=\"basic\">");
  ASSERT_NE(basic, std::string::npos);
  installed.insert(installed.find('\n', basic) + 1,
                   off + "   <rule name=\"our_rule\" keyword=\"internal-only\" status=\"valid\" group=\"7\"/>\n");
  installed = std::regex_replace(installed, std::regex("listen_port=\"8000\""), "listen_port=\"8123\"");
  dir.write("config.xml", installed);

  const CommandResult r = run_command({bastivod(), "--base-dir", dir.path(), "--merge-rules", kShipped});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string base = real_path(dir.path());
  EXPECT_NE(r.out.find("Added 2 rules of " + kShipped + " to " + base + "/config.xml:\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  <filter type=\"file\">: .phps\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  <filter type=\"basic\">: sqli_union_select\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  sqli_tautology (keyword"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Restart the firewall for them to take effect"), std::string::npos) << r.out;

  const std::string merged = read(dir.file("config.xml"));
  EXPECT_NE(merged.find("listen_port=\"8123\""), std::string::npos);
  EXPECT_NE(merged.find("name=\"our_rule\""), std::string::npos);
  EXPECT_NE(merged.find(std::regex_replace(off, std::regex("^ +|\n"), "")), std::string::npos) << off;
  EXPECT_NE(merged.find("name=\"sqli_union_select\""), std::string::npos);
  EXPECT_NE(merged.find("name=\".phps\""), std::string::npos);

  // Merged, the installation has every shipped rule: nothing more to add,
  // and the file stays as it is.
  const CommandResult again = run_command({bastivod(), "--base-dir", dir.path(), "--merge-rules", kShipped});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("Nothing to add"), std::string::npos) << again.out;
  EXPECT_EQ(read(dir.file("config.xml")), merged);
}

TEST(MergeRules, IsDocumentedAndSaysWhatCannotBeRead) {
  const CommandResult help = run_command({bastivod(), "--help"});
  EXPECT_NE(help.out.find("--merge-rules SHIPPED.xml"), std::string::npos) << help.out;

  TempDir dir("merge-rules");
  dir.write("config.xml", read(kShipped));
  const CommandResult missing = run_command({bastivod(), "--base-dir", dir.path(), "--merge-rules", dir.file("no.xml")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("bastivod: cannot read the shipped configuration " + dir.file("no.xml")),
            std::string::npos)
      << missing.err;
  dir.write("bad.xml", "<config/>");
  const CommandResult wrong = run_command({bastivod(), "--base-dir", dir.path(), "--merge-rules", dir.file("bad.xml")});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.err.find("bad.xml cannot be used"), std::string::npos) << wrong.err;
  // One thing at a time: a merge alongside a check would check the file
  // before the merge changed it.
  const CommandResult both = run_command({bastivod(), "--base-dir", dir.path(), "--check", "--merge-rules", kShipped});
  EXPECT_EQ(both.status, 2);
  EXPECT_NE(both.err.find("--merge-rules goes with neither --check nor --replay"), std::string::npos) << both.err;
  EXPECT_EQ(read(dir.file("config.xml")), read(kShipped));
}

}  // namespace
}  // namespace bastivo
