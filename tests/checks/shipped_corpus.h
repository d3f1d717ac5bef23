// What the tests of the shipped rule set share: the wizard's security
// levels, switching a level's groups in force, and the files of a corpus
// directory.
#pragma once

#include <algorithm>
#include <cctype>
#include <array>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "config/site_config.h"
#include "rules/rule_entry.h"
#include "rules/rule_list.h"

namespace bastivo::test {

inline constexpr char kShippedDataDir[] = BASTIVO_SOURCE_DIR "/data";

// The wizard's preset levels: the basic-rule groups each puts in force,
// strictest first.
struct Level {
  const char* name;
  std::set<int> groups;
};
inline const std::array<Level, 3> kLevels = {{
    {"High", {1, 2, 3, 4, 5, 6, 7}},
    {"Normal", {1, 2, 5, 6}},
    {"Low", {1, 6}},
}};

inline const Level* level_named(const std::string& name) {
  for (const Level& level : kLevels) {
    if (name == level.name) return &level;
  }
  return nullptr;
}

// Puts every basic rule of groups in force and every other one out of
// force, as the wizard's preset levels do.
inline void put_groups(SiteConfig& config, const std::set<int>& groups) {
  for (RuleEntry& rule : list_entries<RuleEntry>(config.basic_rules)) rule.status = groups.count(rule.group) ? 1 : 0;
}

// The .txt files of dir (not its subdirectories), in name order.
inline std::vector<std::filesystem::path> corpus_paths(const char* dir) {
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().extension() == ".txt") paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Turns each \xHH of line into the byte HH; with escapes_too also \r, \n,
// \t and \\ into theirs.
inline std::string corpus_bytes(const std::string& line, bool escapes_too) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char next = i + 1 < line.size() ? line[i + 1] : '\0';
    if (line[i] == '\\' && next == 'x' && i + 3 < line.size() && std::isxdigit(static_cast<unsigned char>(line[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(line[i + 3]))) {
      out += static_cast<char>(std::stoi(line.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else if (line[i] == '\\' && escapes_too && (next == 'r' || next == 'n' || next == 't' || next == '\\')) {
      out += next == 'r' ? '\r' : next == 'n' ? '\n' : next == 't' ? '\t' : '\\';
      ++i;
    } else {
      out += line[i];
    }
  }
  return out;
}

}  // namespace bastivo::test
