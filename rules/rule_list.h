// Operations on the rule lists: adding entries (with pattern compilation),
// matching an entry's pattern, and releasing a list.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/list.h"
#include "base/trace.h"
#include "rules/rule_entry.h"

namespace bastivo {

// The names of one rule list, for adding many entries at once: an adder
// given the index looks a name up there instead of walking the list, so
// that reading n rules costs n lookups and not n * n / 2 comparisons (a file
// of 150,000 rules took minutes). Each name carries a number of the
// caller's (the configuration reader keeps the line of the element that
// added the entry); the entries listed when the index was made, and those an
// adder adds, carry 0 until the caller says otherwise. The index is only
// right while every entry of its list is added through it and none is
// removed: it is meant to live for one load.
class RuleNameIndex {
 public:
  explicit RuleNameIndex(const ListLink& list);

  // The number that name carries, or null when no entry has the name.
  const int* find(std::string_view name) const;
  // Records name with its number (a name already recorded takes the new one).
  void set(std::string_view name, int number);

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, int, Hash, std::equal_to<>> names_;
};

// Each add first looks for an entry of the same name (exact, case-sensitive),
// in index when it is given and otherwise along the list, and adds nothing
// when one is present. Texts are copied; a null description stays absent.
// New entries go to the tail of the list (and their names into index).

// Returns 0 when added, -1 when the method is already listed.
int add_method_rule(const char* method, const char* description, int status, ListLink& list,
                    RuleNameIndex* index = nullptr);
// Returns 0 when added, -1 when the name is already listed.
int add_buffer_rule(const char* name, const char* description, int length, int status, ListLink& list,
                    RuleNameIndex* index = nullptr);
// Groups are always in force. Returns 0 when added, -1 when the name is listed.
int add_rule_group(const char* name, int id, const char* description, ListLink& list,
                   RuleNameIndex* index = nullptr);
// Returns 0 when added, -1 when the name is listed, -2 when the keyword does
// not compile. Without compile_error nothing is added then; with it (the
// configuration reader) the entry is appended all the same, without code so
// that it never matches, and the compiler's message goes both into the
// entry's compile_error and into *compile_error.
int add_file_rule(const char* name, const char* keyword, int status, const char* description, ListLink& list,
                  std::string* compile_error = nullptr, RuleNameIndex* index = nullptr);
int add_basic_rule(const char* name, const char* keyword, int status, int group, const char* description,
                   ListLink& list, std::string* compile_error = nullptr, RuleNameIndex* index = nullptr);

// A basic rule that runs a detector (detector_text: its name, "sql", "html",
// "shell" or "path") in place of a pattern. Returns 0 when added, -1 when the
// name is listed, -2 when the rule cannot be used: detector_text names no
// detector, or keyword is given too (a rule runs one or the other). Then, as
// for a keyword that does not compile, nothing is added without
// compile_error; with it the entry is appended, never matching, keeping both
// texts for a save, with the reason in compile_error and *compile_error.
int add_detector_rule(const char* name, const char* detector_text, const char* keyword, int status, int group,
                      const char* description, ListLink& list, std::string* compile_error = nullptr,
                      RuleNameIndex* index = nullptr);

// The two halves of add_file_rule, for a caller that must not compile while
// it holds the lock its list is read under: the entry is made (its pattern
// compiled, with the JIT step) on its own, and appended later. make returns
// null when the keyword does not compile or memory ran out; append returns
// 0, or -1 when the name is listed (the entry is then freed).
std::unique_ptr<RuleEntry> make_file_rule(const char* name, const char* keyword, int status,
                                          const char* description);
int append_rule(std::unique_ptr<RuleEntry> entry, ListLink& list);

// Runs the entry's compiled pattern over the first length bytes of subject.
// Returns 0 on a match and -1 otherwise (no match, a matching error, or an
// entry without a compiled pattern).
int pattern_match(const RuleEntry& entry, const char* subject, std::size_t length);

// Whether the outcome of each match goes to the trace channel: decided once
// per process, as trace itself decides, and tested for every rule.
inline bool match_tracing() {
  static const bool tracing = trace_enabled();
  return tracing;
}

// Tells the trace channel that a pattern found no match; returns -1.
int report_no_match();

// The same, given the summary of the subject's bytes (subject_bytes), which
// lets a pattern that cannot match be answered without running it. For
// matching one subject against many rules: inline, as most rules of most
// requests end in the first test.
inline int pattern_match(const RuleEntry& entry, const char* subject, std::size_t length,
                         const SubjectBytes& bytes) {
  if (!entry.code) return -1;
  if (!pattern_may_match(entry.needs, entry.code.get(), bytes, length)) return match_tracing() ? report_no_match() : -1;
  return pattern_match(entry, subject, length);
}

// Compiles pattern, runs it once over subject, releases it. Returns 0 on a
// match, -1 otherwise (also when the pattern does not compile).
int match_once(const char* pattern, const char* subject, std::size_t length);

// Unlinks and frees every entry with everything it owns.
void release_rule_list(ListLink& list);

// Unlinks and frees one entry (the file types page deletes single entries).
void release_rule_entry(RuleEntry* entry);

}  // namespace bastivo
