// The rule pages' reads and edits of the shared rule lists, on a
// configuration loaded from a real config.xml and saved back to it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/config_file.h"
#include "control/rule_edits.h"
#include "checks/request_checks.h"
#include "checks/target_views.h"
#include "control/config_access.h"
#include "rules/rule_entry.h"
#include "rules/rule_list.h"
#include "tests/control/loaded_config.h"
#include "tests/support/test_request.h"

namespace bastivo {
namespace {

using RuleEdits = test::LoadedConfig;

std::vector<std::string> names(RuleList list) {
  std::vector<std::string> out;
  for (const RuleRow& row : rule_rows(list)) out.push_back(row.name);
  return out;
}

std::vector<std::string> names(const ListLink& list) {
  std::vector<std::string> out;
  for (const RuleEntry& entry : list_entries<RuleEntry>(list)) out.push_back(entry.name);
  return out;
}

// What the engine's file type check makes of a GET of target: -1 refused.
int file_check(const std::string& target) {
  test::TestRequest request;
  request.target = target;
  const RequestFacts facts = request.facts();
  TargetViews views(facts.target);
  Verdict verdict;
  return check_file_type(facts, site_config(), views, verdict);
}

// Everything a file type row shows, for comparing whole lists.
std::vector<std::string> file_type_rows() {
  std::vector<std::string> out;
  for (const RuleRow& row : rule_rows(RuleList::FileTypes)) {
    out.push_back(row.name + "|" + row.keyword + "|" + std::to_string(row.status) + "|" + row.description);
  }
  return out;
}

TEST_F(RuleEdits, RowsCopyEachListInOrder) {
  const std::vector<RuleRow> methods = rule_rows(RuleList::Methods);
  ASSERT_EQ(methods.size(), 2u);
  EXPECT_EQ(methods[0].name, "GET");
  EXPECT_EQ(methods[0].description, "read");
  EXPECT_EQ(methods[0].status, 1);
  EXPECT_EQ(methods[1].name, "POST");
  EXPECT_EQ(methods[1].description, "");
  EXPECT_EQ(methods[1].status, 0);

  const std::vector<RuleRow> buffers = rule_rows(RuleList::Buffers);
  ASSERT_EQ(buffers.size(), 2u);
  EXPECT_EQ(buffers[0].value, 100);
  EXPECT_EQ(buffers[1].value, 50);

  const std::vector<RuleRow> groups = rule_rows(RuleList::Groups);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[2].name, "Other");
  EXPECT_EQ(groups[2].value, 8);

