// The ordinary targets of the rules' test corpus (tests/rules/corpus): what
// a shop, a blog and their browsers send. Read once per program.
#pragma once

#include <fstream>
#include <string>
#include <vector>

namespace bastivo::bench {

inline const std::vector<std::string>& ordinary_targets() {
  static const std::vector<std::string> targets = [] {
    std::vector<std::string> out;
    std::ifstream in(BASTIVO_SOURCE_DIR "/tests/rules/corpus/ordinary.txt");
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line[0] == '/') out.push_back(line);
    }
    return out;
  }();
  return targets;
}

}  // namespace bastivo::bench
