// The rule set shipped in data/config.xml, judged on the corpus in
// tests/rules/corpus: every attack class is refused at its level, ordinary
// traffic of shops, blogs, search and APIs passes at the strictest level, the
// file loads without losing a rule, and the methods, buffer limits and file
// types refuse what they are meant to.
//
// Each attack file names, in its header, the rule group meant to catch it
// ("# group: N") and the lowest security level at which all of it must be
// refused ("# level: Low|Normal|High"). Files of groups 3, 4 and 7 (overflow
// and format strings, protocol abuse, scanner probes) are High-only by the
// levels' definition, and their headers say why the class does not need to be
// stopped at Normal. "# raw-bytes: \xHH" makes \xHH in that file's targets
// the raw byte, for control bytes that a text file cannot hold.
//
// The test prints a report: per attack file and level, caught/total; per
// group, the attacks it catches on its own; ordinary traffic refused per
// level, with the reasons of any refusal.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "checks/decoded_target.h"
#include "checks/detector.h"
#include "checks/request_checks.h"
#include "checks/served_path.h"
#include "checks/target_values.h"
#include "config/config_xml.h"
#include "config/site_config.h"
#include "rules/rule_entry.h"
#include "rules/rule_list.h"
#include "tests/checks/shipped_corpus.h"
#include "tests/support/test_request.h"

namespace bastivo {
namespace {

using test::kLevels;
using test::Level;
using test::level_named;

constexpr const char* kDataDir = test::kShippedDataDir;
constexpr char kCorpusDir[] = BASTIVO_SOURCE_DIR "/tests/rules/corpus";

// What a browser sends beside the target: a long analytics cookie, a real
// user agent, a referer with a query string.
const std::string kCookie =
    "_ga=GA1.2.1234567890.1700000000; _gid=GA1.2.987654321.1700000000; _fbp=fb.1.1700000000000.1234567890; "
    "session=3f2a9c0d8e7b6a5f4e3d2c1b0a998877; consent=%7B%22ads%22%3Atrue%2C%22stats%22%3Atrue%7D";
const std::string kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 Safari/537.36";
const std::string kReferer = "https://www.example.com/shop/category/shoes?page=2&sort=price&utm_source=newsletter";

// With what a browser sends beside the target; 192.0.2.16 is not the
// trusted address.
struct Request : test::TestRequest {
  Request() {
    cookie = kCookie;
    user_agent = kUserAgent;
    referer = kReferer;
  }
};

// One corpus file: its targets and what its header declares.
struct CorpusFile {
  std::string name;
  int group = 0;  // 0: not declared
  const Level* level = nullptr;
  std::vector<std::string> targets;
};

// Reads one corpus file: a target per line, # starts a comment line, and the
// header directives described at the top of this file.
CorpusFile read_corpus(const std::filesystem::path& path) {
  CorpusFile file;
  file.name = path.filename().string();
  std::ifstream in(path);
  bool raw = false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line[0] == '#') {
      if (line.rfind("# group:", 0) == 0) file.group = std::atoi(line.c_str() + 8);
      if (line.rfind("# level: ", 0) == 0) file.level = level_named(line.substr(9));
      if (line.rfind("# raw-bytes:", 0) == 0) raw = true;
      continue;
    }
    file.targets.push_back(raw ? test::corpus_bytes(line, false) : line);
  }
  return file;
}

// Counts the <rule> children of each <filter> of the static policy, by the
// filter's type, straight from the XML.
std::map<std::string, std::size_t> rules_in_file(const std::string& path) {
  std::map<std::string, std::size_t> counts;
  std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> doc(xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET), xmlFreeDoc);
  if (!doc) return counts;
  auto named = [](const xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
  };
  auto attribute = [](xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    std::string text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
  };
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (root == nullptr) return counts;
  for (xmlNode* policy = root->children; policy != nullptr; policy = policy->next) {
    if (!named(policy, "policy") || attribute(policy, "type") != "static") continue;
    for (xmlNode* filter = policy->children; filter != nullptr; filter = filter->next) {
      if (!named(filter, "filter")) continue;
      std::size_t& n = counts[attribute(filter, "type")];
      for (xmlNode* rule = filter->children; rule != nullptr; rule = rule->next) {
        if (named(rule, "rule")) ++n;
      }
    }
  }
  return counts;
}

