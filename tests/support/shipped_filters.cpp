/*
 * Cuts the inside of the static policy out of data/config.xml as plain text, then walks it line by
 * line, turning status="valid" into "invalid" where the line's group number is not in the list.
 */
#include "tests/support/shipped_filters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "tests/support/temp_dir.h"

namespace bastivo::test {

std::string shipped_filters(const std::vector<int>& groups) {
  const std::string text = read_file(BASTIVO_SOURCE_DIR "/data/config.xml").value_or("");
  const std::size_t begin = text.find("<policy type=\"static\">");
  const std::size_t end = text.find("</policy>", begin);
  // A missing opening tag is caught by the same check: begin is then npos, and a search from there
  // finds nothing.
  EXPECT_NE(end, std::string::npos) << "data/config.xml has no static policy";
  if (end == std::string::npos) return {};
  std::string filters = text.substr(text.find('\n', begin) + 1, end - text.find('\n', begin) - 1);
  std::string out;
  const std::regex group(R"re( group="(\d+)")re");
  for (std::size_t at = 0; at < filters.size();) {
    std::size_t eol = filters.find('\n', at);
    if (eol == std::string::npos) eol = filters.size();
    std::string line = filters.substr(at, eol - at);
    std::smatch m;
    // A line without a group attribute passes unchanged, so group and status must stand on the
    // same line.
    if (std::regex_search(line, m, group) &&
        std::find(groups.begin(), groups.end(), std::stoi(m[1].str())) == groups.end()) {
      line = std::regex_replace(line, std::regex(R"( status="valid")"), " status=\"invalid\"");
    }
    out += line + "\n";
    at = eol + 1;
  }
  return out;
}

}  // namespace bastivo::test
