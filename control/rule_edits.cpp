#include "control/rule_edits.h"

#include <string>

#include "control/config_access.h"
#include "rules/pattern.h"
#include "rules/rule_entry.h"
#include "rules/rule_list.h"

namespace bastivo {

namespace {

ListLink& rule_list(SiteConfig& config, RuleList list) {
  switch (list) {
    case RuleList::Methods: return config.method_rules;
    case RuleList::Buffers: return config.buffer_rules;
    case RuleList::FileTypes: return config.file_rules;
    case RuleList::Groups: return config.rule_groups;
    case RuleList::Basic: break;
  }
  return config.basic_rules;
}

RuleEntry* entry_at(ListLink& list, std::size_t index) {
  for (RuleEntry& entry : list_entries<RuleEntry>(list)) {
    if (index-- == 0) return &entry;
  }
  return nullptr;
}

RuleEntry* file_type_named(SiteConfig& config, std::string_view name) {
  for (RuleEntry& entry : list_entries<RuleEntry>(config.file_rules)) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// The adder takes C strings: a NUL inside would cut the name or the pattern
// short of what was checked. The name is part of the pattern, so both count
// as a pattern that cannot be made.
bool holds_nul(const std::string& name, const std::string& pattern) {
  return name.find('\0') != std::string::npos || pattern.find('\0') != std::string::npos;
}

// Compiling (with the JIT step) needs no lock, so it is done before one is
// taken: the engine never waits on it.
bool pattern_compiles(const std::string& pattern) {
  PatternCode code;
  MatchData extra;
  return pattern_compile(pattern.c_str(), code, extra);
}

// validate_file_type_entry with the lock held, given whether the pattern
// compiles: a duplicate name is told first.
int validate_locked(SiteConfig& config, const std::string& name, bool compiles, const std::string* editing) {
  for (const RuleEntry& entry : list_entries<RuleEntry>(config.file_rules)) {
    if (entry.name == name && (editing == nullptr || entry.name != *editing)) return -1;
  }
  return compiles ? 0 : -2;
}

// The entry a console edit adds, made before any lock is taken: compiling
// the pattern with the JIT step is the slow part, and the engine then never
// waits on it. Null when the texts cannot be used or the pattern does not
// compile. The pattern a console entry carries ends at the end of a name
// (`\.asp$`): it reads the decoded path, where the raw target would let
// `/x.asp?a=1` and `/x.as%70` by.
std::unique_ptr<RuleEntry> console_file_type(const std::string& name, const std::string& pattern, int status,
                                             const std::string& description, PlaceSet places) {
  if (holds_nul(name, pattern)) return nullptr;
  std::unique_ptr<RuleEntry> entry = make_file_rule(name.c_str(), pattern.c_str(), status, description.c_str());
  if (entry) {
    entry->view = RuleView::decoded;
    entry->places = places;
  }
  return entry;
}

// What a console edit may not add, before any lock: 0, -2 (the pattern does
// not compile or the texts cannot be used) or -3 (it would refuse the whole
// site).
int console_pattern_problem(const std::string& pattern, const RuleEntry* made) {
  if (made == nullptr) return -2;
  return ordinary_path_matched(pattern).empty() ? 0 : -3;
}

// Inserts entry before the index-th entry of list (at the tail when there is
// none): list_append puts a node before the link it is given.
void insert_at(ListLink& list, RuleEntry& entry, std::size_t index) {
  RuleEntry* at = entry_at(list, index);
  list_append(at != nullptr ? static_cast<ListLink&>(*at) : list, entry);
}

}  // namespace

std::vector<RuleRow> rule_rows(RuleList list) {
  return with_config([list](SiteConfig& config) {
    std::vector<RuleRow> rows;
    for (const RuleEntry& entry : list_entries<RuleEntry>(rule_list(config, list))) {
      RuleRow& row = rows.emplace_back();
      row.status = entry.status;
      row.value = entry.value;
      row.group = entry.group;
      row.name = entry.name;
      row.description = entry.description.value_or("");
      row.keyword = entry.keyword;
      row.detector = entry.detector_source;
      row.compile_error = entry.compile_error;
      row.hits = entry.hits.load(std::memory_order_relaxed);
      row.decoded = entry.view == RuleView::decoded;
      row.view = entry.view;
      row.places = entry.places;
    }
    return rows;
  });
}

int set_rule_status(RuleList list, std::size_t index, int status) {
  return with_config([&](SiteConfig& config) {
    RuleEntry* entry = entry_at(rule_list(config, list), index);
    if (entry == nullptr) return -1;
    if (entry->status == status) return 0;
    entry->status = status;
    return 1;
  });
}

int set_rule_places(RuleList list, std::size_t index, PlaceSet places) {
  if (list != RuleList::FileTypes && list != RuleList::Basic) return -1;
  return with_config([&](SiteConfig& config) {
    RuleEntry* entry = entry_at(rule_list(config, list), index);
    if (entry == nullptr) return -1;
    if (entry->places == places && entry->places_source.empty()) return 0;
    entry->places = places;
    entry->places_source.clear();
    return 1;
  });
}

int set_buffer_length(std::size_t index, int value) {
  return with_config([&](SiteConfig& config) {
    RuleEntry* entry = entry_at(config.buffer_rules, index);
    if (entry == nullptr) return -1;
    if (entry->value == value) return 0;
    entry->value = value;
    return 1;
  });
}

std::string file_type_name(std::string_view extension) {
  if (extension.starts_with('.')) return std::string(extension);
  return "." + std::string(extension);
}

std::string file_type_pattern(std::string_view name) { return "(?i)\\" + std::string(name) + "$"; }

std::string ordinary_path_matched(std::string_view pattern) {
  const std::string text(pattern);
  if (text.find('\0') != std::string::npos) return {};
  for (const char* path : kOrdinaryPaths) {
    if (match_once(text.c_str(), path, std::char_traits<char>::length(path)) == 0) return path;
  }
  return {};
}

int validate_file_type_entry(std::string_view name, std::string_view pattern, const std::string* editing) {
  const std::string name_text(name);
  const std::string pattern_text(pattern);
  if (holds_nul(name_text, pattern_text)) return -2;
  const bool compiles = pattern_compiles(pattern_text);
  return with_config([&](SiteConfig& config) { return validate_locked(config, name_text, compiles, editing); });
}

int add_file_type(std::string_view name, std::string_view pattern, int status, std::string_view description,
                  PlaceSet places) {
  const std::string name_text(name);
  const std::string pattern_text(pattern);
  std::unique_ptr<RuleEntry> entry =
      console_file_type(name_text, pattern_text, status, std::string(description), places);
  const int problem = console_pattern_problem(pattern_text, entry.get());
  return with_config([&](SiteConfig& config) {
    // A duplicate name is told first, as the check does.
    if (validate_locked(config, name_text, true, nullptr) != 0) return -1;
    if (problem != 0) return problem;
    return append_rule(std::move(entry), config.file_rules);
  });
}

int delete_file_type(std::string_view name, RuleRow* removed, std::size_t* position) {
  return with_config([&](SiteConfig& config) {
    std::size_t index = 0;
    for (RuleEntry& entry : list_entries<RuleEntry>(config.file_rules)) {
      if (entry.name == name) {
        if (removed != nullptr) {
          *removed = RuleRow{};
          removed->status = entry.status;
          removed->name = entry.name;
          removed->description = entry.description.value_or("");
          removed->keyword = entry.keyword;
          removed->compile_error = entry.compile_error;
          removed->hits = entry.hits.load(std::memory_order_relaxed);
          removed->decoded = entry.view == RuleView::decoded;
          removed->view = entry.view;
          removed->places = entry.places;
        }
        if (position != nullptr) *position = index;
        release_rule_entry(&entry);
        return 0;
      }
      ++index;
    }
    return -1;
  });
}

int restore_file_type(const RuleRow& removed, std::size_t position) {
  // Made in a list of its own, outside the lock: compiling is the slow part,
  // and the reader's adder keeps a pattern that does not compile, as the
  // entry was.
  ListLink made;
  std::string error;
  add_file_rule(removed.name.c_str(), removed.keyword.c_str(), removed.status,
                removed.description.empty() ? nullptr : removed.description.c_str(), made, &error);
  if (list_empty(made)) return -1;
  RuleEntry& entry = *static_cast<RuleEntry*>(made.next);
  entry.view = removed.view;
  entry.places = removed.places;
  entry.hits.store(removed.hits, std::memory_order_relaxed);
  const int result = with_config([&](SiteConfig& config) {
    if (file_type_named(config, removed.name) != nullptr) return -1;
    list_unlink(entry);
    insert_at(config.file_rules, entry, position);
    return 0;
  });
  release_rule_list(made);
  return result;
}

int edit_file_type(const std::string& old_name, std::string_view name, std::string_view pattern, int status,
                   std::string_view description, PlaceSet places) {
  const std::string name_text(name);
  const std::string pattern_text(pattern);
  const std::string description_text(description);
  // The same name keeps the entry and what it was built with: the shipped
  // patterns say more than `\.name$` (escaped dots, the raw target's query
  // and parameters), and their counts are the administrator's record. A
  // stored pattern that never compiled is the one thing an Edit rebuilds.
  if (name_text == old_name) {
    const bool kept = with_config([&](SiteConfig& config) {
      RuleEntry* entry = file_type_named(config, old_name);
      if (entry == nullptr || entry->code == nullptr) return false;
      entry->status = status;
      entry->description = description_text;
      if (entry->places != places) {
        entry->places = places;
        entry->places_source.clear();
      }
      // New and edited file types become the last row.
      list_unlink(*entry);
      list_append(config.file_rules, *entry);
      return true;
    });
    if (kept) return 0;
  }
  std::unique_ptr<RuleEntry> entry = console_file_type(name_text, pattern_text, status, description_text, places);
  const int problem = console_pattern_problem(pattern_text, entry.get());
  // One hold of the lock for the check, the removal and the add: the engine
  // never sees the list without the entry unless the new one follows at once,
  // and nothing can take the name in between.
  return with_config([&](SiteConfig& config) {
    const int check = validate_locked(config, name_text, true, &old_name);
    if (check != 0) return check;
    if (problem != 0) return problem;
    release_rule_entry(file_type_named(config, old_name));
    return append_rule(std::move(entry), config.file_rules);
  });
}

}  // namespace bastivo