class ShippedRules : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    config_ = new SiteConfig;
    config_init(config_, kDataDir);
    config_load("config.xml", *config_);
    corpus_ = new std::vector<CorpusFile>;
    for (const auto& path : test::corpus_paths(kCorpusDir)) corpus_->push_back(read_corpus(path));
  }
  static void TearDownTestSuite() {
    delete config_;
    delete corpus_;
    config_ = nullptr;
    corpus_ = nullptr;
  }
  void TearDown() override { put_groups({1, 2, 3, 4, 5, 6, 7}); }

  static void put_groups(const std::set<int>& groups) { test::put_groups(*config_, groups); }

  // The refusal reason of request, or nothing when it passes.
  static std::optional<std::string> refusal(const Request& request) {
    Verdict verdict;
    if (check_rules(request.facts(), *config_, verdict) == 0) return std::nullopt;
    return std::string(verdict.reason);
  }
  static std::optional<std::string> refusal(const std::string& target) {
    Request request;
    request.target = target;
    return refusal(request);
  }

  static const CorpusFile* ordinary() {
    for (const CorpusFile& file : *corpus_) {
      if (file.name == "ordinary.txt") return &file;
    }
    return nullptr;
  }
  static std::vector<const CorpusFile*> attack_files() {
    std::vector<const CorpusFile*> files;
    for (const CorpusFile& file : *corpus_) {
      if (file.name.rfind("attacks_", 0) == 0) files.push_back(&file);
    }
    return files;
  }

  static SiteConfig* config_;
  static std::vector<CorpusFile>* corpus_;
};

SiteConfig* ShippedRules::config_ = nullptr;
std::vector<CorpusFile>* ShippedRules::corpus_ = nullptr;

// A rule whose pattern does not compile, or whose name repeats, is dropped by
// the reader without a word; counting both sides makes such a rule fail here.
// A record of its own, so that the levels the other tests set do not matter.
TEST_F(ShippedRules, FileLoadsEveryRule) {
  const std::map<std::string, std::size_t> in_file = rules_in_file(std::string(kDataDir) + "/config.xml");
  ASSERT_FALSE(in_file.empty()) << "data/config.xml does not parse";
  SiteConfig shipped;
  config_init(&shipped, kDataDir);
  config_load("config.xml", shipped);
  EXPECT_EQ(in_file.at("method"), list_length(shipped.method_rules));
  EXPECT_EQ(in_file.at("buffer"), list_length(shipped.buffer_rules));
  EXPECT_EQ(in_file.at("group"), list_length(shipped.rule_groups));
  EXPECT_EQ(in_file.at("file"), list_length(shipped.file_rules));
  EXPECT_EQ(in_file.at("basic"), list_length(shipped.basic_rules));
  EXPECT_EQ(shipped.file_filter_enable, 1);

  // The levels expect the groups 1 to 7, each rule in one of them.
  std::set<int> ids;
  for (const RuleEntry& group : list_entries<RuleEntry>(shipped.rule_groups)) {
    EXPECT_TRUE(group.description.has_value()) << group.name;
    ids.insert(group.value);
  }
  EXPECT_EQ(ids, (std::set<int>{1, 2, 3, 4, 5, 6, 7}));
  std::map<int, int> per_group;
  // Every rule reads what the backend decodes; the two whose technique is
  // the spelling itself read only the target as received, and the two that
  // the decoding would hide from themselves (an escape-like format string,
  // a comment the view drops) read both.
  const std::map<std::string, RuleView> spelling_rules = {
      {"http_raw_control_or_fragment", RuleView::raw},
      {"disguised_encoding", RuleView::raw},
      {"format_string", RuleView::both},
      {"sqli_inline_comment", RuleView::both},
  };
  for (const RuleEntry& rule : list_entries<RuleEntry>(shipped.basic_rules)) {
    EXPECT_TRUE(ids.count(rule.group)) << rule.name << " is in group " << rule.group;
    EXPECT_TRUE(rule.description.has_value()) << rule.name;
    EXPECT_EQ(rule.status, 1) << rule.name << " is shipped out of force";
    const auto spelling = spelling_rules.find(rule.name);
    // A detector decodes the values it reads itself; a view would say
    // nothing about it.
    const RuleView view = rule.detector != Detector::none    ? RuleView::raw
                          : spelling != spelling_rules.end() ? spelling->second
                                                             : RuleView::decoded;
    EXPECT_EQ(rule.view, view) << rule.name;
    ++per_group[rule.group];
  }
  for (int id : ids) EXPECT_GT(per_group[id], 0) << "group " << id << " has no rule";

  // File types: the name is the extension with its dot, as the file types
  // page shows it; the pattern finds the extension at the end of the path
  // the backend serves (the decoded view's file path), in any case and with
  // the dot percent-encoded.
  for (const RuleEntry& rule : list_entries<RuleEntry>(shipped.file_rules)) {
    EXPECT_EQ(rule.name.front(), '.') << rule.name;
    EXPECT_EQ(rule.view, RuleView::decoded) << rule.name;
    EXPECT_EQ(rule.keyword, "(?i)^[^?]*(?:\\.|%2e)" + rule.name.substr(1) + "(?:$|[?;]|%00)") << rule.name;
    EXPECT_TRUE(rule.description.has_value()) << rule.name;
  }
}

