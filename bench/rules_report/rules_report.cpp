// rules_report: how much of an evaluation set of requests a configuration's
// rule checks refuse, per attack class and per security level of the wizard,
// and how many ordinary requests they refuse with it.
//
// A set is a folder of attacks_<class>.txt files and one ordinary.txt (see
// tests/rules/unseen/README.md). The program measures; it asserts nothing and
// its exit status says only whether it could read its input.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <strings.h>

#include "config/config_xml.h"
#include "config/site_config.h"
#include "checks/request_checks.h"
#include "rules/rule_entry.h"

namespace bastivo {
namespace {

// The wizard's preset levels: the basic-rule groups each puts in force.
struct Level {
  const char* name;
  // Matched against RuleEntry::group by set_level; a basic rule whose group is not listed here is
  // off at this level.
  std::set<int32_t> groups;
};

// The vector is built on the first call and never changed, so a Level's address stays valid and
// identifies it: run compares such addresses. The order here is also the order of the report's
// columns.
const std::vector<Level>& levels() {
  static const std::vector<Level> all = {
      {"High", {1, 2, 3, 4, 5, 6, 7}},
      {"Normal", {1, 2, 5, 6}},
      {"Low", {1, 6}},
  };
  return all;
}

struct Request {
  std::string method;
  std::string target;
};

struct Part {
  std::string name;  // the attack class, or "ordinary"
  std::vector<Request> requests;
  // Entry l belongs to levels()[l]; run appends one count per level, in that order.
  std::vector<int> refused;  // per level
};

// One request per line: an optional method and a blank, then the target.
// Comment lines start with '#'. Returns false when the file cannot be read.
bool read_requests(const std::filesystem::path& path, std::vector<Request>& out) {
  std::ifstream in(path);
  if (!in) return false;
  for (std::string line; std::getline(in, line);) {
    // getline leaves the '\r' of a CRLF line ending, which would otherwise become the target's
    // last byte.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // Only the first blank separates, so "GET /a b" gives the target "/a b". A target that holds a
    // blank therefore needs its method in front: "/a b" alone would be read as method "/a".
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos) {
      out.push_back({"GET", line});
    } else {
      out.push_back({line.substr(0, blank), line.substr(blank + 1)});
    }
  }
  return true;
}

// Writes the status of every basic rule, on or off, so neither the configuration file's own
// statuses nor the level set before show through, and levels can follow each other on one config.
void set_level(SiteConfig& config, const Level& level) {
  for (RuleEntry& rule : list_entries<RuleEntry>(config.basic_rules)) {
    rule.status = level.groups.count(rule.group) ? 1 : 0;
  }
}

// Runs the four rule checks the engine runs for a request from an untrusted
// client: the method, buffer, file type and basic checks. The headers are not
// part of a set, so their lengths are 0. On refusal, reason gets the text the
// attack log would show.
bool refused(SiteConfig& config, const Request& request, std::string& reason) {
  RequestFacts facts;
  facts.method = request.method;
  facts.target = request.target;
  // The query starts after the first '?', so "/a?b=1?c" has the query "b=1?c". It is a view into
  // request.target, which must outlive facts.
  const std::size_t question = request.target.find('?');
  if (question != std::string::npos) facts.query = Span(request.target).substr(question + 1);
  std::lock_guard lock(config.mutex);
  Verdict verdict;
  // On a pass reason keeps its old text, so a caller may read it only after true.
  if (check_rules(facts, config, verdict) == 0) return false;
  reason = verdict.reason;
  return true;
}

// Ignores case. The result points into levels(), so it can be compared by address with the level
// of a loop; null means no such name.
const Level* find_level(const char* name) {
  for (const Level& level : levels()) {
    if (strcasecmp(level.name, name) == 0) return &level;
  }
  return nullptr;
}

double percent(int part, std::size_t whole) { return whole == 0 ? 0.0 : 100.0 * part / static_cast<double>(whole); }

void usage(FILE* to) {
  std::fprintf(to,
               "Usage: rules_report [--config FILE] [--set DIR] [--list-misses LEVEL]\n"
               "                    [--list-false-positives LEVEL]\n"
               "Runs the rule checks of FILE (default data/config.xml) over the requests of\n"
               "DIR (default tests/rules/unseen) at the wizard's levels High, Normal and Low.\n"
               "--list-misses prints the attacks that pass at LEVEL, --list-false-positives\n"
               "the ordinary requests refused at LEVEL, with the reason.\n");
}

// Reads the arguments, collects the set, loads the configuration, counts refusals level by level
// and prints the table. Returns 0 after a report or --help, 1 when the input cannot be used and 2
// for a wrong command line.
int run(int argc, char** argv) {
  std::filesystem::path config_file = BASTIVO_SOURCE_DIR "/data/config.xml";
  std::filesystem::path set_dir = BASTIVO_SOURCE_DIR "/tests/rules/unseen";
  const Level* list_misses = nullptr;
  const Level* list_false_positives = nullptr;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // An option that stands last without its value matches no branch below and ends in the usage
    // text.
    const bool has_value = i + 1 < argc;
    if (std::strcmp(arg, "--help") == 0) {
      usage(stdout);
      return 0;
    } else if (std::strcmp(arg, "--config") == 0 && has_value) {
      config_file = argv[++i];
    } else if (std::strcmp(arg, "--set") == 0 && has_value) {
      set_dir = argv[++i];
    } else if ((std::strcmp(arg, "--list-misses") == 0 || std::strcmp(arg, "--list-false-positives") == 0) &&
               has_value) {
      const Level* level = find_level(argv[++i]);
      if (!level) {
        std::fprintf(stderr, "rules_report: no level %s (High, Normal or Low)\n", argv[i]);
        return 2;
      }
      (std::strcmp(arg, "--list-misses") == 0 ? list_misses : list_false_positives) = level;
    } else {
      usage(stderr);
      return 2;
    }
  }