  const std::vector<RuleRow> basic = rule_rows(RuleList::Basic);
  ASSERT_EQ(basic.size(), 4u);
  EXPECT_EQ(basic[1].name, "script");
  EXPECT_EQ(basic[1].keyword, "<script");
  EXPECT_EQ(basic[1].group, 2);
  for (const RuleRow& row : basic) {
    EXPECT_EQ(row.hits, 0u);
    EXPECT_EQ(row.compile_error, "");
  }
  EXPECT_EQ(file_type_rows(), (std::vector<std::string>{".bak|\\.bak$|1|backup", ".mdb|\\.mdb$|0|"}));
}

TEST_F(RuleEdits, StatusAndLengthEditsReachTheFile) {
  struct Case {
    RuleList list;
    std::size_t index;
    int status;
    int result;
  };
  const Case cases[] = {
      {RuleList::Methods, 1, 1, 1},    // POST put in force
      {RuleList::Methods, 0, 1, 0},    // GET already was
      {RuleList::Methods, 2, 1, -1},   // no third method
      {RuleList::FileTypes, 0, 0, 1},  // .bak out of force
      {RuleList::Basic, 3, 0, 1},      // probe out of force
      {RuleList::Basic, 4, 0, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(set_rule_status(c.list, c.index, c.status), c.result) << c.index;
  }
  EXPECT_EQ(set_buffer_length(1, 4096), 1);
  EXPECT_EQ(set_buffer_length(0, 100), 0);
  EXPECT_EQ(set_buffer_length(2, 10), -1);

  ASSERT_GT(save_configuration(), 0);
  Reloaded saved;
  reload(saved);
  auto status_of = [](const ListLink& list, const std::string& name) {
    for (const RuleEntry& entry : list_entries<RuleEntry>(list)) {
      if (entry.name == name) return entry.status;
    }
    return -1;
  };
  EXPECT_EQ(status_of(saved.config.method_rules, "POST"), 1);
  EXPECT_EQ(status_of(saved.config.method_rules, "GET"), 1);
  EXPECT_EQ(status_of(saved.config.file_rules, ".bak"), 0);
  EXPECT_EQ(status_of(saved.config.basic_rules, "probe"), 0);
  EXPECT_EQ(status_of(saved.config.basic_rules, "onload"), 1);
  const RuleEntry& cookie = *static_cast<const RuleEntry*>(saved.config.buffer_rules.prev);
  EXPECT_EQ(cookie.name, "Cookie");
  EXPECT_EQ(cookie.value, 4096);
}

TEST(FileTypeText, NameAndPattern) {
  EXPECT_EQ(file_type_name("asp"), ".asp");
  EXPECT_EQ(file_type_name(".asp"), ".asp");  // the dot is not doubled
  EXPECT_EQ(file_type_name("abcdefgh"), ".abcdefgh");
  // Any case: /a.ASP is the same file to most servers.
  EXPECT_EQ(file_type_pattern(".asp"), "(?i)\\.asp$");
  // Not escaped: what the administrator types keeps its pattern meaning.
  EXPECT_EQ(file_type_pattern(".as+p"), "(?i)\\.as+p$");
}

// A name whose pattern matches a path every site serves would refuse the
// whole site; the first such path is named, the others are not looked at.
TEST(FileTypeText, PatternsThatMatchOrdinaryPaths) {
  const std::pair<const char*, const char*> cases[] = {
      {"*", "/"},   // \.*$ matches every path
      {".?", "/"},  // an optional dot
      {"|", "/"},   // an empty alternative
      {"x|", "/"},         {"html", "/index.html"},
      {"css", "/a/b.css"}, {"(css|js)", "/a/b.css"},
      {"asp", ""},         {"as[px]", ""},
      {"htm", ""},                     // .html does not end in .htm
      {"l", ""},           {"(", ""},  // does not compile: told apart by the adder
  };
  for (const auto& [extension, matched] : cases) {
    EXPECT_EQ(ordinary_path_matched(file_type_pattern(file_type_name(extension))), matched) << extension;
  }
}

TEST_F(RuleEdits, AddAppendsAndRefusesDuplicatesAndBadPatterns) {
  EXPECT_EQ(add_file_type(".asp", file_type_pattern(".asp"), 1, "pages"), 0);
  EXPECT_EQ(add_file_type(".ASP", file_type_pattern(".ASP"), 0, ""), 0);  // names are case-sensitive
  const std::vector<std::string> before = file_type_rows();
  EXPECT_EQ(add_file_type(".asp", file_type_pattern(".asp"), 0, "again"), -1);
  EXPECT_EQ(add_file_type(".x(", file_type_pattern(".x("), 1, ""), -2);
  EXPECT_EQ(add_file_type(std::string(".a\0b", 4), "\\.a$", 1, ""), -2);  // no C string holds it
  // A name that would refuse the whole site adds nothing, and a duplicate
  // is still told first.
  EXPECT_EQ(add_file_type(".*", file_type_pattern(".*"), 1, ""), -3);
  EXPECT_EQ(add_file_type(".css", file_type_pattern(".css"), 1, ""), -3);
  EXPECT_EQ(add_file_type(".asp", file_type_pattern(".*"), 1, ""), -1);
  EXPECT_EQ(file_type_rows(), before);
  EXPECT_EQ(before.back(), ".ASP|(?i)\\.ASP$|0|");
  EXPECT_EQ(before[2], ".asp|(?i)\\.asp$|1|pages");

  // The engine's check uses the new entry at once, on the decoded path: a
  // query, an escape or an upper-case spelling does not hide the name's end.
  EXPECT_EQ(file_check("/index.asp"), -1);
  EXPECT_EQ(file_check("/index.ASP"), -1);
  EXPECT_EQ(file_check("/index.aspx"), 0);
  EXPECT_EQ(file_check("/index.asp?page=2"), -1);
  EXPECT_EQ(file_check("/index.as%70"), -1);
  EXPECT_EQ(file_check("/index.AS%50"), -1);
  EXPECT_EQ(file_check("/page?file=index.asp"), 0);
  EXPECT_EQ(file_check("/"), 0);

  ASSERT_GT(save_configuration(), 0);
  Reloaded saved;
  reload(saved);
  const RuleEntry& added = *static_cast<const RuleEntry*>(saved.config.file_rules.prev->prev);
  EXPECT_EQ(added.name, ".asp");
  EXPECT_EQ(added.view, RuleView::decoded);
}

TEST_F(RuleEdits, ValidationIgnoresOnlyTheEntryBeingEdited) {
  const std::string bak = ".bak";
  const std::string mdb = ".mdb";
  EXPECT_EQ(validate_file_type_entry(".bak", "\\.bak$", nullptr), -1);
  EXPECT_EQ(validate_file_type_entry(".bak", "\\.bak$", &bak), 0);
  EXPECT_EQ(validate_file_type_entry(".bak", "\\.bak$", &mdb), -1);
  EXPECT_EQ(validate_file_type_entry(".new", "\\.new$", nullptr), 0);
  EXPECT_EQ(validate_file_type_entry(".new", "\\.new($", nullptr), -2);
  EXPECT_EQ(validate_file_type_entry(".bak", "\\.bak($", &bak), -2);
  EXPECT_EQ(names(RuleList::FileTypes), (std::vector<std::string>{".bak", ".mdb"}));  // a check adds nothing
}

TEST_F(RuleEdits, DeleteRemovesTheExactNameOnly) {
  EXPECT_EQ(delete_file_type(".ba"), -1);
  EXPECT_EQ(delete_file_type(".BAK"), -1);
  EXPECT_EQ(names(RuleList::FileTypes), (std::vector<std::string>{".bak", ".mdb"}));
  EXPECT_EQ(delete_file_type(".bak"), 0);
  EXPECT_EQ(names(RuleList::FileTypes), (std::vector<std::string>{".mdb"}));
  EXPECT_EQ(delete_file_type(".bak"), -1);

  ASSERT_GT(save_configuration(), 0);
  Reloaded saved;
  reload(saved);
  EXPECT_EQ(names(saved.config.file_rules), (std::vector<std::string>{".mdb"}));
}

TEST_F(RuleEdits, RefusedEditLeavesTheListAsItWas) {
  const std::vector<std::string> before = file_type_rows();
  // .mdb renamed to the name of the other entry.
  EXPECT_EQ(edit_file_type(".mdb", ".bak", "\\.bak$", 1, "renamed"), -1);
  EXPECT_EQ(file_type_rows(), before);
  EXPECT_EQ(edit_file_type(".bak", ".ba(", "\\.ba($", 1, ""), -2);
  EXPECT_EQ(file_type_rows(), before);
}

TEST_F(RuleEdits, UnchangedEditIsAcceptedAndMovesTheRowToTheEnd) {
  EXPECT_EQ(edit_file_type(".bak", ".bak", "\\.bak$", 1, "backup"), 0);
  EXPECT_EQ(file_type_rows(), (std::vector<std::string>{".mdb|\\.mdb$|0|", ".bak|\\.bak$|1|backup"}));

  EXPECT_EQ(edit_file_type(".mdb", ".accdb", "\\.accdb$", 1, "access"), 0);
  EXPECT_EQ(file_type_rows(), (std::vector<std::string>{".bak|\\.bak$|1|backup", ".accdb|\\.accdb$|1|access"}));
  EXPECT_EQ(file_check("/db.accdb"), -1);
  EXPECT_EQ(file_check("/db.mdb"), 0);
}

// The shipped file types read the raw target with patterns that also catch
// `%2e`, a parameter after `;` and a NUL; an Edit that leaves the name as it
// is (a changed description or switch) must keep all of that, and the count.
TEST_F(RuleEdits, EditUnderTheSameNameKeepsPatternViewAndHits) {
  const char* const shipped = "(?i)^[^?]*(?:\\.|%2e)mdf(?:$|[?;]|%00)";
  ASSERT_EQ(with_config([&](SiteConfig& c) { return add_file_rule(".mdf", shipped, 1, "SQL Server", c.file_rules); }),
            0);
  EXPECT_EQ(file_check("/db.MDF"), -1);
  EXPECT_EQ(file_check("/db.mdf;.jpg"), -1);
  EXPECT_EQ(rule_rows(RuleList::FileTypes).back().hits, 2u);

  EXPECT_EQ(edit_file_type(".mdf", ".mdf", file_type_pattern(".mdf"), 1, "SQL Server data"), 0);
  const RuleRow edited = rule_rows(RuleList::FileTypes).back();
  EXPECT_EQ(edited.name, ".mdf");
  EXPECT_EQ(edited.keyword, shipped);
  EXPECT_FALSE(edited.decoded);
  EXPECT_EQ(edited.hits, 2u);
  EXPECT_EQ(edited.description, "SQL Server data");
  EXPECT_EQ(file_check("/db.MDF"), -1);
  EXPECT_EQ(file_check("/db.mdf;.jpg"), -1);

  // Switched off under the same name: still the same entry.
  EXPECT_EQ(edit_file_type(".mdf", ".mdf", file_type_pattern(".mdf"), 0, "SQL Server data"), 0);
  EXPECT_EQ(rule_rows(RuleList::FileTypes).back().keyword, shipped);
  EXPECT_EQ(file_check("/db.mdf"), 0);

  // A new name is a new rule: the console's pattern on the decoded path.
  EXPECT_EQ(edit_file_type(".mdf", ".ldf", file_type_pattern(".ldf"), 1, "log"), 0);
  const RuleRow renamed = rule_rows(RuleList::FileTypes).back();
  EXPECT_EQ(renamed.keyword, "(?i)\\.ldf$");
  EXPECT_TRUE(renamed.decoded);
  EXPECT_EQ(renamed.hits, 0u);
  EXPECT_EQ(edit_file_type(".ldf", ".*", file_type_pattern(".*"), 1, ""), -3);
  EXPECT_EQ(rule_rows(RuleList::FileTypes).back().name, ".ldf");

  ASSERT_GT(save_configuration(), 0);
  Reloaded saved;
  reload(saved);
  EXPECT_EQ(names(saved.config.file_rules), (std::vector<std::string>{".bak", ".mdb", ".ldf"}));
}

// A deleted file type comes back where it stood with everything it had:
// its pattern (also one that never compiled), its view and its count.
TEST_F(RuleEdits, RestorePutsADeletedFileTypeBackAsItWas) {
  with_config([](SiteConfig& c) {
    static_cast<RuleEntry*>(c.file_rules.next)->hits.store(7);
    std::string error;
    add_file_rule(".bad", "(bad", 1, "broken", c.file_rules, &error);
    static_cast<RuleEntry*>(c.file_rules.prev)->view = RuleView::decoded;
  });
  const std::vector<std::string> before = file_type_rows();
  RuleRow removed;
  std::size_t position = 99;
  ASSERT_EQ(delete_file_type(".bak", &removed, &position), 0);
  EXPECT_EQ(position, 0u);
  EXPECT_EQ(removed.hits, 7u);
  EXPECT_EQ(file_check("/a.bak"), 0);
  ASSERT_EQ(restore_file_type(removed, position), 0);
  EXPECT_EQ(file_type_rows(), before);
  EXPECT_EQ(rule_rows(RuleList::FileTypes)[0].hits, 7u);
  EXPECT_EQ(file_check("/a.bak"), -1);

  ASSERT_EQ(delete_file_type(".bad", &removed, &position), 0);
  EXPECT_EQ(position, 2u);
  ASSERT_EQ(restore_file_type(removed, position), 0);
  const RuleRow bad = rule_rows(RuleList::FileTypes)[2];
  EXPECT_EQ(bad.keyword, "(bad");
  EXPECT_EQ(bad.compile_error, "missing closing parenthesis at offset 4");
  EXPECT_TRUE(bad.decoded);
  EXPECT_EQ(bad.description, "broken");

  // Its name taken again meanwhile: nothing comes back.
  ASSERT_EQ(delete_file_type(".mdb", &removed, &position), 0);
  ASSERT_EQ(add_file_type(".mdb", file_type_pattern(".mdb"), 1, "new"), 0);
  EXPECT_EQ(restore_file_type(removed, position), -1);
  EXPECT_EQ(names(RuleList::FileTypes), (std::vector<std::string>{".bak", ".bad", ".mdb"}));
}

// Where a rule looks is set per rule, read back in the rows, written by a
// save; a file type made, edited and restored keeps the places it was given.
TEST_F(RuleEdits, PlacesAreSetPerRuleAndKeptThroughEditsAndSaves) {
  const PlaceSet cookies_and_body = place_bit(Place::cookies) | place_bit(Place::body);
  EXPECT_EQ(rule_rows(RuleList::Basic)[0].places, kTargetOnly);
  EXPECT_EQ(set_rule_places(RuleList::Basic, 0, cookies_and_body), 1);
  EXPECT_EQ(set_rule_places(RuleList::Basic, 0, cookies_and_body), 0);
  EXPECT_EQ(set_rule_places(RuleList::Basic, 9, cookies_and_body), -1);
  EXPECT_EQ(set_rule_places(RuleList::Methods, 0, cookies_and_body), -1);
  EXPECT_EQ(rule_rows(RuleList::Basic)[0].places, cookies_and_body);

  ASSERT_EQ(add_file_type(".php", file_type_pattern(".php"), 1, "scripts", place_bit(Place::uploads)), 0);
  EXPECT_EQ(rule_rows(RuleList::FileTypes).back().places, place_bit(Place::uploads));
  ASSERT_EQ(edit_file_type(".php", ".php", file_type_pattern(".php"), 1, "scripts", kTargetOnly | place_bit(Place::uploads)), 0);
  EXPECT_EQ(rule_rows(RuleList::FileTypes).back().places, kTargetOnly | place_bit(Place::uploads));
  RuleRow removed;
  std::size_t position = 0;
  ASSERT_EQ(delete_file_type(".php", &removed, &position), 0);
  ASSERT_EQ(restore_file_type(removed, position), 0);
  EXPECT_EQ(rule_rows(RuleList::FileTypes).back().places, kTargetOnly | place_bit(Place::uploads));
  EXPECT_EQ(rule_rows(RuleList::FileTypes).back().view, RuleView::decoded);

  ASSERT_GT(save_configuration(), 0);
  Reloaded saved;
  reload(saved);
  EXPECT_EQ(static_cast<const RuleEntry*>(saved.config.basic_rules.next)->places, cookies_and_body);
  EXPECT_EQ(static_cast<const RuleEntry*>(saved.config.file_rules.prev)->places, kTargetOnly | place_bit(Place::uploads));
}

// A file type read with a keyword that does not compile is a row like the
// others, with what the compiler said; it holds its name, never refuses, and
// an Edit that gives it a sound pattern puts it in force.
TEST_F(RuleEdits, RulesThatDidNotCompileReachThePagesWithTheirError) {
  std::string error;
  ASSERT_EQ(with_config([&](SiteConfig& c) { return add_file_rule(".bad", "(bad", 1, nullptr, c.file_rules, &error); }),
            -2);
  const std::vector<RuleRow> rows = rule_rows(RuleList::FileTypes);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2].name, ".bad");
  EXPECT_EQ(rows[2].keyword, "(bad");
  EXPECT_EQ(rows[2].compile_error, "missing closing parenthesis at offset 4");
  EXPECT_EQ(rows[0].compile_error, "");
  EXPECT_EQ(file_check("/x(bad"), 0);
  EXPECT_EQ(add_file_type(".bad", "\\.bad$", 1, ""), -1);