// The heart of the rule set: each attack class is refused in full at its
// level and at every stricter one, and by its own group alone (so that the
// level that keeps that group still stops the class). The report is printed
// whether or not the assertions hold.
TEST_F(ShippedRules, EveryAttackClassIsRefusedAtItsLevel) {
  const std::vector<const CorpusFile*> files = attack_files();
  ASSERT_FALSE(files.empty());
  std::printf("\nShipped rule set: %zu basic rules in %zu groups, %zu file types, %zu methods, %zu buffer limits\n",
              list_length(config_->basic_rules), list_length(config_->rule_groups), list_length(config_->file_rules),
              list_length(config_->method_rules), list_length(config_->buffer_rules));
  std::printf("%-32s %-6s %-7s %9s %9s %9s %9s\n", "attack file", "group", "level", "High", "Normal", "Low",
              "own group");

  std::map<int, std::size_t> caught_by_group;  // over all attack files, each group alone
  std::size_t attacks = 0;
  for (const CorpusFile* file : files) {
    ASSERT_TRUE(file->group >= 1 && file->group <= 7) << file->name << " declares no group";
    ASSERT_NE(file->level, nullptr) << file->name << " declares no level";
    ASSERT_FALSE(file->targets.empty()) << file->name;
    attacks += file->targets.size();

    std::map<std::string, std::vector<std::string>> missed;  // by level
    std::map<std::string, std::size_t> caught;
    for (const Level& level : kLevels) {
      put_groups(level.groups);
      for (const std::string& target : file->targets) {
        if (refusal(target)) {
          ++caught[level.name];
        } else {
          missed[level.name].push_back(target);
        }
      }
    }
    std::map<int, std::size_t> own;
    std::vector<std::string> missed_by_own;
    for (int group = 1; group <= 7; ++group) {
      put_groups({group});
      for (const std::string& target : file->targets) {
        if (!refusal(target)) {
          if (group == file->group) missed_by_own.push_back(target);
          continue;
        }
        ++own[group];
      }
      caught_by_group[group] += own[group];
    }

    const std::size_t total = file->targets.size();
    std::printf("%-32s %-6d %-7s %5zu/%-3zu %5zu/%-3zu %5zu/%-3zu %5zu/%-3zu\n", file->name.c_str(), file->group,
                file->level->name, caught["High"], total, caught["Normal"], total, caught["Low"], total,
                own[file->group], total);

    // The declared level and the stricter ones: High is listed first.
    for (const Level& level : kLevels) {
      for (const std::string& target : missed[level.name]) {
        ADD_FAILURE() << file->name << ": not refused at " << level.name << ": " << target;
      }
      if (&level == file->level) break;
    }
    for (const std::string& target : missed_by_own) {
      ADD_FAILURE() << file->name << ": group " << file->group << " alone lets through: " << target;
    }
  }

  std::printf("attacks caught by each group on its own (of %zu):\n", attacks);
  for (const RuleEntry& group : list_entries<RuleEntry>(config_->rule_groups)) {
    std::printf("  group %d %-26s %4zu\n", group.value, group.name.c_str(), caught_by_group[group.value]);
  }
}

