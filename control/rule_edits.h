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
};

std::vector<RuleRow> rule_rows(RuleList list);

// Sets status of the index-th entry. Returns 1 when it changed, 0 when the
// entry already had it, -1 when there is no such entry.
int set_rule_status(RuleList list, std::size_t index, int status);

// Sets the length limit (value) of the index-th buffer rule; results as
// set_rule_status.
int set_buffer_length(std::size_t index, int value);

// The file type page's name rule: the extension unchanged when it begins with
// a dot, else with a dot put in front.
std::string file_type_name(std::string_view extension);

// The pattern of a file type name: a backslash, the name, a dollar sign (the
// name is not escaped: pattern characters keep their meaning).
std::string file_type_pattern(std::string_view name);

// Checks whether a file type of this name and pattern could be added: 0 when
// it could, -1 when the name is already listed, -2 when the pattern does not
// compile. An entry named `editing` (the one an Edit replaces) is not counted
// as a duplicate; null for New.
int check_file_type(std::string_view name, std::string_view pattern, const std::string* editing);

// Appends a file type at the tail: 0, or -1 (name listed) / -2 (pattern does
// not compile) with nothing added.
int add_file_type(std::string_view name, std::string_view pattern, int status, std::string_view description);

// Removes the first file type whose name equals name exactly. Returns 0 when
// one was removed, -1 when none matched.
int delete_file_type(std::string_view name);

// Replaces the file type named old_name by a new entry at the tail; the new
// values are checked first (check_file_type, ignoring old_name), so a refused
// Edit removes nothing. Returns 0, -1 or -2 as add_file_type.
int edit_file_type(const std::string& old_name, std::string_view name, std::string_view pattern, int status,
                   std::string_view description);

}  // namespace bastivo
