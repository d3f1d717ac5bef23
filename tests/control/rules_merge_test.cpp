// Taking a newer shipped rule set into an installed configuration: the
// shipped rules missing by name are added as shipped, the installation's
// own rules and their states stay, groups are matched by name, and a second
// merge adds nothing.
#include "control/rules_merge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_xml.h"
#include "rules/rule_list.h"
#include "tests/support/temp_dir.h"

namespace bastivo {
namespace {

// A document with these filter elements in its static policy.
std::string document(const std::string& filters) {
  // Both documents get the same site attributes, so they differ only in their filters. The filters
  // text goes in unescaped and has to be well-formed XML.
  return "<?xml version=\"1.0\"?>\n<site name=\"s\" url=\"u\" ip=\"127.0.0.1\" port=\"8080\" listen_port=\"8000\" "
         "start_count=\"3\" ttl=\"45\" ssl=\"disable\">\n <policy type=\"static\">\n" +
         filters + " </policy>\n</site>\n";
}

// Set up to clash with kShipped: sql_injection has id 2 here and 3 there, id 8 belongs to
// our_group here and to probes there, and PUT, .bak and sqli_union differ from the shipped rules
// of the same name. There is no buffer filter, so that list starts empty.
const char kInstalled[] =
    "  <filter type=\"method\">\n"
    "   <rule keyword=\"GET\" status=\"valid\"/>\n"
    "   <rule keyword=\"PUT\" status=\"valid\" description=\"ours\"/>\n"
    "  </filter>\n"
    "  <filter type=\"group\">\n"
    "   <rule name=\"sql_injection\" id=\"2\"/>\n"
    "   <rule name=\"our_group\" id=\"8\"/>\n"
    "  </filter>\n"
    "  <filter type=\"file\" enable=\"1\">\n"
    "   <rule name=\".bak\" keyword=\"\\.bak$\" status=\"invalid\"/>\n"
    "  </filter>\n"
    "  <filter type=\"basic\">\n"
    "   <rule name=\"sqli_union\" keyword=\"union select\" status=\"invalid\" group=\"2\"/>\n"
    "   <rule name=\"ours\" keyword=\"secret\" status=\"valid\" group=\"8\"/>\n"
    "  </filter>\n";

// Method rules carry no name attribute, so their keyword serves as the name. The keyword of broken
// is not a valid regular expression, and sqli_grammar has a detector in place of a keyword; the
// merge has to bring in both.
const char kShipped[] =
    "  <filter type=\"method\">\n"
    "   <rule keyword=\"GET\" status=\"valid\" description=\"Retrieve\"/>\n"
    "   <rule keyword=\"PUT\" status=\"invalid\"/>\n"
    "   <rule keyword=\"PATCH\" status=\"invalid\" description=\"Change part\"/>\n"
    "  </filter>\n"
    "  <filter type=\"buffer\">\n"
    "   <rule name=\"Cookie\" status=\"valid\" length=\"8192\"/>\n"
    "  </filter>\n"
    "  <filter type=\"group\">\n"
    "   <rule name=\"sql_injection\" id=\"3\"/>\n"
    "   <rule name=\"probes\" id=\"8\" description=\"Scanners\"/>\n"
    "  </filter>\n"
    "  <filter type=\"file\" enable=\"1\">\n"
    "   <rule name=\".bak\" keyword=\"(?i)\\.bak$\" status=\"valid\" view=\"decoded\"/>\n"
    "   <rule name=\"server_scripts\" keyword=\"(?i)\\.php$\" status=\"valid\" view=\"decoded\" in=\"uploads\"/>\n"
    "  </filter>\n"
    "  <filter type=\"basic\">\n"
    "   <rule name=\"sqli_union\" keyword=\"union select\" status=\"valid\" group=\"3\" in=\"target body cookies\"/>\n"
    "   <rule name=\"sqli_cookie\" keyword=\"'\" status=\"valid\" group=\"3\" view=\"decoded\" in=\"cookies\" "
    "description=\"Quote\"/>\n"
    "   <rule name=\"scanner_agents\" keyword=\"sqlmap\" status=\"invalid\" group=\"8\" in=\"headers\"/>\n"
    "   <rule name=\"broken\" keyword=\"(\" status=\"valid\" group=\"3\"/>\n"
    "   <rule name=\"sqli_grammar\" status=\"valid\" group=\"3\" detector=\"sql\" in=\"target body\"/>\n"
    "  </filter>\n";

// The settings compared in one go. The defaulted comparison needs every field equal; description
// and detector are not among them and are checked separately.
struct Entry {
  std::string name;
  int status;
  int value;
  int group;
  std::string keyword;
  RuleView view;
  PlaceSet places;
  bool operator==(const Entry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Entry& e) {
  return out << "{" << e.name << " " << e.status << " " << e.value << " " << e.group << " " << e.keyword << " "
             << static_cast<int>(e.view) << " " << static_cast<int>(e.places) << "}";
}

// Keeps the order of the list, so a comparison also checks where a merged rule landed: after the
// installation's own.
std::vector<Entry> entries(const ListLink& list) {
  std::vector<Entry> out;
  for (const RuleEntry& e : list_entries<RuleEntry>(list)) {
    out.push_back({e.name, e.status, e.value, e.group, e.keyword, e.view, e.places});
  }
  return out;
}

TEST(RulesMerge, AddsTheMissingRulesAsShippedAndLeavesTheInstallationsOwn) {
  test::TempDir dir("rules-merge");
  // Loading a configuration sets the idle time get_ttl returns, which outlives the SiteConfig. It
  // is noted here and put back at the end for the other tests of the process.
  const int saved_ttl = get_ttl();
  dir.write("config.xml", document(kInstalled));
  dir.write("shipped.xml", document(kShipped));
  RulesMerge merge;
  std::string problem;
  ASSERT_EQ(merge_rules_file(dir.path(), dir.file("shipped.xml"), merge, problem), 0) << problem;

  std::vector<std::string> added;
  for (const RulesMerge::Rule& r : merge.added) added.push_back(std::string(r.list) + " " + r.name);
  // Added rules are reported list by list, and within a list in shipped order.
  EXPECT_EQ(added, (std::vector<std::string>{"method PATCH", "buffer Cookie", "group probes", "file server_scripts",
                                             "basic sqli_cookie", "basic scanner_agents", "basic broken",
                                             "basic sqli_grammar"}));
  std::vector<std::string> differing;
  for (const RulesMerge::Rule& r : merge.differing) differing.push_back(r.name + ": " + r.differs);
  // Status and description do not count as differences: PUT is valid here and invalid in the
  // shipped set, yet is not named. Nor does the group number of sqli_union, 2 against 3, since
  // both stand for sql_injection.
  EXPECT_EQ(differing, (std::vector<std::string>{".bak: keyword, view", "sqli_union: places"}));
  // Counts the installation's rules whether or not the shipped set has them: 2 methods, 2 groups,
  // 1 file rule and 2 basic rules make 7.
  EXPECT_EQ(merge.kept, 7u);

  // What was saved, read back.
  SiteConfig c;
  config_init(&c, dir.path().c_str());
  ASSERT_EQ(config_load("config.xml", c, &problem), 0) << problem;
  EXPECT_EQ(get_ttl(), 45);  // the installation's idle time, not the shipped file's
  const PlaceSet target = kTargetOnly;
  // The method's keyword is read into name, which leaves keyword empty. PUT keeps the
  // installation's 1, while PATCH arrives with the shipped 0.
  EXPECT_EQ(entries(c.method_rules), (std::vector<Entry>{{"GET", 1, 0, 0, "", RuleView::raw, target},
                                                          {"PUT", 1, 0, 0, "", RuleView::raw, target},
                                                          {"PATCH", 0, 0, 0, "", RuleView::raw, target}}));
  // A list the installation lacked altogether is created by the merge; the length attribute is
  // read into value.
  EXPECT_EQ(entries(c.buffer_rules), (std::vector<Entry>{{"Cookie", 1, 8192, 0, "", RuleView::raw, target}}));
  // The shipped group whose id the installation uses for its own gets the
  // next free one.
  EXPECT_EQ(entries(c.rule_groups), (std::vector<Entry>{{"sql_injection", 1, 2, 0, "", RuleView::raw, target},
                                                         {"our_group", 1, 8, 0, "", RuleView::raw, target},
                                                         {"probes", 1, 9, 0, "", RuleView::raw, target}}));
  // The installation's .bak stays switched off with its own keyword and raw view, although the
  // shipped one differs in all three.
  EXPECT_EQ(entries(c.file_rules),
            (std::vector<Entry>{{".bak", 0, 0, 0, "\\.bak$", RuleView::raw, target},
                                {"server_scripts", 1, 0, 0, "(?i)\\.php$", RuleView::decoded,
                                 place_bit(Place::uploads)}}));
  // Group numbers of added rules are translated through the group's name: shipped 3 is
  // sql_injection, which is 2 here, and shipped 8 is probes, which became 9. Copied unchanged,
  // scanner_agents would land in our_group.
  EXPECT_EQ(entries(c.basic_rules),
            (std::vector<Entry>{
                {"sqli_union", 0, 0, 2, "union select", RuleView::raw, target},
                {"ours", 1, 0, 8, "secret", RuleView::raw, target},
                {"sqli_cookie", 1, 0, 2, "'", RuleView::decoded, place_bit(Place::cookies)},
                {"scanner_agents", 0, 0, 9, "sqlmap", RuleView::raw, place_bit(Place::headers)},
                {"broken", 1, 0, 2, "(", RuleView::raw, target},
                {"sqli_grammar", 1, 0, 2, "", RuleView::raw, target | place_bit(Place::body)},
            }));
  // A detector rule comes with its detector.
  const RuleEntry& grammar = *static_cast<const RuleEntry*>(c.basic_rules.prev);
  EXPECT_EQ(grammar.detector, Detector::sql);
  EXPECT_EQ(grammar.detector_source, "sql");
  EXPECT_TRUE(grammar.compile_error.empty()) << grammar.compile_error;
  // The list head holds no rule itself, so three steps from it lead to the third entry,
  // sqli_cookie, and one step back from it leads to the last.
  const RuleEntry& cookie = *static_cast<const RuleEntry*>(c.basic_rules.next->next->next);
  EXPECT_EQ(cookie.description.value_or(""), "Quote");
  // Comes after the last use of grammar and cookie, which refer to entries inside this list.
  config_free(&c);

  // Merged once, nothing is missing: the file is not written again.
  const std::string saved = dir.read("config.xml");
  RulesMerge again;
  ASSERT_EQ(merge_rules_file(dir.path(), dir.file("shipped.xml"), again, problem), 0) << problem;
  // probes now has id 9 here against the shipped 8; matching groups by name is what keeps it from
  // being added again.
  EXPECT_TRUE(again.added.empty());
  EXPECT_EQ(dir.read("config.xml"), saved);
  set_ttl(saved_ttl);
}

TEST(RulesMerge, SaysWhichFileCannotBeUsed) {
  test::TempDir dir("rules-merge");
  dir.write("config.xml", document(kInstalled));
  dir.write("broken.xml", "<site><policy");
  RulesMerge merge;
  std::string problem;
  EXPECT_EQ(merge_rules_file(dir.path(), dir.file("broken.xml"), merge, problem), -2);
  EXPECT_NE(problem.find("broken.xml cannot be used"), std::string::npos) << problem;
  // Well-formed XML this time, but the port is above 65535, the highest there is. The shipped file
  // is a good one, so the failure can only come from the installed configuration.
  dir.write("config.xml", "<site port=\"70000\"/>");
  dir.write("shipped.xml", document(kShipped));
  EXPECT_EQ(merge_rules_file(dir.path(), dir.file("shipped.xml"), merge, problem), -1);
  EXPECT_NE(problem.find("config.xml cannot be used"), std::string::npos) << problem;
  // A configuration that cannot be used is left exactly as it was, not replaced by a merged one.
  EXPECT_EQ(dir.read("config.xml"), "<site port=\"70000\"/>");
}

}  // namespace
}  // namespace bastivo
