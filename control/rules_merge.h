// Taking the rules of a newer shipped configuration into an installed one:
// config.xml is copied once at install and never overwritten, so an
// installation gets the rules a new version ships through this merge.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/site_config.h"

namespace bastivo {

struct RulesMerge {
  struct Rule {
    const char* list;  // "method", "buffer", "group", "file" or "basic", as config.xml names the filters
    std::string name;
    // For a rule kept as the installation has it: what differs from the
    // shipped rule of the same name ("keyword", "view", "places").
    std::string differs;
  };
  std::vector<Rule> added;    // in the order of the shipped lists
  std::vector<Rule> differing;
  uint64_t kept = 0;          // the installation's rules and groups, none of them changed
};

// Appends to installed every method, length limit, group, file type and
// keyword rule of shipped whose name its list in installed does not hold,
// as shipped (pattern, view, places, in force or not, description). The
// installation's own entries, their states and order stay as they are. A
// keyword rule goes to the installation's group of the same name as its
// shipped group; a shipped group the installation lacks is added, with the
// shipped id unless the installation uses that id for another group (then
// with the next free one). Takes installed.mutex; the caller must not hold
// it, and shipped must not be shared.
void merge_shipped_rules(SiteConfig& installed, const SiteConfig& shipped, RulesMerge& merge);

// The command: merges the rules of the configuration file at shipped_path
// into base_dir/config.xml and saves that (only when something was added).
// Returns 0; -1 when base_dir/config.xml cannot be used, -2 when the shipped
// file cannot, -3 when the save failed, each with problem set.
int merge_rules_file(const std::string& base_dir, const std::string& shipped_path, RulesMerge& merge,
                     std::string& problem);

}  // namespace bastivo
