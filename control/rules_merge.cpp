/*
 * Merges the rule lists of one loaded configuration into another and writes the result back to
 * disk. merge_rules_file loads both records, passes them to merge_shipped_rules and saves only if
 * that reported an addition. File, basic and group entries are matched by name: a match stays
 * untouched, and for file and basic rules its differences are noted. Groups are merged before
 * basic rules, because the id map from merge_groups decides which group number an added basic rule
 * receives.
 */
#include "control/rules_merge.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "config/config_xml.h"
#include "rules/rule_list.h"

namespace bastivo {

namespace {

// The result points at the list's own entry, not a copy, so it can be compared with list.prev to
// tell whether an entry is the last one. Names must match exactly, case included; null means no
// such entry.
const RuleEntry* find_named(const ListLink& list, const std::string& name) {
  for (const RuleEntry& e : list_entries<RuleEntry>(list)) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

// Null stands for no description, as distinct from an empty one. Otherwise the pointer borrows the
// entry's text and lasts only as long as that does.
const char* description_of(const RuleEntry& e) { return e.description ? e.description->c_str() : nullptr; }

// What of a pattern rule the installation has otherwise than shipped.
std::string differences(const RuleEntry& installed, const RuleEntry& shipped) {
  std::string out;
  // Joins the names with commas: if keyword and view differ, out ends as "keyword, view". It stays
  // empty when nothing differs, which the callers test for.
  const auto note = [&](bool differs, const char* what) {
    if (!differs) return;
    if (!out.empty()) out += ", ";
    out += what;
  };
  // Status, description and group are not compared, so a rule the installation merely switched off
  // is not reported as differing.
  note(installed.keyword != shipped.keyword, "keyword");
  note(installed.detector_source != shipped.detector_source, "detector");
  note(installed.view != shipped.view, "view");
  note(installed.places != shipped.places || installed.places_source != shipped.places_source, "places");
  return out;
}

// The pattern rule just appended takes what the adder does not set.
void take_reading(ListLink& list, const RuleEntry& from) {
  // Takes list.prev as the new entry, so this must directly follow a successful append. After a
  // refused one it would overwrite the settings of whatever rule stands last.
  RuleEntry& added = *static_cast<RuleEntry*>(list.prev);
  added.view = from.view;
  added.places = from.places;
  added.places_source = from.places_source;
}

// The installation's id for each shipped group id, adding the groups the
// installation lacks.
std::map<int32_t, int32_t> merge_groups(SiteConfig& installed, const SiteConfig& shipped, RulesMerge& merge) {
  std::set<int32_t> used;
  for (const RuleEntry& g : list_entries<RuleEntry>(installed.rule_groups)) used.insert(g.value);
  std::map<int32_t, int32_t> ids;
  for (const RuleEntry& g : list_entries<RuleEntry>(shipped.rule_groups)) {
    // Groups are matched by name, so the same group may have different ids on the two sides; the
    // map translates between them.
    if (const RuleEntry* mine = find_named(installed.rule_groups, g.name)) {
      ids.emplace(g.value, mine->value);
      continue;
    }
    int32_t id = g.value;
    // The new id is one above the largest in use, not the first gap: with 1, 2 and 9 used, a new
    // shipped group with id 2 gets 10. The set cannot be empty here, as it holds id.
    if (used.count(id) != 0) id = *used.rbegin() + 1;
    // Recorded at once, so that a later shipped group cannot be given the same id.
    used.insert(id);
    ids.emplace(g.value, id);
    if (add_rule_group(g.name.c_str(), id, description_of(g), installed.rule_groups) == 0) {
      merge.added.push_back({"group", g.name, ""});
    }
  }
  return ids;
}

}  // namespace

void merge_shipped_rules(SiteConfig& installed, const SiteConfig& shipped, RulesMerge& merge) {
  std::lock_guard lock(installed.mutex);
  // Counted before anything is appended, so that additions do not count as kept.
  merge.kept = 0;
  for (const ListLink* list : {&installed.method_rules, &installed.buffer_rules, &installed.rule_groups,
                               &installed.file_rules, &installed.basic_rules}) {
    merge.kept += list_length(*list);
  }

  for (const RuleEntry& e : list_entries<RuleEntry>(shipped.method_rules)) {
    // The adder's result decides: only 0 is reported as added, and any other result passes without
    // a word.
    if (add_method_rule(e.name.c_str(), description_of(e), e.status, installed.method_rules) == 0) {
      merge.added.push_back({"method", e.name, ""});
    }
  }
  for (const RuleEntry& e : list_entries<RuleEntry>(shipped.buffer_rules)) {
    if (add_buffer_rule(e.name.c_str(), description_of(e), e.value, e.status, installed.buffer_rules) == 0) {
      merge.added.push_back({"buffer", e.name, ""});
    }
  }
  const std::map<int32_t, int32_t> group_ids = merge_groups(installed, shipped, merge);

  // Rules whose keyword does not compile are taken too, kept as the reader
  // keeps them: the next version may mend them.
  for (const RuleEntry& e : list_entries<RuleEntry>(shipped.file_rules)) {
    if (const RuleEntry* mine = find_named(installed.file_rules, e.name)) {
      if (const std::string d = differences(*mine, e); !d.empty()) merge.differing.push_back({"file", e.name, d});
      continue;
    }
    // A fresh string for each rule, since the test of the result below reads it and must not see
    // the text of an earlier rule.
    std::string error;
    const int result = add_file_rule(e.name.c_str(), e.keyword.c_str(), e.status, description_of(e),
                                     installed.file_rules, &error);
    // A result of -2 counts as added only together with an error text, the case of a keyword that
    // did not compile.
    if (result == 0 || (result == -2 && !error.empty())) {
      take_reading(installed.file_rules, e);
      merge.added.push_back({"file", e.name, ""});
    }
  }
  for (const RuleEntry& e : list_entries<RuleEntry>(shipped.basic_rules)) {
    if (const RuleEntry* mine = find_named(installed.basic_rules, e.name)) {
      if (const std::string d = differences(*mine, e); !d.empty()) merge.differing.push_back({"basic", e.name, d});
      continue;
    }
    const auto id = group_ids.find(e.group);
    // If shipped group 8 was added as 10, a shipped rule of group 8 is added to group 10. An id
    // that no shipped group declares is passed on unchanged.
    const int32_t group = id != group_ids.end() ? id->second : e.group;
    std::string error;
    if (!e.detector_source.empty()) {
      add_detector_rule(e.name.c_str(), e.detector_source.c_str(), e.keyword.empty() ? nullptr : e.keyword.c_str(),
                        e.status, group, description_of(e), installed.basic_rules, &error);
    } else {
      add_basic_rule(e.name.c_str(), e.keyword.c_str(), e.status, group, description_of(e), installed.basic_rules,
                     &error);
    }
    // The results of both adders are ignored; the list itself is asked. The name was absent above,
    // so finding it as the last entry shows that the append took place and that take_reading will
    // reach the right rule.
    const RuleEntry* added = find_named(installed.basic_rules, e.name);
    if (added != nullptr && added == installed.basic_rules.prev) {
      take_reading(installed.basic_rules, e);
      merge.added.push_back({"basic", e.name, ""});
    }
  }
}

int merge_rules_file(const std::string& base_dir, const std::string& shipped_path, RulesMerge& merge,
                     std::string& problem) {
  merge = RulesMerge{};
  // The shipped file first: a load sets the process's idle time, and the
  // installation's, read last, is the one its save must keep.
  const std::size_t slash = shipped_path.rfind('/');
  // config_init wants the directory and config_load the bare name: "new/config.xml" splits into
  // "new" and "config.xml", and a path without a slash is taken from ".".
  const std::string shipped_dir = slash == std::string::npos ? "." : shipped_path.substr(0, slash);
  const std::string shipped_name = slash == std::string::npos ? shipped_path : shipped_path.substr(slash + 1);
  auto shipped = std::make_unique<SiteConfig>();
  config_init(shipped.get(), shipped_dir.c_str());
  ConfigReport shipped_report;
  if (config_load(shipped_name.c_str(), *shipped, &problem, &shipped_report) != 0) return -2;

  auto installed = std::make_unique<SiteConfig>();
  config_init(installed.get(), base_dir.c_str());
  ConfigReport installed_report;
  if (config_load("config.xml", *installed, &problem, &installed_report) != 0) return -1;

  merge_shipped_rules(*installed, *shipped, merge);
  // Rules that only differ do not cause a save; they are still handed back in merge.differing.
  if (merge.added.empty()) return 0;
  const std::string path = installed->config_path;
  if (config_save(path.c_str(), *installed) < 0) {
    problem = path + " could not be written; it is as it was";
    return -3;
  }
  return 0;
}

}  // namespace bastivo