TEST_F(ShippedRules, OrdinaryTrafficPassesAtHigh) {
  const CorpusFile* file = ordinary();
  ASSERT_NE(file, nullptr);
  ASSERT_GT(file->targets.size(), 200u);
  for (const Level& level : kLevels) {
    put_groups(level.groups);
    std::size_t refused = 0;
    for (const std::string& target : file->targets) {
      const std::optional<std::string> reason = refusal(target);
      if (!reason) continue;
      ++refused;
      std::printf("  refused at %s: %s (%s)\n", level.name, target.c_str(), reason->c_str());
      // High puts every group in force, so it refuses at least what the
      // others do; one assertion covers all levels.
      if (std::strcmp(level.name, "High") == 0) ADD_FAILURE() << target << " refused with " << *reason;
    }
    std::printf("ordinary traffic refused at %-6s: %zu of %zu\n", level.name, refused, file->targets.size());
  }

  // Informational only: what the rule checks of an ordinary request cost at
  // High on this machine (nothing is asserted about it).
  put_groups({1, 2, 3, 4, 5, 6, 7});
  std::vector<Request> requests(file->targets.size());
  for (std::size_t i = 0; i < requests.size(); ++i) requests[i].target = file->targets[i];
  std::vector<RequestFacts> facts;
  for (const Request& request : requests) facts.push_back(request.facts());
  const auto start = std::chrono::steady_clock::now();
  constexpr int kRounds = 20;
  int passed = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (const RequestFacts& f : facts) {
      Verdict verdict;
      passed += check_rules(f, *config_, verdict) == 0;
    }
  }
  const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
  std::printf("check_rules of an ordinary request at High: %.1f us on average (%d checks)\n",
              spent.count() / (kRounds * facts.size()), passed);
}