  EXPECT_EQ(edit_file_type(".bad", ".bad", "\\.bad$", 1, ""), 0);
  EXPECT_EQ(rule_rows(RuleList::FileTypes)[2].compile_error, "");
  EXPECT_EQ(file_check("/x.bad"), -1);
}

TEST_F(RuleEdits, HitsCountTheRefusalsOfEachRuleUntilReset) {
  SiteConfig& config = site_config();
  auto check = [&](const std::string& target) {
    test::TestRequest request;
    request.target = target;
    Verdict verdict;
    return check_request(request.facts(), config, 0, verdict);
  };
  EXPECT_EQ(check("/a.bak"), 1);
  EXPECT_EQ(check("/b.bak"), 1);
  EXPECT_EQ(check("/probe"), 1);
  EXPECT_EQ(check("/x?" + std::string(200, 'q')), 1);  // Url limit
  EXPECT_EQ(check("/a.mdb"), 0);                       // out of force: no hit
  EXPECT_EQ(check("/fine"), 0);
  EXPECT_EQ(rule_rows(RuleList::FileTypes)[0].hits, 2u);
  EXPECT_EQ(rule_rows(RuleList::FileTypes)[1].hits, 0u);
  EXPECT_EQ(rule_rows(RuleList::Basic)[3].hits, 1u);
  EXPECT_EQ(rule_rows(RuleList::Buffers)[0].hits, 1u);
  {
    std::lock_guard lock(config.mutex);
    reset_rule_hits(config);
  }
  for (RuleList list : {RuleList::Methods, RuleList::Buffers, RuleList::FileTypes, RuleList::Basic}) {
    for (const RuleRow& row : rule_rows(list)) EXPECT_EQ(row.hits, 0u) << row.name;
  }
}

}  // namespace
}  // namespace bastivo
