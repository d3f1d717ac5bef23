#include "config/config_replace.h"

#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>

#include "config/config_table.h"
#include "rules/rule_entry.h"

namespace bastivo {

namespace {

// The directory part of a log path, which is all of it the configuration
// gives: the log writer puts the name of its current file after it.
std::string_view log_directory(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string_view() : std::string_view(path).substr(0, slash + 1);
}

// The new rules of list (now in live) take the counts of the rules of the
// same name in previous; only counts above 0 are looked up.
void carry_hits(const ListLink& list, const ListLink& previous) {
  std::unordered_map<std::string_view, uint64_t> counts;
  for (const RuleEntry& rule : list_entries<RuleEntry>(previous)) {
    const uint64_t hits = rule.hits.load(std::memory_order_relaxed);
    if (hits != 0) counts.emplace(rule.name, hits);
  }
  if (counts.empty()) return;
  for (const RuleEntry& rule : list_entries<RuleEntry>(list)) {
    auto at = counts.find(rule.name);
    if (at != counts.end()) rule.hits.store(at->second, std::memory_order_relaxed);
  }
}

// One row's field from fresh into live.
void replace_field(SiteConfig& live, SiteConfig& fresh, const ConfigAttribute& a, ConfigReplaced& replaced) {
  std::visit(
      [&](const auto& field) {
        using Field = std::decay_t<decltype(field)>;
        if constexpr (std::is_same_v<Field, uint32_t DosTable::*> || std::is_same_v<Field, int32_t DosTable::*>) {
          // The table's clients stay; its settings are the file's.
          if (live.dos_table && fresh.dos_table) (*live.dos_table).*field = (*fresh.dos_table).*field;
        } else if constexpr (std::is_same_v<Field, std::string SiteConfig::*>) {
          if (a.kind == ValueKind::log_directory) {
            // A log that stays in its directory goes on in its current file.
            if (log_directory(live.*field) == log_directory(fresh.*field)) return;
            replaced.logs_moved = true;
          } else if (field == &SiteConfig::system_log && live.*field != fresh.*field) {
            replaced.system_log_moved = true;
          } else if (field == &SiteConfig::profile_file && live.*field != fresh.*field &&
                     !(list_empty(live.static_profile) && list_empty(live.dynamic_profile))) {
            // What was learned goes to the file now named with the next write.
            live.profile_dirty = true;
          }
          std::swap(live.*field, fresh.*field);
        } else if constexpr (std::is_member_object_pointer_v<Field>) {
          std::swap(live.*field, fresh.*field);
          // A backend by name or IPv6 address is the text beside the field.
          if (a.kind == ValueKind::backend) std::swap(live.site_host, fresh.site_host);
        }
        // The idle time (a GlobalNumber) is the caller's to set; rule fields
        // travel with their lists.
      },
      a.field);
}

}  // namespace

ConfigReplaced config_replace(SiteConfig& live, SiteConfig& fresh) {
  ConfigReplaced replaced;
  for (ListLink SiteConfig::*list : {&SiteConfig::method_rules, &SiteConfig::buffer_rules, &SiteConfig::file_rules,
                                     &SiteConfig::rule_groups, &SiteConfig::basic_rules}) {
    list_swap(live.*list, fresh.*list);
    carry_hits(live.*list, fresh.*list);
  }
  for (const ConfigAttribute& a : config_attributes()) {
    // A log file's type row names the path its name row stands for.
    if (a.kind == ValueKind::type || a.kind == ValueKind::note) continue;
    replace_field(live, fresh, a, replaced);
  }
  return replaced;
}

}  // namespace bastivo