  std::vector<Part> attacks;
  Part ordinary{"ordinary", {}, {}};
  std::error_code error;
  std::vector<std::filesystem::path> files;
  // If the folder cannot be opened, error is set and the loop has no entries, so the check can
  // come after it.
  for (const auto& entry : std::filesystem::directory_iterator(set_dir, error)) files.push_back(entry.path());
  if (error) {
    std::fprintf(stderr, "rules_report: cannot read %s: %s\n", set_dir.c_str(), error.message().c_str());
    return 1;
  }
  // A directory is listed in no particular order; sorting keeps the rows and lists the same from
  // run to run.
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    const std::string name = path.filename().string();
    if (name.size() < 4 || name.substr(name.size() - 4) != ".txt") continue;
    Part* part = nullptr;
    if (name == "ordinary.txt") {
      part = &ordinary;
    } else if (name.rfind("attacks_", 0) == 0) {
      // 8 is the length of "attacks_" and 12 adds that of ".txt": "attacks_sql.txt" has 15
      // characters, so 3 are taken from position 8, "sql".
      attacks.push_back({name.substr(8, name.size() - 12), {}, {}});
      // Valid only until the next push_back, which may move the parts; it is not used beyond this
      // turn of the loop.
      part = &attacks.back();
    } else {
      continue;
    }
    if (!read_requests(path, part->requests)) {
      std::fprintf(stderr, "rules_report: cannot read %s\n", path.c_str());
      return 1;
    }
  }
  if (attacks.empty() && ordinary.requests.empty()) {
    std::fprintf(stderr, "rules_report: no attacks_*.txt or ordinary.txt in %s\n", set_dir.c_str());
    return 1;
  }

  SiteConfig config;
  // The folder and the file name are handed over separately. A bare "config.xml" has no parent
  // path, and config_init then gets null.
  const std::string config_dir = config_file.parent_path().string();
  config_init(&config, config_dir.empty() ? nullptr : config_dir.c_str());
  config_load(config_file.filename().c_str(), config);
  config.dos_enable = 0;
  // The levels differ only in the status of these rules, so without any the columns would all be
  // equal.
  if (list_empty(config.basic_rules)) {
    std::fprintf(stderr, "rules_report: %s holds no basic rules\n", config_file.c_str());
    return 1;
  }

  std::vector<std::string> misses;
  std::vector<std::string> false_positives;
  std::string reason;
  // Levels form the outer loop because set_level changes the shared config: each level is set
  // once, then all requests run against it.
  for (const Level& level : levels()) {
    set_level(config, level);
    for (Part& part : attacks) {
      int count = 0;
      for (const Request& request : part.requests) {
        if (refused(config, request, reason)) {
          ++count;
        } else if (&level == list_misses) {
          misses.push_back(part.name + "\t" + request.method + " " + request.target);
        }
      }
      part.refused.push_back(count);
    }
    int count = 0;
    for (const Request& request : ordinary.requests) {
      if (!refused(config, request, reason)) continue;
      ++count;
      if (&level == list_false_positives)
        false_positives.push_back(reason + "\t" + request.method + " " + request.target);
    }
    ordinary.refused.push_back(count);
  }

  std::printf("Rule checks of %s over %s\n", config_file.c_str(), set_dir.c_str());
  // set_level leaves this setting alone, so it holds for every column.
  std::printf("file type check %s\n\n", config.file_filter_enable == 1 ? "on" : "off");
  std::printf("%-26s %7s", "attacks refused", "total");
  // 18 is the width of a cell below: 5 + 1 + 5 for the counts, a blank, and 5 + 1 for the
  // percentage.
  for (const Level& level : levels()) std::printf("  %18s", level.name);
  std::printf("\n");
  std::size_t total = 0;
  std::vector<int> total_refused(levels().size(), 0);
  for (const Part& part : attacks) {
    std::printf("%-26s %7zu", part.name.c_str(), part.requests.size());
    for (std::size_t l = 0; l < levels().size(); ++l) {
      std::printf("  %5d/%-5zu %5.1f%%", part.refused[l], part.requests.size(),
                  percent(part.refused[l], part.requests.size()));
      // Counts are added up, not percentages averaged, so large classes weigh more: 1 of 10 and 90
      // of 90 make 91.0%, not 55%.
      total_refused[l] += part.refused[l];
    }
    std::printf("\n");
    total += part.requests.size();
  }
  std::printf("%-26s %7zu", "all attacks", total);
  for (std::size_t l = 0; l < levels().size(); ++l) {
    std::printf("  %5d/%-5zu %5.1f%%", total_refused[l], total, percent(total_refused[l], total));
  }
  std::printf("\n\n%-26s %7zu", "ordinary requests refused", ordinary.requests.size());
  for (std::size_t l = 0; l < levels().size(); ++l) {
    std::printf("  %5d/%-5zu %5.1f%%", ordinary.refused[l], ordinary.requests.size(),
                percent(ordinary.refused[l], ordinary.requests.size()));
  }
  std::printf("\n");

  // The heading is printed even when no attack passed, so an empty list shows as such.
  if (list_misses) {
    std::printf("\nattacks that pass at %s (class, request):\n", list_misses->name);
    for (const std::string& line : misses) std::printf("%s\n", line.c_str());
  }
  if (list_false_positives) {
    std::printf("\nordinary requests refused at %s (reason, request):\n", list_false_positives->name);
    for (const std::string& line : false_positives) std::printf("%s\n", line.c_str());
  }
  return 0;
}

}  // namespace
}  // namespace bastivo

int main(int argc, char** argv) { return bastivo::run(argc, argv); }
