// One entry of the five rule lists of the configuration.
#pragma once

#include <atomic>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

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

// What a basic rule runs over each value of a request instead of a pattern
// (checks/detector.h): a parser of one language, which recognises an attack
// by its grammar rather than by its spelling.
enum class Detector : uint8_t {
  none,   // a pattern rule: its keyword is run
  sql,    // SQL that closes the query's context and goes on
  html,   // HTML that opens an element or attribute that runs script
  shell,  // a command of the POSIX shell or the Windows command interpreter
  path,   // a path that leaves its tree or names a system or secret file
};

// The names config.xml spells the detectors with, in the order of the enum.
inline constexpr std::string_view kDetectorNames[] = {"", "sql", "html", "shell", "path"};

// The detector a name stands for; none for a name that is not one.
inline Detector detector_named(std::string_view name) {
  for (std::size_t i = 1; i < std::size(kDetectorNames); ++i) {
    if (name == kDetectorNames[i]) return static_cast<Detector>(i);
  }
  return Detector::none;
}

inline std::string_view detector_name(Detector detector) {
  return kDetectorNames[static_cast<std::size_t>(detector)];
}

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
  // Basic rules: the detector the rule runs in place of a pattern (then code
  // is absent and keyword empty).
  Detector detector = Detector::none;
  PatternCode code;     // file type and basic rules: compiled keyword
  MatchData extra;      // made with the JIT step: the one-pair match block
  // What a match of code needs of a subject, taken by the rule adders when
  // they make code. Whatever replaces code replaces needs too (with
  // pattern_needs); needs taken from other code are ignored.
  PatternNeeds needs;
  std::string name;    // method, buffer name, extension, group or rule name
  std::optional<std::string> description;
  std::string keyword;  // file type and basic rules: the expression source
  // Basic rules: the `detector` attribute as config.xml has it, kept so that
  // a save writes back what was read, also a name that is no detector.
  std::string detector_source;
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
