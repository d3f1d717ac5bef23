/*
 * Builds rule entries, links them into a list whose names must be unique, runs their patterns and
 * frees them. An adder checks the name, fills an entry held by a unique_ptr and links it in as its
 * last step, so an early return frees the entry and leaves the list as it was. Linking hands
 * ownership to the list, and release_rule_entry takes it back. An index, when passed, replaces the
 * list in the name check, so the two must agree.
 */
#include "rules/rule_list.h"

#include <memory>
#include <new>

#include "base/trace.h"

namespace bastivo {

namespace {

bool name_listed(const char* name, const ListLink& list, const RuleNameIndex* index) {
  // Tests the pointer and not the number behind it, because a listed name may well carry 0.
  if (index != nullptr) return index->find(name) != nullptr;
  for (const RuleEntry& entry : list_entries<RuleEntry>(list)) {
    if (entry.name == name) return true;
  }
  return false;
}

// Appends entry to list and, with an index, its name to the index.
void append_entry(std::unique_ptr<RuleEntry> entry, ListLink& list, RuleNameIndex* index) {
  // Comes before the release: if recording the name throws, the unique_ptr still owns the entry
  // and frees it, and the list has gained nothing.
  if (index != nullptr) index->set(entry->name, 0);
  list_append(list, *entry.release());
}

// Makes an entry with its texts copied. Returns null when memory ran out.
std::unique_ptr<RuleEntry> make_entry(const char* name, const char* description) {
  try {
    auto entry = std::make_unique<RuleEntry>();
    entry->name = name;
    if (description != nullptr) entry->description.emplace(description);
    return entry;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// An entry with its pattern compiled, or null when memory ran out; compiled
// tells whether the keyword compiled (error holds the compiler's message when
// it did not).
std::unique_ptr<RuleEntry> make_pattern_entry(const char* name, const char* keyword, int status, int group,
                                              const char* description, bool& compiled, std::string& error) {
  // Set before anything can fail, so a null entry comes with compiled false. make_file_rule relies
  // on this and tests only the flag.
  compiled = false;
  std::unique_ptr<RuleEntry> entry = make_entry(name, description);
  if (!entry) return nullptr;
  try {
    entry->keyword = keyword;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  entry->status = status;
  entry->group = group;
  compiled = pattern_compile(keyword, entry->code, entry->extra, &error);
  // Taken only from code that compiled. An entry that failed keeps the default needs, which the
  // matching functions do not reach because they stop at the absent code first.
  if (compiled) entry->needs = pattern_needs(entry->code.get(), keyword);
  return entry;
}

// Shared by the two adders whose entries carry a pattern. Returns 0 when
// appended, -1 when the name is listed (or memory ran out), -2 when the
// keyword does not compile.
int add_pattern_rule(const char* name, const char* keyword, int status, int group, const char* description,
                     ListLink& list, std::string* compile_error, RuleNameIndex* index) {
  if (name == nullptr || name_listed(name, list, index)) return -1;
  // Tested after the name, so a listed name with no keyword gives -1 and not -2.
  if (keyword == nullptr) return -2;
  bool compiled = false;
  std::string error;
  std::unique_ptr<RuleEntry> entry = make_pattern_entry(name, keyword, status, group, description, compiled, error);
  if (!entry) return -1;
  if (!compiled) {
    if (compile_error == nullptr) return -2;
    try {
      *compile_error = error;
      // The move gives up the text of error, so the caller's copy has to be made before it.
      entry->compile_error = std::move(error);
    } catch (const std::bad_alloc&) {
      return -1;
    }
    append_entry(std::move(entry), list, index);
    return -2;
  }
  append_entry(std::move(entry), list, index);
  return 0;
}

// The outcome lines of a match go to the trace channel only: nothing reads
// them, and on the request path they would be one line per rule per request.
int report_match(int result) {
  // Zero is a match too: PCRE2 returns 0 when the match block has too few pairs for the captures.
  // With a one-pair block, "a(b)" run over "ab" needs two pairs, so it matches and gives 0.
  if (result >= 0) return 0;
  if (!match_tracing()) return -1;
  if (result == PCRE2_ERROR_NOMATCH) {
    trace("No match\n");
  } else {
    tracef("Matching error %d\n", result);
  }
  return -1;
}

}  // namespace

RuleNameIndex::RuleNameIndex(const ListLink& list) {
  for (const RuleEntry& entry : list_entries<RuleEntry>(list)) names_.emplace(entry.name, 0);
}

// The pointer leads into the map's own node, so later calls of set do not invalidate it, but they
// can change the number it shows.
const int* RuleNameIndex::find(std::string_view name) const {
  const auto found = names_.find(name);
  return found == names_.end() ? nullptr : &found->second;
}

// Looks the name up first because emplace alone would keep the old number of a name already
// present.
void RuleNameIndex::set(std::string_view name, int number) {
  const auto found = names_.find(name);
  if (found != names_.end()) {
    found->second = number;
  } else {
    names_.emplace(name, number);
  }
}

int add_method_rule(const char* method, const char* description, int status, ListLink& list,
                    RuleNameIndex* index) {
  if (method == nullptr || name_listed(method, list, index)) return -1;
  std::unique_ptr<RuleEntry> entry = make_entry(method, description);
  if (!entry) return -1;
  entry->status = status;
  append_entry(std::move(entry), list, index);
  return 0;
}

int add_buffer_rule(const char* name, const char* description, int length, int status, ListLink& list,
                    RuleNameIndex* index) {
  if (name == nullptr || name_listed(name, list, index)) return -1;
  std::unique_ptr<RuleEntry> entry = make_entry(name, description);
  if (!entry) return -1;
  entry->value = length;
  entry->status = status;
  append_entry(std::move(entry), list, index);
  return 0;
}

int add_rule_group(const char* name, int id, const char* description, ListLink& list, RuleNameIndex* index) {
  if (name == nullptr || name_listed(name, list, index)) return -1;
  std::unique_ptr<RuleEntry> entry = make_entry(name, description);
  if (!entry) return -1;
  // A group's own id goes into value; the group field is for the basic rules that refer to it.
  entry->value = id;
  entry->status = 1;
  append_entry(std::move(entry), list, index);
  return 0;
}

int add_file_rule(const char* name, const char* keyword, int status, const char* description, ListLink& list,
                  std::string* compile_error, RuleNameIndex* index) {
  return add_pattern_rule(name, keyword, status, 0, description, list, compile_error, index);
}

int add_basic_rule(const char* name, const char* keyword, int status, int group, const char* description,
                   ListLink& list, std::string* compile_error, RuleNameIndex* index) {
  return add_pattern_rule(name, keyword, status, group, description, list, compile_error, index);
}

// Picks the outcome by filling compile_error, whose being empty is the sign of a usable rule.
// "sql" without a keyword sets the detector and gives 0. "sql" with a keyword, or a name such as
// "xml", leaves the detector at none, so the entry has nothing to run, and gives -2.
int add_detector_rule(const char* name, const char* detector_text, const char* keyword, int status, int group,
                      const char* description, ListLink& list, std::string* compile_error, RuleNameIndex* index) {
  if (name == nullptr || detector_text == nullptr || name_listed(name, list, index)) return -1;
  std::unique_ptr<RuleEntry> entry = make_entry(name, description);
  if (!entry) return -1;
  entry->status = status;
  entry->group = group;
  try {
    entry->detector_source = detector_text;
    if (keyword != nullptr) entry->keyword = keyword;
    const Detector detector = detector_named(detector_text);
    if (detector == Detector::none) {
      entry->compile_error = "the detector \"" + entry->detector_source + "\" is none of sql, html, shell, path";
    } else if (keyword != nullptr) {
      entry->compile_error = "it has both a keyword and a detector, and a rule runs only one of them";
    } else {
      entry->detector = detector;
    }
    if (!entry->compile_error.empty()) {
      if (compile_error == nullptr) return -2;
      *compile_error = entry->compile_error;
    }
  } catch (const std::bad_alloc&) {
    return -1;
  }
  // Worked out before the append, which takes the entry away.
  const int result = entry->compile_error.empty() ? 0 : -2;
  append_entry(std::move(entry), list, index);
  return result;
}

// Looks at no list, so a name already in use goes unnoticed until append_rule checks it.
std::unique_ptr<RuleEntry> make_file_rule(const char* name, const char* keyword, int status,
                                          const char* description) {
  if (name == nullptr || keyword == nullptr) return nullptr;
  bool compiled = false;
  std::string error;
  std::unique_ptr<RuleEntry> entry = make_pattern_entry(name, keyword, status, 0, description, compiled, error);
  if (!compiled) return nullptr;
  return entry;
}

// Takes the entry over in every case. The name is checked here, at the moment of linking, because
// the list may have changed since the entry was made.
int append_rule(std::unique_ptr<RuleEntry> entry, ListLink& list) {
  if (!entry || name_listed(entry->name.c_str(), list, nullptr)) return -1;
  list_append(list, *entry.release());
  return 0;
}

int pattern_match(const RuleEntry& entry, const char* subject, std::size_t length) {
  if (!entry.code || !entry.extra) return -1;
  return report_match(pattern_run(entry.code.get(), entry.extra.get(), subject, length));
}

int report_no_match() { return report_match(PCRE2_ERROR_NOMATCH); }

int match_once(const char* pattern, const char* subject, std::size_t length) {
  if (pattern == nullptr) return -1;
  // Used once and thrown away, so the JIT step would cost more than it saves.
  int error = 0;
  PCRE2_SIZE offset = 0;
  // pcre2_compile requires both output pointers, though neither value is read here. The unique
  // owners free code and match data on each return path.
  PatternCode code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, 0, &error, &offset,
                                 nullptr));
  if (!code) return -1;
  // One pair is enough, as only the fact of a match counts and no captures are read.
  MatchData data(pcre2_match_data_create(1, nullptr));
  if (!data) return -1;
  return report_match(pattern_run(code.get(), data.get(), subject, length));
}

// Ends because release_rule_entry unlinks the head's next entry each time, which moves the
// following one up. The head itself is not freed and is left as an empty list. The cast requires
// that every link after the head be a RuleEntry.
void release_rule_list(ListLink& list) {
  while (!list_empty(list)) release_rule_entry(static_cast<RuleEntry*>(list.next));
}

void release_rule_entry(RuleEntry* entry) {
  if (entry == nullptr) return;
  // Must precede the delete, since the neighbours still point at the entry and unlinking goes
  // through its own links.
  list_unlink(*entry);
  delete entry;
}

}  // namespace bastivo
