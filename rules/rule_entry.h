// One entry of the five rule lists of the configuration.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "base/list.h"
#include "rules/pattern.h"
#include "rules/pattern_needs.h"
#include "rules/rule_places.h"

namespace bastivo {

// Which view of the target a file type or basic rule's pattern reads.
enum class RuleView : uint8_t {
  raw,      // the target exactly as received (what rules have always read)
  decoded,  // the decoded view (checks/decoded_target.h); file type rules: its file path
  both,     // either: a match in the raw target or in the decoded view
};

// One layout serves all five lists; the comment on each field says which
// lists use it.
struct RuleEntry : ListLink {
  // What the checks read for every rule of every request comes first, so
  // that it shares the entry's first cache lines.
  int32_t status = 0;  // 1 in force ("valid"), 0 listed only ("invalid")
  int32_t value = 0;   // buffer rules: length limit in bytes; groups: the group id
  int32_t group = 0;   // basic rules: id of the group the rule belongs to
  RuleView view = RuleView::raw;  // file type and basic rules: the subject
  // File type and basic rules: where in a request the pattern looks.
  PlaceSet places = kTargetOnly;
  PatternCode code;     // file type and basic rules: compiled keyword
  MatchData extra;      // made with the JIT step: the one-pair match block
  // What a match of code needs of a subject, taken by the rule adders when
  // they make code. Whatever replaces code replaces needs too (with
  // pattern_needs); needs taken from other code are ignored.
  PatternNeeds needs;
  std::string name;    // method, buffer name, extension, group or rule name
  std::optional<std::string> description;
  std::string keyword;  // file type and basic rules: the expression source
  // Set, with code absent, for a rule read from config.xml whose keyword
  // does not compile: the compiler's "<message> at offset <n>". The entry is
  // kept so that a save writes it back, and it never matches.
  std::string compile_error;
  // File type and basic rules: the `in` attribute as config.xml has it,
  // kept only when a word of it names no place (the rule then reads the
  // places the other words name), so that a save writes back what was read.
  // Emptied when the places are set anew.
  std::string places_source;
  // Requests this entry refused since the engine last started. The checks
  // see entries as const and count while the configuration is locked; the
  // counter is atomic so that reading it never needs more than that.
  mutable std::atomic<uint64_t> hits{0};
};

}  // namespace bastivo