// The spellings of target that a PHP or Python backend decodes to the same
// bytes: each byte percent-encoded on its own, in lower and in upper case
// hex; every byte encoded, in either case; and in the query, blanks written
// as '+' and as %20. Only what keeps the meaning is encoded: never a '%'
// (%2541 decodes to "%41", not "A"), the '/' a target starts with (without
// it the target names no path), the '?' that starts the query, a '#', nor
// the bytes of an escape already there; in the query neither '&', '=' nor
// '+', which parameter parsing reads before it decodes.
std::vector<std::string> equivalent_spellings(const std::string& target) {
  const std::size_t query = target.find('?');
  std::vector<bool> encodable(target.size(), false);
  for (std::size_t i = 0; i < target.size(); ++i) {
    const char c = target[i];
    if (c == '%' && i + 2 < target.size() && std::isxdigit(static_cast<unsigned char>(target[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(target[i + 2]))) {
      i += 2;
      continue;
    }
    const bool in_query = query != std::string::npos && i > query;
    encodable[i] = i > 0 && c != '%' && i != query && c != '#' && !(in_query && (c == '&' || c == '=' || c == '+'));
  }
  auto escape = [](char c, bool upper) {
    char text[4];
    std::snprintf(text, sizeof text, upper ? "%%%02X" : "%%%02x", static_cast<unsigned char>(c));
    return std::string(text);
  };
  std::vector<std::string> out;
  for (const bool upper : {false, true}) {
    std::string all;
    for (std::size_t i = 0; i < target.size(); ++i) {
      if (!encodable[i]) {
        all += target[i];
        continue;
      }
      all += escape(target[i], upper);
      // An escape without a letter among its hex digits has one spelling.
      const bool caseless = escape(target[i], false) == escape(target[i], true);
      if (upper && caseless) continue;
      out.push_back(target.substr(0, i) + escape(target[i], upper) + target.substr(i + 1));
    }
    out.push_back(all);
  }
  if (query != std::string::npos) {
    std::string plus = target;
    std::string percent = target;
    for (std::size_t at; (at = plus.find("%20", query)) != std::string::npos;) plus.replace(at, 3, "+");
    for (std::size_t at; (at = percent.find('+', query)) != std::string::npos;) percent.replace(at, 1, "%20");
    for (std::size_t at; (at = percent.find(' ', query)) != std::string::npos;) percent.replace(at, 1, "%20");
    if (plus != target) out.push_back(plus);
    if (percent != target) out.push_back(percent);
  }
  return out;
}

// The rule set must not depend on how a client spells an attack: every
// attack of the corpus that a level refuses in plain form is refused at that
// level in each of its equivalent spellings. The two rules that read only
// the raw target (their technique is the spelling itself: raw control bytes
// and fragments, encodings no browser makes) are out of force here, so the
// decoded view alone has to catch each spelling.
TEST_F(ShippedRules, EveryEquivalentSpellingOfARefusedAttackIsRefused) {
  const std::set<std::string> raw_only = {"http_raw_control_or_fragment", "disguised_encoding"};
  for (const Level& level : kLevels) {
    std::size_t attacks = 0;
    std::size_t spelled = 0;
    std::size_t missed = 0;
    put_groups(level.groups);
    for (RuleEntry& rule : list_entries<RuleEntry>(config_->basic_rules)) {
      if (raw_only.count(rule.name) != 0) rule.status = 0;
    }
    for (const CorpusFile* file : attack_files()) {
      for (const std::string& target : file->targets) {
        if (!refusal(target)) continue;
        ++attacks;
        for (const std::string& spelling : equivalent_spellings(target)) {
          ++spelled;
          if (refusal(spelling)) continue;
          ++missed;
          ADD_FAILURE() << file->name << " at " << level.name << ": " << target << " passes as " << spelling;
        }
      }
    }
    std::printf("equivalent spellings at %-6s: %zu of %zu refused, of the %zu attacks it refuses in plain form\n",
                level.name, spelled - missed, spelled, attacks);
  }
}

// The first rule of list in force that reads the target and matches it,
// found the long way: every pattern run over the view its rule names, every
// detector over every value of the target, with no summary of bytes to skip
// either. What the checks decide with their shortcuts must agree.
const RuleEntry* first_match_by_running(const ListLink& list, const std::string& target, bool file_rules) {
  static DecodedTarget decoded;
  static TargetValues values;
  static DetectorScratch scratch;
  const Span raw = origin_form(target);
  decode_target(raw, decoded);
  target_values(raw, values);
  const Span view = file_rules ? decoded.file_path : decoded.view;
  for (const RuleEntry& rule : list_entries<RuleEntry>(list)) {
    if (rule.status != 1 || (rule.places & place_bit(Place::target)) == 0) continue;
    if (rule.detector != Detector::none) {
      for (std::size_t i = 0; i < values.count; ++i) {
        if (detect(rule.detector, values.value(i), scratch) == DetectorVerdict::refuse) return &rule;
      }
      continue;
    }
    const bool raw_match = rule.view != RuleView::decoded && pattern_match(rule, raw.data(), raw.size()) == 0;
    const bool view_match = rule.view != RuleView::raw && pattern_match(rule, view.data(), view.size()) == 0;
    if (raw_match || view_match) return &rule;
  }
  return nullptr;
}

// The shortcuts (a summary of each view's bytes, one per view and request,
// shared where one view is the start of another) give the verdict of
// running every rule, on every target of the corpus, also in absolute form.
TEST_F(ShippedRules, ShortcutsGiveTheVerdictOfRunningEveryRule) {
  std::size_t compared = 0;
  for (const CorpusFile& file : *corpus_) {
    for (const std::string& plain : file.targets) {
      for (const std::string& target : {plain, "http://x" + plain}) {
        const RuleEntry* file_rule = first_match_by_running(config_->file_rules, target, true);
        const RuleEntry* basic_rule = first_match_by_running(config_->basic_rules, target, false);
        std::string expected = "passed";
        if (file_rule != nullptr) {
          expected = "FILE_TYPE";
        } else if (basic_rule != nullptr) {
          expected = "BASIC:" + basic_rule->name;
        }
        EXPECT_EQ(refusal(target).value_or("passed"), expected) << target;
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 3000u);
}

// Methods, buffer limits and file types are the same at every level.
struct ShapeCase {
  const char* what;
  Request request;
  const char* reason;  // null: passes
};

std::string repeated(const std::string& unit, std::size_t length) {
  std::string out;
  while (out.size() < length) out += unit;
  out.resize(length);
  return out;
}

Request with(const char* method, std::string target) {
  Request r;
  r.method = method;
  r.target = std::move(target);
  return r;
}

std::vector<ShapeCase> shape_cases() {
  std::vector<ShapeCase> cases = {
      {"GET of a page", with("GET", "/index.html"), nullptr},
      {"POST of a form", with("POST", "/account/login?next=%2Faccount"), nullptr},
      // The target of every method in force is matched as a GET's is.
      {"POST target is matched", with("POST", "/download?file=../../../etc/passwd"), "BASIC:sys_file_unix"},
      {"HEAD", with("HEAD", "/"), nullptr},
      {"HEAD of a backup", with("HEAD", "/backup/db.sql"), "FILE_TYPE"},
      {"POST of a backup", with("POST", "/backup/site.bak"), "FILE_TYPE"},
      {"PUT", with("PUT", "/api/items/1"), "METHOD"},
      {"DELETE", with("DELETE", "/api/items/1"), "METHOD"},
      {"OPTIONS", with("OPTIONS", "/api/items"), "METHOD"},
      {"PATCH", with("PATCH", "/api/items/1"), "METHOD"},
      {"TRACE", with("TRACE", "/"), "METHOD"},
      {"CONNECT", with("CONNECT", "/"), "METHOD"},
      {"PROPFIND", with("PROPFIND", "/dav/"), "METHOD"},
      {"MKCOL", with("MKCOL", "/dav/new/"), "METHOD"},
      {"unknown method", with("BREW", "/"), "METHOD"},
      {"file type .sql", with("GET", "/backup/db.sql"), "FILE_TYPE"},
      {"file type in capitals", with("GET", "/index.php.BAK"), "FILE_TYPE"},
      {"file type .env", with("GET", "/.env"), "FILE_TYPE"},
      {"file type .git", with("GET", "/.git"), "FILE_TYPE"},
      {"file type .sqlite", with("GET", "/data/site.sqlite"), "FILE_TYPE"},
      {"file type .pem", with("GET", "/certs/server.pem"), "FILE_TYPE"},
      {"file type .log", with("GET", "/logs/error.log"), "FILE_TYPE"},
      {"file type .inc", with("GET", "/includes/db.inc"), "FILE_TYPE"},
      {"file type .swp", with("GET", "/.index.php.swp"), "FILE_TYPE"},
      {"file type .tar", with("GET", "/site.tar"), "FILE_TYPE"},
      {"file type .DS_Store", with("GET", "/images/.DS_Store"), "FILE_TYPE"},
      // The shipped file types look at the path only: a query appended to
      // the file does not hide it (the backend ignores the query and serves
      // the file), and a query that merely ends in an extension is no file.
      {"file type with a query", with("GET", "/notes.txt.bak?x=1"), "FILE_TYPE"},
      {"file type with an encoded dot", with("GET", "/backup/db%2Esql"), "FILE_TYPE"},
      {"file type with a path parameter", with("GET", "/db.sql;jsessionid=1"), "FILE_TYPE"},
      // Every spelling of the file's name that the backend serves it under.
      {"file type with an encoded digit", with("GET", "/keys/server.p%312"), "FILE_TYPE"},
      {"file type with an encoded last digit", with("GET", "/data.sqlite%33"), "FILE_TYPE"},
      {"file type before a fragment", with("GET", "/backup.bak#x"), "FILE_TYPE"},
      {"file type below a directory with a parameter", with("GET", "/private;x/backup.bak"), "FILE_TYPE"},
      {"file type before a dot segment", with("GET", "/backup.bak/."), "FILE_TYPE"},
      {"file type in an absolute-form target", with("GET", "http://x/backup.bak"), "FILE_TYPE"},
      {"query ending in a file type", with("GET", "/search?q=nginx.conf"), nullptr},
      {"archive listed out of force", with("GET", "/downloads/manual-2.0.zip"), nullptr},
      {"compressed sitemap", with("GET", "/sitemap.xml.gz"), nullptr},
      {"source map", with("GET", "/static/js/app.js.map"), nullptr},
      {"YAML API description", with("GET", "/openapi.yml"), nullptr},
  };

  // Url: 8192 bytes pass, one more is refused (the query stays short).
  const std::string long_path = "/catalog/" + repeated("shoes-and-boots/", 8192 - 9 - 4) + "?p=2";
  cases.push_back({"Url at its limit", with("GET", long_path), nullptr});
  cases.push_back({"Url over its limit", with("GET", "/x" + long_path), "BUFFER_LIMIT"});
  // Query: 6144 bytes pass, one more is refused.
  const std::string long_query = "/search?" + repeated("f=red&", 6144);
  cases.push_back({"Query at its limit", with("GET", long_query), nullptr});
  cases.push_back({"Query over its limit", with("GET", long_query + "x"), "BUFFER_LIMIT"});

  Request cookie = with("GET", "/");
  cookie.cookie = "_ga=GA1.2.1.1; " + repeated("_hjSession=eyJpZCI6IjEyMyJ9; ", 8000 - 15);
  cases.push_back({"8000-byte cookie", cookie, nullptr});
  cookie.cookie += repeated("x", 200);
  cases.push_back({"Cookie over its limit", cookie, "BUFFER_LIMIT"});

  Request referer = with("GET", "/");
  referer.referer = "https://www.example.com/search?" + repeated("q=shoes&", 4000);
  cases.push_back({"long referer", referer, nullptr});
  referer.referer = "https://www.example.com/?" + repeated("A", 8200);
  cases.push_back({"Referer over its limit", referer, "BUFFER_LIMIT"});

  Request agent = with("GET", "/");
  agent.user_agent =
      "Mozilla/5.0 (Windows NT 6.1; WOW64; Trident/7.0; SLCC2; .NET CLR 2.0.50727; .NET CLR 3.5.30729; "
      ".NET CLR 3.0.30729; Media Center PC 6.0; .NET4.0C; .NET4.0E; InfoPath.3; Tablet PC 2.0; rv:11.0) like Gecko";
  cases.push_back({"old browser user agent", agent, nullptr});
  agent.user_agent = repeated("A", 1025);
  cases.push_back({"User-Agent over its limit", agent, "BUFFER_LIMIT"});

  Request authorization = with("GET", "/");
  authorization.authorization = "Bearer " + repeated("eyJhbGciOiJSUzI1NiJ9.", 4000);
  cases.push_back({"long bearer token", authorization, nullptr});
  authorization.authorization = "Negotiate " + repeated("YIIF", 8200);
  cases.push_back({"Authorization over its limit", authorization, "BUFFER_LIMIT"});
  return cases;
}

TEST_F(ShippedRules, MethodsBuffersAndFileTypesBehaveAsShipped) {
  for (const Level& level : kLevels) {
    put_groups(level.groups);
    for (const ShapeCase& c : shape_cases()) {
      SCOPED_TRACE(std::string(c.what) + " at " + level.name);
      const std::optional<std::string> reason = refusal(c.request);
      if (c.reason == nullptr) {
        EXPECT_FALSE(reason.has_value()) << "refused with " << reason.value_or("");
      } else {
        EXPECT_EQ(reason.value_or("passed"), c.reason);
      }
    }
  }
}

}  // namespace
}  // namespace bastivo
