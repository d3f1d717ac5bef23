// Per-rule reads and edits of the configuration's rule lists, for the rule
// pages and the wizard. Each call takes the configuration's lock itself;
// rows are addressed by their position in the list, head first, which is
// stable while the console runs (only the file types page adds and removes
// entries, and it rebuilds its rows after every change).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rules/rule_entry.h"
#include "rules/rule_places.h"

namespace bastivo {

enum class RuleList { Methods, Buffers, FileTypes, Groups, Basic };

// A copy of one entry, as a page shows it.
struct RuleRow {
  int status = 0;
  int value = 0;  // buffers: the length limit; groups: the group id
  int group = 0;  // basic rules: the group id
  std::string name;
  std::string description;  // empty when the entry has none
  std::string keyword;
  // Basic rules that run a detector: its name as config.xml has it ("sql",
  // "html", "shell", "path"); empty for a pattern rule.
  std::string detector;
  // Non-empty for a rule whose pattern did not compile, or whose detector
  // cannot be used (kept, never matched): why.
  std::string compile_error;
  // Requests this rule refused since the engine last started.
  uint64_t hits = 0;
  // File type and basic rules: the pattern reads the decoded view.
  bool decoded = false;
  // File type and basic rules: which view of a value the pattern reads, and
  // where in a request it looks.
  RuleView view = RuleView::raw;
  PlaceSet places = kTargetOnly;
};

std::vector<RuleRow> rule_rows(RuleList list);

// Sets status of the index-th entry. Returns 1 when it changed, 0 when the
// entry already had it, -1 when there is no such entry.
int set_rule_status(RuleList list, std::size_t index, int status);

// Sets where the index-th file type or keyword rule looks (its `in`
// attribute); results as set_rule_status.
int set_rule_places(RuleList list, std::size_t index, PlaceSet places);

// Sets the length limit (value) of the index-th buffer rule; results as
// set_rule_status.
int set_buffer_length(std::size_t index, int value);

// The file type page's name rule: the extension unchanged when it begins with
// a dot, else with a dot put in front.
std::string file_type_name(std::string_view extension);

// The pattern of a file type name: the name at the end of the path, in any
// case: "(?i)", a backslash, the name, a dollar sign. The name is not
// escaped: pattern characters keep their meaning. Console entries read the
// decoded path, so `/a.ASP`, `/a.as%70` and `/a.asp?x=1` all end in .asp.
std::string file_type_pattern(std::string_view name);

// Paths every site serves. A file type whose pattern matches one of them
// would refuse the whole site (`*` gives `\.*$`, which matches everything).
inline constexpr const char* kOrdinaryPaths[] = {"/", "/index.html", "/a/b.css"};

// The first of kOrdinaryPaths that pattern matches, or empty when it matches
// none (or does not compile).
std::string ordinary_path_matched(std::string_view pattern);

// Checks whether a file type of this name and pattern could be added: 0 when
// it could, -1 when the name is already listed, -2 when the pattern does not
// compile. An entry named `editing` (the one an Edit replaces) is not counted
// as a duplicate; null for New.
int validate_file_type_entry(std::string_view name, std::string_view pattern, const std::string* editing);

// Appends a file type at the tail, reading the decoded path in the places
// given: 0, or -1 (name listed) / -2 (pattern does not compile) / -3
// (pattern matches an ordinary path) with nothing added.
int add_file_type(std::string_view name, std::string_view pattern, int status, std::string_view description,
                  PlaceSet places = kTargetOnly);

// Removes the first file type whose name equals name exactly. Returns 0 when
// one was removed, -1 when none matched. When removed is given it receives a
// copy of the entry and its position, for restore_file_type.
int delete_file_type(std::string_view name, RuleRow* removed = nullptr, std::size_t* position = nullptr);

// Puts a file type that delete_file_type removed back at its position (at
// the tail when the list has become shorter), with its pattern, view,
// places, status and hit count; a pattern that did not compile comes back as it was, never
// matching. Returns 0, or -1 when its name is listed again (nothing added).
int restore_file_type(const RuleRow& removed, std::size_t position);

// An Edit: the file type named old_name goes to the tail with the new
// status, description and places. Under the same name it keeps its pattern,
// view and hit count (rebuilt from pattern only when the stored one never
// compiled);
// under a new name it is replaced by a new entry made from pattern, which is
// checked first, so a refused Edit changes nothing. Returns 0, or -1 / -2 /
// -3 as add_file_type.
int edit_file_type(const std::string& old_name, std::string_view name, std::string_view pattern, int status,
                   std::string_view description, PlaceSet places = kTargetOnly);

}  // namespace bastivo
